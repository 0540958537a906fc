/*
 * Tests the carousel singleton, which reads a picture list from img/mkt.json under the base folder
 * named by VENTRAIDE_HOME and keeps the items of the group chosen by an equipment type. It numbers
 * those items from 1, each with a local path and a URL built from VENTRAIDE_DOWNLOAD_URL plus
 * "mkt/". The fixture points both variables at a temporary folder and frees the singleton before
 * and after each test, so no list carries over between tests. The cases cover grouping, broken or
 * hostile lists, clearing and freeing, and the HTTP download run against a local test server.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/Carrossel.h"
#include "base/HttpLib.h"
#include "base/Parada.h"
#include "support/ServerProcess.h"

namespace {
// A temporary base folder and a download server that refuses at once.
class CarrosselTest : public ::testing::Test {
 protected:
  // The variables are set before any earlier singleton is dropped, so the instance each test gets
  // is created after them.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("VENTRAIDE_HOME", dir_.path().toUtf8());
    // Nothing listens on port 1 of loopback, which is why DownloadImagem(2) in the clearing test
    // fails.
    qputenv("VENTRAIDE_DOWNLOAD_URL", "http://127.0.0.1:1/ventraide/files/");
    QDir().mkpath(dir_.filePath("img"));
    TClass_Carrossel::FreeInstance();
  }
  void TearDown() override {
    // Freeing the singleton here also deletes mkt.json, as the last list test shows.
    TClass_Carrossel::FreeInstance();
    qunsetenv("VENTRAIDE_HOME");
    qunsetenv("VENTRAIDE_DOWNLOAD_URL");
  }
  // Truncate makes a shorter or empty payload fully replace the previous list.
  void writeList(const QByteArray &json) {
    QFile f(dir_.filePath("img/mkt.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
  }
  QTemporaryDir dir_;
};

// Two groups share iD 2, and their items are joined in order. Items with no "img" or an empty
// "img" are dropped, so iD 2 yields new1, new2, new3 at indexes 1 to 3.
const QByteArray kList = R"({"groups":[
  {"iD":1,"items":[{"time":3000,"img":"old1.png","url":"http://a/1"},{"time":4000,"img":"old2.png","url":"http://a/2"}]},
  {"iD":2,"items":[{"time":5000,"img":"new1.png","url":"http://b/1"},{"time":6000,"url":"http://b/none"},
                   {"time":7000,"img":"","url":"http://b/empty"},{"time":8000,"img":"new2.png","url":"http://b/2"}]},
  {"iD":2,"items":[{"time":9000,"img":"new3.jpg","url":"http://b/3"}]}
]})";

TEST_F(CarrosselTest, GroupByEquipmentTypeAndIndexesSkipItemsWithoutPicture) {
  writeList(kList);
  struct Case {
    int tipo;
    std::vector<QString> names;
  };
  // Types 2 and 3 select group 1, and types 4 and 15 select iD 2; only these types are checked.
  const Case cases[] = {
      {2, {"old1.png", "old2.png"}},
      {3, {"old1.png", "old2.png"}},
      {4, {"new1.png", "new2.png", "new3.jpg"}},
      {15, {"new1.png", "new2.png", "new3.jpg"}},
  };
  for (const auto &c : cases) {
    auto &car = TClass_Carrossel::GetInstance();
    car.CarregaListaImg(c.tipo);
    EXPECT_EQ(car.CodEquip(), c.tipo);
    ASSERT_EQ(car.ListaImgs().size(), c.names.size()) << "type " << c.tipo;
    // ListaImgs is indexed from 1, and each entry's FID equals its position.
    int idx = 1;
    for (const auto &name : c.names) {
      const auto &e = car.ListaImgs().at(idx);
      EXPECT_EQ(e.FID, idx);
      EXPECT_EQ(e.FFileName, dir_.filePath("img/") + name);
      EXPECT_EQ(e.FFileNameHost, "http://127.0.0.1:1/ventraide/files/mkt/" + name);
      ++idx;
    }
  }
  // Type 10 also selects iD 2. Index 2 is new2.png with time 8000 because the 6000 and 7000 items
  // were skipped, and index 3 comes from the second iD-2 group.
  auto &car = TClass_Carrossel::GetInstance();
  car.CarregaListaImg(10);
  EXPECT_EQ(car.ListaImgs().at(2).FTempo, 8000);
  EXPECT_EQ(car.ListaImgs().at(2).FUrl, "http://b/2");
  EXPECT_EQ(car.ListaImgs().at(3).FTempo, 9000);
}

TEST_F(CarrosselTest, BrokenOrMissingListRaisesNothingAndKeepsThePreviousList) {
  auto &car = TClass_Carrossel::GetInstance();
  // A missing file leaves an empty list and throws nothing.
  car.CarregaListaImg(10);  // no file
  EXPECT_TRUE(car.ListaImgs().empty());
  writeList(kList);
  car.CarregaListaImg(10);
  ASSERT_EQ(car.ListaImgs().size(), 3u);
  // Truncated JSON, a top-level array, an empty file and an object without "groups" each leave the
  // three items of the previous load.
  for (const QByteArray &bad :
       {QByteArray("{\"groups\":[{\"iD\":2,"), QByteArray("[1,2]"), QByteArray(""), QByteArray("{\"other\":1}")}) {
    writeList(bad);
    car.CarregaListaImg(10);
    EXPECT_EQ(car.ListaImgs().size(), 3u) << bad.constData();
  }
  // wrong member types are skipped, not fatal
  writeList(
      R"({"groups":[{"iD":"2","items":[]},{"iD":2,"items":{}},{"iD":2,"items":[1,{"img":5},{"img":"ok.png","time":"x"}]}]})");
  // The string iD and the object "items" each skip their group. In the third group, the number 1
  // and the numeric "img" are dropped, while a non-numeric time keeps ok.png with time 0.
  car.CarregaListaImg(10);
  ASSERT_EQ(car.ListaImgs().size(), 1u);
  EXPECT_EQ(car.ListaImgs().at(1).FTempo, 0);
}

TEST_F(CarrosselTest, NumbersNoIntHoldsAreRefusedCleanly) {
  // the list the fuzzer found: a group id far out of int's range; and display times as floats
  writeList(R"({"groups":[{"iD":3.3e66,"items":[{"img":"x.png","time":1}]},{"iD":-3.3e66,"items":[{"img":"y.png"}]},
    {"iD":2.0,"items":[{"img":"a.png","time":1e300},{"img":"b.png","time":2.5e3},{"img":"c.png","time":-2147483649},
                       {"img":"d.png","time":2.5}]}]})");
  auto &car = TClass_Carrossel::GetInstance();
  car.CarregaListaImg(10);
  ASSERT_EQ(car.ListaImgs().size(), 4u);
  // Only 2.5e3 is a whole number inside int. 1e300, -2147483649 (one below INT_MIN) and 2.5 each
  // keep their item with time 0, and iD 2.0 counts as 2.
  const int tempos[] = {0, 2500, 0, 0};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(car.ListaImgs().at(i).FTempo, tempos[i - 1]) << i;
  EXPECT_EQ(car.ListaImgs().at(1).FFileName, dir_.filePath("img/a.png"));
  // The ids ±3.3e66 match no group, so type 2 finds nothing.
  car.CarregaListaImg(2);  // group 1: nothing but the out-of-range ids
  EXPECT_TRUE(car.ListaImgs().empty());
}

TEST_F(CarrosselTest, PictureNamesCannotLeaveTheImageFolder) {
  // Names containing "..", a slash or a backslash are dropped.
  writeList(
      R"({"groups":[{"iD":2,"items":[{"img":"../../etc/x.png"},{"img":"sub/y.png"},{"img":"..\\z.png"},{"img":"ok.png"}]}]})");
  auto &car = TClass_Carrossel::GetInstance();
  car.CarregaListaImg(10);
  ASSERT_EQ(car.ListaImgs().size(), 1u);
  EXPECT_EQ(car.ListaImgs().at(1).FFileName, dir_.filePath("img/ok.png"));
}

TEST_F(CarrosselTest, ClearingDeletesPicturesAndTheEndDeletesTheList) {
  writeList(kList);
  auto &car = TClass_Carrossel::GetInstance();
  car.CarregaListaImg(10);
  QFile pic(dir_.filePath("img/new1.png"));
  ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
  pic.write("x");
  pic.close();
  // DownloadImagem takes a 1-based index, counts an existing file as success without fetching, and
  // returns false past the last of the three items.
  EXPECT_TRUE(car.DownloadImagem(1));   // present: not fetched again
  EXPECT_FALSE(car.DownloadImagem(2));  // server unreachable
  EXPECT_FALSE(car.DownloadImagem(9));  // no such entry
  EXPECT_FALSE(QFile::exists(dir_.filePath("img/new2.png")));
  car.LimpaLista();
  EXPECT_TRUE(car.ListaImgs().empty());
  EXPECT_FALSE(QFile::exists(dir_.filePath("img/new1.png")));
  EXPECT_TRUE(QFile::exists(dir_.filePath("img/mkt.json")));
  TClass_Carrossel::FreeInstance();
  EXPECT_FALSE(QFile::exists(dir_.filePath("img/mkt.json")));
}
// The picture download of the carousel: bounded as a picture, fetched beside its place and
// renamed when whole; a failure keeps the picture that was there and leaves no part; the
// program's end stops it.
TEST_F(CarrosselTest, APictureDownloadThatFailsKeepsThePreviousPicture) {
  struct Case {
    const char *what;
    QStringList args;
    bool ends;  // the program is ending before the download
    bool ok;
  };
  const Case cases[] = {
      {"whole", {}, false, true},
      {"not found", {"--fault", "mkt/p.png=404"}, false, false},
      {"cut short", {"--fault", "mkt/p.png=short:100"}, false, false},
      {"endless, without a length", {"--no-length", "--fault", "mkt/p.png=endless"}, false, false},
      {"the program ends", {}, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Reinicia clears the shared shutdown request so the "ends" case does not affect later rounds
    // or tests.
    Parada::Reinicia();
    ServerProcess server(c.args);
    server.putFile("mkt/p.png", QByteArray(5000, 'p'));
    ASSERT_TRUE(server.start());
    const QString path = dir_.filePath("img/p.png");
    QFile old(path);
    // Known old content shows whether the download replaced the file.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("previous picture");
    old.close();
    if (c.ends) Parada::PedeEncerramento();
    EXPECT_EQ(BaixaArquivoHttp(server.filesUrl() + "mkt/p.png", path), c.ok);
    QFile now(path);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), c.ok ? QByteArray(5000, 'p') : QByteArray("previous picture"));
    // Hidden files are listed too, so any leftover partial file would fail this check.
    EXPECT_EQ(QDir(dir_.filePath("img")).entryList(QDir::Files | QDir::Hidden), QStringList{"p.png"});
  }
  Parada::Reinicia();
}
}  // namespace
