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

#include "base/ArchiveHelpers.h"
#include "base/Crc64.h"
#include "base/Erros.h"
#include "base/Ftp.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "server/BackOfficeApi.h"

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
      Log(QStringLiteral("DownloadLog - ") + nome + QStringLiteral(": ") + TextoDe(e));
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
    Log(QStringLiteral("DownloadLog - ") + TextoDe(e));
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
        motivo = TextoDe(e);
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
      motivo = TextoDe(e);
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
  if (serie <= 0) {
    Log(QStringLiteral("ApagarLogs - ") + QString::fromUtf8(ErroSerieScanner::kSemResposta));
    Finalizado();
    return 0;
  }
  FVentra->DefineSerieEsperada(serie);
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
