/*
 * Keeps and checks the floor timestamps of the signed update lists. le reads the small JSON
 * timestamp file and tells a missing file (an empty object) apart from a damaged one (nullopt,
 * traced). Piso and Grava build on le to read the stored floor and raise it, never going below the
 * built-in release time. Avalia and Motivo judge a signed timestamp by floor and by age.
 * DescritorTimestamp and ComentarioDescritor parse and build the descriptor's signed comment.
 * EstadoLocal puts the signature check, the floor and the age together into one status for a
 * report.
 */
#include "base/CarimboLista.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

#include "ReleaseTimestamp.h"
#include "base/Erros.h"
#include "base/JsonLib.h"
#include "base/Minisign.h"
#include "base/VentraError.h"

namespace {
constexpr qint64 kMaxArquivo = 4096;  // two numbers: anything larger is not ours

void traca(const CarimboLista::TTrace &trace, const QString &text) {
  if (trace) trace(text);
}

// The stored object, or nullopt (traced) when the file is there but damaged; an empty object
// when there is no file.
std::optional<nlohmann::ordered_json> le(const QString &path, const CarimboLista::TTrace &trace) {
  const QFileInfo info(path);
  // A dangling symbolic link reports exists() as false. Checking isSymLink sends it to the damaged
  // path instead of treating it as a first start.
  if (!info.exists() && !info.isSymLink()) return nlohmann::ordered_json::object();
  const auto danificado = [&](const QString &why) {
    traca(trace, QStringLiteral("Arquivo ") + QLatin1String(CarimboLista::kArquivo) + QStringLiteral(" danificado (") +
                     why + QStringLiteral("): vale o piso embutido ") + QString::number(CarimboLista::PisoEmbutido()));
    return std::nullopt;
  };
  // A folder or other non-file sitting at the path lands here.
  if (!info.isFile()) return danificado(QStringLiteral("não é um arquivo"));
  if (info.size() > kMaxArquivo) return danificado(QStringLiteral("grande demais"));
  try {
    auto j = TJsonLib::LoadFileToJson(path);
    if (!j || !j->is_object()) return danificado(QStringLiteral("não é um objeto JSON"));
    return j;
  } catch (const std::exception &e) {
    // A parse failure from the loader is traced with its text, and the built-in floor holds.
    return danificado(TextoDe(e));
  }
}
}  // namespace

namespace CarimboLista {

QString MensagemVencida() { return QStringLiteral("A lista de versões está desatualizada"); }

qint64 PisoEmbutido() { return qint64(VENTRA_RELEASE_TIMESTAMP); }

qint64 Piso(const QString &baseFolder, const char *membro, const TTrace &trace) {
  const auto j = le(baseFolder + QLatin1String(kArquivo), trace);
  if (!j) return PisoEmbutido();
  const auto it = j->find(membro);
  if (it == j->end()) return PisoEmbutido();
  if (!it->is_number_integer()) {
    traca(trace, QStringLiteral("Arquivo ") + QLatin1String(kArquivo) + QStringLiteral(" danificado (") +
                     QLatin1String(membro) + QStringLiteral(" não é um número): vale o piso embutido ") +
                     QString::number(PisoEmbutido()));
    return PisoEmbutido();
  }
  // A stored value below the built-in floor is lifted to it. For example, stored 1000 with
  // built-in 2000 gives 2000.
  return std::max(it->get<qint64>(), PisoEmbutido());
}

void Grava(const QString &baseFolder, const char *membro, qint64 carimbo, const TTrace &trace) {
  const QString path = baseFolder + QLatin1String(kArquivo);
  auto j = le(path, trace);
  // A damaged file counts as an empty object, so its content is dropped and rewritten below.
  nlohmann::ordered_json novo = j ? *j : nlohmann::ordered_json::object();
  // only our members survive a rewrite, each kept only when it is a number
  nlohmann::ordered_json limpo = nlohmann::ordered_json::object();
  for (const char *m : {kMembroLista, kMembroDescritor})
    if (novo.contains(m) && novo[m].is_number_integer()) limpo[m] = novo[m];
  // The stored value is never lowered. For example, stored 500 with carimbo 400 keeps 500; carimbo
  // 600 stores 600.
  if (!limpo.contains(membro) || limpo[membro].get<qint64>() < carimbo) limpo[membro] = carimbo;
  // When the file was damaged, j is nullopt, so the cleaned object is always written; this is how
  // a damaged file gets replaced. Foreign members also make limpo differ from *j and force a
  // rewrite.
  if (j && limpo == *j) return;  // nothing new and nothing to repair
  // A folder in the file's place cannot be overwritten, so it is raised as a write failure.
  if (QFileInfo(path).isDir()) throw VentraError(QStringLiteral("Não foi possível gravar ") + path);
  TJsonLib::SaveJsonToFile(limpo, path);
}

TVeredito Avalia(qint64 carimbo, qint64 piso, qint64 agora) {
  // age first: a list past its lifetime is told as such, whatever else is wrong with it
  if (agora - carimbo > kValidadeSegundos) return TVeredito::Vencido;
  if (carimbo < piso) return TVeredito::AbaixoDoPiso;
  return TVeredito::Aceito;
}

QString Motivo(TVeredito veredito, const QString &arquivo, qint64 carimbo, qint64 piso) {
  switch (veredito) {
    case TVeredito::Aceito:
      return {};
    case TVeredito::AbaixoDoPiso:
      return QStringLiteral("A lista ") + arquivo + QStringLiteral(" (") + QString::number(carimbo) +
             QStringLiteral(") é mais antiga que a já aceita (") + QString::number(piso) + QStringLiteral(")");
    case TVeredito::Vencido:
      return MensagemVencida() + QStringLiteral(": ") + arquivo + QStringLiteral(" foi assinada em ") +
             QDateTime::fromSecsSinceEpoch(carimbo, Qt::UTC).toString(QStringLiteral("dd/MM/yyyy")) +
             QStringLiteral(", há mais de ") + QString::number(kValidadeDias) + QStringLiteral(" dias");
  }
  // Reached only for a value outside the three enumerators; it gives an empty reason.
  return {};
}

std::optional<qint64> DescritorTimestamp(const QString &comment, const QString &fileName, const QString &version) {
  const QString prefix =
      QStringLiteral("file:") + fileName + QStringLiteral(" version:") + version + QStringLiteral(" timestamp:");
  // The prefix must match exactly. For example, "file:a.zip version:1.2 timestamp:1700000000" with
  // fileName a.zip and version 1.2 gives 1700000000.
  if (!comment.startsWith(prefix)) return std::nullopt;
  // At most 18 digits keeps the value inside qint64, so toLongLong cannot overflow. A sign, a
  // space or trailing text makes the match fail.
  static const QRegularExpression number(QStringLiteral("^[0-9]{1,18}$"));
  const QString digits = comment.mid(prefix.size());
  if (!number.match(digits).hasMatch()) return std::nullopt;
  return digits.toLongLong();
}

QString ComentarioDescritor(const QString &fileName, const QString &version, qint64 carimbo) {
  // Produces exactly the form DescritorTimestamp accepts, so the two round-trip.
  return QStringLiteral("file:") + fileName + QStringLiteral(" version:") + version + QStringLiteral(" timestamp:") +
         QString::number(carimbo);
}
TEstadoLocal EstadoLocal(const QString &baseFolder, qint64 agora) {
  const QString nome = QStringLiteral("update_vtide2.json");
  const QString lista = baseFolder + QStringLiteral("autoupdate/") + nome;
  // A missing list is a state of its own, not an error, and reports timestamp 0.
  if (!QFileInfo(lista).isFile()) return {QStringLiteral("missing"), 0, QString()};
  QString erro;
  const auto comentario = Minisign::VerifiedComment(lista, Minisign::SignatureName(lista), erro);
  // The timestamp is taken only from the verified signature comment. A failed signature and a
  // comment without the list's timestamp both end as "refused".
  const auto carimbo = comentario ? Minisign::ListTimestamp(*comentario, nome) : std::nullopt;
  if (!carimbo)
    return {QStringLiteral("refused"), 0,
            erro.isEmpty() ? QStringLiteral("Assinatura de ") + nome + QStringLiteral(" recusada") : erro};
  // The trace is empty, so a damaged timestamp file is not traced during a status report.
  const qint64 piso = Piso(baseFolder, kMembroLista, {});
  const TVeredito v = Avalia(*carimbo, piso, agora);
  if (v == TVeredito::Aceito) return {QStringLiteral("current"), *carimbo, QString()};
  // A list below the floor is reported as "refused", while an expired one is "outOfDate".
  return {v == TVeredito::Vencido ? QStringLiteral("outOfDate") : QStringLiteral("refused"), *carimbo,
          Motivo(v, nome, *carimbo, piso)};
}
}  // namespace CarimboLista
