// Reading JSON from outside: the depth limit and numbers into their type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/JsonRead.h"
#include "base/VentraError.h"

namespace {
using JsonRead::Numbers;
using nlohmann::json;

// Builds depth opening brackets, then inner, then as many closing ones; for example, nested(2) is
// [[1]].
std::string nested(int depth, const std::string &inner = "1") {
  return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

// Each array or object level counts toward kMaxDepth. Two object levels plus kMaxDepth-2 arrays
// sit exactly at the limit and are accepted, while kMaxDepth-1 arrays go one past it.
TEST(JsonRead, DocumentsDeeperThanTheLimitAreRefusedWhole) {
  struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(JsonRead::kMaxDepth), true},
      {nested(JsonRead::kMaxDepth + 1), false},
      {R"({"result":)" + nested(150000) + "}", false},
      {std::string(200000, '{'), false},
      {R"({"a":{"b":)" + nested(JsonRead::kMaxDepth - 2) + "}}", true},
      {R"({"a":{"b":)" + nested(JsonRead::kMaxDepth - 1) + "}}", false},
      {"\xEF\xBB\xBF{\"a\":1}", true},
      {R"({"a":1} x)", false},
      {"", false},
  };
  // Parse and ParseOrdered must agree on each case, and each refused case must come with a reason
  // in why. A leading UTF-8 byte order mark is accepted; trailing text and empty input are not.
  for (const auto &c : cases) {
    QString why;
    const auto doc = JsonRead::Parse(c.text, &why);
    EXPECT_EQ(doc.has_value(), c.accepted) << c.text.substr(0, 80);
    EXPECT_EQ(JsonRead::ParseOrdered(c.text).has_value(), c.accepted) << c.text.substr(0, 80);
    if (!c.accepted) {
      EXPECT_FALSE(why.isEmpty());
    }
  }
  QString why;
  EXPECT_FALSE(JsonRead::Parse(nested(100), &why));
  // The reason names the limit, and nested(100) is refused, so kMaxDepth is below 100.
  EXPECT_TRUE(why.contains(QString::number(JsonRead::kMaxDepth))) << why.toStdString();
  // ParseOrThrow turns the same refusal into a VentraError; otherwise it returns the document.
  EXPECT_THROW(JsonRead::ParseOrThrow(nested(100)), VentraError);
  EXPECT_EQ(JsonRead::ParseOrThrow(R"({"a":[1,2]})")["a"][1], 2);
}

// Each case holds a JSON text, which number forms are allowed, whether reading should succeed, and
// the value expected when it does.
struct IntCase {
  const char *text;
  Numbers allowed;
  bool ok;
  long long value;
};

// Reads c.text as T. On failure, the VentraError text must name the member, which is why a
// distinct member name is passed in that branch.
template <class T>
void check(const IntCase &c) {
  const json v = json::parse(c.text);
  if (c.ok) {
    EXPECT_EQ(JsonRead::Integer<T>(v, "n", c.allowed), T(c.value)) << c.text;
  } else {
    try {
      JsonRead::Integer<T>(v, "membro", c.allowed);
      // This line is reached only if Integer returned instead of throwing.
      ADD_FAILURE() << c.text << " was read";
    } catch (const VentraError &e) {
      EXPECT_TRUE(e.text().contains("membro")) << e.text().toStdString();
    }
  }
}

TEST(JsonRead, IntegersAreReadInsideTheirTypeOnly) {
  // Integers accepts only JSON integers. IntegralFloats also takes floats with no fractional part,
  // and FloatsAndText also takes numbers written as text, with blanks around them allowed. In each
  // mode the value must fit T, and true, null, arrays and objects are refused.
  const IntCase asInt[] = {
      {"42", Numbers::Integers, true, 42},
      {"-2147483648", Numbers::Integers, true, INT32_MIN},
      {"2147483647", Numbers::Integers, true, INT32_MAX},
      {"2147483648", Numbers::Integers, false, 0},
      {"-2147483649", Numbers::Integers, false, 0},
      {"18446744073709551615", Numbers::Integers, false, 0},
      {"3.0", Numbers::Integers, false, 0},
      {"3.0", Numbers::IntegralFloats, true, 3},
      {"3.5", Numbers::IntegralFloats, false, 0},
      {"3.3e66", Numbers::IntegralFloats, false, 0},
      {"-3.3e66", Numbers::FloatsAndText, false, 0},
      {"2147483648.0", Numbers::IntegralFloats, false, 0},
      {"-2147483648.0", Numbers::IntegralFloats, true, INT32_MIN},
      {"\"17\"", Numbers::Integers, false, 0},
      {"\"17\"", Numbers::IntegralFloats, false, 0},
      {"\" 17 \"", Numbers::FloatsAndText, true, 17},
      {"\"9999999999\"", Numbers::FloatsAndText, false, 0},
      {"\"dez\"", Numbers::FloatsAndText, false, 0},
      {"true", Numbers::FloatsAndText, false, 0},
      {"null", Numbers::FloatsAndText, false, 0},
      {"[1]", Numbers::FloatsAndText, false, 0},
      {"{\"a\":1}", Numbers::FloatsAndText, false, 0},
  };
  for (const auto &c : asInt) check<int>(c);

  // 9223372036854775808 is 2^63, one past INT64_MAX. 9007199254740992 is 2^53, the point above
  // which a double no longer holds every integer, and it is still accepted.
  const IntCase asInt64[] = {
      {"9223372036854775807", Numbers::Integers, true, INT64_MAX},
      {"9223372036854775808", Numbers::Integers, false, 0},
      {"-9223372036854775808", Numbers::Integers, true, INT64_MIN},
      // 2^63: the largest qint64 rounds up to it as a double, so a check against that lets it through
      {"9223372036854775808.0", Numbers::IntegralFloats, false, 0},
      {"9.2233720368547758e18", Numbers::FloatsAndText, false, 0},
      {"-9223372036854775808.0", Numbers::IntegralFloats, true, INT64_MIN},
      {"9007199254740992.0", Numbers::IntegralFloats, true, 9007199254740992LL},
  };
  for (const auto &c : asInt64) check<std::int64_t>(c);

  // For unsigned 32-bit, -1 is refused, but -0.0 is an integral float equal to zero and reads as
  // 0. 4294967296 is 2^32, one past the maximum.
  const IntCase asUint32[] = {
      {"4294967295", Numbers::Integers, true, 4294967295LL},
      {"4294967296", Numbers::Integers, false, 0},
      {"-1", Numbers::Integers, false, 0},
      {"-0.0", Numbers::IntegralFloats, true, 0},
      {"4294967296.0", Numbers::IntegralFloats, false, 0},
  };
  for (const auto &c : asUint32) check<std::uint32_t>(c);

  // The full unsigned 64-bit range reads from an integer literal, while 2^64 written as a float is
  // refused.
  EXPECT_EQ(JsonRead::Integer<std::uint64_t>(json::parse("18446744073709551615"), "n"), UINT64_MAX);
  EXPECT_THROW(JsonRead::Integer<std::uint64_t>(json::parse("18446744073709551616.0"), "n", Numbers::IntegralFloats),
               VentraError);
}

TEST(JsonRead, OptionalMembers) {
  // A present member is read. A null or missing member, or a non-object, gives an empty optional.
  // A member of the wrong type throws.
  const json o = json::parse(R"({"a":5,"b":null,"c":"x"})");
  EXPECT_EQ(JsonRead::OptionalMember<int>(o, "a"), 5);
  EXPECT_FALSE(JsonRead::OptionalMember<int>(o, "b"));
  EXPECT_FALSE(JsonRead::OptionalMember<int>(o, "z"));
  EXPECT_FALSE(JsonRead::OptionalMember<int>(json::array(), "a"));
  EXPECT_THROW(JsonRead::OptionalMember<int>(o, "c"), VentraError);
}

}  // namespace
