// The service-pack store and the firmware version record against the maker-server stand-in on
// loopback, serving the folders the demo-data tool generates.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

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

// True only when the tool ends normally with exit code 0 within 60 s. A timeout or a crash gives
// false.
bool generateDemo(const QString &filesRoot, const QStringList &extra = {}) {
  QProcess p;
  p.start(QStringLiteral(VENTRA_DEMO_DATA_PATH), QStringList{"--out", filesRoot} + extra);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first. A failed open returns only from this helper.
void writeAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Counts GET lines whose text contains path anywhere, so "NOTHERE.zip" matches that name in any
// folder.
int countRequests(const QStringList &requests, const QString &path) {
  int n = 0;
  for (const QString &r : requests)
    if (r.startsWith("GET ") && r.contains(path)) ++n;
  return n;
}

// One stand-in per test, serving freshly generated demo data, with the program pointed at it.
class UpdateServerTest : public ::testing::Test {
 protected:
  // Declared first, so the server is built before the temporary folder and UI and destroyed after
  // them.
  ServerProcess server;
  QTemporaryDir base;
  ScriptedUi ui;
  QStringList traces;

  void SetUp() override {
    ASSERT_TRUE(generateDemo(server.filesRoot()));
    ASSERT_TRUE(server.start());
    // Only the download URL is set here; TearDown unsets it so no other test inherits it.
    qputenv("VENTRAIDE_DOWNLOAD_URL", server.filesUrl().toUtf8());
  }
  void TearDown() override { qunsetenv("VENTRAIDE_DOWNLOAD_URL"); }

  QString baseFolder() const { return base.path() + "/"; }
  std::unique_ptr<TClassVersionManager> versionManager() {
    auto vm = std::make_unique<TClassVersionManager>(baseFolder());
    vm->SetOnLog([this](const QString &t) { traces << t; });
    return vm;
  }
  std::unique_ptr<TClassServicePackManager> servicePack(const QString &sp = "41") {
    // The files for the scanner go into the "vt/" subfolder of the base folder, with serial
    // "300001".
    auto m = std::make_unique<TClassServicePackManager>(baseFolder(), baseFolder() + "vt/", sp, "300001");
    m->SetOnLog([this](const QString &t) { traces << t; });
    return m;
  }
};

}  // namespace

// With no homolog.txt in the base folder the manager reads fw/oficial/. The second manager, built
// after the empty file is written, reads fw/homolog/, which carries version 520.
TEST_F(UpdateServerTest, VersionRecordLoadsFromTheOfficialOrHomologationFolder) {
  auto vm = versionManager();
  EXPECT_EQ(vm->PathFilesFWServer(), server.filesUrl() + "fw/oficial/");
  EXPECT_EQ(vm->ServicePackIDE(), 41);  // loads on the first call
  ASSERT_NE(vm->VersionInfo(), nullptr);
  EXPECT_EQ(vm->VersionInfo()->fw_v5(), "519");
  EXPECT_EQ(vm->VersionInfo()->mlo_v6s(), "31");
  EXPECT_EQ(vm->FwFiles().size(), 17u);
  ASSERT_NE(vm->GetFwFile("app_519.bin"), nullptr);
  EXPECT_EQ(vm->GetFwFile("app_519.bin")->Sz(), 4096u);
  // Names are looked up case-sensitively.
  EXPECT_EQ(vm->GetFwFile("APP_519.BIN"), nullptr);
  // The manifest is fetched before the version file and the image list, in that exact order.
  EXPECT_EQ(traces, (QStringList{"Baixando arquivo: manifest.json", "Baixando arquivo: info_fw.json",
                                 "Baixando arquivo: FileCrcControl.json"}));
  EXPECT_EQ(vm->PathFilesFWLocal(), baseFolder() + "fw/");
  EXPECT_TRUE(QFileInfo::exists(baseFolder() + "fw/info_fw.json"));

  writeAll(baseFolder() + "homolog.txt", "");
  auto homolog = versionManager();
  EXPECT_EQ(homolog->PathFilesFWServer(), server.filesUrl() + "fw/homolog/");
  homolog->CarregaInfo();
  ASSERT_NE(homolog->VersionInfo(), nullptr);
  EXPECT_EQ(homolog->VersionInfo()->fw_v5(), "520");
  EXPECT_NE(homolog->GetFwFile("app_520.bin"), nullptr);
  EXPECT_EQ(homolog->GetFwFile("app_519.bin"), nullptr);
}

// Each case breaks one file of a freshly generated folder. The version record is then absent
// (ServicePackIDE -1, no VersionInfo), while the image list survives unless it is the file broken:
// 17 images against 0.
TEST_F(UpdateServerTest, VersionRecordMissingOrUnreadableLeavesNoRecord) {
  const QString fw = server.filesRoot() + "/fw/oficial/";
  struct Case {
    const char *label;
    std::function<void()> damage;
    QStringList expectedTraces;
    size_t images;
  };
  const Case cases[] = {
      {"no version file",
       [&] { QFile::remove(fw + "info_fw.json"); },
       {"Baixando arquivo: manifest.json", "Baixando arquivo: info_fw.json",
        "Erro: Operação abortada. Falha ao baixar arquivo: info_fw.json", "Baixando arquivo: FileCrcControl.json"},
       17},
      // the maker signed a file that cannot be read: the signature holds, the reading fails
      {"version file not JSON",
       [&] {
         writeAll(fw + "info_fw.json", "servicePack=41");
         // The folder is signed again after the edit, so the failure comes from reading the
         // content and not from the signature.
         Signing::SignFolder(fw, "fw/oficial");
       },
       {},
       17},
      {"version file with a text service pack",
       [&] {
         writeAll(fw + "info_fw.json", R"({"servicePack":"41"})");
         Signing::SignFolder(fw, "fw/oficial");
       },
       {},
       17},
      {"image list unreadable",
       [&] {
         writeAll(fw + "FileCrcControl.json", "[{\"sz\":1,");
         Signing::SignFolder(fw, "fw/oficial");
       },
       {},
       0},
      {"image list not an array",
       [&] {
         writeAll(fw + "FileCrcControl.json", "{}");
         Signing::SignFolder(fw, "fw/oficial");
       },
       {},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Regenerated for every case, so one case's damage never carries into the next.
    ASSERT_TRUE(generateDemo(server.filesRoot()));
    c.damage();
    QTemporaryDir local;
    traces.clear();
    TClassVersionManager vm(local.path() + "/");
    vm.SetOnLog([this](const QString &t) { traces << t; });
    EXPECT_EQ(vm.ServicePackIDE(), -1);
    EXPECT_EQ(vm.VersionInfo(), nullptr);
    EXPECT_EQ(vm.FwFiles().size(), c.images);
    // An empty expectedTraces means the case does not check the traces.
    if (!c.expectedTraces.isEmpty()) {
      EXPECT_EQ(traces, c.expectedTraces);
    }
  }

  // the whole firmware folder missing: the list and its signature traced with the download's
  // error, and nothing read after them
  QDir(server.filesRoot() + "/fw").removeRecursively();
  QTemporaryDir local;
  traces.clear();
  TClassVersionManager vm(local.path() + "/");
  vm.SetOnLog([this](const QString &t) { traces << t; });
  vm.CarregaInfo();
  EXPECT_EQ(vm.VersionInfo(), nullptr);
  // Only the list and its signature trace an error; nothing after them is fetched.
  EXPECT_EQ(traces.filter("Erro: ").size(), 2);
}

TEST_F(UpdateServerTest, FirmwareImageFetchedOnlyWhenItsCrcDiffers) {
  auto vm = versionManager();
  vm->CarregaInfo();
  const TFileCrcInfo *img = vm->GetFwFile("MLO_5_21.bin");
  ASSERT_NE(img, nullptr);
  const QString local = baseFolder() + "fw/MLO_5_21.bin";
  const QString served = "fw/oficial/MLO_5_21.bin";

  // The first call fetches the image; countRequests proves the second call makes no request,
  // because the local CRC already matches.
  EXPECT_TRUE(vm->DownloadFw(*img));
  EXPECT_EQ(QString::number(CalcCRC64File(local)), img->Crc());
  EXPECT_EQ(countRequests(server.requests(), served), 1);

  EXPECT_TRUE(vm->DownloadFw(*img));  // already right: nothing fetched
  EXPECT_EQ(countRequests(server.requests(), served), 1);

  QByteArray bytes = readAll(local);
  // Flipping one byte keeps the size, so only the CRC comparison can notice the change and fetch
  // the image again.
  bytes[100] = char(bytes[100] ^ 0x55);  // same size, other content
  writeAll(local, bytes);
  EXPECT_TRUE(vm->DownloadFw(*img));
  EXPECT_EQ(countRequests(server.requests(), served), 2);
  EXPECT_EQ(QString::number(CalcCRC64File(local)), img->Crc());
  EXPECT_TRUE(traces.contains("Baixando arquivo: MLO_5_21.bin"));

  // the server's copy does not match the list: false after the attempt
  writeAll(server.filesRoot() + "/" + served, "corrupted on the server");
  QFile::remove(local);
  EXPECT_FALSE(vm->DownloadFw(*img));
  // an image not on the server, and a name that would leave the folder
  EXPECT_FALSE(vm->DownloadFw(TFileCrcInfo(10, "1", "absent.bin")));
  EXPECT_FALSE(vm->DownloadFw(TFileCrcInfo(10, "1", "../escape.bin")));
  // The "../" name is refused without writing anything outside the firmware folder.
  EXPECT_FALSE(QFileInfo::exists(baseFolder() + "escape.bin"));
}

TEST_F(UpdateServerTest, ServicePackListAndFilesComeFromTheServer) {
  auto sp = servicePack();
  sp->LoadCrcControl();
  EXPECT_EQ(sp->CrcManager().Lista().size(), 178u);
  EXPECT_TRUE(QFileInfo::exists(sp->PathSp() + "FileCrcControl.json"));
  EXPECT_TRUE(ui.texts("status").contains("Carregando arquivo de CRC..."));

  // OBD.FLX comes in OBD.zip together with OBD.V6; the archive is removed once the file is there
  sp->DownloadFileFromSP("OBD.FLX");
  for (const char *name : {"OBD.FLX", "OBD.V6"}) {
    const auto *entry = sp->CrcManager().GetInfoCrc(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(QString::number(CalcCRC64File(sp->PathSp() + name)), entry->Crc()) << name;
  }
  EXPECT_FALSE(QFileInfo::exists(sp->PathSp() + "OBD.zip"));
  EXPECT_TRUE(ui.texts("status").contains("Descompactando arquivo OBD.zip. Aguarde..."));

  // an archive the signed list does not name is refused before it is fetched; one it names that
  // is missing from the server raises the download's text
  QFile::copy(server.filesRoot() + "/sp/sp41/START.zip", server.filesRoot() + "/sp/sp41/NOTHERE.zip");
  EXPECT_THROW(sp->DownloadFileFromSP("NOTHERE.BMP"), TRecusaAssinatura);
  EXPECT_FALSE(QFileInfo::exists(sp->PathSp() + "NOTHERE.zip"));
  EXPECT_FALSE(QFileInfo::exists(sp->PathSp() + "NOTHERE.BMP"));
  EXPECT_EQ(countRequests(server.requests(), "NOTHERE.zip"), 0);
  // With M000.zip gone, a file the list does name fails in the download, with that archive's name
  // at the end of the error text.
  ASSERT_TRUE(QFile::remove(server.filesRoot() + "/sp/sp41/M000.zip"));
  try {
    sp->DownloadFileFromSP("M000.MNU");
    ADD_FAILURE() << "no error";
  } catch (const VentraError &e) {
    EXPECT_TRUE(e.text().endsWith("Falha ao baixar arquivo: M000.zip")) << e.text().toStdString();
  }
  EXPECT_THROW(sp->DownloadFileFromSP("../M000.MNU"), VentraError);
}

TEST_F(UpdateServerTest, ServicePackMissingOnServerRaisesTheDownloadText) {
  // Service pack 99 is not on the server, so the manifest, the first file fetched, fails and the
  // CRC list stays empty.
  auto sp = servicePack("99");
  try {
    sp->LoadCrcControl();
    ADD_FAILURE() << "no error";
  } catch (const VentraError &e) {
    EXPECT_TRUE(e.text().endsWith("Falha ao baixar arquivo: manifest.json")) << e.text().toStdString();
  }
  EXPECT_TRUE(sp->CrcManager().Lista().empty());
}

TEST_F(UpdateServerTest, HostileArchiveEntriesAreRefused) {
  auto sp = servicePack();
  // a zip whose entry climbs out of the folder
  QTemporaryDir work;
  const QString evil = work.path() + "/EVIL.zip";
  // build it with the python zipfile module, which writes the name as given
  QProcess py;
  // Python's zipfile keeps the "../../" prefix in the entry name as written, which produces an
  // entry that points outside the target folder.
  py.start("/usr/bin/python3", {"-c",
                                "import zipfile,sys\n"
                                "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                "z.writestr('../../EVIL.MNU','boom')\n"
                                "z.close()",
                                evil});
  ASSERT_TRUE(py.waitForFinished(10000));
  ASSERT_EQ(py.exitCode(), 0);
  QFile::copy(evil, server.filesRoot() + "/sp/sp41/EVIL.zip");
  // even signed by the maker, an entry that leaves the folder is never unpacked
  ASSERT_TRUE(Signing::SignFolder(server.filesRoot() + "/sp/sp41/", "sp41"));
  sp->LoadCrcControl();
  EXPECT_THROW(sp->DownloadFileFromSP("EVIL.MNU"), TRecusaAssinatura);
  EXPECT_FALSE(QFileInfo::exists(baseFolder() + "EVIL.MNU"));
  EXPECT_FALSE(QFileInfo::exists(sp->PathSp() + "EVIL.MNU"));
  EXPECT_FALSE(QFileInfo::exists(baseFolder() + "vt/EVIL.MNU"));
  ASSERT_NE(sp->Manifesto()->Arquivo("EVIL.zip"), nullptr);
  // The manifest still lists the archive, but records no unpacked entry for it.
  EXPECT_TRUE(sp->Manifesto()->Arquivo("EVIL.zip")->unpacked.empty());
}

TEST_F(UpdateServerTest, DemoPackPreparesWhatEachModelNeeds) {
  auto sp = servicePack();
  sp->LoadCrcControl();
  // Each call prepares the list again for the given model and language index, and returns the
  // names in FilesToUpdate order.
  auto names = [&](TType_Equipamento t, int idioma) {
    sp->PrepareListToUpdate(t, idioma);
    QStringList n;
    for (const auto &e : sp->FilesToUpdate()) n << e->Fn();
    return n;
  };
  const QStringList v5 = names(TType_Equipamento::VentraV5, 1);
  EXPECT_EQ(v5.first(), "AJUDA.V6");
  EXPECT_EQ(v5.last(), "M000.MNU");
  EXPECT_TRUE(v5.filter(".BIN").isEmpty());
  EXPECT_TRUE(v5.filter(".SMK").isEmpty());
  EXPECT_TRUE(v5.contains("START.BMP"));
  EXPECT_FALSE(v5.contains("OBD.FLX"));  // OBD.V6 is in the list
  EXPECT_TRUE(v5.contains("FLASH.FLX"));
  EXPECT_EQ(v5.filter(".MNU").size(), 44 + 1);

  // The V4 list uses language index 2, while the V5 list above uses 1. Its .BIN and .SMK files are
  // kept only when no .V6 file covers them, as the trailing comments note.
  const QStringList v4 = names(TType_Equipamento::VentraV4, 2);
  EXPECT_EQ(v4.filter("_EN.BIN"), (QStringList{"TEXTOS_EN.BIN", "TECLADO_EN.BIN"}));  // AJUDA_EN.BIN: AJUDA.V6
  EXPECT_EQ(v4.filter(".SMK"), (QStringList{"DIAG_2.SMK"}));                          // OBD_2.SMK: OBD.V6
  EXPECT_EQ(v4.filter(".MNU").size(), 49 + 1);
  EXPECT_TRUE(v4.contains("IM050000.BMP"));
  EXPECT_FALSE(v4.contains("START.BMP"));
  EXPECT_FALSE(v4.contains("IM080001.BMP"));
}
