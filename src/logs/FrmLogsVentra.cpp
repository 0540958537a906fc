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
#include "logs/LogsPasta.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "server/BackOfficeApi.h"
#include "server/JsonRecord.h"

TfrmLogsVentra::TfrmLogsVentra(const QString &pastaBase, std::unique_ptr<ILogsView> view, QObject *parent)
    : QObject(parent), view_(view ? std::move(view) : LogsUi::CriaView()) {
  QString base = pastaBase;
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  FPastaBase = base + QLatin1String(ProtocoloVentra::kPastaLogs) + QLatin1Char('/');
  FPasta = FPastaBase;  // until the scanner's serial is known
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

QString TfrmLogsVentra::TextoResumo(const TResumo &resumo) {
  auto conta = [](int n, const char *um, const char *varios) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? um : varios);
  };
  if (resumo.contado)
    return QStringLiteral("Logs: ") + conta(resumo.entregues, "entregue", "entregues") + QStringLiteral(", ") +
           conta(resumo.mantidos, "mantido", "mantidos") + QStringLiteral(" para a próxima vez, ") +
           conta(resumo.desistidos, "abandonado", "abandonados");
  switch (resumo.fim) {
    case TFim::Nenhum:
    case TFim::NaoHabilitado:
      return {};
    case TFim::NadaAColetar:
      return QStringLiteral("Logs: nenhum log a coletar");
    case TFim::ConsentimentoRecusado:
      return QStringLiteral("Logs: apagados, a oficina recusou o termo de uso");
    case TFim::Entregue:
    case TFim::ServidorInacessivel:
    case TFim::Falhou:
      break;
  }
  // the run ended before its upload, and nothing is deleted before an upload is proven
  return QStringLiteral("Logs: nenhum entregue, todos mantidos para a próxima vez");
}

void TfrmLogsVentra::TickProgresso() {
  view_->SetBarra(barraMax_, int(FPosition), barraVisivel_);
  view_->SetStatus(TextoProgresso(FPosition, barraMax_));
}

void TfrmLogsVentra::Atualiza(const QString &status) {
  if (FRegistro.FID <= 0) return;  // no record was created
  resumo_.status = status;
  const QString pendente = FPasta + QLatin1String(kArquivoStatusPendente);
  if (SextantApi_UpdateGerLogZipStatus(FRegistro, status)) {
    if (resumo_.statusPendente) {
      QFile::remove(pendente);
      resumo_.statusPendente = false;
    }
    return;
  }
  // kept beside the scanner's copies and sent again by the next run until the back office takes it
  resumo_.statusPendente = true;
  Log(QStringLiteral("DownloadLog - status ") + status +
      QStringLiteral(" do registro %1 não aceito pelo back office: guardado para reenvio").arg(FRegistro.FID));
  try {
    LogsPasta::GravaSincronizado(pendente, QByteArray::fromStdString(JsonRecord::ToJson(FRegistro).dump()));
  } catch (const std::exception &e) {
    Log(QStringLiteral("DownloadLog - ") + TextoDe(e));
  }
}

void TfrmLogsVentra::ReenviaStatusPendente() {
  const QString pendente = FPasta + QLatin1String(kArquivoStatusPendente);
  if (!QFileInfo(pendente).isFile()) return;
  TClassGerLogZipBase registro;
  bool valido = false;
  try {
    const auto json = nlohmann::ordered_json::parse(LogsPasta::LeLimitado(pendente, qint64(64) * 1024).toStdString());
    JsonRecord::FromJson(json, registro);
    valido = registro.FID > 0;
  } catch (const std::exception &e) {
    Log(QStringLiteral("DownloadLog - status pendente ilegível, descartado: ") + TextoDe(e));
  }
  if (!valido) {
    QFile::remove(pendente);
    return;
  }
  if (SextantApi_PutGerLogZip(registro)) {
    QFile::remove(pendente);
    Log(QStringLiteral("DownloadLog - status pendente ") + registro.FSTATUS +
        QStringLiteral(" do registro %1 reenviado ao back office").arg(registro.FID));
  } else {
    Log(QStringLiteral("DownloadLog - status pendente ") + registro.FSTATUS +
        QStringLiteral(" do registro %1 ainda não aceito pelo back office").arg(registro.FID));
  }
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

namespace {
std::function<QDateTime()> g_relogio;
QDateTime agora() { return g_relogio ? g_relogio() : QDateTime::currentDateTime(); }
}  // namespace

void TfrmLogsVentra::SetRelogio(std::function<QDateTime()> relogio) { g_relogio = std::move(relogio); }

QString TfrmLogsVentra::NomeArquivo(int32_t serie, const QDateTime &instante) {
  return QStringLiteral("%1").arg(serie, 6, 10, QLatin1Char('0')) + QLatin1Char('_') +
         instante.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".zip");
}

QString TfrmLogsVentra::NomeArquivoLivre(int32_t serie, QDateTime instante, bool conectado) {
  // a name is never reused on the server: a clock set back, an NTP step or the repeated hour
  // would otherwise store a new archive over an earlier one
  for (int i = 0; i < 24 * 3600; ++i, instante = instante.addSecs(1)) {
    QString nome = NomeArquivo(serie, instante);
    qint64 tamanho = 0;
    if (conectado && TFTP::TamanhoRemoto(QString::fromLatin1(kPastaFtp), nome, tamanho) == 1) {
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(" já existe no servidor: próximo segundo"));
      continue;
    }
    instanteArquivo_ = instante;
    return nome;
  }
  throw VentraError(QStringLiteral("Nenhum nome livre para o arquivo de logs"));
}

QString TfrmLogsVentra::DownloadLog(const QString &sp, const QString &firmware, bool debug) {
  Q_UNUSED(debug);
  QString resultado;
  falhasSeguidas_ = ausentes_ = bons_ = 0;
  conexaoPerdida_ = false;
  paraLeitura_ = false;
  equipamentoCheckline_ = false;
  FRegistro = TClassGerLogZipBase();
  resumo_ = TResumo();

  // 1. the log server: is it there at all
  const bool ftpProbe = TBrixmontFTP::Conecta();
  TFTP::Desconecta();
  // 2. the window, with its first status
  view_->Mostra();
  Status(kPreparando);

  auto fimAntecipado = [&](const QString &mensagem, TFim fim) {
    resumo_.fim = fim;
    Log(mensagem);
    Finalizado();
  };
  bool rodar = true;
  int32_t serie = 0;
  QString termo;
  if (!ftpProbe) Log(QStringLiteral("DownloadLog - servidor FTP inacessível: ") + TFTP::UltimoErro());
  if (!FVentra->LocalizaVentra() || !ftpProbe) {  // 3. find the scanner on its own link
    fimAntecipado(QStringLiteral("DownloadLog - Falha ao localizar equipamento"),
                  ftpProbe ? TFim::Falhou : TFim::ServidorInacessivel);
    rodar = false;
  }
  if (rodar) {
    serie = FVentra->GetNrSerie();  // 4. its serial number, and its own folder
    if (serie <= 0) {
      // nothing may be filed under a serial the scanner did not give
      fimAntecipado(QStringLiteral("DownloadLog - ") + QString::fromUtf8(ErroSerieScanner::kSemResposta), TFim::Falhou);
      rodar = false;
    } else {
      FVentra->DefineSerieEsperada(serie);
      PreparaPastaDoEquipamento(serie);
    }
  }
  if (rodar) {
    if (!TipoAceito(false)) {  // 5. a model whose logs are collected
      resultado = QStringLiteral("OK");
      fimAntecipado(QStringLiteral("DownloadLog - tipo equipamento incompativel"), TFim::NaoHabilitado);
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
      fimAntecipado(QStringLiteral("DownloadLog - log desabilitado"), TFim::NaoHabilitado);
      rodar = false;
    }
  }
  if (rodar) {  // 7. consent
    const auto enabled = SextantApi_GetGerLogEnabled(serie);
    if (!enabled || enabled->FSTATUS_TERMOIDE == QLatin1String("R")) {
      resultado = QStringLiteral("OK");
      if (enabled) {
        // nothing collected while consent is refused ever reaches the maker
        QDir(FPasta).removeRecursively();
        fimAntecipado(QStringLiteral("DownloadLog - log recusado"), TFim::ConsentimentoRecusado);
      } else {
        fimAntecipado(QStringLiteral("DownloadLog - log recusado"), TFim::ServidorInacessivel);
      }
      rodar = false;
    } else {
      termo = enabled->FSTATUS_TERMOIDE;
    }
  }
  if (rodar) {  // 8. the run proper
    ReenviaStatusPendente();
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
  if (resumo_.fim == TFim::Nenhum) resumo_.fim = resultado == QLatin1String("ENVIADO") ? TFim::Entregue : TFim::Falhou;
  if (resumo_.fim == TFim::Entregue && resumo_.statusPendente) resumo_.fim = TFim::Falhou;
  if (rodar) {
    // what the run came to, in the window until it closes
    const QString fim = TextoResumo(resumo_);
    Status(fim);
    Log(QStringLiteral("DownloadLog - ") + fim);
  }

  // 20. final step. Logs that were not uploaded stay on the scanner and in the working folder:
  // the next run uploads them (and reuses the downloaded copies by CRC).
  if (resultado != QLatin1String("ENVIADO") && resultado != QLatin1String("OK"))
    EscreveTrace(QStringLiteral("Falha no download de logs - logs mantidos no equipamento"));
  Finalizado();
  return resultado;
}

bool TfrmLogsVentra::ContaPassada(Passada &p, QString &motivo) {
  const bool dotLog = p.extensao == QLatin1String(".LOG");
  try {
    p.listados = dotLog ? FVentra->GetQtdLogsDotLog() : FVentra->GetQtdLogsDotNV4();
  } catch (const ErroDiscoLocal &) {
    throw;
  } catch (const std::exception &e) {
    if (TextoDe(e) != QString::fromUtf8(LogIndice::kErroIndice)) {
      motivo = TextoDe(e);
      return false;
    }
    // the damaged index alone: it travels as it is, its logs are found by their names, and it
    // goes only after them; the other index is not touched
    Atualiza(QStringLiteral("E_INDEX"));
    Log(QStringLiteral("DownloadLog - exceção ao obter qtd de logs. E: ") + TextoDe(e) + QStringLiteral(" (") +
        p.indice + QLatin1Char(')'));
    p.indiceDanificado = true;
    p.listados = 0;
  }
  p.indiceExiste = QFileInfo(FPasta + p.indice).isFile();
  for (uint32_t n = 0; n < p.listados; ++n) p.nomes << LogIndice::NomeLog(n, p.extensao);
  return true;
}

void TfrmLogsVentra::ProcuraPorNome(Passada &p) {
  // the scanner names logs by record number: logs its index does not list (a damaged index, or
  // old logs left when an index was dropped) are found by asking the next names in turn
  int ausentes = 0;
  for (uint32_t n = p.listados; ausentes < kAusentesSeguidos; ++n) {
    if (n >= kNomesProcuradosMax || !FVentra->Conectado()) {
      p.busca = false;
      return;
    }
    const QString nome = LogIndice::NomeLog(n, p.extensao);
    uint32_t tamanho = 0;
    if (!FVentra->GetTamanhoArquivo(nome, tamanho) && !FVentra->GetTamanhoArquivo(nome, tamanho)) {
      Log(QStringLiteral("DownloadLog - procura por nome interrompida em ") + nome + QStringLiteral(": sem resposta"));
      p.busca = false;
      return;
    }
    if (tamanho == 0) {
      ++ausentes;
      continue;
    }
    ausentes = 0;
    Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(" não listado no índice: coletado pelo nome"));
    p.nomes << nome;
  }
}

TfrmLogsVentra::Passo TfrmLogsVentra::Executa(const QString &sp, const QString &firmware, int32_t serie,
                                              const QString &termo, QString &resultado) {
  resultado.clear();  // 9. the archive's name, free on the server, the run's state afresh
  serie_ = serie;
  lote_.clear();
  estados_.clear();
  indicesAnteriores_.clear();
  passadas_.clear();
  falhasDaExecucao_.clear();
  desistidos_.clear();
  {
    const bool ftp = TBrixmontFTP::Conecta();
    arquivoZip_ = NomeArquivoLivre(serie, agora(), ftp);
    TFTP::Desconecta();
  }
  // 10. the log-archive record created in the back office
  if (!SextantApi_PostGerLogZip(serie, arquivoZip_, QStringLiteral("PREPARANDO"), sp, firmware, FRegistro)) {
    Log(QStringLiteral("DownloadLog - registro do arquivo de logs não criado"));
    FRegistro.FID = 0;
    resumo_.fim = TFim::ServidorInacessivel;
    return Passo::Continua;
  }
  resumo_.status = QStringLiteral("PREPARANDO");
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
  Passada dotLog, dotNv4;
  dotLog.extensao = QStringLiteral(".LOG");
  dotLog.indice = QLatin1String(ProtocoloVentra::kIndiceDotLog);
  dotLog.limitado = true;
  dotNv4.extensao = QStringLiteral(".NV4");
  dotNv4.indice = QLatin1String(ProtocoloVentra::kIndiceDotNV4);
  try {
    for (Passada *p : {&dotLog, &dotNv4}) {
      QString motivo;
      if (!ContaPassada(*p, motivo)) {
        conexaoPerdida_ = !FVentra->Conectado();
        Atualiza(conexaoPerdida_ ? QStringLiteral("E_CONEXAO") : QStringLiteral("ABORTADO"));
        Log(QStringLiteral("DownloadLog - falha de comunicação ao obter qtd de logs. E: ") + motivo);
        return Passo::Continua;
      }
    }
  } catch (const ErroDiscoLocal &e) {
    Atualiza(QStringLiteral("ABORTADO"));
    Log(QStringLiteral("DownloadLog - falha no disco local ao obter qtd de logs. E: ") + e.text());
    return Passo::Continua;
  }
  ProcuraPorNome(dotLog);
  ProcuraPorNome(dotNv4);
  passadas_ = {dotLog, dotNv4};
  const uint32_t total = uint32_t(dotLog.nomes.size() + dotNv4.nomes.size());
  // 13. nothing to collect: the record goes and the run ends
  if (total == 0 && !dotLog.indiceDanificado && !dotNv4.indiceDanificado) {
    SextantApi_DeleteGerLogZip(FRegistro.FID);
    FRegistro.FID = 0;
    resultado = QStringLiteral("OK");
    resumo_.fim = TFim::NadaAColetar;
    resumo_.status.clear();
    Log(QStringLiteral("DownloadLog - vQtdArquivosTotal = 0 "));
    Finalizado();
    return Passo::Continua;
  }
  // 14. the record marked as downloading, the bars set
  FRegistro.FSTATUS = QStringLiteral("INICIO_DOWNLOAD");
  FRegistro.FQTD_LOGS = int(total);
  FRegistro.FSTATUS_TERMOIDE = termo;
  FRegistro.FNV4 = !dotNv4.nomes.isEmpty() ? QStringLiteral("S") : QStringLiteral("N");
  FRegistro.FDATA_HORA = QDateTime::currentDateTimeUtc();
  if (SextantApi_PutGerLogZip(FRegistro)) resumo_.status = FRegistro.FSTATUS;
  barraMax_ = int(2 * total);
  FPosition = 0;
  barraVisivel_ = true;
  view_->SetBarra(barraMax_, 0, true);
  Status(kPreparandoAtualizacao);
  falhasSeguidas_ = ausentes_ = bons_ = 0;
  tmrProgress.start();
  // 15. and 16. the logs (.LOG), then the extended logs (.NV4), downloaded
  try {
    QSet<QString> listados{dotLog.indice, dotNv4.indice};
    for (const Passada &p : std::as_const(passadas_))
      for (const QString &n : p.nomes) listados.insert(n);
    PoeDeLadoNaoListados(listados);
    for (const Passada &p : std::as_const(passadas_)) BaixaPassada(p);
  } catch (const ErroDiscoLocal &e) {
    Atualiza(QStringLiteral("ABORTADO"));
    Log(QStringLiteral("DownloadLog - falha no disco local: ") + e.text());
    return Passo::Continua;
  }
  if (conexaoPerdida_) return Passo::Continua;

  // 17. pack exactly what this run holds and upload it
  bool enviado = false;
  Atualiza(QStringLiteral("COMPACTANDO"));
  QStringList compactados;
  bool compactado = true;
  try {
    GravaManifesto();
    // archives of runs that did not upload, and what an interrupted packing left, are no logs
    LogsPasta::RemoveArquivosDeCompactacao(FPasta);
    compactados = ArquivosParaCompactar();
    CompactarArquivos(FPasta, arquivoZip_, compactados);
    LogsPasta::SincronizaPasta(FPasta);
  } catch (const std::exception &e) {
    compactado = false;
    Log(QStringLiteral("DownloadLog - ") + TextoDe(e));
    Atualiza(QStringLiteral("EX_COMPACTAR"));
  }
  // only a regular file written by this packing is an archive: whatever else holds the name
  // (a folder, what a failed packing left) is not uploaded
  if (!compactado || !QFileInfo(FPasta + arquivoZip_).isFile()) {
    Atualiza(QStringLiteral("E_COMPACTAR"));
  } else {
    Atualiza(QStringLiteral("CONECTANDO_FTP"));
    bool ftp = TBrixmontFTP::Conecta();
    if (!ftp) {
      Atualiza(QStringLiteral("E_NCONECTA_FTP"));
      resultado = QStringLiteral("E_FTP");
      resumo_.fim = TFim::ServidorInacessivel;
    } else {
      // the name must still be free: an archive stored since under it is never written over
      bool livre = true;
      qint64 tamanho = 0;
      const int r = TFTP::TamanhoRemoto(QString::fromLatin1(kPastaFtp), arquivoZip_, tamanho);
      if (r == 1) {
        const QString novo = NomeArquivoLivre(serie, instanteArquivo_.addSecs(1), true);
        if (!QFile::rename(FPasta + arquivoZip_, FPasta + novo))
          throw ErroDiscoLocal(QStringLiteral("Falha ao renomear ") + arquivoZip_);
        Log(QStringLiteral("DownloadLog - ") + arquivoZip_ + QStringLiteral(" já existe no servidor: enviado como ") +
            novo);
        arquivoZip_ = novo;
        FRegistro.FFILE_ZIP = novo;  // the next status carries the name that is stored
      } else if (r < 0) {
        livre = false;
        Log(QStringLiteral("DownloadLog - não foi possível saber se ") + arquivoZip_ +
            QStringLiteral(" está livre no servidor: ") + TFTP::UltimoErro());
      }
      Atualiza(QStringLiteral("ENVIANDO_FTP"));
      TFTP::TProva prova = TFTP::TProva::Nenhuma;
      for (int tentativa = 1; livre && tentativa <= 3 && !enviado; ++tentativa) {
        try {
          prova = TFTP::UploadFileComprovado(QString::fromLatin1(kPastaFtp), FPasta + arquivoZip_);
          enviado = prova != TFTP::TProva::Nenhuma;
        } catch (...) {
          enviado = false;
          if (tentativa == 3) Atualiza(QStringLiteral("E_ENVIO_FTP"));
        }
        if (!enviado)
          Log(QStringLiteral("DownloadLog - envio FTP falhou (tentativa %1): ").arg(tentativa) + TFTP::UltimoErro());
      }
      if (enviado) {
        Log(prova == TFTP::TProva::Conteudo
                ? QStringLiteral("DownloadLog - ") + arquivoZip_ +
                      QStringLiteral(" lido de volta do servidor: conteúdo confere")
                : QStringLiteral("DownloadLog - ") + arquivoZip_ +
                      QStringLiteral(" comprovado só pelo tamanho (a conta FTP não pode ler o servidor)"));
        FRegistro.FQTD_LOGS_OK = bons_;
        FRegistro.FQTD_LOGS_ZERO = ausentes_;
        Atualiza(equipamentoCheckline_ ? QStringLiteral("ENVIADO_CKL") : QStringLiteral("ENVIADO"));
        resultado = QStringLiteral("ENVIADO");
      } else {
        Atualiza(QStringLiteral("NAO_ENVIADO_FTP"));
      }
    }
    TFTP::Desconecta();
    if (!enviado) QFile::remove(FPasta + arquivoZip_);  // the next run packs a fresh archive
  }

  // 18. the scanner is cleaned only of what reached the server
  int lidos = 0, mantidos = 0;
  for (auto it = estados_.cbegin(); it != estados_.cend(); ++it) {
    if (it.value() == EstadoLog::Lido) ++lidos;
    if (it.value() == EstadoLog::Falhou || it.value() == EstadoLog::MuitoGrande) ++mantidos;
  }
  for (const Passada &p : std::as_const(passadas_))
    for (const QString &n : p.nomes) mantidos += estados_.contains(n) ? 0 : 1;  // never tried
  resumo_.contado = true;
  if (resultado == QLatin1String("ENVIADO")) {
    const QStringList naoApagados = ApagaLogsNoEquipamento();
    // 19. the copies the archive held go, but those of logs still on the scanner stay for the
    // next run's CRC reuse
    LimpaCopiasEnviadas(compactados, naoApagados);
    QFile::remove(FPasta + arquivoZip_);
    LogsPasta::SincronizaPasta(FPasta);
    resumo_.entregues = lidos;
    resumo_.desistidos = int(desistidos_.size());
    resumo_.mantidos = mantidos;
  } else {
    resumo_.mantidos = mantidos + lidos + int(desistidos_.size());
  }
  return Passo::Continua;
}
