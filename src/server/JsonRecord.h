#pragma once
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// The back office's record mapper. A record lists its fields once, by their C++ names
// (VENTRA_JSON_FIELD); every JSON member name is derived from that name by one rule, so no
// record spells its member names by hand. Dates travel as ISO 8601 text in UTC.
namespace JsonRecord {

using TJson = nlohmann::ordered_json;

// "FSERIE_REDUZIDO" -> "sERIE_REDUZIDO", "FID" -> "iD", "FCod_Brixmont" -> "cod_Brixmont".
std::string MemberName(std::string_view fieldName);

template <class C, class M>
struct Field {
  const char *name;
  M C::*member;
};
template <class C, class M>
constexpr Field<C, M> MakeField(const char *name, M C::*member) {
  return {name, member};
}
#define VENTRA_JSON_FIELD(Class, Member) ::JsonRecord::MakeField(#Member, &Class::Member)

template <class T>
concept Record = requires {
  T::Fields();
};

// "2024-05-01T12:30:00.000Z"; an unset date-time is written as JSON null.
QString DateTimeToText(const QDateTime &value);
// ISO 8601 with or without milliseconds; a text without a zone is read as UTC. Raises a
// conversion error for anything else.
QDateTime DateTimeFromText(const QString &text, const char *member);

// Raises the conversion error every mismatch gives (VentraError with the member's name).
[[noreturn]] void ConversionError(const char *member, const std::string &why);

void Write(TJson &out, int value);
void Write(TJson &out, qint64 value);
void Write(TJson &out, const QString &value);
void Write(TJson &out, const QDateTime &value);
void Read(const TJson &in, int &value, const char *member);
void Read(const TJson &in, qint64 &value, const char *member);
void Read(const TJson &in, QString &value, const char *member);
void Read(const TJson &in, QDateTime &value, const char *member);

template <Record T>
TJson ToJson(const T &record);
template <Record T>
void FromJson(const TJson &in, T &record);

template <Record T>
void Write(TJson &out, const T &value) {
  out = ToJson(value);
}
template <class T>
void Write(TJson &out, const std::vector<T> &list) {
  out = TJson::array();
  for (const auto &item : list) {
    TJson j;
    Write(j, item);
    out.push_back(std::move(j));
  }
}
template <Record T>
void Read(const TJson &in, T &value, const char *member) {
  if (!in.is_object()) ConversionError(member, "expected an object");
  FromJson(in, value);
}
template <class T>
void Read(const TJson &in, std::vector<T> &list, const char *member) {
  if (!in.is_array()) ConversionError(member, "expected an array");
  list.clear();
  for (const auto &item : in) {
    T value{};
    if (!item.is_null()) Read(item, value, member);
    list.push_back(std::move(value));
  }
}

template <Record T>
TJson ToJson(const T &record) {
  TJson out = TJson::object();
  std::apply([&](const auto &...field) { ((Write(out[MemberName(field.name)], record.*(field.member))), ...); },
             T::Fields());
  return out;
}

// Members absent or null keep the record's initial values; unknown members are ignored.
template <Record T>
void FromJson(const TJson &in, T &record) {
  std::apply(
      [&](const auto &...field) {
        (
            [&] {
              const std::string name = MemberName(field.name);
              const auto it = in.find(name);
              if (it != in.end() && !it->is_null()) Read(*it, record.*(field.member), field.name);
            }(),
            ...);
      },
      T::Fields());
}

template <Record T>
QString ToJsonText(const T &record) {
  return QString::fromStdString(ToJson(record).dump());
}

// A reply turned into a record: empty text or JSON null give none; anything but one JSON
// object (or a field of the wrong kind) raises a conversion error.
std::optional<TJson> ParseObjectText(const QString &text);
template <Record T>
std::optional<T> FromJsonText(const QString &text) {
  const auto doc = ParseObjectText(text);
  if (!doc) return std::nullopt;
  T record{};
  FromJson(*doc, record);
  return record;
}

}  // namespace JsonRecord
