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
  arquivoZip_ = arquivoZip;
  lote_.clear();
  estados_.clear();
  indicesAnteriores_.clear();
  // 10.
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
      indicesAnteriores_[QLatin1String(indice)] = f.read(16 * 1024 * 1024);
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
    if (textoDe(e) != QString::fromUtf8(LogIndice::kErroIndice)) {
      conexaoPerdida_ = !FVentra->Conectado();
      Atualiza(conexaoPerdida_ ? QStringLiteral("E_CONEXAO") : QStringLiteral("ABORTADO"));
      Log(QStringLiteral("DownloadLog - falha de comunicação ao obter qtd de logs. E: ") + textoDe(e));
      return Passo::Continua;
    }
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
    Log(QStringLiteral("DownloadLog - ") + textoDe(e));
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
      BaixaLog(n, nome, limitado);
    } catch (const ErroDiscoLocal &) {
      estados_[nome] = EstadoLog::Falhou;
      Atualiza(QStringLiteral("EX_FALHA_ARQ_") + QString::number(n));
      throw;  // the disk, not the log: the run ends with everything kept
    } catch (const std::exception &e) {
      // e.
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(": ") + textoDe(e));
      estados_[nome] = EstadoLog::Falhou;
      ++falhasSeguidas_;
      Atualiza(QStringLiteral("EX_FALHA_ARQ_") + QString::number(n));
    }
  }
  return Passo::Continua;
}

namespace {
constexpr const char *kSufixoReserva = ".anterior";

// A copy is a regular file of the working folder; a link or anything else is not read as one.
bool copiaComum(const QString &caminho) {
  const QFileInfo info(caminho);
  return !info.isSymLink() && info.isFile();
}

bool mesmoConteudo(const QString &a, const QString &b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
  while (!fa.atEnd()) {
    if (fa.read(64 * 1024) != fb.read(64 * 1024)) return false;
  }
  return true;
}
}  // namespace

void TfrmLogsVentra::BaixaLog(uint32_t n, const QString &nome, bool limitado) {
  const QString local = FPasta + nome;
  // a copy that is not confirmed by the scanner's CRC is set aside under this name while the log
  // is read again; it is never overwritten before the new read is known
  const QString reserva = local + QLatin1String(kSufixoReserva);
  // c. a copy left by an earlier run is reused when it still matches the scanner's
  if (copiaComum(local)) {
    const HexaString crc = FVentra->GetFileCRC(nome);
    const auto crcLocal = TryCalcCRC64File(local);
    if (crcLocal && !crc.isEmpty() &&
        QStringLiteral("%1").arg(*crcLocal, 16, 16, QLatin1Char('0')).toUpper() == HexaNoBlanks(crc).toUpper()) {
      estados_[nome] = EstadoLog::Lido;
      ++bons_;
      falhasSeguidas_ = 0;
      ++FPosition;
      return;
    }
    if (crc.isEmpty())
      Log(QStringLiteral("DownloadLog - CRC de ") + nome + QStringLiteral(" sem resposta: lido de novo"));
    if (QFileInfo::exists(reserva) || QFileInfo(reserva).isSymLink()) PoeDeLado(reserva, nome);
    if (!QFile::rename(local, reserva)) throw ErroDiscoLocal(QStringLiteral("Falha ao reservar a cópia de ") + nome);
  }
  // d.
  bool naoExiste = false, muitoGrande = false, ok = false;
  try {
    ok = limitado ? FVentra->GetArquivoNovoComando(nome, naoExiste, muitoGrande)
                  : FVentra->GetArquivoNovoComando(nome, naoExiste);
  } catch (...) {
    DevolveReserva(local, reserva);
    throw;
  }
  if (!ok) {
    DevolveReserva(local, reserva);
    estados_[nome] = EstadoLog::Falhou;
    ++falhasSeguidas_;
    Atualiza(QStringLiteral("E_FALHA_ARQ_") + QString::number(n));
    return;
  }
  if (naoExiste || muitoGrande) {
    estados_[nome] = naoExiste ? EstadoLog::Ausente : EstadoLog::MuitoGrande;
    ++ausentes_;
  } else {
    estados_[nome] = EstadoLog::Lido;
    ++bons_;
  }
  falhasSeguidas_ = 0;
  ++FPosition;
  // the earlier copy: the same bytes are held by the new one, other bytes travel aside
  if (QFileInfo::exists(reserva)) {
    if (estados_[nome] == EstadoLog::Lido && mesmoConteudo(reserva, local))
      QFile::remove(reserva);
    else
      PoeDeLado(reserva, nome);
  }
}

void TfrmLogsVentra::DevolveReserva(const QString &local, const QString &reserva) {
  try {
    if (!QFileInfo::exists(reserva)) return;
    if (!QFileInfo::exists(local) && !QFileInfo(local).isSymLink() && QFile::rename(reserva, local)) return;
    PoeDeLado(reserva, QFileInfo(local).fileName());
  } catch (const std::exception &e) {
    // it stays under its own name: the next run moves it aside
    Log(QStringLiteral("DownloadLog - ") + textoDe(e));
  }
}

void TfrmLogsVentra::PoeDeLadoNaoListados(uint32_t qtdLog, uint32_t qtdNv4) {
  QStringList listados{QLatin1String(ProtocoloVentra::kIndiceDotLog), QLatin1String(ProtocoloVentra::kIndiceDotNV4)};
  for (uint32_t n = 0; n < qtdLog; ++n) listados << LogIndice::NomeLog(n, QStringLiteral(".LOG"));
  for (uint32_t n = 0; n < qtdNv4; ++n) listados << LogIndice::NomeLog(n, QStringLiteral(".NV4"));
  static const QRegularExpression arquivo(QStringLiteral("^\\d{6}_\\d{12}\\.zip$"));
  const QStringList arquivos = QDir(FPasta).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QString &f : arquivos) {
    if (listados.contains(f) || arquivo.match(f).hasMatch() || f == QLatin1String(kPastaPendentes)) continue;
    // a copy a stopped run had set aside travels under its log's name
    QString nome = f;
    if (nome.endsWith(QLatin1String(kSufixoReserva))) nome.chop(int(qstrlen(kSufixoReserva)));
    if (copiaComum(FPasta + f)) PoeDeLado(FPasta + f, nome.isEmpty() ? f : nome);
  }
}

QString TfrmLogsVentra::LoteDePendentes() {
  if (!lote_.isEmpty()) return lote_;
  QString lote = QLatin1String(kPastaPendentes) + QLatin1Char('/') + QFileInfo(arquivoZip_).completeBaseName();
  for (int i = 2; QFileInfo::exists(FPasta + lote) || QFileInfo(FPasta + lote).isSymLink(); ++i)
    lote = QLatin1String(kPastaPendentes) + QLatin1Char('/') + QFileInfo(arquivoZip_).completeBaseName() +
           QLatin1Char('_') + QString::number(i);
  const QFileInfo pendentes(FPasta + QLatin1String(kPastaPendentes));
  if (pendentes.isSymLink() || !QDir().mkpath(FPasta + lote) || !QFileInfo(FPasta + lote).isDir())
    throw ErroDiscoLocal(QStringLiteral("Falha ao criar a pasta ") + lote);
  lote_ = lote;
  // the indexes this run found here describe the logs of that time
  for (auto it = indicesAnteriores_.cbegin(); it != indicesAnteriores_.cend(); ++it) {
    QSaveFile f(FPasta + lote_ + QLatin1Char('/') + it.key());
    if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size() || !f.commit())
      throw ErroDiscoLocal(QStringLiteral("Falha ao gravar arquivo: ") + lote_ + QLatin1Char('/') + it.key());
  }
  return lote_;
}

void TfrmLogsVentra::PoeDeLado(const QString &caminho, const QString &nome) {
  const QString lote = LoteDePendentes();
  QString destino = lote + QLatin1Char('/') + nome;
  for (int i = 1; QFileInfo::exists(FPasta + destino) || QFileInfo(FPasta + destino).isSymLink(); ++i)
    destino = lote + QLatin1Char('/') + nome + QLatin1Char('.') + QString::number(i);
  if (!QFile::rename(caminho, FPasta + destino))
    throw ErroDiscoLocal(QStringLiteral("Falha ao mover a cópia ") + nome + QStringLiteral(" para ") + lote);
  Log(QStringLiteral("DownloadLog - cópia não enviada guardada em ") + destino);
}

QStringList TfrmLogsVentra::ArquivosParaCompactar() const {
  QStringList lista;
  for (const char *indice : {ProtocoloVentra::kIndiceDotLog, ProtocoloVentra::kIndiceDotNV4})
    if (copiaComum(FPasta + QLatin1String(indice))) lista << QLatin1String(indice);
  for (auto it = estados_.cbegin(); it != estados_.cend(); ++it)
    if (it.value() == EstadoLog::Lido) lista << it.key();
  // every copy set aside, by this run or an earlier one, under its own path
  const QString pendentes = FPasta + QLatin1String(kPastaPendentes);
  if (QFileInfo(pendentes).isDir() && !QFileInfo(pendentes).isSymLink()) {
    QDirIterator it(pendentes, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    QStringList aparte;
    while (it.hasNext()) aparte << QDir(FPasta).relativeFilePath(it.next());
    aparte.sort();
    lista << aparte;
  }
  return lista;
}

QStringList TfrmLogsVentra::ApagaLogsNoEquipamento(uint32_t qtdLog, uint32_t qtdNv4) {
  QStringList mantidos;
  const struct {
    uint32_t qtd;
    const char *ext;
    bool (TClassProtocoloVentra::*apagaIndice)();
    const char *indice;
  } passadas[] = {{qtdLog, ".LOG", &TClassProtocoloVentra::ApagarIndiceLogsDotLog, ProtocoloVentra::kIndiceDotLog},
                  {qtdNv4, ".NV4", &TClassProtocoloVentra::ApagarIndiceLogsDotNV4, ProtocoloVentra::kIndiceDotNV4}};
  for (const auto &p : passadas) {
    if (p.qtd == 0) continue;
    // the index goes only when no log it lists is left on the scanner
    bool todosForam = true;
    for (uint32_t n = 0; n < p.qtd; ++n) {
      const QString nome = LogIndice::NomeLog(n, QLatin1String(p.ext));
      const EstadoLog estado = estados_.value(nome, EstadoLog::Falhou);
      if (estado == EstadoLog::Ausente) continue;
      if (estado != EstadoLog::Lido) {  // failed or too large: not in the archive, it stays
        todosForam = false;
        continue;
      }
      bool apagado = false;
      QString motivo = QStringLiteral("sem confirmação");
      try {
        apagado = FVentra->ApagarArquivo(nome);
      } catch (const std::exception &e) {
        motivo = textoDe(e);
      }
      if (apagado) {
        ++FPosition;
        continue;
      }
      // it was uploaded; the next run finds it listed and uploads it again
      todosForam = false;
      mantidos << nome;
      Log(QStringLiteral("DownloadLog - E_APAG_ARQ_%1: ").arg(n) + nome + QStringLiteral(" não apagado (") + motivo +
          QLatin1Char(')'));
    }
    if (!todosForam) continue;
    bool apagado = false;
    QString motivo = QStringLiteral("sem confirmação");
    try {
      apagado = (FVentra.get()->*p.apagaIndice)();
    } catch (const std::exception &e) {
      motivo = textoDe(e);
    }
    if (!apagado)
      Log(QStringLiteral("DownloadLog - E_APAG_IND: ") + QLatin1String(p.indice) + QStringLiteral(" não apagado (") +
          motivo + QLatin1Char(')'));
  }
  return mantidos;
}

void TfrmLogsVentra::LimpaCopiasEnviadas(const QStringList &enviados, const QStringList &mantidos) {
  for (const QString &f : enviados) {
    if (mantidos.contains(f)) continue;
    QFile::remove(FPasta + f);
  }
  // the folders of copies set aside that are now empty
  const QString pendentes = FPasta + QLatin1String(kPastaPendentes);
  if (!QFileInfo(pendentes).isDir() || QFileInfo(pendentes).isSymLink()) return;
  for (const QString &lote : QDir(pendentes).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    QDir(pendentes).rmdir(lote);
  QDir(FPasta).rmdir(QLatin1String(kPastaPendentes));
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
