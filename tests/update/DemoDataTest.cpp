// The demo-data tool: reproducible output whose lists describe exactly the files it wrote.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <set>

#include "base/Crc64.h"
#include "base/Manifesto.h"
#include "support/QtPrinters.h"
#include "update/FileCrcControl.h"
#include "update/VersionManager.h"

namespace {
// Runs the built demo-data tool and waits up to 60 s. It returns -1 on a timeout or an abnormal
// exit, and otherwise the tool's exit code.
int runTool(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral(VENTRA_DEMO_DATA_PATH), args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

// Maps each file under root, at any depth, to its bytes, keyed by its path relative to root. A
// file that fails to open maps to empty bytes.
QMap<QString, QByteArray> tree(const QString &root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    files.insert(QDir(root).relativeFilePath(path), f.readAll());
  }
  return files;
}
}  // namespace

TEST(DemoData, SameOptionsGiveTheSameBytesAndListsMatchTheFiles) {
  QTemporaryDir a, b;
  // the lists are signed now unless told when: both runs are told the same second
  const QString when = QString::number(QDateTime::currentSecsSinceEpoch());
  ASSERT_EQ(runTool({"--out", a.path() + "/files", "--content", a.path() + "/content", "--sp", "52", "--list-timestamp",
                     when}),
            0);
  ASSERT_EQ(runTool({"--out", b.path() + "/files", "--content", b.path() + "/content", "--sp", "52", "--list-timestamp",
                     when}),
            0);
  const auto first = tree(a.path()), second = tree(b.path());
  EXPECT_EQ(first.keys(), second.keys());
  // QMap equality compares every path and every byte, so the two trees must be identical.
  EXPECT_TRUE(first == second);

  // every listed service-pack file exists with its size and CRC, and has its archive
  TClassFileCrcControlManager sp(a.path() + "/files/sp/sp52/", "FileCrcControl.json");
  sp.LoadCrcFileContent();
  ASSERT_GT(sp.Lista().size(), 150u);
  for (const auto &e : sp.Lista()) {
    const QByteArray bytes = first.value("content/" + e->Fn());
    EXPECT_EQ(uint32_t(bytes.size()), e->Sz()) << e->Fn().toStdString();
    EXPECT_EQ(QString::number(CalcCRC64Bytes(bytes)), e->Crc()) << e->Fn().toStdString();
    EXPECT_TRUE(first.contains("files/sp/sp52/" + e->Fn().section('.', 0, 0) + ".zip")) << e->Fn().toStdString();
  }

  // firmware: the version record names images that the list and the folder hold
  for (const char *kind : {"oficial", "homolog"}) {
    const QString fw = QString("files/fw/%1/").arg(kind);
    const TVersionInfo info = TVersionInfo::FromJsonText(first.value(fw + "info_fw.json"));
    EXPECT_EQ(info.ServicePack(), 52);
    TClassFileCrcControlManager list(a.path() + "/" + fw, "FileCrcControl.json");
    list.LoadCrcFileContent();
    // Equipment codes 2 through 15 are tried in turn. Each image that FirmwareImagesFor names must
    // be in the folder's list with the CRC of the file actually written.
    for (int code = 2; code <= 15; ++code)
      for (const TFirmwareImage &img : FirmwareImagesFor(info, TType_Equipamento(code))) {
        const auto *e = list.GetInfoCrc(img.localName);
        ASSERT_NE(e, nullptr) << kind << " " << img.localName.toStdString();
        EXPECT_EQ(QString::number(CalcCRC64Bytes(first.value(fw + img.localName))), e->Crc());
      }
  }
}

// The advertising list: both groups, each item's picture beside it as a PNG.
TEST(DemoData, AdvertisingListNamesPicturesThatExist) {
  QTemporaryDir dir;
  ASSERT_EQ(runTool({"--out", dir.path()}), 0);
  QFile f(dir.path() + "/mkt/mkt.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // parse is called with exceptions off, so bad JSON gives a discarded value, and the ASSERT on
  // the next line stops the test there.
  const auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc.contains("groups") && doc["groups"].is_array());
  std::set<int> groups;
  for (const auto &g : doc["groups"]) {
    groups.insert(g.at("iD").get<int>());
    ASSERT_FALSE(g.at("items").empty());
    for (const auto &it : g.at("items")) {
      EXPECT_GT(it.at("time").get<int>(), 0);
      EXPECT_FALSE(it.at("url").get<std::string>().empty());
      QFile pic(dir.path() + "/mkt/" + QString::fromStdString(it.at("img").get<std::string>()));
      ASSERT_TRUE(pic.open(QIODevice::ReadOnly)) << pic.fileName().toStdString();
      // Each picture must begin with the standard eight-byte PNG signature.
      EXPECT_TRUE(pic.readAll().startsWith("\x89PNG\r\n\x1a\n")) << pic.fileName().toStdString();
    }
  }
  EXPECT_EQ(groups, (std::set<int>{1, 2}));
}

TEST(DemoData, OptionsChangeTheOutputAndBadOptionsAreRefused) {
  QTemporaryDir dir;
  // The homolog record reports firmware 601 when --fw-version is 600. The official app_600.bin is
  // exactly --image-size bytes long.
  ASSERT_EQ(runTool({"--out", dir.path(), "--fw-version", "600", "--image-size", "64", "--seed", "7"}), 0);
  const TVersionInfo info = TVersionInfo::FromJsonText([&] {
    QFile f(dir.path() + "/fw/homolog/info_fw.json");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }());
  EXPECT_EQ(info.fw_v5(), "601");
  EXPECT_EQ(QFileInfo(dir.path() + "/fw/oficial/app_600.bin").size(), 64);
  // Exit code 2 means refused options: no arguments at all, a non-numeric --sp value or an unknown
  // option.
  EXPECT_EQ(runTool({}), 2);
  EXPECT_EQ(runTool({"--out", dir.path(), "--sp", "x"}), 2);
  EXPECT_EQ(runTool({"--out", dir.path(), "--bogus"}), 2);
}

// Each folder whose files reach a scanner carries a list of exactly its files, signed with the key
// this build carries and bound to that folder.
TEST(DemoData, FoldersThatReachTheScannerAreSignedForTheirPlace) {
  QTemporaryDir dir;
  ASSERT_EQ(runTool({"--out", dir.path(), "--sp", "52"}), 0);
  const struct {
    const char *folder, *place;
  } folders[] = {{"sp/sp52/", "sp52"}, {"fw/oficial/", "fw/oficial"}, {"fw/homolog/", "fw/homolog"}};
  for (const auto &f : folders) {
    SCOPED_TRACE(f.place);
    const QString path = dir.path() + "/" + f.folder;
    QString error;
    // Carrega reads the signed list and checks it against the place. DaPasta builds a list from
    // the folder as it is now, and equal JSON shows the signed list names exactly the current
    // files.
    const auto signedList = TClassManifesto::Carrega(path, f.place, error);
    ASSERT_TRUE(signedList) << error.toStdString();
    const auto now = TClassManifesto::DaPasta(path, f.place, error);
    ASSERT_TRUE(now) << error.toStdString();
    EXPECT_EQ(signedList->ToJsonText(), now->ToJsonText());
    EXPECT_GE(signedList->Arquivos().size(), 3u);
    // Loading the same folder under any other place must fail, which shows each signature is bound
    // to its place.
    for (const char *otherPlace : {"sp53", "fw/oficial", "fw/homolog"})
      if (QLatin1String(otherPlace) != QLatin1String(f.place)) {
        EXPECT_FALSE(TClassManifesto::Carrega(path, otherPlace, error)) << otherPlace;
      }
  }
}
