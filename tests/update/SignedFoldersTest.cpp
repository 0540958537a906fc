// The signed lists of the service pack and of the firmware folder, as an attacker on the network
// path meets them: the stand-in serves the demo folders, and each case changes what it serves
// (a file the list does not cover, a file or list signed for another folder, a file changed after
// signing with its CRC-64 made to match). Each is refused with a text naming the file, and nothing
// of it is unpacked or kept.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/Crc64.h"
#include "base/Manifesto.h"
#include "base/VentraError.h"
#include "support/QtPrinters.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/Signing.h"
#include "update/ServicePackManager.h"
#include "update/VersionManager.h"

namespace {

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool copyTree(const QString &from, const QString &to) {
  QDir(to).removeRecursively();
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString src = it.next();
    const QString dst = to + src.mid(from.size());
    QDir().mkpath(QFileInfo(dst).absolutePath());
    if (!QFile::copy(src, dst)) return false;
  }
  return true;
}

bool generateDemo(const QString &out, const QStringList &extra) {
  QProcess p;
  p.start(QStringLiteral(VENTRA_DEMO_DATA_PATH), QStringList{"--out", out} + extra);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One entry of an archive replaced by bytes of the same size and CRC-64 (python's zipfile keeps
// the other entries as they are).
bool rewriteZipEntry(const QString &zip, const QString &entry, const QByteArray &bytes) {
  QTemporaryDir tmp;
  const QString payload = tmp.filePath("payload");
  if (!writeAll(payload, bytes)) return false;
  QProcess py;
  py.start("/usr/bin/python3", {"-c",
                                "import zipfile,sys\n"
                                "src=zipfile.ZipFile(sys.argv[1]);items=[(i,src.read(i)) for i in src.infolist()]\n"
                                "src.close()\n"
                                "out=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                "for i,d in items:\n"
                                "  out.writestr(i.filename, open(sys.argv[3],'rb').read() if i.filename==sys.argv[2] "
                                "else d)\n"
                                "out.close()",
                                zip, entry, payload});
  return py.waitForFinished(10000) && py.exitCode() == 0;
}

// The signed list of folder without the entry fn, signed again for place by the maker's key: the
// file is then covered by no signature.
bool resignWithout(const QString &folder, const QString &place, const QString &fn) {
  auto doc = nlohmann::json::parse(readAll(folder + "manifest.json").toStdString());
  auto &files = doc["files"];
  for (auto it = files.begin(); it != files.end(); ++it)
    if ((*it)["fn"] == fn.toStdString()) {
      files.erase(it);
      break;
    }
  return writeAll(folder + "manifest.json", QByteArray::fromStdString(doc.dump())) &&
         Signing::Sign(folder + "manifest.json",
                       TClassManifesto::Comentario(place, QDateTime::currentSecsSinceEpoch()));
}

// The bytes of a file changed after signing, its CRC-64 made to match the listed one.
QByteArray forged(const QByteArray &original) {
  QByteArray t = original;
  t.replace(0, 6, "EVIL!!");
  return Signing::WithSameCrc64(original, t);
}

class SignedFoldersTest : public ::testing::Test {
 protected:
  static inline std::unique_ptr<QTemporaryDir> pristine;  // the maker's folders, as published

  static void SetUpTestSuite() {
    pristine = std::make_unique<QTemporaryDir>();
    // this release (service pack 41) and, for playing back, another service pack of other content
    ASSERT_TRUE(generateDemo(pristine->filePath("main"), {"--sp", "41"}));
    ASSERT_TRUE(generateDemo(pristine->filePath("other"), {"--sp", "40", "--seed", "7"}));
  }
  static void TearDownTestSuite() { pristine.reset(); }

  ServerProcess server;
  std::unique_ptr<QTemporaryDir> base;
  ScriptedUi ui;
  QStringList traces;

  void SetUp() override {
    ASSERT_TRUE(copyTree(pristine->filePath("main"), server.filesRoot()));
    ASSERT_TRUE(server.start());
    qputenv("VENTRAIDE_DOWNLOAD_URL", server.filesUrl().toUtf8());
  }
  void TearDown() override { qunsetenv("VENTRAIDE_DOWNLOAD_URL"); }

  // Every case starts from the published folders and an empty base folder.
  void reset() {
    for (const char *d : {"sp", "fw"})
      ASSERT_TRUE(copyTree(pristine->filePath(QStringLiteral("main/") + d), server.filesRoot() + "/" + d));
    base = std::make_unique<QTemporaryDir>();
    traces.clear();
    ui.shown.clear();
  }
  QString home() const { return base->path() + "/"; }
  QString served(const QString &rel) const { return server.filesRoot() + "/" + rel; }
  QString other(const QString &rel) const { return pristine->filePath("other/" + rel); }
  std::unique_ptr<TClassServicePackManager> servicePack() {
    auto m = std::make_unique<TClassServicePackManager>(home(), home() + "vt/", "41", "300001");
    m->SetOnLog([this](const QString &t) { traces << t; });
    return m;
  }
  std::unique_ptr<TClassVersionManager> versionManager() {
    auto vm = std::make_unique<TClassVersionManager>(home());
    vm->SetOnLog([this](const QString &t) { traces << t; });
    return vm;
  }
};

}  // namespace

// The service pack: its list, its control file and one of its files, each attacked three ways.
TEST_F(SignedFoldersTest, ServicePackRefusesWhatItsSignedListDoesNotVouchFor) {
  const QString sp = "sp/sp41/";
  struct Case {
    const char *name;
    std::function<bool()> attack;
    QString refused;  // the file the refusal names
    bool atLoad;      // refused when the list loads, else when M000.MNU is fetched
  };
  const Case cases[] = {
      {"list unsigned", [&] { return QFile::remove(served(sp + "manifest.json.minisig")); }, "manifest.json", true},
      {"list of another service pack",
       [&] {
         return QFile::remove(served(sp + "manifest.json")) && QFile::remove(served(sp + "manifest.json.minisig")) &&
                QFile::copy(other("sp/sp40/manifest.json"), served(sp + "manifest.json")) &&
                QFile::copy(other("sp/sp40/manifest.json.minisig"), served(sp + "manifest.json.minisig"));
       },
       "manifest.json", true},
      {"list changed after signing",
       [&] {
         QByteArray m = readAll(served(sp + "manifest.json"));
         const qsizetype at = m.indexOf("\"sha256\": \"") + 11;
         m[at] = m[at] == 'a' ? 'b' : 'a';
         return writeAll(served(sp + "manifest.json"), m);
       },
       "manifest.json", true},
      {"control file not in the list", [&] { return resignWithout(served(sp), "sp41", "FileCrcControl.json"); },
       "FileCrcControl.json", true},
      {"control file of another service pack",
       [&] { return writeAll(served(sp + "FileCrcControl.json"), readAll(other("sp/sp40/FileCrcControl.json"))); },
       "FileCrcControl.json", true},
      {"control file changed after signing",
       [&] {
         QByteArray c = readAll(served(sp + "FileCrcControl.json"));
         const qsizetype at = c.indexOf("\"crc\":\"") + 7;
         c[at] = c[at] == '1' ? '2' : '1';
         return writeAll(served(sp + "FileCrcControl.json"), c);
       },
       "FileCrcControl.json", true},
      {"archive not in the list", [&] { return resignWithout(served(sp), "sp41", "M000.zip"); }, "M000.zip", false},
      {"archive of another service pack",
       [&] { return writeAll(served(sp + "M000.zip"), readAll(other("sp/sp40/M000.zip"))); }, "M000.zip", false},
      {"file changed after signing, same CRC-64",
       [&] {
         QTemporaryDir x;
         QProcess unzip;
         unzip.start("/usr/bin/python3", {"-c",
                                          "import zipfile,sys\n"
                                          "open(sys.argv[2],'wb').write(zipfile.ZipFile(sys.argv[1]).read('M000.MNU'))",
                                          served(sp + "M000.zip"), x.filePath("M000.MNU")});
         if (!unzip.waitForFinished(10000) || unzip.exitCode() != 0) return false;
         const QByteArray evil = forged(readAll(x.filePath("M000.MNU")));
         return !evil.isEmpty() && rewriteZipEntry(served(sp + "M000.zip"), "M000.MNU", evil);
       },
       "M000.zip", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ASSERT_TRUE(c.attack());
    auto m = servicePack();
    QString refusal;
    try {
      m->LoadCrcControl();
      EXPECT_FALSE(c.atLoad) << "the list was believed";
      m->DownloadFileFromSP("M000.MNU");
    } catch (const TRecusaAssinatura &e) {
      refusal = e.text();
    }
    EXPECT_TRUE(refusal.contains(c.refused)) << refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m->PathSp() + "M000.MNU"));
    if (c.atLoad) {
      EXPECT_TRUE(m->CrcManager().Lista().empty());
      EXPECT_EQ(m->Manifesto(), nullptr);
    }
  }

  // untouched, the same pack loads and the file comes out of its archive
  reset();
  auto m = servicePack();
  m->LoadCrcControl();
  m->DownloadFileFromSP("M000.MNU");
  const auto *entry = m->CrcManager().GetInfoCrc("M000.MNU");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(QString::number(CalcCRC64File(m->PathSp() + "M000.MNU")), entry->Crc());
}

// A file unpacked in an earlier run and changed on disk since (its CRC-64 kept) is never handed
// out: it is dropped, and the next fetch brings the signed bytes back.
TEST_F(SignedFoldersTest, CachedUnpackedFileChangedOnDiskIsDropped) {
  reset();
  auto m = servicePack();
  m->LoadCrcControl();
  m->DownloadFileFromSP("OBD.FLX");
  const QString local = m->PathSp() + "OBD.FLX";
  const QByteArray good = readAll(local);
  QString why;
  ASSERT_EQ(m->ArquivoConferido("OBD.FLX", why), good);

  const QByteArray evil = forged(good);
  ASSERT_FALSE(evil.isEmpty());
  ASSERT_TRUE(writeAll(local, evil));
  EXPECT_EQ(CalcCRC64File(local), CalcCRC64Bytes(good));  // a size and CRC check would pass
  bool recusado = false;
  EXPECT_FALSE(m->ArquivoConferido("OBD.FLX", why, &recusado));
  EXPECT_TRUE(recusado);
  EXPECT_TRUE(why.contains("OBD.FLX")) << why.toStdString();
  EXPECT_FALSE(QFileInfo::exists(local));
  m->DownloadFileFromSP("OBD.FLX");
  EXPECT_EQ(m->ArquivoConferido("OBD.FLX", why), good);
}

// The firmware folder: its list, "info_fw.json", its image list and an image.
TEST_F(SignedFoldersTest, FirmwareFolderRefusesWhatItsSignedListDoesNotVouchFor) {
  const QString fw = "fw/oficial/";
  struct Case {
    const char *name;
    std::function<bool()> attack;
    QString refused;
    bool atLoad;  // the version record is refused, else the image app_519.bin
  };
  const Case cases[] = {
      {"list unsigned", [&] { return QFile::remove(served(fw + "manifest.json.minisig")); }, "manifest.json", true},
      {"list of the homologation folder",
       [&] {
         return writeAll(served(fw + "manifest.json"), readAll(served("fw/homolog/manifest.json"))) &&
                writeAll(served(fw + "manifest.json.minisig"), readAll(served("fw/homolog/manifest.json.minisig")));
       },
       "manifest.json", true},
      {"list changed after signing",
       [&] {
         QByteArray m = readAll(served(fw + "manifest.json"));
         return writeAll(served(fw + "manifest.json"), m.replace("\"sz\": 4096", "\"sz\": 4097"));
       },
       "manifest.json", true},
      {"info_fw.json not in the list", [&] { return resignWithout(served(fw), "fw/oficial", "info_fw.json"); },
       "info_fw.json", true},
      {"info_fw.json of the homologation folder",
       [&] { return writeAll(served(fw + "info_fw.json"), readAll(served("fw/homolog/info_fw.json"))); },
       "info_fw.json", true},
      {"info_fw.json changed after signing",
       [&] {
         QByteArray i = readAll(served(fw + "info_fw.json"));
         return writeAll(served(fw + "info_fw.json"), i.replace("\"servicePack\": 41", "\"servicePack\": 40"));
       },
       "info_fw.json", true},
      {"image list changed after signing",
       [&] {
         QByteArray c = readAll(served(fw + "FileCrcControl.json"));
         const qsizetype at = c.indexOf("\"crc\":\"") + 7;
         c[at] = c[at] == '1' ? '2' : '1';
         return writeAll(served(fw + "FileCrcControl.json"), c);
       },
       "FileCrcControl.json", true},
      {"image not in the list", [&] { return resignWithout(served(fw), "fw/oficial", "app_519.bin"); }, "app_519.bin",
       false},
      {"image of the homologation folder",
       [&] { return writeAll(served(fw + "app_519.bin"), readAll(served("fw/homolog/app_520.bin"))); }, "app_519.bin",
       false},
      {"image changed after signing, same CRC-64",
       [&] {
         const QByteArray evil = forged(readAll(served(fw + "app_519.bin")));
         return !evil.isEmpty() && writeAll(served(fw + "app_519.bin"), evil);
       },
       "app_519.bin", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ASSERT_TRUE(c.attack());
    auto vm = versionManager();
    if (c.atLoad) {
      try {
        (void)vm->ServicePackIDE();
        ADD_FAILURE() << "the version record was believed";
      } catch (const TRecusaAssinatura &e) {
        EXPECT_TRUE(e.text().contains(c.refused)) << e.text().toStdString();
      }
      EXPECT_EQ(vm->VersionInfo(), nullptr);
      continue;
    }
    ASSERT_EQ(vm->ServicePackIDE(), 41);
    const TFileCrcInfo *img = vm->GetFwFile("app_519.bin");
    ASSERT_NE(img, nullptr);
    EXPECT_FALSE(vm->DownloadFw(*img));
    EXPECT_FALSE(QFileInfo::exists(vm->PathFilesFWLocal() + "app_519.bin"));
    EXPECT_FALSE(traces.filter(QRegularExpression("^Arquivo app_519.bin recusado")).isEmpty())
        << traces.join('\n').toStdString();
  }

  // untouched, the record loads and the image is fetched with the listed CRC-64
  reset();
  auto vm = versionManager();
  ASSERT_EQ(vm->ServicePackIDE(), 41);
  ASSERT_TRUE(vm->DownloadFw(*vm->GetFwFile("app_519.bin")));
  EXPECT_TRUE(vm->ConfereImagem("app_519.bin", readAll(vm->PathFilesFWLocal() + "app_519.bin")));
}

// A list the maker signed for the same folder but earlier (an older publication, with older
// files or firmware) is refused once a newer one was taken on this PC.
TEST_F(SignedFoldersTest, AnOlderListOfTheSameFolderIsRefusedOnceANewerWasTaken) {
  reset();
  const struct { const char *folder, *place; } folders[] = {{"sp/sp41/", "sp41"}, {"fw/oficial/", "fw/oficial"}};
  auto load = [&](const char *place) -> QString {
    try {
      if (QLatin1String(place) == QLatin1String("sp41"))
        servicePack()->LoadCrcControl();
      else
        (void)versionManager()->ServicePackIDE();
    } catch (const TRecusaAssinatura &e) {
      return e.text();
    }
    return {};
  };
  for (const auto &f : folders) {
    SCOPED_TRACE(f.place);
    const QString list = served(QString(f.folder) + "manifest.json");
    const QByteArray olderList = readAll(list), olderSignature = readAll(list + ".minisig");
    EXPECT_EQ(load(f.place), "");  // the published one
    ASSERT_TRUE(Signing::SignFolder(served(f.folder), f.place));
    EXPECT_EQ(load(f.place), "");  // a newer one
    ASSERT_TRUE(writeAll(list, olderList) && writeAll(list + ".minisig", olderSignature));
    const QString refusal = load(f.place);
    EXPECT_TRUE(refusal.contains("manifest.json") && refusal.contains("mais antiga")) << refusal.toStdString();
  }
}
