#include "logs/FrmLogsVentra.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "base/ArchiveHelpers.h"
#include "base/Crc64.h"
#include "base/Erros.h"
#include "base/Ftp.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "server/BackOfficeApi.h"

TfrmLogsVentra::TfrmLogsVentra(const QString &pastaBase, std::unique_ptr<ILogsView> view, QObject *parent)
    : QObject(parent), view_(view ? std::move(view) : LogsUi::CriaView()) {
  QString base = pastaBase;
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  FPasta = base + QLatin1String(ProtocoloVentra::kPastaLogs) + QLatin1Char('/');
  FVentra = std::make_unique<TClassProtocoloVentraComLog>(FPasta);
  FVentra->OnLog = [this](const QString &linha) {
    if (OnLogSerial) OnLogSerial(linha);
  };
  FVentra->OnUsbOut = [this] {
    Log(QStringLiteral("UsbOut - Ventra desconectado"));
    Finalizado();
  };
  tmrProgress.setInterval(2000);
  tmrProgress.setSingleShot(false);
  connect(&tmrProgress, &QTimer::timeout, this, [this] {
    // the tick runs inside the link's waits: a failing window must not unwind through them
    try {
      TickProgresso();
    } catch (const std::exception &e) {
      tmrProgress.stop();
      EscreveTrace(QStringLiteral("TfrmLogsVentra.tmrProgress: ") + TextoDe(e));
    } catch (...) {
      tmrProgress.stop();
      EscreveTrace(QStringLiteral("TfrmLogsVentra.tmrProgress: erro desconhecido"));
    }
  });
}

TfrmLogsVentra::~TfrmLogsVentra() {
  tmrProgress.stop();
  FVentra->OnUsbIn = nullptr;
  FVentra->OnUsbOut = nullptr;
}

QString TfrmLogsVentra::GetPortaConectada() const { return FVentra->GetPortaUSBConectada(); }

void TfrmLogsVentra::FormClose() {
  Log(QStringLiteral("TfrmLogsVentra.FormClose"));
  tmrProgress.stop();
  FVentra->OnUsbIn = nullptr;
  FVentra->OnUsbOut = nullptr;
  if (FVentra->Conectado()) FVentra->Desconectar();
  view_->Fecha();
}

void TfrmLogsVentra::Status(const QString &texto) {
  view_->SetStatus(texto);
  QCoreApplication::processEvents();
}

void TfrmLogsVentra::Log(const QString &texto) {
  if (OnLog) OnLog(texto);
}

void TfrmLogsVentra::Finalizado() {
  if (OnFinalizado) OnFinalizado();
}

QString TfrmLogsVentra::TextoProgresso(uint32_t posicao, int maximo) {
  const double pct = maximo > 0 ? double(posicao) / double(maximo) * 100.0 : 0.0;
  return QStringLiteral("Preparando atualização... ") + QString::number(pct, 'f', 2) + QLatin1Char('%');
}

void TfrmLogsVentra::TickProgresso() {
  view_->SetBarra(barraMax_, int(FPosition), barraVisivel_);
  view_->SetStatus(TextoProgresso(FPosition, barraMax_));
}

void TfrmLogsVentra::Atualiza(const QString &status) {
  if (FRegistro.FID <= 0) return;  // no record was created
  SextantApi_UpdateGerLogZipStatus(FRegistro, status);
}

bool TfrmLogsVentra::TipoColetaLogs(TType_Equipamento tipo, bool paraApagar) {
  const EquipmentTypeInfo &info = EquipmentInfo(tipo);
  return info.comLogs || (info.logsSoColeta && !paraApagar);
}

bool TfrmLogsVentra::TipoAceito(bool paraApagar) {
  using T = TType_Equipamento;
  // the scanner is asked again for each model compared, as the original window does
  static const T ordem[] = {T::VentraV3,    T::VentraV4,  T::VentraV5, T::VentraPad3, T::VentraV5X,
                            T::VentraPad3X, T::Checkline, T::VentraV6, T::VentraV6S};
  for (const T t : ordem) {
    if (!TipoColetaLogs(t, paraApagar)) continue;
    const T tipo = FVentra->GetTipoEquipamento();
    if (tipo == t) {
      equipamentoCheckline_ = tipo == T::Checkline;
      return true;
    }
  }
  return false;
}

bool TfrmLogsVentra::FirmwareComLogs(int versao) {
  return versao >= kFirmwareLogsDesde && !(versao >= kFirmwareSemLogsDe && versao <= kFirmwareSemLogsAte);
}

void TfrmLogsVentra::ApagaIndicesNoEquipamento() {
  FVentra->ApagarIndiceLogsDotLog();
  FVentra->ApagarIndiceLogsDotNV4();
}

// ---- collection

QString TfrmLogsVentra::DownloadLog(const QString &sp, const QString &firmware, bool debug) {
  Q_UNUSED(debug);
  QString resultado;
  falhasSeguidas_ = ausentes_ = bons_ = 0;
  conexaoPerdida_ = false;
  equipamentoCheckline_ = false;
  FRegistro = TClassGerLogZipBase();

  // 1. the log server: is it there at all
  const bool ftpProbe = TBrixmontFTP::Conecta();
  TFTP::Desconecta();
  // 2. the window, with its first status
  view_->Mostra();
  Status(kPreparando);

  auto fimAntecipado = [&](const QString &mensagem) {
    Log(mensagem);
    Finalizado();
  };
  bool rodar = true;
  int32_t serie = 0;
  QString termo;
  if (!ftpProbe) Log(QStringLiteral("DownloadLog - servidor FTP inacessível: ") + TFTP::UltimoErro());
  if (!FVentra->LocalizaVentra() || !ftpProbe) {  // 3. find the scanner on its own link
    fimAntecipado(QStringLiteral("DownloadLog - Falha ao localizar equipamento"));
    rodar = false;
  }
  if (rodar) {
    serie = FVentra->GetNrSerie();  // 4. its serial number
    if (serie <= 0) {
      // nothing may be filed under a serial the scanner did not give
      fimAntecipado(QStringLiteral("DownloadLog - ") + QString::fromUtf8(ErroSerieScanner::kSemResposta));
      rodar = false;
    } else {
      FVentra->DefineSerieEsperada(serie);
    }
  }
  if (rodar) {
    if (!TipoAceito(false)) {  // 5. a model whose logs are collected
      resultado = QStringLiteral("OK");
      fimAntecipado(QStringLiteral("DownloadLog - tipo equipamento incompativel"));
      rodar = false;
    }
  }
  if (rodar) {  // 6. logs switched on, a firmware that writes them, not a unit left out
    bool habilitado = FVentra->GetLogEnabled();
    if (habilitado) {
      const QString texto = FVentra->GetVersaoFirmware();
      bool ok = false;
      const int v = texto.toInt(&ok);
      if (!ok) throw VentraError(QStringLiteral("'%1' is not a valid integer value").arg(texto));
      habilitado = FirmwareComLogs(v);
    }
    if (serie == kSerieSemLogsA || serie == kSerieSemLogsB) habilitado = false;
    if (!habilitado) {
      resultado = QStringLiteral("OK");
      fimAntecipado(QStringLiteral("DownloadLog - log desabilitado"));
      rodar = false;
    }
  }
  if (rodar) {  // 7. consent
    const auto enabled = SextantApi_GetGerLogEnabled(serie);
    if (!enabled || enabled->FSTATUS_TERMOIDE == QLatin1String("R")) {
      resultado = QStringLiteral("OK");
      fimAntecipado(QStringLiteral("DownloadLog - log recusado"));
      rodar = false;
    } else {
      termo = enabled->FSTATUS_TERMOIDE;
    }
  }
  if (rodar) {  // 8. the run proper
    Passo passo = Passo::Continua;
    try {
      passo = Executa(sp, firmware, serie, termo, resultado);
    } catch (const std::exception &e) {
      Log(QStringLiteral("DownloadLog - exceção: ") + TextoDe(e));
      Atualiza(QStringLiteral("ABORTADO"));
    } catch (...) {
      Atualiza(QStringLiteral("ABORTADO"));
    }
    tmrProgress.stop();
    if (passo == Passo::Sai) return resultado;
  }

  // 20. final step. Logs that were not uploaded stay on the scanner and in the working folder:
  // the next run uploads them (and reuses the downloaded copies by CRC).
  if (resultado == QLatin1String("ENVIADO") || resultado == QLatin1String("OK")) {
    Finalizado();
  } else {
    EscreveTrace(QStringLiteral("Falha no download de logs - logs mantidos no equipamento"));
    Finalizado();
  }
  return resultado;
}

TfrmLogsVentra::Passo TfrmLogsVentra::Executa(const QString &sp, const QString &firmware, int32_t serie,
                                              const QString &termo, QString &resultado) {
  resultado.clear();  // 9. the archive's name, the run's state afresh
  const QString arquivoZip = QStringLiteral("%1").arg(serie, 6, 10, QLatin1Char('0')) + QLatin1Char('_') +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")) +
                             QStringLiteral(".zip");
  arquivoZip_ = arquivoZip;
  lote_.clear();
  estados_.clear();
  indicesAnteriores_.clear();
  // 10. the log-archive record created in the back office
  if (!SextantApi_PostGerLogZip(serie, arquivoZip, QStringLiteral("PREPARANDO"), sp, firmware, FRegistro)) {
    Log(QStringLiteral("DownloadLog - registro do arquivo de logs não criado"));
    FRegistro.FID = 0;
    return Passo::Continua;
  }
  // 11. the indexes are always read fresh; the copies of the last ones go with any copy of a log
  // moved aside in this run, which they may describe
  for (const char *indice : {ProtocoloVentra::kIndiceDotLog, ProtocoloVentra::kIndiceDotNV4}) {
    const QString caminho = FPasta + QLatin1String(indice);
    const QFileInfo info(caminho);
    QFile f(caminho);
    if (!info.isSymLink() && info.isFile() && f.open(QIODevice::ReadOnly))
      indicesAnteriores_[QLatin1String(indice)] = f.read(qint64(16) * 1024 * 1024);
    f.close();
    QFile::remove(caminho);
  }
  // 12. Only an index that was read whole and fails its own check is damaged; a failed read
  // (link, scanner) or a local copy that cannot be written ends the run with everything kept.
  uint32_t qtdLog = 0, qtdNv4 = 0;
  try {
    qtdLog = FVentra->GetQtdLogsDotLog();
    qtdNv4 = FVentra->GetQtdLogsDotNV4();
  } catch (const ErroDiscoLocal &e) {
    Atualiza(QStringLiteral("ABORTADO"));
    Log(QStringLiteral("DownloadLog - falha no disco local ao obter qtd de logs. E: ") + e.text());
    return Passo::Continua;
  } catch (const std::exception &e) {
    if (TextoDe(e) != QString::fromUtf8(LogIndice::kErroIndice)) {
      conexaoPerdida_ = !FVentra->Conectado();
      Atualiza(conexaoPerdida_ ? QStringLiteral("E_CONEXAO") : QStringLiteral("ABORTADO"));
      Log(QStringLiteral("DownloadLog - falha de comunicação ao obter qtd de logs. E: ") + TextoDe(e));
      return Passo::Continua;
    }
    Atualiza(QStringLiteral("E_INDEX"));
    try {
      ApagaIndicesNoEquipamento();  // a damaged index is dropped so the scanner starts a new one
    } catch (const std::exception &) {
    }
    resultado = QStringLiteral("OK");
    Log(QStringLiteral("DownloadLog - exceção ao obter qtd de logs. E: ") + TextoDe(e));
    Finalizado();
    return Passo::Sai;
  }
  // 13. nothing listed: the record goes and the run ends
  if (qtdLog + qtdNv4 == 0) {
    SextantApi_DeleteGerLogZip(FRegistro.FID);
    FRegistro.FID = 0;
    resultado = QStringLiteral("OK");
    Log(QStringLiteral("DownloadLog - vQtdArquivosTotal = 0 "));
    Finalizado();
    return Passo::Continua;
  }
  // 14. the record marked as downloading, the bars set
  FRegistro.FSTATUS = QStringLiteral("INICIO_DOWNLOAD");
  FRegistro.FQTD_LOGS = int(qtdLog + qtdNv4);
  FRegistro.FSTATUS_TERMOIDE = termo;
  FRegistro.FNV4 = qtdNv4 > 0 ? QStringLiteral("S") : QStringLiteral("N");
  FRegistro.FDATA_HORA = QDateTime::currentDateTimeUtc();
  SextantApi_PutGerLogZip(FRegistro);
  barraMax_ = int(2 * (qtdLog + qtdNv4));
  FPosition = 0;
  barraVisivel_ = true;
  view_->SetBarra(barraMax_, 0, true);
  Status(kPreparandoAtualizacao);
  falhasSeguidas_ = ausentes_ = bons_ = 0;
  tmrProgress.start();
  // 15. and 16. the logs (.LOG), then the extended logs (.NV4), downloaded
  try {
    PoeDeLadoNaoListados(qtdLog, qtdNv4);
    if (BaixaPassada(qtdLog, QStringLiteral(".LOG"), true, resultado) == Passo::Sai) return Passo::Sai;
    if (BaixaPassada(qtdNv4, QStringLiteral(".NV4"), false, resultado) == Passo::Sai) return Passo::Sai;
  } catch (const ErroDiscoLocal &e) {
    Atualiza(QStringLiteral("ABORTADO"));
    Log(QStringLiteral("DownloadLog - falha no disco local: ") + e.text());
    return Passo::Continua;
  }
  if (conexaoPerdida_) return Passo::Continua;

  // 17. pack exactly what this run holds and upload it
  bool enviado = false;
  Atualiza(QStringLiteral("COMPACTANDO"));
  const QString zip = FPasta + arquivoZip;
  QStringList compactados;
  bool compactado = true;
  try {
    // stale archives of runs that did not upload are packings of copies that are still here
    static const QRegularExpression antigo(QStringLiteral("^\\d{6}_\\d{12}\\.zip$"));
    for (const QString &f : QDir(FPasta).entryList(QDir::Files | QDir::Hidden))
      if (antigo.match(f).hasMatch() && f != arquivoZip) QFile::remove(FPasta + f);
    compactados = ArquivosParaCompactar();
    CompactarArquivos(FPasta, arquivoZip, compactados);
  } catch (const std::exception &e) {
    compactado = false;
    Log(QStringLiteral("DownloadLog - ") + TextoDe(e));
    Atualiza(QStringLiteral("EX_COMPACTAR"));
  }
  // only a regular file written by this packing is an archive: whatever else holds the name
  // (a folder, what a failed packing left) is not uploaded
  if (!compactado || !QFileInfo(zip).isFile()) {
    Atualiza(QStringLiteral("E_COMPACTAR"));
  } else {
    Atualiza(QStringLiteral("CONECTANDO_FTP"));
    bool ftp = TBrixmontFTP::Conecta();
    if (!ftp) {
      Atualiza(QStringLiteral("E_NCONECTA_FTP"));
      resultado = QStringLiteral("E_FTP");
    } else {
      Atualiza(QStringLiteral("ENVIANDO_FTP"));
      for (int tentativa = 1; tentativa <= 3 && !enviado; ++tentativa) {
        try {
          enviado = TFTP::UploadFile(QString::fromLatin1(kPastaFtp), zip);
        } catch (...) {
          enviado = false;
          if (tentativa == 3) Atualiza(QStringLiteral("E_ENVIO_FTP"));
        }
        if (!enviado)
          Log(QStringLiteral("DownloadLog - envio FTP falhou (tentativa %1): ").arg(tentativa) + TFTP::UltimoErro());
      }
      if (enviado) {
        FRegistro.FQTD_LOGS_OK = bons_;
        FRegistro.FQTD_LOGS_ZERO = ausentes_;
        Atualiza(equipamentoCheckline_ ? QStringLiteral("ENVIADO_CKL") : QStringLiteral("ENVIADO"));
        resultado = QStringLiteral("ENVIADO");
      } else {
        Atualiza(QStringLiteral("NAO_ENVIADO_FTP"));
      }
    }
    TFTP::Desconecta();
    if (!enviado) QFile::remove(zip);  // the next run packs a fresh archive
  }

  // 18. the scanner is cleaned only of what reached the server
  if (resultado == QLatin1String("ENVIADO")) {
    const QStringList mantidos = ApagaLogsNoEquipamento(qtdLog, qtdNv4);
    // 19. the copies the archive held go, but those of logs still on the scanner stay for the
    // next run's CRC reuse
    LimpaCopiasEnviadas(compactados, mantidos);
    QFile::remove(zip);
  }
  return Passo::Continua;
}
