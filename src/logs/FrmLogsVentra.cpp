#include "logs/FrmLogsVentra.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/ArchiveHelpers.h"
#include "base/Crc64.h"
#include "base/Ftp.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "server/BackOfficeApi.h"

namespace {
const QString kPreparando = QStringLiteral("Preparando para atualização. Aguarde...");
const QString kPreparandoAtualizacao = QStringLiteral("Preparando atualização. Aguarde...");

QString textoDe(const std::exception &e) {
  if (auto *v = dynamic_cast<const VentraError *>(&e)) return v->text();
  return QString::fromUtf8(e.what());
}
}  // namespace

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
      EscreveTrace(QStringLiteral("TfrmLogsVentra.tmrProgress: ") + textoDe(e));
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
  using T = TType_Equipamento;
  switch (tipo) {
    case T::VentraV3:
    case T::VentraV4:
    case T::VentraV5:
    case T::VentraPad3:
    case T::VentraV5X:
    case T::VentraPad3X:
    case T::VentraV6:
    case T::VentraV6S:
      return true;
    case T::Checkline:
      return !paraApagar;
    default:
      return false;
  }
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

bool TfrmLogsVentra::FirmwareComLogs(int versao) { return versao >= 113 && !(versao >= 200 && versao <= 310); }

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

  // 1. is the log server there at all
  const bool ftpProbe = TBrixmontFTP::Conecta();
  TFTP::Desconecta();
  // 2.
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
  if (!FVentra->LocalizaVentra() || !ftpProbe) {  // 3.
    fimAntecipado(QStringLiteral("DownloadLog - Falha ao localizar equipamento"));
    rodar = false;
  }
  if (rodar) {
    serie = FVentra->GetNrSerie();  // 4.
    if (!TipoAceito(false)) {       // 5.
      resultado = QStringLiteral("OK");
      fimAntecipado(QStringLiteral("DownloadLog - tipo equipamento incompativel"));
      rodar = false;
    }
  }
  if (rodar) {  // 6.
    bool habilitado = FVentra->GetLogEnabled();
    if (habilitado) {
      const QString texto = FVentra->GetVersaoFirmware();
      bool ok = false;
      const int v = texto.toInt(&ok);
      if (!ok) throw VentraError(QStringLiteral("'%1' is not a valid integer value").arg(texto));
      habilitado = FirmwareComLogs(v);
    }
    if (serie == 9 || serie == 10) habilitado = false;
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
      Log(QStringLiteral("DownloadLog - exceção: ") + textoDe(e));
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
  resultado.clear();  // 9.
  const QString arquivoZip = QStringLiteral("%1").arg(serie, 6, 10, QLatin1Char('0')) + QLatin1Char('_') +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")) +
                             QStringLiteral(".zip");
  // 10.
  if (!SextantApi_PostGerLogZip(serie, arquivoZip, QStringLiteral("PREPARANDO"), sp, firmware, FRegistro)) {
    Log(QStringLiteral("DownloadLog - registro do arquivo de logs não criado"));
    FRegistro.FID = 0;
    return Passo::Continua;
  }
  // 11. the indexes are always read fresh
  QFile::remove(FPasta + QLatin1String(ProtocoloVentra::kIndiceDotLog));
  QFile::remove(FPasta + QLatin1String(ProtocoloVentra::kIndiceDotNV4));
  // 12.
  uint32_t qtdLog = 0, qtdNv4 = 0;
  try {
    qtdLog = FVentra->GetQtdLogsDotLog();
    qtdNv4 = FVentra->GetQtdLogsDotNV4();
  } catch (const std::exception &e) {
    Atualiza(QStringLiteral("E_INDEX"));
    try {
      ApagaIndicesNoEquipamento();  // a damaged index is dropped so the scanner starts a new one
    } catch (const std::exception &) {
    }
    resultado = QStringLiteral("OK");
    Log(QStringLiteral("DownloadLog - exceção ao obter qtd de logs. E: ") + textoDe(e));
    Finalizado();
    return Passo::Sai;
  }
  // 13.
  if (qtdLog + qtdNv4 == 0) {
    SextantApi_DeleteGerLogZip(FRegistro.FID);
    FRegistro.FID = 0;
    resultado = QStringLiteral("OK");
    Log(QStringLiteral("DownloadLog - vQtdArquivosTotal = 0 "));
    Finalizado();
    return Passo::Continua;
  }
  // 14.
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
  // 15. and 16.
  if (BaixaPassada(qtdLog, QStringLiteral(".LOG"), true, resultado) == Passo::Sai) return Passo::Sai;
  if (BaixaPassada(qtdNv4, QStringLiteral(".NV4"), false, resultado) == Passo::Sai) return Passo::Sai;
  if (conexaoPerdida_) return Passo::Continua;

  // 17. pack and upload
  bool enviado = false;
  Atualiza(QStringLiteral("COMPACTANDO"));
  LimpaPastaParaCompactar(qtdLog, qtdNv4, arquivoZip);
  bool compactado = true;
  try {
    CompactarPasta(FPasta, arquivoZip);
  } catch (const std::exception &e) {
    compactado = false;
    Log(QStringLiteral("DownloadLog - ") + textoDe(e));
    Atualiza(QStringLiteral("EX_COMPACTAR"));
  }
  const QString zip = FPasta + arquivoZip;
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
    ApagaLogsNoEquipamento(qtdLog, qtdNv4);
    // 19.
    try {
      ApagarArquivosPasta(FPasta);
    } catch (...) {
    }
  }
  return Passo::Continua;
}

TfrmLogsVentra::Passo TfrmLogsVentra::BaixaPassada(uint32_t qtd, const QString &extensao, bool limitado,
                                                   QString &resultado) {
  for (uint32_t n = 0; n < qtd; ++n) {
    const QString nome = LogIndice::NomeLog(n, extensao);
    // a.
    if (falhasSeguidas_ >= kFalhasSeguidas) {
      Atualiza(QStringLiteral("E_FALHA_ARQ"));
      try {
        ApagaIndicesNoEquipamento();
      } catch (const std::exception &) {
      }
      resultado = QStringLiteral("OK");
      Log(QStringLiteral("DownloadLog - Falhas consecutivas"));
      Finalizado();
      return Passo::Sai;
    }
    // b.
    if (!FVentra->Conectado()) {
      Atualiza(QStringLiteral("E_CONEXAO"));
      conexaoPerdida_ = true;
      return Passo::Continua;
    }
    try {
      // c. a copy left by an earlier run is reused when it still matches the scanner's
      const QString local = FPasta + nome;
      if (QFileInfo::exists(local)) {
        const HexaString crc = FVentra->GetFileCRC(nome);
        const auto crcLocal = TryCalcCRC64File(local);
        if (crcLocal && !crc.isEmpty() &&
            QStringLiteral("%1").arg(*crcLocal, 16, 16, QLatin1Char('0')).toUpper() == HexaNoBlanks(crc).toUpper()) {
          ++bons_;
          falhasSeguidas_ = 0;
          ++FPosition;
          continue;
        }
        QFile::remove(local);
      }
      // d.
      bool naoExiste = false, muitoGrande = false;
      const bool ok = limitado ? FVentra->GetArquivoNovoComando(nome, naoExiste, muitoGrande)
                               : FVentra->GetArquivoNovoComando(nome, naoExiste);
      if (!ok) {
        ++falhasSeguidas_;
        Atualiza(QStringLiteral("E_FALHA_ARQ_") + QString::number(n));
        continue;
      }
      if (naoExiste || muitoGrande)
        ++ausentes_;
      else
        ++bons_;
      falhasSeguidas_ = 0;
      ++FPosition;
    } catch (const std::exception &e) {
      // e.
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(": ") + textoDe(e));
      ++falhasSeguidas_;
      Atualiza(QStringLiteral("EX_FALHA_ARQ_") + QString::number(n));
    }
  }
  return Passo::Continua;
}

void TfrmLogsVentra::LimpaPastaParaCompactar(uint32_t qtdLog, uint32_t qtdNv4, const QString &arquivoZip) {
  // Only the indexes and the logs they list go into the archive: copies kept from an earlier run
  // of logs the scanner no longer lists, and archives of runs that were not uploaded, stay out.
  QStringList listados{QLatin1String(ProtocoloVentra::kIndiceDotLog), QLatin1String(ProtocoloVentra::kIndiceDotNV4)};
  for (uint32_t n = 0; n < qtdLog; ++n) listados << LogIndice::NomeLog(n, QStringLiteral(".LOG"));
  for (uint32_t n = 0; n < qtdNv4; ++n) listados << LogIndice::NomeLog(n, QStringLiteral(".NV4"));
  const QStringList arquivos = QDir(FPasta).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString &f : arquivos) {
    if (listados.contains(f) || f == arquivoZip) continue;
    QFile::remove(FPasta + f);
  }
}

void TfrmLogsVentra::ApagaLogsNoEquipamento(uint32_t qtdLog, uint32_t qtdNv4) {
  try {
    ApagaIndicesNoEquipamento();
  } catch (const std::exception &e) {
    // the indexes still list the logs: they stay on the scanner
    Log(QStringLiteral("DownloadLog - E_APAG_IND: ") + textoDe(e));
    return;
  }
  const struct {
    uint32_t qtd;
    const char *ext;
  } passadas[] = {{qtdLog, ".LOG"}, {qtdNv4, ".NV4"}};
  for (const auto &p : passadas) {
    for (uint32_t n = 0; n < p.qtd; ++n) {
      try {
        FVentra->ApagarArquivo(LogIndice::NomeLog(n, QLatin1String(p.ext)));
        ++FPosition;
      } catch (const std::exception &e) {
        Log(QStringLiteral("DownloadLog - E_APAG_ARQ_%1: ").arg(n) + textoDe(e));
        break;
      }
    }
  }
}

// ---- delete-all

uint32_t TfrmLogsVentra::ApagarLogs() {
  view_->Mostra();
  Status(kPreparando);
  if (!FVentra->LocalizaVentra()) {
    Log(QStringLiteral("ApagarLogs - Falha ao localizar equipamento"));
    Finalizado();
    return 0;
  }
  if (!TipoAceito(true)) {
    Log(QStringLiteral("ApagarLogs - tipo equipamento incompativel"));
    Finalizado();
    return 0;
  }
  const int32_t serie = FVentra->GetNrSerie();
  ApagarArquivosPasta(FPasta);
  const uint32_t qtdLog = FVentra->GetQtdLogsDotLog();
  const uint32_t qtdNv4 = FVentra->GetQtdLogsDotNV4();
  if (qtdLog + qtdNv4 == 0) {
    Log(QStringLiteral("DownloadLog - nenhum arquivo de log"));
    Finalizado();
    return 0;
  }
  uint32_t apagados = 0;
  if (serie != 9) {
    barraMax_ = int(qtdLog + qtdNv4);
    FPosition = 0;
    barraVisivel_ = true;
    view_->SetBarra(barraMax_, 0, true);
    Status(kPreparandoAtualizacao);
    ApagaIndicesNoEquipamento();
    for (uint32_t n = 0; n < qtdLog; ++n) {
      FVentra->ApagarArquivo(LogIndice::NomeLog(n, QStringLiteral(".LOG")));
      view_->SetBarra(barraMax_, int(++FPosition), true);
    }
    for (uint32_t n = 0; n < qtdNv4; ++n) {
      FVentra->ApagarArquivo(LogIndice::NomeLog(n, QStringLiteral(".NV4")));
      view_->SetBarra(barraMax_, int(++FPosition), true);
    }
    apagados = qtdLog + qtdNv4;
  }
  Finalizado();
  return apagados;
}
