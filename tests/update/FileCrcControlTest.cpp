/*
 * Checks the CRC control lists: the service-pack list, stored in a JSON file the caller names, and
 * the scanner list, stored as prefix plus serial plus ".BIN" with eight members per record. The
 * tests cover round trips that keep record order, member order and 20-digit CRCs as text, and
 * lenient reading of missing members and a BOM. Malformed files must raise an error that leaves
 * the in-memory list untouched. Lookup is by exact name, timestamps are in UTC, and errors files
 * hold only failed records. The last fixture runs acnObterErrosCRC against a scanner built from
 * two callbacks over a temporary folder: one for file size and one for copying.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>

#include "base/VentraError.h"
#include "support/ScriptedUi.h"
#include "update/CrcErrorsReport.h"
#include "update/FileCrcControl.h"

namespace {

// Managers take a folder ending in '/' and append their file name to it.
QString folderOf(const QTemporaryDir &dir) { return dir.path() + "/"; }

void writeText(const QString &path, const QByteArray &text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Returns empty bytes when the file is missing, so a write that never happened fails the
// comparisons instead of throwing.
QByteArray readText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The value is 2^64 - 1, the largest unsigned 64-bit number, so the CRC must be handled as text or
// as unsigned.
const QString kMaxCrc = QStringLiteral("18446744073709551615");  // 20 digits, above the signed range

}  // namespace

TEST(FileCrcControl, ServicePackFileRoundTripKeepsOrderAndTwentyDigitCrc) {
  QTemporaryDir dir;
  const QString path = folderOf(dir) + "sub/";
  TClassFileCrcControlManager out(path, "FileCrcControl.json");
  // The records test the extremes: a 20-digit CRC, a zero size with an empty CRC, and the largest
  // 32-bit size, 4294967295.
  out.Add(2048, "M9020.MNU", kMaxCrc);
  out.Add(0, "EMPTY.BIN", "");
  out.Add(4294967295u, "BIG.FLX", "1");
  out.SaveToLocal();  // creates the folder

  const QByteArray text = readText(path + "FileCrcControl.json");
  // The CRC is written as a JSON string, not a number, and the file starts with no UTF-8 byte
  // order mark.
  EXPECT_TRUE(text.contains("\"crc\":\"18446744073709551615\"")) << text.constData();
  EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
  // The members are written in the order sz, fn, crc.
  EXPECT_TRUE(text.startsWith("[{\"sz\":2048,\"fn\":\"M9020.MNU\",\"crc\":")) << text.constData();

  TClassFileCrcControlManager in(path, "FileCrcControl.json");
  ASSERT_TRUE(in.LoadCrcFileContent());
  ASSERT_EQ(in.Lista().size(), 3u);
  EXPECT_EQ(in.Lista()[0]->Fn(), "M9020.MNU");
  EXPECT_EQ(in.Lista()[0]->Sz(), 2048u);
  EXPECT_EQ(in.Lista()[0]->Crc(), kMaxCrc);
  EXPECT_EQ(in.Lista()[1]->Crc(), "");
  EXPECT_EQ(in.Lista()[2]->Sz(), 4294967295u);
  // Writing the loaded list again must reproduce the file byte for byte.
  EXPECT_EQ(in.ToJsonText(), text);
}

TEST(FileCrcControl, ScannerFileRoundTripWritesAllEightMembers) {
  QTemporaryDir dir;
  TClassFileCrcControlManagerVT out(folderOf(dir), "C", "300123");
  // The scanner file name is prefix plus serial plus ".BIN", so "C" and "300123" give
  // "C300123.BIN".
  EXPECT_EQ(out.FileName(), "C300123.BIN");
  // Add returns the new record so its other five members can be set in place.
  auto *r = out.Add(10, "A00001.MNU", kMaxCrc);
  r->SetLastSz(9);
  r->SetLastCrc("12345678901234567890");
  r->SetDT_Check("2024-03-05T13:20:11.482Z");
  r->SetDT_Write("2024-03-05T13:20:14.007Z");
  r->SetErro("Falha de gravação");
  out.Add(3, "M000.MNU", "77");
  out.SaveToLocal();

  const QByteArray text = readText(folderOf(dir) + "C300123.BIN");
  // empty strings are written too
  EXPECT_TRUE(
      text.contains("{\"sz\":3,\"fn\":\"M000.MNU\",\"crc\":\"77\",\"lastSz\":0,\"lastCrc\":\"\","
                    "\"dT_Check\":\"\",\"dT_Write\":\"\",\"erro\":\"\"}"))
      << text.constData();

  TClassFileCrcControlManagerVT in(folderOf(dir), "C", "300123");
  in.LoadCrcFileContent();
  ASSERT_EQ(in.Lista().size(), 2u);
  const auto &a = *in.Lista()[0];
  EXPECT_EQ(a.Crc(), kMaxCrc);
  EXPECT_EQ(a.LastSz(), 9u);
  EXPECT_EQ(a.LastCrc(), "12345678901234567890");
  EXPECT_EQ(a.DT_Check(), "2024-03-05T13:20:11.482Z");
  EXPECT_EQ(a.DT_Write(), "2024-03-05T13:20:14.007Z");
  EXPECT_EQ(a.Erro(), "Falha de gravação");
  EXPECT_EQ(in.ToJsonText(), text);
}

TEST(FileCrcControl, ReadingIsLenientAboutMissingMembersBomAndNumericCrc) {
  QTemporaryDir dir;
  // The file starts with a UTF-8 BOM and has a missing crc, a numeric CRC, a null size and an
  // empty object. Missing members read as 0 or "", and the numeric CRC is kept as its decimal
  // text.
  writeText(folderOf(dir) + "C300001.BIN",
            "\xEF\xBB\xBF[{\"fn\":\"A\"},{\"fn\":\"B\",\"crc\":18446744073709551615,\"sz\":null},{}]");
  TClassFileCrcControlManagerVT vt(folderOf(dir), "C", "300001");
  vt.LoadCrcFileContent();
  ASSERT_EQ(vt.Lista().size(), 3u);
  EXPECT_EQ(vt.Lista()[0]->Sz(), 0u);
  EXPECT_EQ(vt.Lista()[0]->Crc(), "");
  EXPECT_EQ(vt.Lista()[0]->Erro(), "");
  EXPECT_EQ(vt.Lista()[1]->Crc(), kMaxCrc);
  EXPECT_EQ(vt.Lista()[2]->Fn(), "");
}

TEST(FileCrcControl, MissingFileGivesEmptyListAndShowsStatus) {
  QTemporaryDir dir;
  ScriptedUi ui;
  TClassFileCrcControlManager m(folderOf(dir), "FileCrcControl.json");
  m.Add(1, "X", "1");
  // A missing file counts as success. The list comes back empty, so the entry added first is gone,
  // and the loading status is shown.
  EXPECT_TRUE(m.LoadCrcFileContent());
  EXPECT_TRUE(m.Lista().empty());
  EXPECT_EQ(ui.texts("status"), QStringList{"Carregando arquivo de CRC..."});
}

// Each case must raise VentraError with a text starting "Falha ao ler json: ", then the file name
// and " - ". The record added before loading must still be there afterwards. Sizes must be
// unsigned 32-bit, so 4294967296 is refused.
TEST(FileCrcControl, MalformedFilesRaiseTheReadErrorAndKeepTheList) {
  const char *cases[] = {
      "",                         // empty file
      "not json",                 // garbage
      "[{\"sz\":1,\"fn\":\"A\"",  // truncated
      "{\"sz\":1}",               // an object, not an array
      "[1,2]",                    // elements that are not objects
      "[{\"sz\":\"12\"}]",        // size as text
      "[{\"sz\":-1}]",            // negative size
      "[{\"sz\":4294967296}]",    // beyond 32 bits
      "[{\"fn\":5}]",             // name as number
      "[{\"crc\":-5}]",           // negative CRC
      "[{\"erro\":[]}]",          // wrong type in a scanner member
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    QTemporaryDir dir;
    writeText(folderOf(dir) + "C300001.BIN", text);
    TClassFileCrcControlManagerVT vt(folderOf(dir), "C", "300001");
    vt.Add(7, "KEEP.MNU", "7");
    try {
      vt.LoadCrcFileContent();
      // Reached only if loading returned without throwing.
      ADD_FAILURE() << "no error raised";
    } catch (const VentraError &e) {
      EXPECT_TRUE(e.text().startsWith("Falha ao ler json: C300001.BIN - ")) << e.text().toStdString();
    }
    ASSERT_EQ(vt.Lista().size(), 1u);
    EXPECT_EQ(vt.GetInfoCrc("KEEP.MNU")->Sz(), 7u);
  }
}

// GetInfoCrc matches the name exactly and case-sensitively, and the first of several equal names
// wins. An empty name finds nothing, and the lookup sees later edits made through MutableLista.
TEST(FileCrcControl, GetInfoCrcIsExactFirstMatchAndFollowsChanges) {
  TClassFileCrcControlManager m("/nowhere/", "FileCrcControl.json");
  auto *first = m.Add(1, "M000.MNU", "1");
  m.Add(2, "M000.MNU", "2");
  m.Add(3, "m000.mnu", "3");
  EXPECT_EQ(m.GetInfoCrc("M000.MNU"), first);
  EXPECT_EQ(m.GetInfoCrc("m000.mnu")->Sz(), 3u);
  EXPECT_EQ(m.GetInfoCrc("M000.mnu"), nullptr);
  EXPECT_EQ(m.GetInfoCrc(""), nullptr);

  // Erasing the first record lets the second "M000.MNU" match. Renaming the last one makes it
  // findable only by its new name.
  m.MutableLista().erase(m.MutableLista().begin());
  EXPECT_EQ(m.GetInfoCrc("M000.MNU")->Sz(), 2u);
  m.MutableLista().back()->SetFn("RENAMED.MNU");
  EXPECT_EQ(m.GetInfoCrc("RENAMED.MNU")->Sz(), 3u);
  EXPECT_EQ(m.GetInfoCrc("m000.mnu"), nullptr);

  TClassFileCrcControlManagerVT vt("/nowhere/", "C", "300001");
  vt.Add(1, "A", "1");
  vt.Clear();
  EXPECT_EQ(vt.GetInfoCrc("A"), nullptr);
  EXPECT_TRUE(vt.Lista().empty());
}

TEST(FileCrcControl, TimeStampIsUtcWithMilliseconds) {
  // In a machine set to UTC local time and UTC agree; three hours west they do not.
  const QByteArray oldTz = qgetenv("TZ");
  const bool hadTz = qEnvironmentVariableIsSet("TZ");
  // This POSIX TZ value names a zone three hours west of UTC. tzset makes the C library reread TZ,
  // both here and after the old value is put back.
  qputenv("TZ", "<-03>3");
  ::tzset();
  const QString ts = CrcControlTimeStamp();
  const std::time_t now = std::time(nullptr);
  if (hadTz)
    qputenv("TZ", oldTz);
  else
    qunsetenv("TZ");
  ::tzset();

  // The stamp must read YYYY-MM-DDThh:mm:ss.mmmZ. It must parse as UTC and lie within 5 s of
  // time(), which fails if local time leaks in.
  static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
  EXPECT_TRUE(form.match(ts).hasMatch()) << ts.toStdString();
  const QDateTime parsed = QDateTime::fromString(ts, Qt::ISODateWithMs);
  ASSERT_TRUE(parsed.isValid());
  EXPECT_EQ(parsed.timeSpec(), Qt::UTC);
  EXPECT_LT(std::abs(parsed.toSecsSinceEpoch() - qint64(now)), 5) << ts.toStdString();
}

TEST(FileCrcControl, ErrorFileHoldsExactlyTheFailedRecordsAndReplacesTheOldOne) {
  QTemporaryDir dir;
  const QString folder = folderOf(dir) + "vt/";
  QDir().mkpath(folder);
  // A stale errors file is already in place, and SaveErrorsToLocal must replace it.
  writeText(folder + "E_C300001.BIN", "stale");
  TClassFileCrcControlManagerVT vt(folder, "C", "300001");
  // ExistemErros is false for an empty list and becomes true once any record has an Erro text.
  EXPECT_FALSE(vt.ExistemErros());
  vt.Add(1, "OK.MNU", "1");
  vt.Add(2, "BAD1.MNU", "2")->SetErro("Falha de gravação");
  vt.Add(3, "OK2.MNU", "3");
  vt.Add(4, "BAD2.BMP", "4")->SetErro("Arquivo não localizado");
  EXPECT_TRUE(vt.ExistemErros());
  vt.SaveErrorsToLocal();

  // The errors file is the scanner name with "E_" before the prefix. It holds only the failed
  // records, in list order.
  TClassFileCrcControlManagerVT errors(folder, "E_C", "300001");
  errors.LoadCrcFileContent();
  ASSERT_EQ(errors.Lista().size(), 2u);
  EXPECT_EQ(errors.Lista()[0]->Fn(), "BAD1.MNU");
  EXPECT_EQ(errors.Lista()[0]->Erro(), "Falha de gravação");
  EXPECT_EQ(errors.Lista()[1]->Fn(), "BAD2.BMP");
  EXPECT_EQ(errors.Lista()[1]->Erro(), "Arquivo não localizado");
}

// The errors report against a scanner whose file system is a folder.
class CrcErrorsReportTest : public ::testing::Test {
 protected:
  QTemporaryDir scannerDir, pcDir;
  QString copyError;
  bool copyFails = false;
  QStringList traces;
  // The size callback gives 0 for a missing file because QFileInfo::size does. The copy callback
  // either fails with copyError or copies the file into the PC folder.
  TScannerFileAccess scanner{
      [this](const QString &name) { return uint32_t(QFileInfo(scannerDir.path() + "/" + name).size()); },
      [this](const QString &folder, const QString &name, QString &error) {
        if (copyFails) {
          error = copyError;
          return false;
        }
        return QFile::copy(scannerDir.path() + "/" + name, folder + name);
      }};
  std::function<void(const QString &)> trace = [this](const QString &t) { traces << t; };

  void putOnScanner(const QByteArray &text) { writeText(scannerDir.path() + "/C300001.BIN", text); }
};

TEST_F(CrcErrorsReportTest, ReportsCases) {
  struct Case {
    const char *name;
    // An empty scannerFile means the scanner has no file, and an errorRecords of -1 means no
    // errors file is expected.
    QByteArray scannerFile;  // empty: the scanner has no file
    const char *message;
    int errorRecords;  // -1: no error file
  };
  const Case cases[] = {
      {"no file on scanner", "", "Arquivo de CRC não existe!", -1},
      {"one failed write",
       R"([{"sz":1,"fn":"A.MNU","crc":"1","lastSz":0,"lastCrc":"","dT_Check":"","dT_Write":"","erro":""},)"
       R"({"sz":2,"fn":"B.MNU","crc":"2","lastSz":5,"lastCrc":"9","dT_Check":"x","dT_Write":"y","erro":"Falha de gravação"}])",
       "Arquivo de erros gerado com sucesso!", 1},
      {"no errors", R"([{"sz":1,"fn":"A.MNU","crc":"1","erro":""}])", "Não existem erros informados!", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir pc;
    // Removes the previous case's scanner file, so "no file on scanner" really has none.
    QFile::remove(scannerDir.path() + "/C300001.BIN");
    if (!c.scannerFile.isEmpty()) putOnScanner(c.scannerFile);
    ScriptedUi ui;
    TClassFileCrcControlManagerVT vt(pc.path() + "/", "C", "300001");
    EXPECT_EQ(acnObterErrosCRC(vt, scanner, trace), c.message);
    EXPECT_EQ(ui.texts("info"), QStringList{c.message});
    EXPECT_FALSE(QFileInfo::exists(pc.path() + "/C300001.BIN"));  // the copy never stays
    const QString errorFile = pc.path() + "/E_C300001.BIN";
    if (c.errorRecords < 0) {
      EXPECT_FALSE(QFileInfo::exists(errorFile));
    } else {
      TClassFileCrcControlManagerVT errors(pc.path() + "/", "E_C", "300001");
      errors.LoadCrcFileContent();
      ASSERT_EQ(int(errors.Lista().size()), c.errorRecords);
      // The errors file keeps the failed record's lastCrc and dT_Write values as they were.
      EXPECT_EQ(errors.Lista()[0]->Fn(), "B.MNU");
      EXPECT_EQ(errors.Lista()[0]->LastCrc(), "9");
      EXPECT_EQ(errors.Lista()[0]->DT_Write(), "y");
    }
  }
}

// When the copy fails, acnObterErrosCRC returns an empty string and shows no info dialog. It
// traces the copy's error text, or "Erro ao obter arquivo" when that text is empty. Only the first
// status line appears.
TEST_F(CrcErrorsReportTest, CopyFailureIsTracedWithItsTextOrTheDefault) {
  putOnScanner("[]");
  copyFails = true;
  for (const QString &err : {QString("Timeout lendo bloco"), QString()}) {
    ScriptedUi ui;
    traces.clear();
    copyError = err;
    TClassFileCrcControlManagerVT vt(pcDir.path() + "/", "C", "300001");
    EXPECT_EQ(acnObterErrosCRC(vt, scanner, trace), "");
    EXPECT_EQ(traces, QStringList{err.isEmpty() ? QString("Erro ao obter arquivo") : err});
    EXPECT_EQ(ui.texts("status"), QStringList{"Obtendo informações. Aguarde..."});
    EXPECT_TRUE(ui.texts("info").isEmpty());
  }
}

// A truncated scanner file raises VentraError out of acnObterErrosCRC, and the copied file is
// removed from the PC folder even then.
TEST_F(CrcErrorsReportTest, MalformedScannerFileRaisesAndLeavesNoCopy) {
  putOnScanner("[{\"sz\":");
  ScriptedUi ui;
  TClassFileCrcControlManagerVT vt(pcDir.path() + "/", "C", "300001");
  EXPECT_THROW(acnObterErrosCRC(vt, scanner, trace), VentraError);
  EXPECT_FALSE(QFileInfo::exists(pcDir.path() + "/C300001.BIN"));
}
