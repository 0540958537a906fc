/*
 * Tests the case-insensitive category and key store that serialises to a fixed JSON layout, the
 * local configuration file built on it, and the JSON file helpers. The configuration object
 * creates its file with a creation stamp when none is usable and keeps a broken file aside as
 * .bad. It saves by writing a temporary file that then replaces the old one. A static hook in the
 * JSON helpers runs just before that replacement, and tests use it to count writes or to fail or
 * kill a save midway. The fixture clears the hook after each test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "base/ConfLocal.h"
#include "base/JsonIni.h"
#include "base/JsonLib.h"
#include "base/VentraError.h"

namespace {
// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString &name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Does not create folders; every path used here lies directly in the temporary folder.
void writeFile(const QString &name, const QByteArray &data) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// The exact compact dump of a store holding only CONF/CREATION_DT; tests swap in the real stamp
// before comparing.
const char *kFreshLayout =
    R"({"ownsObjects":true,"listHelper":[{"identificador":"CONF","chaves":{"ownsObjects":true,"listHelper":[{"identificador":"CREATION_DT","valor":"2024-03-07 14:05:09.042"}]}}]})";

class ConfLocalTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString file() const { return dir.filePath("conf_local.jsn"); }
  // The hook is static, so resetting it here keeps a throwing or counting hook set by one test out
  // of later ones.
  void TearDown() override { TJsonLib::SetBeforeReplaceHook({}); }
};
}  // namespace

TEST(JsonIniTest, WritesTheExactFileLayout) {
  TClass_JsonIni store;
  store.AddString("CONF", "CREATION_DT", "2024-03-07 14:05:09.042");
  // dump() with no indent gives the compact form, and the key order ownsObjects, listHelper,
  // identificador, chaves or valor must match byte for byte.
  EXPECT_EQ(store.ToJson().dump(), kFreshLayout);
}

TEST_F(ConfLocalTest, FreshFileHoldsOnlyTheCreationStamp) {
  // Constructing on a folder with no file creates conf_local.jsn there.
  TClassConfLocal conf(dir.path());
  const QByteArray text = readFile(file());
  const QString stamp = conf.ConfLocal_ReadString("CONF", "CREATION_DT", "");
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)").match(stamp).hasMatch())
      << stamp.toStdString();
  QByteArray expected(kFreshLayout);
  // Putting the stamp that was read back into the fixed layout makes the whole file comparable.
  expected.replace("2024-03-07 14:05:09.042", stamp.toUtf8());
  EXPECT_EQ(text, expected);
  // The save's temporary file must be gone once the rename is done.
  EXPECT_FALSE(QFile::exists(file() + ".tmp"));
}

TEST_F(ConfLocalTest, BackslashesAndAccentedTextSurviveASaveAndALoad) {
  const QString path = "C:\\Program Files\\Ventra\\vt\\";
  const QString lang = QString::fromUtf8("Português / Español – ñ ç ã");
  {
    TClassConfLocal conf(dir.path());
    // Values added and saved by one object are read back by a fresh object after the block ends.
    conf.ConfLocal_AddString("EQUIP", "PATH", path);
    conf.ConfLocal_AddString("EQUIP", "IDIOMA", lang);
    conf.SaveConfFile();
  }
  const QByteArray text = readFile(file());
  // one real backslash is four characters inside the JSON string
  EXPECT_TRUE(text.contains(R"("valor":"C:\\\\Program Files\\\\Ventra\\\\vt\\\\")")) << text.toStdString();
  EXPECT_TRUE(text.contains(lang.toUtf8()));  // UTF-8, not escaped
  // No UTF-8 byte-order mark is written.
  EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
  TClassConfLocal again(dir.path());
  // Lower-case names find the upper-case entries.
  EXPECT_EQ(again.ConfLocal_ReadString("equip", "path", ""), path);
  EXPECT_EQ(again.ConfLocal_ReadString("EQUIP", "IDIOMA", ""), lang);
}

TEST(JsonIniTest, NamesAreCaseInsensitiveAndEmptyNamesAreIgnored) {
  TClass_JsonIni store;
  store.AddString("atualizacao", "last_index", "3");
  EXPECT_EQ(store.ReadInteger("ATUALIZACAO", "LAST_INDEX", 0), 3);
  // Names are stored upper-cased: "atualizacao" became "ATUALIZACAO".
  EXPECT_EQ(store[0].FIdentificador, "ATUALIZACAO");
  const std::string before = store.ToJson().dump();
  // An empty category or key name is dropped on write, leaving the dump unchanged, and gives the
  // default on read.
  store.AddString("", "KEY", "x");
  store.AddString("CAT", "", "x");
  EXPECT_EQ(store.ToJson().dump(), before);
  EXPECT_EQ(store.ReadString("", "LAST_INDEX", "dflt"), "dflt");
  EXPECT_EQ(store.ReadString("ATUALIZACAO", "", "dflt"), "dflt");
  EXPECT_EQ(store.ReadString("NOPE", "LAST_INDEX", "dflt"), "dflt");
}

TEST(JsonIniTest, TypedValuesEncodeAndDecode) {
  TClass_JsonIni store;
  store.AddBoolean("A", "T", true);
  store.AddBoolean("A", "F", false);
  store.AddString("A", "LOWER", "true");
  store.AddString("A", "TEXT", "abc");
  store.AddInteger("A", "NEG", -42);
  store.AddUInt64("A", "BIG", 18446744073709551615ull);
  // Booleans are stored as the strings "TRUE" and "FALSE".
  EXPECT_EQ(store.ReadString("A", "T", ""), "TRUE");
  EXPECT_EQ(store.ReadString("A", "F", ""), "FALSE");
  EXPECT_TRUE(store.ReadBoolean("A", "T", false));
  EXPECT_FALSE(store.ReadBoolean("A", "F", true));
  EXPECT_FALSE(store.ReadBoolean("A", "LOWER", true));  // only "TRUE" is true
  EXPECT_TRUE(store.ReadBoolean("A", "MISSING", true));
  EXPECT_EQ(store.ReadInteger("A", "NEG", 0), -42);
  EXPECT_EQ(store.ReadString("A", "NEG", ""), "-42");
  EXPECT_EQ(store.ReadUInt64("A", "BIG", 0), 18446744073709551615ull);
  // ReadUInt64 falls back to its default for non-numeric text, while ReadInteger throws the
  // project's error for the same value.
  EXPECT_EQ(store.ReadUInt64("A", "TEXT", 7), 7u);
  EXPECT_THROW(store.ReadInteger("A", "TEXT", 0), VentraError);
  EXPECT_EQ(store.ReadInteger("A", "MISSING", 9), 9);
}

TEST(JsonIniTest, ChangingAValueKeepsTheKeyInPlace) {
  TClass_JsonIni store;
  store.AddString("ATUALIZACAO", "EM_ATUALIZACAO", "TRUE");
  store.AddString("ATUALIZACAO", "LAST_INDEX", "1");
  store.AddString("EQUIP", "NR_SERIE", "300001");
  // Writing an existing key with different case rewrites its value in its original position
  // instead of adding a key, and the stored names stay upper-case.
  store.AddString("atualizacao", "em_atualizacao", "FALSE");
  EXPECT_EQ(
      store.ToJson().dump(),
      R"({"ownsObjects":true,"listHelper":[{"identificador":"ATUALIZACAO","chaves":{"ownsObjects":true,"listHelper":[{"identificador":"EM_ATUALIZACAO","valor":"FALSE"},{"identificador":"LAST_INDEX","valor":"1"}]}},{"identificador":"EQUIP","chaves":{"ownsObjects":true,"listHelper":[{"identificador":"NR_SERIE","valor":"300001"}]}}]})");
}

TEST_F(ConfLocalTest, BrokenFilesAreReplacedAtStart) {
  const std::vector<std::pair<const char *, QByteArray>> cases{
      {"zero bytes", ""},
      {"truncated", R"({"ownsObjects":true,"listHelper":[{"identif)"},
      {"not json", "hello"},
      {"array", "[1,2,3]"},
      {"wrong shape", R"({"ownsObjects":true,"listHelper":[{"identificador":"CONF","chaves":7}]})"},
      {"number value",
       R"({"ownsObjects":true,"listHelper":[{"identificador":"C","chaves":{"listHelper":[{"identificador":"K","valor":5}]}}]})"},
  };
  // Each case's file is empty, not JSON, of the wrong top-level type, or has a non-object chaves
  // or a non-string valor. Each must be replaced by a fresh store holding only CONF and its one
  // stamp key.
  for (const auto &[name, content] : cases) {
    SCOPED_TRACE(name);
    writeFile(file(), content);
    TClassConfLocal conf(dir.path());
    ASSERT_NE(conf.Store(), nullptr);
    EXPECT_EQ(conf.Store()->Count(), 1);
    EXPECT_EQ((*conf.Store())[0].FIdentificador, "CONF");
    EXPECT_EQ((*conf.Store())[0].FChaves.Count(), 1);
    // The replacement is also written to disk: reloading the file gives the same dump as the store
    // in memory.
    EXPECT_EQ(TClass_JsonIni::LoadJsonIniFromFile(file())->ToJson().dump(), conf.Store()->ToJson().dump());
    // Each iteration overwrites both the file and the .bad copy, so the copy holds this case's
    // content.
    EXPECT_EQ(readFile(file() + ".bad"), content);  // the broken file is kept aside
  }
}

TEST_F(ConfLocalTest, UnknownContentIsWrittenBackUnchangedAndNullEntriesAreDropped) {
  const QByteArray original =
      R"({"ownsObjects":true,"listHelper":[{"identificador":"CONF","chaves":{"ownsObjects":true,"listHelper":[{"identificador":"CREATION_DT","valor":"2024-03-07 14:05:09.042"},null]}},{"identificador":"OTHER","chaves":{"ownsObjects":true,"listHelper":[{"identificador":"X","valor":"1"}]}},null]})";
  writeFile(file(), original);
  // Categories and keys the code does not use are still loaded and written back, while null list
  // items are dropped.
  TClassConfLocal conf(dir.path());
  EXPECT_EQ(conf.ConfLocal_ReadString("OTHER", "X", ""), "1");
  conf.SaveConfFile();
  QByteArray expected = original;
  // Both nulls follow a comma in the original, so removing ",null" gives the expected file.
  expected.replace(",null", "");
  EXPECT_EQ(readFile(file()), expected);
}

TEST_F(ConfLocalTest, ASaveInterruptedBeforeTheRenameLeavesTheOldFile) {
  TClassConfLocal conf(dir.path());
  conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 17);
  conf.SaveConfFile();
  const QByteArray good = readFile(file());

  // in-process: the save fails between writing the temporary file and replacing the old one
  conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 18);
  // The hook runs after the temporary file is written and before it replaces the real file;
  // throwing there stops the save.
  TJsonLib::SetBeforeReplaceHook([](const QString &) { throw VentraError("disco cheio"); });
  EXPECT_THROW(conf.SaveConfFile(), VentraError);
  TJsonLib::SetBeforeReplaceHook({});
  EXPECT_EQ(readFile(file()), good);

  // a process that dies at that point
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TJsonLib::SetBeforeReplaceHook([](const QString &) { _exit(3); });
    conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 19);
    conf.SaveConfFile();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 3 proves the child reached the hook, so the replacement really was interrupted.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(readFile(file()), good);
  TClassConfLocal reloaded(dir.path());
  // The value read is 17, from the last save that finished, not 18 or 19.
  EXPECT_EQ(reloaded.ConfLocal_ReadInteger("ATUALIZACAO", "LAST_INDEX", 0), 17);

  // the next save goes through over the leftover temporary file
  reloaded.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 20);
  // A temporary file left by the killed child must not block this save.
  reloaded.SaveConfFile();
  EXPECT_EQ(TClassConfLocal(dir.path()).ConfLocal_ReadInteger("ATUALIZACAO", "LAST_INDEX", 0), 20);
}

TEST_F(ConfLocalTest, InstanceLivesInTheBaseFolder) {
  // The instance takes its folder from this environment variable. FreeInstance first drops any
  // earlier instance, so GetInstance reads the variable now.
  qputenv("VENTRAIDE_HOME", dir.path().toUtf8());
  TClassConfLocal::FreeInstance();
  TClassConfLocal &conf = TClassConfLocal::GetInstance();
  EXPECT_EQ(conf.FileName(), QDir(dir.path()).filePath("conf_local.jsn"));
  EXPECT_TRUE(QFile::exists(file()));
  // Freeing and unsetting afterwards leaves no instance bound to this temporary folder for later
  // tests.
  TClassConfLocal::FreeInstance();
  qunsetenv("VENTRAIDE_HOME");
}

TEST(JsonLibTest, LoadsObjectsAndArrays) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("nope.json");
  try {
    TJsonLib::LoadFileToJson(missing);
    FAIL() << "no error for a missing file";
  } catch (const VentraError &e) {
    // The error text is compared exactly as spelled, with a carriage return before the path.
    EXPECT_EQ(e.text(), "Arquivo não encotrado: \r" + missing);
  }
  const QString f = dir.filePath("a.json");
  writeFile(f, "[1,2]");
  // LoadFileToJson throws on a valid array, but returns an empty optional for malformed text
  // below. LoadFileToJsonArray returns an empty optional for an object.
  EXPECT_THROW(TJsonLib::LoadFileToJson(f), VentraError);
  EXPECT_EQ(TJsonLib::LoadFileToJsonArray(f)->size(), 2u);
  // A leading UTF-8 byte-order mark is skipped.
  writeFile(f, "\xEF\xBB\xBF[\"x\"]");
  EXPECT_EQ(TJsonLib::LoadFileToJsonArray(f)->at(0), "x");
  writeFile(f, "{\"a\":1}");
  EXPECT_FALSE(TJsonLib::LoadFileToJsonArray(f).has_value());
  EXPECT_EQ(TJsonLib::LoadFileToJson(f)->at("a"), 1);
  writeFile(f, "{\"a\":");
  EXPECT_FALSE(TJsonLib::LoadFileToJson(f).has_value());
  nlohmann::ordered_json j = {{"z", 1}, {"a", "b"}};
  TJsonLib::SaveJsonToFile(j, f);
  // ordered_json keeps insertion order, so z is written before a, in compact form.
  EXPECT_EQ(readFile(f), R"({"z":1,"a":"b"})");
}

namespace {
// MEMBER properties let TrocaCharEspecToJson read and write fields by property name; the moc
// include below is what builds them for a class defined in a .cpp file.
class Record : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString origem MEMBER origem)
  Q_PROPERTY(QString destino MEMBER destino)
 public:
  QString origem, destino;
};
}  // namespace

TEST(JsonLibTest, TrocaCharEspecToJsonEscapesInOrder) {
  // Colon, backslash, space, slash and dot become percent codes. The percent sign itself is not
  // escaped, so already escaped text passes through unchanged.
  EXPECT_EQ(TJsonLib::TrocaCharEspecToJson("C:\\a b/c.txt"), "C%3A%5Ca%20b%2Fc%2Etxt");
  EXPECT_EQ(TJsonLib::TrocaCharEspecToJson("%3A"), "%3A");  // no double escaping of what was there
  Record r;
  r.origem = "x y";
  r.destino = "a.b";
  // The property name list stops at the first empty name, so destino is not touched.
  TJsonLib::TrocaCharEspecToJson(r, {"origem", "", "destino"});
  EXPECT_EQ(r.origem, "x%20y");
  EXPECT_EQ(r.destino, "a.b");  // after the first empty name nothing changes
  QString one = "1:2", two = "3/4";
  // The pointer list likewise stops at the first null pointer.
  TJsonLib::TrocaCharEspecToJson({&one, nullptr, &two});
  EXPECT_EQ(one, "1%3A2");
  EXPECT_EQ(two, "3/4");
}

#include "ConfLocalTest.moc"

TEST_F(ConfLocalTest, ASaveThatChangesNothingIsSkippedUnlessTheFileIsGone) {
  int writes = 0;
  // The hook runs once per real write, so counting its calls counts the saves that reached the
  // disk.
  TJsonLib::SetBeforeReplaceHook([&](const QString &) { ++writes; });
  TClassConfLocal conf(dir.path());
  ASSERT_EQ(writes, 1);  // the new file
  struct Step {
    const char *name;
    std::function<void()> change;
    // The running total of writes expected after this step's save.
    int writesAfter;
  } steps[] = {
      {"nothing changed", [] {}, 1},
      {"a value changed", [&] { conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 4); }, 2},
      {"the same value again", [&] { conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 4); }, 2},
      {"the file was deleted", [&] { QFile::remove(file()); }, 3},
  };
  // Saving unchanged content is skipped, and setting a key to the value it already holds counts as
  // unchanged. A deleted file forces a write even when nothing changed.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    conf.SaveConfFile();
    EXPECT_EQ(writes, s.writesAfter);
  }
  EXPECT_EQ(TClassConfLocal(dir.path()).ConfLocal_ReadInteger("ATUALIZACAO", "LAST_INDEX", 0), 4);

  // a save that failed leaves the file unknown: the same content is written again
  conf.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 5);
  TJsonLib::SetBeforeReplaceHook([](const QString &) { throw VentraError("disco cheio"); });
  // A failed save is not remembered as written, so the next save of the same content writes again.
  EXPECT_THROW(conf.SaveConfFile(), VentraError);
  writes = 0;
  TJsonLib::SetBeforeReplaceHook([&](const QString &) { ++writes; });
  conf.SaveConfFile();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(TClassConfLocal(dir.path()).ConfLocal_ReadInteger("ATUALIZACAO", "LAST_INDEX", 0), 5);
}
