#include "server/JsonRecord.h"

#include <QTimeZone>
#include <cctype>
#include <climits>
#include <cmath>

#include "base/VentraError.h"

namespace JsonRecord {

std::string MemberName(std::string_view fieldName) {
  std::string name(fieldName);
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

namespace {
qint64 readInteger(const TJson &in, const char *member, qint64 lo, qint64 hi) {
  qint64 v = 0;
  if (in.is_number_integer() && !in.is_number_unsigned()) {
    v = in.get<qint64>();
  } else if (in.is_number_unsigned()) {
    const auto u = in.get<std::uint64_t>();
    if (u > std::uint64_t(LLONG_MAX)) ConversionError(member, "number out of range");
    v = qint64(u);
  } else if (in.is_number_float()) {
    const double d = in.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi))
      ConversionError(member, "not an integer: " + in.dump());
    v = qint64(d);
  } else if (in.is_string()) {
    bool ok = false;
    v = QString::fromStdString(in.get<std::string>()).trimmed().toLongLong(&ok);
    if (!ok) ConversionError(member, "not an integer: " + in.dump());
  } else {
    ConversionError(member, "not an integer: " + in.dump());
  }
  if (v < lo || v > hi) ConversionError(member, "number out of range: " + in.dump());
  return v;
}
}  // namespace

void Read(const TJson &in, int &value, const char *member) { value = int(readInteger(in, member, INT_MIN, INT_MAX)); }
void Read(const TJson &in, qint64 &value, const char *member) { value = readInteger(in, member, LLONG_MIN, LLONG_MAX); }

void Read(const TJson &in, QString &value, const char *member) {
  if (in.is_string())
    value = QString::fromStdString(in.get<std::string>());
  else if (in.is_number() || in.is_boolean())
    value = QString::fromStdString(in.dump());
  else
    ConversionError(member, "not a text: " + in.dump());
}

void Read(const TJson &in, QDateTime &value, const char *member) {
  if (!in.is_string()) ConversionError(member, "not a date-time: " + in.dump());
  const QString t = QString::fromStdString(in.get<std::string>());
  value = t.trimmed().isEmpty() ? QDateTime() : DateTimeFromText(t, member);
}

std::optional<TJson> ParseObjectText(const QString &text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  TJson doc = TJson::parse(t.toStdString(), nullptr, false);
  if (doc.is_discarded()) throw VentraError(QStringLiteral("Erro de conversão: a resposta não é JSON"));
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) throw VentraError(QStringLiteral("Erro de conversão: a resposta não é um objeto JSON"));
  return doc;
}

}  // namespace JsonRecord
