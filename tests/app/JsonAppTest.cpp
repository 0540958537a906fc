// The self-update's server files: which version entry a scanner gets, and lists that cannot be read.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/JsonApp.h"
#include "base/VentraError.h"
#include "support/QtPrinters.h"

namespace {
using json = nlohmann::ordered_json;

json entry(const char *versao, json ranges, json disabled = json::array(), json enabled = json::array()) {
  return {{"fileName", std::string("ventraide_") + versao + ".zip"},
          {"versao", versao},
          {"rangeEnabled", std::move(ranges)},
          {"serialDisabled", std::move(disabled)},
          {"serialEnabled", std::move(enabled)},
          {"tipoVersao", "tveNew"}};
}
// One rangeEnabled element. The cases read both ends as inclusive: for range(300001, 400000),
// serial 400000 is enabled and 300000 is not.
json range(int64_t a, int64_t b) { return {{"rangeStart", a}, {"rangeEnd", b}}; }

// Each case checks one entry on its own. Read together, the expectations give this order:
// serialEnabled wins over serialDisabled, and serialDisabled overrides a matching range. Ranges
// are scanned in order, and a 0-0 range stops the scan only when it comes before the match. An
// entry with no ranges or with missing members enables nothing.
TEST(JsonApp, GetSerialEnabledOfOneEntry) {
  struct Case {
    const char *name;
    json entry;
    int64_t serial;
    bool enabled;
  } cases[] = {
      {"in a range", entry("2.0.0.1", {range(300001, 400000)}), 350000, true},
      {"range ends are inside", entry("2.0.0.1", {range(300001, 400000)}), 400000, true},
      {"below the range", entry("2.0.0.1", {range(300001, 400000)}), 300000, false},
      {"second range", entry("2.0.0.1", {range(10, 20), range(100, 200)}), 150, true},
      {"a 0-0 range ends the scan", entry("2.0.0.1", {range(0, 0), range(100, 200)}), 150, false},
      {"a 0-0 range after the match does not matter", entry("2.0.0.1", {range(100, 200), range(0, 0)}), 150, true},
      {"disabled inside its range", entry("2.0.0.1", {range(100, 200)}, {123}), 123, false},
      {"enabled wins over disabled", entry("2.0.0.1", {}, {123}, {123}), 123, true},
      {"enabled outside every range", entry("2.0.0.1", {range(0, 0)}, {}, {7}), 7, true},
      {"no ranges", entry("2.0.0.1", json::array()), 150, false},
      {"members missing", json{{"versao", "2.0.0.1"}}, 150, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // FromJson accepts an entry that holds only "versao" (the "members missing" case) and answers
    // false rather than throwing.
    EXPECT_EQ(TClassJsonAppVersions::FromJson(c.entry).GetSerialEnabled(c.serial), c.enabled);
  }
}

// Across a list, the first entry in file order whose GetSerialEnabled holds is chosen. When none
// holds, the result is the first entry whose versao begins with "4". When there is no such entry
// either, the result is nullptr.
TEST(JsonApp, GetVersionTakesTheFirstEntryThatEnablesTheSerialElseTheFirstVersion4) {
  struct Case {
    const char *name;
    json list;
    int64_t serial;
    const char *versao;  // nullptr: no entry
  } cases[] = {
      {"serialEnabled of a later entry beats an earlier range that disables it",
       {entry("3.0.0.1", {range(100, 200)}, {123}), entry("3.0.0.2", {}, {}, {123})},
       123,
       "3.0.0.2"},
      {"the earlier range still serves the others",
       {entry("3.0.0.1", {range(100, 200)}, {123}), entry("3.0.0.2", {}, {}, {123})},
       124,
       "3.0.0.1"},
      {"first match in file order",
       {entry("3.0.0.1", {range(100, 200)}), entry("3.0.0.2", {range(100, 200)})},
       150,
       "3.0.0.1"},
      {"ranges [0,0] then [100,200] do not enable 150; nothing else does: the first version 4",
       {entry("3.0.0.1", {range(0, 0), range(100, 200)}), entry("4.1.0.0", {range(1, 2)}),
        entry("4.2.0.0", {range(1, 2)})},
       150,
       "4.1.0.0"},
      {"no entry enables and none begins with 4", {entry("3.0.0.1", {range(1, 2)})}, 150, nullptr},
      {"empty list", json::array(), 150, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The manager is built from the same wrapper the list file holds: {"appVersions": [...]}.
    const auto m = TClassJsonAppManager::FromJson({{"appVersions", c.list}});
    const TClassJsonAppVersions *v = m.GetVersion(c.serial);
    // A null versao in the case means that no entry may be returned.
    if (!c.versao) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->FVersao, c.versao);
    }
  }
}

// LoadFromFile covers both file kinds: the version list and the single autoupdate record. Each may
// carry a sha256, which reads as empty when absent.
TEST(JsonApp, FilesAreReadWithTheirSha256AndBadShapesAreRefused) {
  QTemporaryDir tmp;
  // Writes the text under the temporary folder and returns its path. WriteOnly truncates, so
  // reusing "bad.json" for each bad text replaces the previous contents.
  auto write = [&](const char *name, const QByteArray &text) {
    QFile f(tmp.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return tmp.filePath(name);
  };
  const QString list = write("update_vtide2.json",
                             R"({"appVersions":[{"fileName":"a.zip","versao":"2.0.0.1","rangeEnabled":[],)"
                             R"("serialDisabled":[],"serialEnabled":[512345],"tipoVersao":"tveOld","sha256":"ab"}]})");
  const auto m = TClassJsonAppManager::LoadFromFile(list);
  ASSERT_EQ(m.FAppVersions.size(), 1u);
  EXPECT_EQ(m.FAppVersions[0].FFileName, "a.zip");
  EXPECT_EQ(m.FAppVersions[0].FTipoVersao, "tveOld");
  EXPECT_EQ(m.FAppVersions[0].FSha256, "ab");
  const auto app = TClassJsonApp::LoadFromFile(write("autoupdate.json", R"({"fileName":"u.zip","versao":"1.0.0.5"})"));
  EXPECT_EQ(app.FFileName, "u.zip");
  EXPECT_EQ(app.FVersao, "1.0.0.5");
  EXPECT_TRUE(app.FSha256.isEmpty());

  // Each text must be refused with VentraError. The cases are text that is not JSON, a top-level
  // array, a missing or non-array appVersions, and a non-object entry. The rest have members of
  // the wrong type: a numeric versao, a string serial, a fractional range bound, or rangeEnabled
  // given as an object.
  const QByteArray bad[] = {
      "not json",
      "[]",
      R"({"versions":[]})",
      R"({"appVersions":{}})",
      R"({"appVersions":[1]})",
      R"({"appVersions":[{"versao":2}]})",
      R"({"appVersions":[{"serialEnabled":["512345"]}]})",
      R"({"appVersions":[{"rangeEnabled":[{"rangeStart":1.5,"rangeEnd":2}]}]})",
      R"({"appVersions":[{"rangeEnabled":{"rangeStart":1}}]})",
  };
  for (const auto &text : bad) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_THROW(TClassJsonAppManager::LoadFromFile(write("bad.json", text)), VentraError);
  }
  // A file that does not exist is refused the same way as a malformed one; it does not yield an
  // empty list.
  EXPECT_THROW(TClassJsonAppManager::LoadFromFile(tmp.filePath("missing.json")), VentraError);
  // The single autoupdate record is type-checked as well: a numeric fileName throws.
  EXPECT_THROW(TClassJsonApp::LoadFromFile(write("bad.json", R"({"fileName":5})")), VentraError);
}

}  // namespace
