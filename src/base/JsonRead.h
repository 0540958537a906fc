#pragma once
#include <QByteArray>
#include <QString>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

// The one way to read JSON that came from outside (server replies, downloaded files, files on the
// scanner, the configuration on disk): parsed with a depth limit, numbers read into their type
// with a range check. nlohmann's dump() and copies recurse, so a document nested deeper than the
// limit never becomes a value at all.
namespace JsonRead {

inline constexpr int kMaxDepth = 64;

// The document, or nullopt with the reason in error (syntax, or nested past kMaxDepth: the whole
// document is refused, not cut; tooDeep tells the two apart). A leading UTF-8 byte-order mark is
// skipped.
std::optional<nlohmann::json> Parse(std::string_view text, QString *error = nullptr, bool *tooDeep = nullptr);
std::optional<nlohmann::ordered_json> ParseOrdered(std::string_view text, QString *error = nullptr,
                                                   bool *tooDeep = nullptr);
inline std::optional<nlohmann::json> Parse(const QByteArray &text, QString *error = nullptr) {
  return Parse(std::string_view(text.constData(), size_t(text.size())), error);
}
inline std::optional<nlohmann::ordered_json> ParseOrdered(const QByteArray &text, QString *error = nullptr) {
  return ParseOrdered(std::string_view(text.constData(), size_t(text.size())), error);
}
// As Parse, raising VentraError "JSON inválido: " + reason instead of answering nullopt.
nlohmann::json ParseOrThrow(std::string_view text);
nlohmann::ordered_json ParseOrderedOrThrow(std::string_view text);

// What a format lets stand for an integer besides a JSON integer.
enum class Numbers {
  Integers,        // only JSON integers
  IntegralFloats,  // also floats with an integral value (3.0, 1e3)
  FloatsAndText,   // also integral floats and decimal text ("42"), as the back office's records
};

// Raises VentraError "Erro de conversão do campo <member>: <why>".
[[noreturn]] void InvalidMember(std::string_view member, std::string_view why);

namespace detail {
// The value's text for an error line, cut short; containers only by their kind.
std::string Shown(std::string_view dumped);
bool IntegralFloatInRange(double d, double lo, double hiExclusive);
std::optional<long long> TextAsInteger(const std::string &text);
}  // namespace detail

// in as T, or the member reported invalid: not a number of the kind the format allows, or
// outside T's range.
template <std::integral T, class Json>
T Integer(const Json &in, std::string_view member, Numbers allowed = Numbers::Integers) {
  const auto shown = [&] { return in.is_primitive() ? detail::Shown(in.dump()) : std::string(in.type_name()); };
  if (in.is_number_unsigned()) {
    const auto u = in.template get<std::uint64_t>();
    if (!std::in_range<T>(u)) InvalidMember(member, "number out of range: " + shown());
    return T(u);
  }
  if (in.is_number_integer()) {
    const auto s = in.template get<std::int64_t>();
    if (!std::in_range<T>(s)) InvalidMember(member, "number out of range: " + shown());
    return T(s);
  }
  if (in.is_number_float() && allowed != Numbers::Integers) {
    const double d = in.template get<double>();
    // 2^digits is exact as a double, unlike the type's maximum (2^63 - 1 rounds up to 2^63)
    const double hiExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (!detail::IntegralFloatInRange(d, double(std::numeric_limits<T>::min()), hiExclusive))
      InvalidMember(member, "not an integer in range: " + shown());
    return T(d);
  }
  if (in.is_string() && allowed == Numbers::FloatsAndText) {
    const auto v = detail::TextAsInteger(in.template get<std::string>());
    if (!v) InvalidMember(member, "not an integer: " + shown());
    if (!std::in_range<T>(*v)) InvalidMember(member, "number out of range: " + shown());
    return T(*v);
  }
  InvalidMember(member, "not an integer: " + shown());
}

// The member's value as T; nullopt when the member is absent or null. Present and not an
// integer of T: reported invalid as above.
template <std::integral T, class Json>
std::optional<T> OptionalMember(const Json &obj, const char *member, Numbers allowed = Numbers::Integers) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return Integer<T>(*it, member, allowed);
}

}  // namespace JsonRead
