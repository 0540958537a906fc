/*
 * Implements the non-template half of the record mapper: member-name derivation, conversion
 * errors, ISO 8601 date-time text, scalar reads and writes, and turning reply text into one JSON
 * object. The header's templates call these once per field. Every scalar mismatch ends in
 * ConversionError's VentraError naming the derived member.
 */
#include "server/JsonRecord.h"

#include <QTimeZone>
#include <cctype>

#include "base/JsonRead.h"
#include "base/VentraError.h"

namespace JsonRecord {

std::string MemberName(std::string_view fieldName) {
  std::string name(fieldName);
  // Only one leading F is dropped and only the next character lowered, so "FFOO" gives "fOO". An
  // empty name stays empty.
  if (!name.empty() && name.front() == 'F') name.erase(0, 1);
  if (!name.empty()) name.front() = char(std::tolower(static_cast<unsigned char>(name.front())));
  return name;
}

void ConversionError(const char *member, const std::string &why) {
  throw VentraError(QStringLiteral("Erro de conversão do campo %1: %2")
                        .arg(QString::fromStdString(MemberName(member ? member : "")), QString::fromStdString(why)));
}

QString DateTimeToText(const QDateTime &value) {
  return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QDateTime DateTimeFromText(const QString &text, const char *member) {
  const QString t = text.trimmed();
  QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
  if (!dt.isValid()) ConversionError(member, "not an ISO 8601 date-time: " + text.toStdString());
  // a text without a zone was written in UTC
  if (dt.timeSpec() == Qt::LocalTime) dt.setTimeZone(QTimeZone::utc());
  return dt.toUTC();
}

void Write(TJson &out, int value) { out = value; }
void Write(TJson &out, qint64 value) { out = value; }
void Write(TJson &out, const QString &value) { out = value.toStdString(); }
void Write(TJson &out, const QDateTime &value) {
  if (value.isValid())
    out = DateTimeToText(value).toStdString();
  else
    out = nullptr;
}

void Read(const TJson &in, int &value, const char *member) {
  value = JsonRead::Integer<int>(in, MemberName(member ? member : ""), JsonRead::Numbers::FloatsAndText);
}
void Read(const TJson &in, qint64 &value, const char *member) {
  value = JsonRead::Integer<qint64>(in, MemberName(member ? member : ""), JsonRead::Numbers::FloatsAndText);
}

void Read(const TJson &in, QString &value, const char *member) {
  // Numbers and booleans are accepted as their JSON text, so 3 becomes "3" and true becomes
  // "true". Arrays and objects raise a conversion error.
  if (in.is_string())
    value = QString::fromStdString(in.get<std::string>());
  else if (in.is_number() || in.is_boolean())
    value = QString::fromStdString(in.dump());
  else
    ConversionError(member, "not a text: " + JsonRead::detail::Shown(in.dump()));
}

void Read(const TJson &in, QDateTime &value, const char *member) {
  if (!in.is_string()) ConversionError(member, "not a date-time: " + JsonRead::detail::Shown(in.dump()));
  const QString t = QString::fromStdString(in.get<std::string>());
  // A blank string yields an invalid QDateTime. Write turns that back into JSON null, so blank and
  // null round-trip alike.
  value = t.trimmed().isEmpty() ? QDateTime() : DateTimeFromText(t, member);
}

std::optional<TJson> ParseObjectText(const QString &text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  QString why;
  const std::string bytes = t.toStdString();
  auto parsed = JsonRead::ParseOrdered(bytes, &why);
  if (!parsed) throw VentraError(QStringLiteral("Erro de conversão: a resposta não é JSON (") + why + u')');
  TJson doc = std::move(*parsed);
  // A literal null reply means no record, like empty text. Any other non-object, such as an array,
  // raises.
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) throw VentraError(QStringLiteral("Erro de conversão: a resposta não é um objeto JSON"));
  return doc;
}

}  // namespace JsonRecord
