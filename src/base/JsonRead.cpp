/*
 * Wraps nlohmann's SAX DOM builder in a nesting counter, so documents nested past kMaxDepth are
 * refused while parsing. It exposes nullopt-returning and raising parse functions for plain and
 * ordered JSON. The remaining functions support the header's integer-reading templates with error
 * text, float checks and text-to-integer conversion.
 */
#include "base/JsonRead.h"

#include <cmath>
#include <vector>

#include "base/VentraError.h"

namespace JsonRead {
namespace {

// nlohmann's own DOM builder behind a depth check: past kMaxDepth the handler fails and the
// parse ends there, so nothing deeper is ever built and the caller gets no value.
template <class Json>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit DepthLimitedBuilder(Json &root) : dom_(root, false) {}

  // Every event except the two container starts goes straight to the DOM builder.
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t &s) { return dom_.number_float(v, s); }
  bool string(string_t &v) { return dom_.string(v); }
  bool binary(binary_t &v) { return dom_.binary(v); }
  bool key(string_t &v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Returning false ends the parse; sax_parse then returns false and parseLimited reports the
  // message kept here.
  template <class Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &ex) {
    error_ = QString::fromUtf8(ex.what());
    return false;
  }

  const QString &error() const { return error_; }
  bool tooDeep() const { return depth_ > kMaxDepth; }

 private:
  // The counter is raised even past the limit, so tooDeep can read it after the parse stops: the
  // 65th nested [ makes depth_ 65, enter fails and tooDeep answers true.
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = QStringLiteral("aninhamento além de %1 níveis").arg(kMaxDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  QString error_;
};

template <class Json>
std::optional<Json> parseLimited(std::string_view text, QString *error, bool *tooDeep) {
  if (tooDeep) *tooDeep = false;
  Json root;
  DepthLimitedBuilder<Json> builder(root);
  bool ok = false;
  // Strict mode: text after the first complete value fails the parse.
  try {
    // the lexer skips a leading byte-order mark itself
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception &e) {
    // the DOM builder refuses sizes beyond its containers' limits by throwing
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
  if (!ok) {
    if (tooDeep) *tooDeep = builder.tooDeep();
    // When no handler left a message, the generic "JSON inválido" stands in.
    if (error) *error = builder.error().isEmpty() ? QStringLiteral("JSON inválido") : builder.error();
    return std::nullopt;
  }
  // On failure root may hold a partly built value; it is returned only when the whole parse
  // succeeded.
  return root;
}

}  // namespace

std::optional<nlohmann::json> Parse(std::string_view text, QString *error, bool *tooDeep) {
  return parseLimited<nlohmann::json>(text, error, tooDeep);
}

std::optional<nlohmann::ordered_json> ParseOrdered(std::string_view text, QString *error, bool *tooDeep) {
  return parseLimited<nlohmann::ordered_json>(text, error, tooDeep);
}

nlohmann::json ParseOrThrow(std::string_view text) {
  QString why;
  auto doc = Parse(text, &why);
  if (!doc) throw VentraError(QStringLiteral("JSON inválido: ") + why);
  return std::move(*doc);
}

nlohmann::ordered_json ParseOrderedOrThrow(std::string_view text) {
  QString why;
  auto doc = ParseOrdered(text, &why);
  if (!doc) throw VentraError(QStringLiteral("JSON inválido: ") + why);
  return std::move(*doc);
}

void InvalidMember(std::string_view member, std::string_view why) {
  throw VentraError(QStringLiteral("Erro de conversão do campo %1: %2")
                        .arg(QString::fromUtf8(member.data(), qsizetype(member.size())),
                             QString::fromUtf8(why.data(), qsizetype(why.size()))));
}

namespace detail {

std::string Shown(std::string_view dumped) {
  constexpr size_t kMax = 40;
  // Example: a dump of 50 characters shows its first 40 followed by "...".
  if (dumped.size() <= kMax) return std::string(dumped);
  return std::string(dumped.substr(0, kMax)) + "...";
}

bool IntegralFloatInRange(double d, double lo, double hiExclusive) {
  // 3.0 passes, while 3.5, NaN and infinities fail; for qint32 hiExclusive is 2^31, so
  // 2147483648.0 is refused and 2147483647.0 passes.
  return std::isfinite(d) && d == std::floor(d) && d >= lo && d < hiExclusive;
}

std::optional<long long> TextAsInteger(const std::string &text) {
  bool ok = false;
  // Decimal only, with surrounding spaces trimmed: " 42 " gives 42, while "4.2", "0x2A" or an
  // empty string give nullopt.
  const long long v = QString::fromStdString(text).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace detail
}  // namespace JsonRead
