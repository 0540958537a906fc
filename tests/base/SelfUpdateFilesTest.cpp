// The toolbox pieces the self-update shares with ventraide-updater: dotted versions, the hand-over
// file and its escaping, SHA-256 of a file, where the program keeps its files, executable entries
// of an update archive, the signed lists' timestamps and the private copy that is verified.
#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "base/BrixmontZip.h"
#include "base/BuildConfig.h"
#include "base/CarimboLista.h"
#include "base/ExeAutoUpdate.h"
#include "base/FileHash.h"
#include "base/InstallKind.h"
#include "base/VentraError.h"
#include "base/VersionText.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"

namespace {

// QFile's WriteOnly mode truncates, so the loops below can write a shorter case over a longer one
// at the same path. If the open fails, ASSERT_TRUE only leaves this helper, and the test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// An unreadable or missing file reads as an empty array, so a comparison with non-empty expected
// bytes fails instead of throwing.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(VersionText, ComparesPartByPartAsNumbers) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"1.0.0.5", "1.0.0.12", -1},  // the local updater 1.0.0.12 is the newer one
      {"1.0.0.12", "1.0.0.5", 1},
      {"2.0.0.0", "2.0.0.0", 0},
      {"2.0.0.1", "2.0.0.0", 1},
      {"2.0.0.0", "0", 1},  // no local updater
      {"0", "0", 0},
      {"2.0", "2.0.0.0", 0},  // a missing part counts as 0
      {"10.0.0.0", "9.9.9.9", 1},
      {"1.02.0.0", "1.2.0.0", 0},
      {"1.0.0.99999999999999999999", "1.0.0.100000000000000000000", -1},  // no overflow
      {"3.x.0.0", "3.0.0.0", 0},                                          // a part without digits is 0
      {"", "0.0.0.1", -1},
  };
  // SCOPED_TRACE puts the pair being compared into every failure message of this iteration.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(VersionText::Compare(c.a, c.b), c.expected);
  }
}

// IsFourPart accepts exactly four dotted parts with nothing before them. FromVersionOutput finds
// such a version anywhere in a program's output, even after a warning line, and returns empty text
// when there is none.
TEST(VersionText, FourPartsAndTheVersionOutputOfAProgram) {
  EXPECT_TRUE(VersionText::IsFourPart("2.0.0.0"));
  EXPECT_FALSE(VersionText::IsFourPart("2.0.0"));
  EXPECT_FALSE(VersionText::IsFourPart("2.0.0.0.1"));
  EXPECT_FALSE(VersionText::IsFourPart("v2.0.0.0"));
  // The build's own version must be four-part so that Compare can set it against the updater's
  // version.
  EXPECT_TRUE(VersionText::IsFourPart(BuildConfig::programVersion())) << BuildConfig::programVersion().toStdString();
  EXPECT_EQ(VersionText::FromVersionOutput("ventraide-updater 1.0.0.12\n"), "1.0.0.12");
  EXPECT_EQ(VersionText::FromVersionOutput("2.0.0.1"), "2.0.0.1");
  EXPECT_EQ(VersionText::FromVersionOutput("Qt warning: something\nventraide 2.0.0.1\n"), "2.0.0.1");
  EXPECT_EQ(VersionText::FromVersionOutput("usage: ventraide-updater FILE"), "");
  EXPECT_EQ(VersionText::FromVersionOutput(""), "");
}

// In these cases Escapa turns '.', ':', '/', '\\', ' ' and '%' into %XX with upper-case hex, and
// leaves letters, digits and '_' alone. TrocaCharEspecFromJson must reverse each of them exactly.
TEST(ExeAutoUpdate, EscapingRoundTrip) {
  struct Case {
    const char *plain, *escaped;
  } cases[] = {
      {"http://127.0.0.1:18080/ventraide/files/exe/",
       "http%3A%2F%2F127%2E0%2E0%2E1%3A18080%2Fventraide%2Ffiles%2Fexe%2F"},
      {"/home/oficina/Ventra IDE/ventraide", "%2Fhome%2Foficina%2FVentra%20IDE%2Fventraide"},
      {"C:\\Ventra\\VentraIDE.exe", "C%3A%5CVentra%5CVentraIDE%2Eexe"},
      {"2.0.0.1", "2%2E0%2E0%2E1"},
      // a "%" of its own is escaped first, so a folder literally named "a%2Fb" comes back whole
      {"/tmp/a%2Fb/100%", "%2Ftmp%2Fa%252Fb%2F100%25"},
      {"", ""},
      {"ventraide_2.0.0.1.zip", "ventraide_2%2E0%2E0%2E1%2Ezip"},
  };
  // Each case is checked in both directions, so an escape that the reading side cannot undo fails
  // here.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(TClassExeAutoUpdate::Escapa(c.plain), c.escaped);
    EXPECT_EQ(TClassExeAutoUpdate::TrocaCharEspecFromJson(c.escaped), c.plain);
  }
  // lower-case escapes and a "%" that starts no escape are read as they are
  EXPECT_EQ(TClassExeAutoUpdate::TrocaCharEspecFromJson("a%2fb%zz%4"), "a/b%zz%4");
}

// SaveToFile writes compact JSON with the seven members in a fixed order, each value escaped with
// Escapa. "ventraide" has nothing to escape, so it appears as is. LoadFromFile unescapes the
// values on the way back.
TEST(ExeAutoUpdate, HandOverFileHasTheSevenMembersInOrderAndSha256OnlyWhenPublished) {
  QTemporaryDir tmp;
  TClassExeAutoUpdate h;
  h.FServerZip = "ventraide_2.0.0.1.zip";
  h.FVersaoNova = "2.0.0.1";
  h.FServerLogo = "logo_ide.png";
  h.FNomeApp = "ventraide";
  h.FNomeExetutavel = "/opt/Ventra IDE/ventraide";
  h.FVersaoAtual = "2.0.0.0";
  h.FPathServidor = "http://127.0.0.1:18080/ventraide/files/exe/";
  const QString path = tmp.filePath("info_autoupdate.json");
  h.SaveToFile(path);
  EXPECT_EQ(
      readFile(path),
      R"({"serverZip":"ventraide_2%2E0%2E0%2E1%2Ezip","versaoNova":"2%2E0%2E0%2E1","serverLogo":"logo_ide%2Epng",)"
      R"("nomeApp":"ventraide","nomeExetutavel":"%2Fopt%2FVentra%20IDE%2Fventraide","versaoAtual":"2%2E0%2E0%2E0",)"
      R"("pathServidor":"http%3A%2F%2F127%2E0%2E0%2E1%3A18080%2Fventraide%2Ffiles%2Fexe%2F"})");
  // Only some members are compared after the round trip. The exact bytes above already pin the
  // written form.
  TClassExeAutoUpdate back = TClassExeAutoUpdate::LoadFromFile(path);
  EXPECT_EQ(back.FNomeExetutavel, h.FNomeExetutavel);
  EXPECT_EQ(back.FPathServidor, h.FPathServidor);
  EXPECT_EQ(back.FVersaoNova, h.FVersaoNova);
  // sha256 was not written, and it comes back empty rather than as an error.
  EXPECT_TRUE(back.FSha256.isEmpty());

  // Any 64 characters are enough for SaveToFile to add the eighth member.
  h.FSha256 = QString(64, 'a');
  h.SaveToFile(path);
  // ordered_json keeps members in file order; plain nlohmann::json would sort the keys, and the
  // order check below would then mean nothing.
  const auto json = nlohmann::ordered_json::parse(readFile(path).toStdString());
  std::vector<std::string> keys;
  for (const auto &[k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serverZip", "versaoNova", "serverLogo", "nomeApp", "nomeExetutavel",
                                            "versaoAtual", "pathServidor", "sha256"}));
  // Once written, the hash is read back unchanged.
  EXPECT_EQ(TClassExeAutoUpdate::LoadFromFile(path).FSha256, h.FSha256);
}

// Each broken form throws VentraError whose text starts with the given prefix. A member that is
// present but not a string is reported as missing, just as an absent one is. A top-level array
// fails on its type.
TEST(ExeAutoUpdate, ABrokenHandOverFileIsAClearError) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("info_autoupdate.json");
  struct Case {
    const char *name;
    QByteArray content;
    const char *error;
  } cases[] = {
      {"not JSON", "{\"serverZip\":", "info_autoupdate.json ilegível"},
      {"member missing", R"({"serverZip":"a","versaoNova":"b"})", "info_autoupdate.json sem o campo serverLogo"},
      {"member not text",
       R"({"serverZip":"a","versaoNova":"b","serverLogo":"c","nomeApp":1,"nomeExetutavel":"e","versaoAtual":"f",)"
       R"("pathServidor":"g"})",
       "info_autoupdate.json sem o campo nomeApp"},
      {"array", "[]", "Tipo JSON inválido"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // writeFile truncates, so each case fully replaces the previous content of the same file.
    writeFile(path, c.content);
    try {
      TClassExeAutoUpdate::LoadFromFile(path);
      ADD_FAILURE() << "no error";
    } catch (const VentraError &e) {
      // startsWith leaves room for detail after the prefix, such as the parser's own message.
      EXPECT_TRUE(e.text().startsWith(c.error)) << e.text().toStdString();
    }
  }
  // A file that does not exist also throws VentraError; it is not treated as empty.
  QFile::remove(path);
  EXPECT_THROW(TClassExeAutoUpdate::LoadFromFile(path), VentraError);
}

// Sha256OfFile returns lower-case hex. Sha256Matches ignores case and surrounding whitespace, but
// rejects an empty value, 63 characters, or a single changed digit. A missing file hashes to empty
// text and matches nothing, not even its own empty hash.
TEST(FileHash, Sha256OfAFile) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("abc");
  writeFile(path, "abc");
  // FIPS 180-2, appendix B.1
  const QString abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(Sha256OfFile(path), abc);
  EXPECT_TRUE(Sha256Matches(path, abc.toUpper()));
  EXPECT_TRUE(Sha256Matches(path, " " + abc + "\n"));
  // Changing the leading 'b' to 'c' keeps the length and form valid, so only the comparison of
  // values can reject it.
  EXPECT_FALSE(Sha256Matches(path, QString(abc).replace(0, 1, "c")));
  EXPECT_FALSE(Sha256Matches(path, ""));
  EXPECT_FALSE(Sha256Matches(path, abc.left(63)));
  EXPECT_EQ(Sha256OfFile(tmp.filePath("missing")), "");
  EXPECT_FALSE(Sha256Matches(tmp.filePath("missing"), abc));
}

// Each test starts a QCoreApplication first, because applicationDirPath needs one. TearDown drops
// the marker override and XDG_DATA_HOME, so later tests see the normal lookup again.
class InstallKindTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  void TearDown() override {
    InstallKind::SetPackageMarkerForTests({});
    qunsetenv("XDG_DATA_HOME");
  }
  QTemporaryDir tmp;
};

// PackageMarkerFor places the marker at ../share/ventraide/packaged, relative to the program's
// folder. ProgramFolderIsOwn is true only while that marker is absent and the folder exists and
// belongs to the effective user. Removing the marker makes it true again.
TEST_F(InstallKindTest, OwnFolderUnlessThePackageMarksTheProgramOrAnotherUserOwnsIt) {
  // an unpacked package: <root>/usr/bin/ventraide and <root>/usr/share/ventraide/packaged
  const QString bin = tmp.filePath("usr/bin");
  QDir().mkpath(bin);
  const QString exe = bin + "/ventraide";
  writeFile(exe, "x");
  EXPECT_EQ(InstallKind::PackageMarkerFor(exe), tmp.filePath("usr/share/ventraide/packaged"));
  EXPECT_TRUE(InstallKind::ProgramFolderIsOwn(exe));
  QDir().mkpath(tmp.filePath("usr/share/ventraide"));
  writeFile(tmp.filePath("usr/share/ventraide/packaged"), "");
  EXPECT_FALSE(InstallKind::ProgramFolderIsOwn(exe));
  QFile::remove(tmp.filePath("usr/share/ventraide/packaged"));
  EXPECT_TRUE(InstallKind::ProgramFolderIsOwn(exe));

  // a folder that belongs to someone else (tests may run as root, who could write anywhere)
  ASSERT_EQ(::chown(QFile::encodeName(bin).constData(), ::geteuid() + 4242, ::getegid()), 0);
  // bin now belongs to another user id. That alone makes the answer false, even for a user who
  // could still write there.
  EXPECT_FALSE(InstallKind::ProgramFolderIsOwn(exe));
  // A program whose folder does not exist is never counted as owning it.
  EXPECT_FALSE(InstallKind::ProgramFolderIsOwn(tmp.filePath("gone/ventraide")));
}

// baseFolder follows this order: VENTRAIDE_HOME, cleaned and given a trailing '/'; otherwise, for
// a packaged program, $XDG_DATA_HOME/ventraide/, created if needed; otherwise the program's own
// folder. With no marker, XDG_DATA_HOME is set but ignored.
TEST_F(InstallKindTest, APackagedProgramKeepsItsFilesInTheUserDataFolder) {
  qputenv("XDG_DATA_HOME", tmp.filePath("data").toLocal8Bit());
  // VENTRAIDE_HOME overrides the other two choices, so it must be unset before they are checked.
  qunsetenv("VENTRAIDE_HOME");
  const QString exeFolder = QCoreApplication::applicationDirPath() + '/';
  EXPECT_EQ(BuildConfig::baseFolder(), exeFolder);

  const QString marker = tmp.filePath("packaged");
  writeFile(marker, "");
  InstallKind::SetPackageMarkerForTests(marker);
  EXPECT_EQ(BuildConfig::baseFolder(), tmp.filePath("data") + "/ventraide/");
  EXPECT_TRUE(QDir(tmp.filePath("data/ventraide")).exists());  // created at the first start

  qputenv("VENTRAIDE_HOME", tmp.filePath("home").toLocal8Bit());
  // VENTRAIDE_HOME wins even while the package marker is present.
  EXPECT_EQ(BuildConfig::baseFolder(), QDir::cleanPath(tmp.filePath("home")) + "/");
  qunsetenv("VENTRAIDE_HOME");
}

// libzip keeps a Unix mode in the upper 16 bits of an entry's external attributes, hence mode <<
// 16. By default UnzipFileTo leaves execute bits off. With SetKeepExecutableBits, a Unix entry
// keeps its rwx bits but loses setuid, so 04755 gives 0755. Non-executable entries and DOS entries
// gain no execute bit.
TEST(BrixmontZip, ExecutableEntriesKeepTheirBitWhenAsked) {
  QTemporaryDir tmp;
  const QString archive = tmp.filePath("prog.zip");
  {
    int err = 0;
    // ZIP_TRUNCATE makes the archive start empty even if the file already exists.
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    struct Entry {
      const char *name;
      const char *data;
      zip_uint8_t opsys;
      zip_uint32_t mode;
    } entries[] = {
        {"prog", "#!/bin/sh\n", ZIP_OPSYS_UNIX, S_IFREG | 04755},  // setuid is never kept
        {"data.txt", "d", ZIP_OPSYS_UNIX, S_IFREG | 0644},
        {"dos.exe", "x", ZIP_OPSYS_DOS, 0},
    };
    for (const auto &e : entries) {
      // With freep 0, libzip does not free the data. The string literals outlive zip_close, which
      // is when the bytes are actually read.
      zip_source_t *s = zip_source_buffer(z, e.data, strlen(e.data), 0);
      const zip_int64_t i = zip_file_add(z, e.name, s, 0);
      ASSERT_GE(i, 0);
      zip_file_set_external_attributes(z, zip_uint64_t(i), 0, e.opsys, e.mode << 16);
    }
    // Added entries are written to disk only at zip_close.
    ASSERT_EQ(zip_close(z), 0);
  }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type. If stat fails, st stays zeroed and the mode reads as 0.
  auto modeOf = [](const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
  };
  TClassBrixmontZip plain;
  plain.UnzipFileTo(tmp.path(), "prog.zip", tmp.filePath("plain"), false);
  EXPECT_EQ(modeOf(tmp.filePath("plain/prog")) & 0111, 0u);

  TClassBrixmontZip keep;
  keep.SetKeepExecutableBits(true);
  keep.UnzipFileTo(tmp.path(), "prog.zip", tmp.filePath("keep"), false);
  EXPECT_EQ(modeOf(tmp.filePath("keep/prog")), 0755u);
  EXPECT_EQ(modeOf(tmp.filePath("keep/data.txt")) & 0111, 0u);
  EXPECT_EQ(modeOf(tmp.filePath("keep/dos.exe")) & 0111, 0u);
}

}  // namespace

namespace {
// The failure record keeps versao, quando, motivo and avisado. motivo comes back cut to 2000
// characters, and avisado comes back false. Unlike the hand-over file, a broken record never
// throws. Empty or cut-short text, an array, a wrongly typed member, a missing avisado or a
// missing file all load as no record.
TEST(FalhaAutoUpdate, TheFailureRecordRoundTripsAndAnythingElseIsNoRecord) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("falha_autoupdate.json");
  TClassFalhaAutoUpdate f;
  f.FVersao = "2.0.0.1";
  f.FQuando = 1765500000;
  f.FMotivo = QString(5000, 'x');  // cut: it ends up in a dialog
  f.SaveToFile(path);
  const auto back = TClassFalhaAutoUpdate::LoadFromFile(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->FVersao, "2.0.0.1");
  EXPECT_EQ(back->FQuando, 1765500000);
  EXPECT_EQ(back->FMotivo, QString(2000, 'x'));
  EXPECT_FALSE(back->FAvisado);
  for (const char *bad :
       {"", "{", "[]", R"({"versao":"2.0.0.1","quando":"now","motivo":"m","avisado":false})",
        R"({"versao":2,"quando":1,"motivo":"m","avisado":false})", R"({"versao":"2.0.0.1","quando":1,"motivo":"m"})"}) {
    SCOPED_TRACE(bad);
    writeFile(path, bad);
    EXPECT_FALSE(TClassFalhaAutoUpdate::LoadFromFile(path).has_value());
  }
  EXPECT_FALSE(TClassFalhaAutoUpdate::LoadFromFile(tmp.filePath("missing.json")).has_value());
}

// For FQuando 1765500000, a call at +3599 still waits and one at +3600 may retry. A failure dated
// 600 s ahead still waits, while one 7200 s ahead allows a retry at once.
TEST(FalhaAutoUpdate, AnotherTryOnlyAnHourAfterTheFailure) {
  struct Case {
    qint64 age;
    bool again;
  } cases[] = {{0, false},   {59 * 60, false}, {3599, false},
               {3600, true}, {86400, true},    {-600, false},  // a clock a little behind
               {-7200, true}};                                 // a failure "in the future": the clock was set back
  for (const auto &c : cases) {
    SCOPED_TRACE(c.age);
    TClassFalhaAutoUpdate f;
    f.FQuando = 1765500000;
    EXPECT_EQ(f.PodeTentarDeNovo(1765500000 + c.age), c.again);
  }
}
// Piso returns the stored member when it is a plain integer not below PisoEmbutido; otherwise it
// returns PisoEmbutido. A missing file, or a value older than the release, is silent. Anything
// malformed calls the trace callback, including a file over 8 KiB whose JSON is valid, text, a
// fraction, an array, or a folder at the file's path.
TEST(CarimboLista, TheFloorIsTheStoredTimestampButNeverBelowTheRelease) {
  const qint64 built = CarimboLista::PisoEmbutido();
  EXPECT_GT(built, 1700000000);  // a real time, not 0
  QTemporaryDir tmp;
  const QString base = tmp.path() + "/";
  const QString file = base + CarimboLista::kArquivo;
  struct Case {
    const char *name;
    QByteArray content;  // "<folder>": a folder in the file's place; "<none>": no file
    qint64 floor;
    bool traced;
  } cases[] = {
      {"no file (first start)", "<none>", built, false},
      {"newer than the release", QByteArray::number(built + 100).prepend(R"({"timestamp":)").append('}'), built + 100,
       false},
      {"older than the release", R"({"timestamp":1000})", built, false},
      {"empty", "", built, true},
      {"cut short", R"({"timestamp":17)", built, true},
      {"a text", R"({"timestamp":"99999999999"})", built, true},
      {"a fraction", R"({"timestamp":1.5e12})", built, true},
      {"an array", "[99999999999]", built, true},
      {"huge", QByteArray(8192, ' ') + R"({"timestamp":99999999999})", built, true},
      {"a folder", "<folder>", built, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both the file and any folder of that name are removed, so no case inherits the previous
    // case's state.
    QFile::remove(file);
    QDir(file).removeRecursively();
    if (c.content == "<folder>")
      ASSERT_TRUE(QDir().mkpath(file));
    else if (c.content != "<none>")
      writeFile(file, c.content);
    QStringList traces;
    // The lambda collects trace messages. The test only checks whether any were given.
    EXPECT_EQ(CarimboLista::Piso(base, CarimboLista::kMembroLista, [&](const QString &t) { traces << t; }), c.floor);
    EXPECT_EQ(!traces.isEmpty(), c.traced) << traces.join('\n').toStdString();
  }
}

// Grava never lowers a member: writing t-10 after t leaves t. It keeps the other known member in
// order, giving "timestamp" then "autoupdate". A file with a malformed value is rewritten with
// only the new member, so "other" is dropped. If a folder stands where the file goes, it throws
// VentraError.
TEST(CarimboLista, SavingOnlyRaisesAndRepairsTheFile) {
  QTemporaryDir tmp;
  const QString base = tmp.path() + "/";
  const QString file = base + CarimboLista::kArquivo;
  const qint64 t = CarimboLista::PisoEmbutido() + 50;
  CarimboLista::Grava(base, CarimboLista::kMembroLista, t, {});
  EXPECT_EQ(readFile(file), QByteArray::number(t).prepend(R"({"timestamp":)").append('}'));
  CarimboLista::Grava(base, CarimboLista::kMembroLista, t - 10, {});  // never lowered
  CarimboLista::Grava(base, CarimboLista::kMembroDescritor, t + 1, {});
  EXPECT_EQ(readFile(file), QString(R"({"timestamp":%1,"autoupdate":%2})").arg(t).arg(t + 1).toUtf8());
  writeFile(file, R"({"timestamp":"x","other":1})");
  CarimboLista::Grava(base, CarimboLista::kMembroLista, t, {});
  EXPECT_EQ(readFile(file), QByteArray::number(t).prepend(R"({"timestamp":)").append('}'));
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));
  EXPECT_THROW(CarimboLista::Grava(base, CarimboLista::kMembroLista, t, {}), VentraError);
}

// Avalia checks age before the floor. A list signed exactly life seconds ago is accepted, and one
// second older is Vencido even when it is also below the floor. Otherwise a stamp under the floor,
// as now-10 against now-9, is AbaixoDoPiso. A stamp in the future is accepted.
TEST(CarimboLista, ListsArePastTheirLifetimeOrBelowTheFloor) {
  using V = CarimboLista::TVeredito;
  const qint64 now = 1800000000, life = CarimboLista::kValidadeSegundos;
  struct Case {
    qint64 stamp, floor;
    V verdict;
  } cases[] = {
      {now, now, V::Aceito},
      {now - life, now - life, V::Aceito},
      {now - life - 1, now - life - 1, V::Vencido},
      {now - 10, now - 9, V::AbaixoDoPiso},
      {now - life - 1, now, V::Vencido},  // its age is what is told
      {now + 3600, now, V::Aceito},       // a clock behind the maker's
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stamp - now);
    EXPECT_EQ(CarimboLista::Avalia(c.stamp, c.floor, now), c.verdict);
  }
  EXPECT_EQ(CarimboLista::kValidadeDias, 30);
  // Motivo names the list file in a Portuguese message; only its opening words are fixed here.
  EXPECT_TRUE(CarimboLista::Motivo(V::Vencido, "update_vtide2.json", now - life - 1, now)
                  .startsWith("A lista de versões está desatualizada: update_vtide2.json foi assinada em "));
}

// DescritorTimestamp returns a value only for the exact form "file:<name> version:<version>
// timestamp:<digits>" with the expected name and version. An empty value, trailing characters or a
// minus sign give nullopt. ComentarioDescritor writes that same form.
TEST(CarimboLista, TheDescriptorsTimestampIsReadOnlyFromTheExactComment) {
  struct Case {
    const char *comment;
    std::optional<qint64> expected;
  } cases[] = {
      {"file:autoupdate.json version:2.0.0.0 timestamp:1800000000", 1800000000},
      {"file:autoupdate.json version:2.0.0.0", std::nullopt},
      {"file:autoupdate.json version:2.0.0.1 timestamp:1800000000", std::nullopt},
      {"file:autoupdate.json version:2.0.0.0 timestamp:", std::nullopt},
      {"file:autoupdate.json version:2.0.0.0 timestamp:18x", std::nullopt},
      {"file:autoupdate.json version:2.0.0.0 timestamp:-5", std::nullopt},
      {"file:other.json version:2.0.0.0 timestamp:1800000000", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(CarimboLista::DescritorTimestamp(c.comment, "autoupdate.json", "2.0.0.0"), c.expected);
  }
  EXPECT_EQ(CarimboLista::ComentarioDescritor("autoupdate.json", "2.0.0.0", 7),
            "file:autoupdate.json version:2.0.0.0 timestamp:7");
}

// Faz copies the file into a new ".verifica-" folder beside it, keeping its name and shut to group
// and others. Caminho is the copy and Pasta its folder, and both go when the object is destroyed.
// Faz also removes ".verifica-" folders older than kAbandonoS, but leaves recent ones.
TEST(CopiaPrivada, TheCopyIsWhatWasThereAndStaysSoWhateverHappensToTheFile) {
  QTemporaryDir tmp;
  const QString file = tmp.filePath("archive.zip");
  writeFile(file, "signed bytes");
  // a folder a killed check left behind goes at the next copy; one of a check under way stays
  for (const char *d : {".verifica-killed", ".verifica-running"}) ASSERT_TRUE(QDir().mkpath(tmp.filePath(d)));
  writeFile(tmp.filePath(".verifica-killed/archive.zip"), "old");
  {
    // utimensat sets both access and modification time to twice kAbandonoS in the past, so this
    // folder counts as abandoned. The other folder keeps its current times.
    timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 2 * TCopiaPrivada::kAbandonoS;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tmp.filePath(".verifica-killed")).constData(), times, 0), 0);
  }
  QString copyPath;
  {
    TCopiaPrivada copy;
    QString error;
    ASSERT_TRUE(copy.Faz(file, error)) << error.toStdString();
    copyPath = copy.Caminho();
    EXPECT_EQ(QFileInfo(copyPath).fileName(), "archive.zip");  // messages name the file
    EXPECT_TRUE(copy.Pasta().startsWith(tmp.path() + "/.verifica-"));
    EXPECT_EQ(QFileInfo(copy.Pasta()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    // the file swapped after the copy: the copy keeps the bytes that were there
    writeFile(file, "other bytes");
    EXPECT_EQ(readFile(copyPath), "signed bytes");
  }
  EXPECT_FALSE(QFileInfo::exists(copyPath));  // gone with the object
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath(".verifica-killed")));
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath(".verifica-running")));
  // a link, a folder or nothing is no file to copy
  ASSERT_TRUE(QFile::link(file, tmp.filePath("link.zip")));
  ASSERT_TRUE(QDir().mkpath(tmp.filePath("folder.zip")));
  for (const char *name : {"link.zip", "folder.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    TCopiaPrivada copy;
    QString error;
    EXPECT_FALSE(copy.Faz(tmp.filePath(name), error));
    EXPECT_EQ(error, QString("Arquivo não encontrado: ") + name);
  }
}

}  // namespace
