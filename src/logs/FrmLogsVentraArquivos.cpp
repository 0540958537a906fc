// The log workflow's files: a download pass over the index, each log's copy and its reserve, the
// working folder's batches, and the deletion on the scanner of what reached the server.
#include "logs/FrmLogsVentra.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>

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

void TfrmLogsVentra::BaixaPassada(const Passada &p) {
  for (const QString &nome : p.nomes) {
    const uint32_t n = nome.left(8).toUInt();
    if (falhasSeguidas_ >= kFalhasSeguidas) {
      // a log that cannot be read is skipped and kept; only a scanner that stopped answering
      // ends the reading (what was read is still uploaded)
      Atualiza(QStringLiteral("E_FALHA_ARQ"));
      Log(QStringLiteral("DownloadLog - Falhas consecutivas"));
      falhasSeguidas_ = 0;
      if (FVentra->Conectado() && !FVentra->VentraResponde(1000)) {
        Log(QStringLiteral("DownloadLog - equipamento não responde: leitura interrompida, logs restantes mantidos"));
        paraLeitura_ = true;
      }
    }
    if (paraLeitura_) return;
    // b.
    if (!FVentra->Conectado()) {
      Atualiza(QStringLiteral("E_CONEXAO"));
      conexaoPerdida_ = true;
      return;
    }
    try {
      BaixaLog(n, nome, p.limitado);
    } catch (const ErroDiscoLocal &) {
      estados_[nome] = EstadoLog::Falhou;
      Atualiza(QStringLiteral("EX_FALHA_ARQ_") + QString::number(n));
      throw;  // the disk, not the log: the run ends with everything kept
    } catch (const std::exception &e) {
      // e.
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(": ") + TextoDe(e));
      ++falhasSeguidas_;
      Atualiza(QStringLiteral("EX_FALHA_ARQ_") + QString::number(n));
      AnotaFalha(nome, TextoDe(e));
    }
  }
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
    if (fa.read(qint64(64) * 1024) != fb.read(qint64(64) * 1024)) return false;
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
      EsqueceFalha(nome);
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
    ++falhasSeguidas_;
    Atualiza(QStringLiteral("E_FALHA_ARQ_") + QString::number(n));
    AnotaFalha(nome, QStringLiteral("leitura falhou"));
    return;
  }
  if (naoExiste) {
    // a single size reply of 0 is not believed: asked again before anything is deleted over it
    uint32_t tamanho = 0;
    if (!FVentra->GetTamanhoArquivo(nome, tamanho) || tamanho != 0) {
      DevolveReserva(local, reserva);
      estados_[nome] = EstadoLog::Falhou;
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(" ausente não confirmado: mantido"));
      return;
    }
    estados_[nome] = EstadoLog::Ausente;
    ++ausentes_;
  } else if (muitoGrande) {
    ++ausentes_;
    AnotaFalha(nome, QStringLiteral("maior que o limite de 4 MiB"));
    if (estados_.value(nome) == EstadoLog::Falhou) estados_[nome] = EstadoLog::MuitoGrande;
  } else {
    estados_[nome] = EstadoLog::Lido;
    ++bons_;
    EsqueceFalha(nome);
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
    Log(QStringLiteral("DownloadLog - ") + TextoDe(e));
  }
}

void TfrmLogsVentra::PoeDeLadoNaoListados(const QSet<QString> &listados) {
  LogsPasta::RemoveArquivosDeCompactacao(FPasta);
  const QStringList arquivos = QDir(FPasta).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QString &f : arquivos) {
    // a copy a stopped run had set aside travels under its log's name
    QString nome = f;
    if (nome.endsWith(QLatin1String(kSufixoReserva))) nome.chop(int(qstrlen(kSufixoReserva)));
    // only logs and indexes are ever moved or packed; the folder's own records stay where they are
    if (listados.contains(f) || !LogsPasta::NomeDeLog(nome)) continue;
    if (copiaComum(FPasta + f)) PoeDeLado(FPasta + f, nome.isEmpty() ? f : nome);
  }
}

void TfrmLogsVentra::PreparaPastaDoEquipamento(int32_t serie) {
  FPasta = FPastaBase + QString::number(serie) + QLatin1Char('/');
  if (QFileInfo(FPasta.chopped(1)).isSymLink() || !QDir().mkpath(FPasta))
    Log(QStringLiteral("DownloadLog - Falha ao criar a pasta ") + FPasta);
  FVentra->SetFolderArquivos(FPasta);
  // an earlier version kept every scanner's copies at the top: batches set aside carry their
  // scanner's serial and go to its folder; loose copies carry none and travel once as such
  const QDir topo(FPastaBase);
  auto move = [&](const QString &de, const QString &pasta, const QString &nome) {
    QDir().mkpath(pasta);
    QString destino = pasta + nome;
    for (int i = 1; QFileInfo::exists(destino) || QFileInfo(destino).isSymLink(); ++i)
      destino = pasta + nome + QLatin1Char('.') + QString::number(i);
    if (QFile::rename(de, destino))
      Log(QStringLiteral("DownloadLog - cópia antiga ") + QDir(FPastaBase).relativeFilePath(de) +
          QStringLiteral(" movida para ") + QDir(FPastaBase).relativeFilePath(destino));
  };
  bool mexeu = false;
  for (const QString &f : topo.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
    QString nome = f;
    if (nome.endsWith(QLatin1String(kSufixoReserva))) nome.chop(int(qstrlen(kSufixoReserva)));
    if (LogsPasta::NomeDeArquivoCompactado(f)) {
      QFile::remove(topo.filePath(f));
    } else if (LogsPasta::NomeDeLog(nome)) {
      move(topo.filePath(f), FPasta + QLatin1String(kPastaSemSerie) + QLatin1Char('/'), nome);
      mexeu = true;
    }
  }
  const QString pendentes = FPastaBase + QLatin1String(kPastaPendentes);
  if (QFileInfo(pendentes).isDir() && !QFileInfo(pendentes).isSymLink()) {
    static const QRegularExpression doEquipamento(QStringLiteral("^(-?\\d+)_"));
    for (const QString &lote : QDir(pendentes).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const auto m = doEquipamento.match(lote);
      const QString destino = m.hasMatch() ? FPastaBase + m.captured(1) + QLatin1Char('/') +
                                                 QLatin1String(kPastaPendentes) + QLatin1Char('/')
                                           : FPasta + QLatin1String(kPastaSemSerie) + QLatin1Char('/');
      move(pendentes + QLatin1Char('/') + lote, destino, lote);
      mexeu = true;
    }
    QDir(FPastaBase).rmdir(QLatin1String(kPastaPendentes));
  }
  if (mexeu) LogsPasta::SincronizaPasta(FPastaBase);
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
  if (copiaComum(FPasta + QLatin1String(kManifestoDesistencia))) lista << QLatin1String(kManifestoDesistencia);
  // every copy set aside, by this run or an earlier one, and the serial-less copies of an earlier
  // version, under their own paths; nothing but logs and indexes
  for (const char *sub : {kPastaPendentes, kPastaSemSerie}) {
    const QString pasta = FPasta + QLatin1String(sub);
    if (!QFileInfo(pasta).isDir() || QFileInfo(pasta).isSymLink()) continue;
    QDirIterator it(pasta, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    QStringList aparte;
    while (it.hasNext()) {
      const QString f = it.next();
      if (LogsPasta::NomeDeLog(QFileInfo(f).fileName())) aparte << QDir(FPasta).relativeFilePath(f);
    }
    aparte.sort();
    lista << aparte;
  }
  return lista;
}

bool TfrmLogsVentra::ApagaConfirmado(const QString &nome, QString &motivo) {
  bool confirmado = false;
  motivo.clear();
  try {
    confirmado = FVentra->ApagarArquivo(nome);
  } catch (const std::exception &e) {
    motivo = TextoDe(e);
  }
  // the scanner answers FF both to a refused delete and for a file it does not hold: only the
  // size asked afterwards says whether the file is gone
  uint32_t tamanho = 0;
  bool respondeu = false;
  try {
    respondeu = FVentra->GetTamanhoArquivo(nome, tamanho) || FVentra->GetTamanhoArquivo(nome, tamanho);
  } catch (const std::exception &e) {
    if (motivo.isEmpty()) motivo = TextoDe(e);
  }
  if (respondeu && tamanho == 0) return true;
  if (motivo.isEmpty())
    motivo = !confirmado ? QStringLiteral("sem confirmação")
                         : (respondeu ? QStringLiteral("ainda presente") : QStringLiteral("tamanho sem resposta"));
  return false;
}

QStringList TfrmLogsVentra::ApagaLogsNoEquipamento() {
  QStringList mantidos;
  for (const Passada &p : std::as_const(passadas_)) {
    // the index goes only when no log of its kind is left on the scanner (the search by name
    // ended on absent names) and every one that stood was delivered or given up
    bool todosForam = p.busca;
    for (const QString &nome : p.nomes) {
      const EstadoLog estado = estados_.value(nome, EstadoLog::Falhou);
      if (estado == EstadoLog::Ausente) continue;
      if (estado != EstadoLog::Lido && estado != EstadoLog::Desistido) {  // not delivered: it stays
        todosForam = false;
        continue;
      }
      QString motivo;
      if (ApagaConfirmado(nome, motivo)) {
        ++FPosition;
        if (estado == EstadoLog::Desistido)
          Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(" abandonado e apagado do equipamento"));
        continue;
      }
      // it was uploaded; the next run finds it and uploads it again
      todosForam = false;
      mantidos << nome;
      Log(QStringLiteral("DownloadLog - E_APAG_ARQ_%1: ").arg(nome.left(8).toUInt()) + nome +
          QStringLiteral(" não apagado (") + motivo + QLatin1Char(')'));
    }
    if (!p.indiceExiste || !todosForam) continue;
    QString motivo;
    if (!ApagaConfirmado(p.indice, motivo))
      Log(QStringLiteral("DownloadLog - E_APAG_IND: ") + p.indice + QStringLiteral(" não apagado (") + motivo +
          QLatin1Char(')'));
  }
  // the given-up logs are settled: the manifest that names them is on the server
  if (!desistidos_.isEmpty()) {
    QList<Falha> falhas = CarregaFalhas();
    for (const Falha &d : std::as_const(desistidos_))
      falhas.removeIf([&](const Falha &f) { return f.tamanho == d.tamanho && f.crc == d.crc; });
    GravaFalhas(falhas);
  }
  QFile::remove(FPasta + QLatin1String(kManifestoDesistencia));
  return mantidos;
}

// ---- logs that cannot be read

QList<TfrmLogsVentra::Falha> TfrmLogsVentra::CarregaFalhas() const {
  QList<Falha> out;
  const QString caminho = FPasta + QLatin1String(kArquivoFalhas);
  if (!QFileInfo(caminho).isFile()) return out;
  try {
    const auto json = nlohmann::json::parse(LogsPasta::LeLimitado(caminho, qint64(1024) * 1024).toStdString());
    for (const auto &e : json.at("logs")) {
      Falha f;
      f.nome = QString::fromStdString(e.at("nome").get<std::string>());
      f.tamanho = e.at("tamanho").get<qint64>();
      f.crc = QString::fromStdString(e.at("crc").get<std::string>());
      f.execucoes = e.at("execucoes").get<int>();
      f.motivo = QString::fromStdString(e.value("motivo", std::string()));
      out << f;
    }
  } catch (const std::exception &e) {
    // a damaged count only delays a give-up: the counting starts again
    EscreveTrace(QStringLiteral("DownloadLog - contagem de falhas ilegível, recomeçada: ") + TextoDe(e));
    out.clear();
  }
  return out;
}

void TfrmLogsVentra::GravaFalhas(const QList<Falha> &falhas) const {
  const QString caminho = FPasta + QLatin1String(kArquivoFalhas);
  if (falhas.isEmpty()) {
    if (QFile::remove(caminho)) LogsPasta::SincronizaPasta(FPasta);
    return;
  }
  nlohmann::json logs = nlohmann::json::array();
  for (const Falha &f : falhas)
    logs.push_back({{"nome", f.nome.toStdString()},
                    {"tamanho", f.tamanho},
                    {"crc", f.crc.toStdString()},
                    {"execucoes", f.execucoes},
                    {"motivo", f.motivo.toStdString()}});
  LogsPasta::GravaSincronizado(caminho, QByteArray::fromStdString(nlohmann::json{{"logs", logs}}.dump(1)));
}

void TfrmLogsVentra::AnotaFalha(const QString &nome, const QString &motivo) {
  estados_[nome] = EstadoLog::Falhou;
  if (falhasDaExecucao_.contains(nome)) return;  // one count per run
  // a log is known by its size and CRC-64: its name is reused once the scanner starts a new index
  uint32_t tamanho = 0;
  HexaString crc;
  try {
    if (FVentra->Conectado() && FVentra->GetTamanhoArquivo(nome, tamanho) && tamanho > 0)
      crc = FVentra->GetFileCRC(nome);
  } catch (const std::exception &) {
    crc.clear();
  }
  const QString crcTexto = HexaNoBlanks(crc).toUpper();
  if (tamanho == 0 || crcTexto.isEmpty()) {
    Log(QStringLiteral("DownloadLog - ") + nome +
        QStringLiteral(" não identificado (tamanho e CRC sem resposta): mantido"));
    return;
  }
  QList<Falha> falhas = CarregaFalhas();
  Falha atual;
  atual.tamanho = tamanho;
  atual.crc = crcTexto;
  for (const Falha &f : std::as_const(falhas))
    if (f.tamanho == atual.tamanho && f.crc == atual.crc) atual.execucoes = f.execucoes;
  falhas.removeIf([&](const Falha &f) { return f.tamanho == atual.tamanho && f.crc == atual.crc; });
  atual.nome = nome;
  atual.motivo = motivo;
  ++atual.execucoes;
  falhas << atual;
  GravaFalhas(falhas);
  falhasDaExecucao_[nome] = atual;
  if (atual.execucoes >= kExecucoesAntesDeDesistir) {
    estados_[nome] = EstadoLog::Desistido;
    desistidos_[nome] = atual;
    Log(QStringLiteral("DownloadLog - ") + nome +
        QStringLiteral(" abandonado após %1 execuções com falha: ").arg(atual.execucoes) + motivo);
  } else {
    Log(QStringLiteral("DownloadLog - ") + nome +
        QStringLiteral(" mantido (falha %1 de %2): ").arg(atual.execucoes).arg(kExecucoesAntesDeDesistir) + motivo);
  }
}

void TfrmLogsVentra::EsqueceFalha(const QString &nome) {
  if (!QFileInfo(FPasta + QLatin1String(kArquivoFalhas)).isFile()) return;
  const auto crc = TryCalcCRC64File(FPasta + nome);
  if (!crc) return;
  const qint64 tamanho = QFileInfo(FPasta + nome).size();
  const QString crcTexto = QStringLiteral("%1").arg(*crc, 16, 16, QLatin1Char('0')).toUpper();
  QList<Falha> falhas = CarregaFalhas();
  const auto antes = falhas.size();
  falhas.removeIf([&](const Falha &f) { return f.tamanho == tamanho && f.crc == crcTexto; });
  if (falhas.size() != antes) GravaFalhas(falhas);
}

void TfrmLogsVentra::GravaManifesto() {
  const QString caminho = FPasta + QLatin1String(kManifestoDesistencia);
  if (desistidos_.isEmpty()) {
    QFile::remove(caminho);
    return;
  }
  nlohmann::ordered_json logs = nlohmann::ordered_json::array();
  for (const Falha &f : std::as_const(desistidos_))
    logs.push_back({{"nome", f.nome.toStdString()},
                    {"tamanho", f.tamanho},
                    {"crc64", f.crc.toStdString()},
                    {"execucoes", f.execucoes},
                    {"motivo", f.motivo.toStdString()}});
  const nlohmann::ordered_json manifesto{{"nrSerie", serie_}, {"abandonados", logs}};
  LogsPasta::GravaSincronizado(caminho, QByteArray::fromStdString(manifesto.dump(1)));
  Log(QStringLiteral("DownloadLog - %1 log(s) abandonado(s), listados em ").arg(desistidos_.size()) +
      QLatin1String(kManifestoDesistencia));
}

void TfrmLogsVentra::LimpaCopiasEnviadas(const QStringList &enviados, const QStringList &mantidos) {
  for (const QString &f : enviados) {
    if (mantidos.contains(f)) continue;
    QFile::remove(FPasta + f);
  }
  // the folders of copies set aside that are now empty
  for (const char *sub : {kPastaPendentes, kPastaSemSerie}) {
    const QString pasta = FPasta + QLatin1String(sub);
    if (!QFileInfo(pasta).isDir() || QFileInfo(pasta).isSymLink()) continue;
    QDirIterator it(pasta, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList pastas;
    while (it.hasNext()) pastas << it.next();
    std::sort(pastas.begin(), pastas.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &d : pastas) QDir().rmdir(d);
    QDir(FPasta).rmdir(QLatin1String(sub));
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
  if (serie <= 0) {
    Log(QStringLiteral("ApagarLogs - ") + QString::fromUtf8(ErroSerieScanner::kSemResposta));
    Finalizado();
    return 0;
  }
  FVentra->DefineSerieEsperada(serie);
  resumo_ = TResumo();
  resumo_.fim = TFim::ConsentimentoRecusado;
  // every local copy of this scanner goes, on every path: nothing collected while consent is
  // refused reaches the maker later
  // (copies an earlier version left without a serial are not known to be this scanner's: kept)
  FPasta = FPastaBase + QString::number(serie) + QLatin1Char('/');
  QDir(FPasta).removeRecursively();
  QDir().mkpath(FPasta);
  FVentra->SetFolderArquivos(FPasta);
  const QDir antigos(FPastaBase + QLatin1String(kPastaPendentes));
  for (const QString &lote : antigos.entryList({QString::number(serie) + QStringLiteral("_*")},
                                               QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    QDir(antigos.filePath(lote)).removeRecursively();
  LogsPasta::SincronizaPasta(FPastaBase);
  const uint32_t qtdLog = FVentra->GetQtdLogsDotLog();
  const uint32_t qtdNv4 = FVentra->GetQtdLogsDotNV4();
  // the index copies the count just made are this scanner's too
  auto semCopias = [this] {
    QDir(FPasta).removeRecursively();
    QDir().mkpath(FPasta);
    LogsPasta::SincronizaPasta(FPastaBase);
  };
  if (qtdLog + qtdNv4 == 0) {
    semCopias();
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
  semCopias();
  Finalizado();
  return apagados;
}
