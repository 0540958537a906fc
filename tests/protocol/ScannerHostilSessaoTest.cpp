// A scanner that lies, streams or damages its replies on the device session's link: damaged
// frames are never believed, block replies are checked whole, sizes are bounded and every read
// ends by rule, with what was held before kept.
#include <QFile>
#include <QTimer>
#include <algorithm>

#include "SessionFixture.h"
#include "base/Parada.h"

namespace {

QByteArray bytesOf(int size, int seed) {
  QByteArray b(size, '\0');
  uint32_t x = 2463534242u + uint32_t(seed);
  for (auto &c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return b;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &b) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

}  // namespace

class HostilSessao : public SessionTest {
 protected:
  std::unique_ptr<SimProcess> sim;
  QString local;

  void SetUp() override {
    SessionTest::SetUp();
    local = tmp.filePath("pc") + "/";
    QDir().mkpath(local);
  }
  void TearDown() override {
    Parada::Reinicia();
    SessionTest::TearDown();
    sim.reset();
  }
  bool logHas(const QString &part) const {
    for (const QString &l : logs)
      if (l.contains(part)) return true;
    return false;
  }
};

// A V5 whose identification replies are damaged on the line (bit 0x04 of the model byte makes
// it a V6) is never taken for a V6: the damaged frame is no reply. A serial reply damaged a few
// times is retried as an unanswered one.
TEST_F(HostilSessao, DamagedRepliesAreNeverBelieved) {
  struct Case {
    const char *name;
    QStringList args;
    QString end;      // the event that ends the opening
    int type;         // the model the session then holds
    uint32_t serial;  // and the serial
  };
  const Case cases[] = {
      {"every identification damaged", {"--corrupt", "72"}, "ConnectionError", 0, 512345},
      {"first identification damaged", {"--corrupt", "72:1"}, "ConnectionError", 0, 512345},
      {"two serial replies damaged", {"--corrupt", "69:2"}, "DeviceOpened", 10, 512345},
      {"every serial reply damaged", {"--corrupt", "69"}, "SerialInvalido", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim = startSim(QStringList{"--type", "10", "--serial", "512345"} + c.args);
    ASSERT_TRUE(sim);
    logs.clear();
    EXPECT_EQ(openSession(sim->port(), 30000), c.end);
    if (lib->Frame()) {
      EXPECT_EQ(lib->Frame()->TipoEquipamento, c.type);
      EXPECT_NE(lib->Frame()->TipoEquipamento, 14) << "never a V6";
      EXPECT_EQ(lib->Frame()->Serie(), c.serial);
    }
    EXPECT_TRUE(logHas("Checksum inválido, quadro descartado: ")) << logs.join('\n').toStdString();
    lib->CloseConnection();
    waitEvent("DeviceClosed", 2000);
    sim.reset();
    waitEvent("DeviceDisconnected", 3000);
  }
}

// Block replies of a hostile scanner through GetFileToFolder: each is refused, nothing is saved,
// the earlier local copy stays, and the read ends after its bounded attempts.
TEST_F(HostilSessao, BlockRepliesOfAHostileScanner) {
  struct Case {
    const char *name;
    QString fault;
    QStringList why;    // the trace of a failed attempt (a reply longer than asked may be seen
                        // before its end arrives: its last 20 bytes are then no trailer)
    bool noBlockAsked;  // refused before any block request
    QString error;      // GetFileToFolder's error text
  };
  const Case cases[] = {
      {"claimed 4 GiB",
       "claim-size h.bin=0xFFFFFFFF",
       {"Tamanho anunciado acima do limite: 4294967295 > "},
       true,
       "Tamanho anunciado acima do limite: 4294967295 > 16781312"},
      {"over-long block",
       "long-block 5",
       {"resposta longa demais: 4121 bytes", "trailer com tamanho errado"},
       false,
       "Falha ao ler bytes"},
      {"trailer length byte", "bad-trailer len", {"trailer com tamanho errado"}, false, "Falha ao ler bytes"},
      {"trailer command", "bad-trailer cmd", {"trailer com comando errado"}, false, "Falha ao ler bytes"},
      {"trailer position", "bad-trailer pos", {"trailer com posição errada"}, false, "Falha ao ler bytes"},
      {"trailer length", "bad-trailer length", {"trailer com comprimento errado"}, false, "Falha ao ler bytes"},
      {"trailer checksum", "bad-trailer cks", {"checksum do trailer inválido"}, false, "Falha ao ler bytes"},
      {"endless block",
       "endless-block on",
       {"resposta longa demais", "trailer com tamanho errado"},
       false,
       "Falha ao ler bytes"},
  };
  sim = startSim({"--type", "10"});
  ASSERT_TRUE(sim);
  ASSERT_EQ(openSession(sim->port()), "DeviceOpened");
  ASSERT_TRUE(writeAll(sim->filesDir() + "/H.BIN", bytesOf(10000, 3)));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeAll(local + "H.BIN", "copia anterior"));
    ASSERT_TRUE(sim->control(c.fault, "ok").startsWith("ok"));
    sim->control("reset-stats", "stats reset");
    logs.clear();
    QString error;
    EXPECT_FALSE(lib->GetFileToFolder(local, "H.BIN", error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(std::any_of(c.why.begin(), c.why.end(), [&](const QString &w) { return logHas(w); }))
        << logs.join('\n').toStdString();
    const quint64 blocks = sim->stats()["BF"];
    if (c.noBlockAsked)
      EXPECT_EQ(blocks, 0u);
    else
      EXPECT_EQ(blocks, 4u) << "one block, tried four times";
    EXPECT_EQ(readAll(local + "H.BIN"), QByteArray("copia anterior"));
    // back to an honest scanner: the same read then succeeds
    for (const char *undo : {"claim-size h.bin=10000", "long-block 0", "bad-trailer none", "endless-block off"})
      sim->control(undo, "ok");
    // what a stream left in transit is dropped before the honest read
    PumpFor(200);
    lib->SerialObj()->PurgeAll();
    logs.clear();
    ASSERT_TRUE(lib->GetFileToFolder(local, "H.BIN", error)) << error.toStdString();
    EXPECT_EQ(readAll(local + "H.BIN"), bytesOf(10000, 3));
  }
}

// The control file's bound follows the service pack's file count; a caller's smaller bound wins.
TEST_F(HostilSessao, ReadBoundIsTheCallersAndDefaultsToTheLargestControlFile) {
  EXPECT_EQ(TClass_VentraLib::TamanhoMaximoControle(100), 4096u + 100u * 1024u);
  EXPECT_EQ(TClass_VentraLib::TamanhoMaximoControle(1u << 30), TClass_VentraLib::kTamanhoMaximoLeitura);
  sim = startSim({"--type", "10"});
  ASSERT_TRUE(sim);
  ASSERT_EQ(openSession(sim->port()), "DeviceOpened");
  ASSERT_TRUE(writeAll(sim->filesDir() + "/C512345.BIN", bytesOf(5000, 4)));
  sim->control("reset-stats", "stats reset");
  QString error;
  EXPECT_FALSE(lib->GetFileToFolder(local, "C512345.BIN", error, TClass_VentraLib::TamanhoMaximoControle(0)));
  EXPECT_EQ(error, "Tamanho anunciado acima do limite: 5000 > 4096");
  EXPECT_EQ(sim->stats()["BF"], 0u);
  EXPECT_FALSE(QFile::exists(local + "C512345.BIN"));
  EXPECT_TRUE(lib->GetFileToFolder(local, "C512345.BIN", error, TClass_VentraLib::TamanhoMaximoControle(1)));
  EXPECT_EQ(readAll(local + "C512345.BIN"), bytesOf(5000, 4));
}

// A quit or a cancel ends a read in progress on this link too: a paced read that would complete
// (in about four seconds) fails, nothing is saved, and the port stays open for the next work.
TEST_F(HostilSessao, StopRequestEndsAReadInProgress) {
  struct Case {
    const char *name;
    void (*pede)();
  };
  const Case cases[] = {{"cancel", &Parada::PedeCancelamento}, {"quit", &Parada::PedeEncerramento}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Parada::Reinicia();
    sim = startSim({"--type", "10", "--block-bps", "3000"});
    ASSERT_TRUE(sim);
    ASSERT_EQ(openSession(sim->port()), "DeviceOpened");
    ASSERT_TRUE(writeAll(sim->filesDir() + "/P.BIN", bytesOf(12000, 5)));
    logs.clear();
    QTimer::singleShot(300, c.pede);
    // the timer runs from the progress handler, which the read calls after each block
    lib->OnProgress = [](qint64) { QCoreApplication::processEvents(); };
    QString error;
    EXPECT_FALSE(lib->GetFileToFolder(local, "P.BIN", error));
    EXPECT_EQ(error, "Falha ao ler bytes");
    EXPECT_TRUE(logHas("Leitura interrompida")) << logs.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(local + "P.BIN"));
    EXPECT_TRUE(lib->Connected()) << logs.join('\n').toStdString() << events.join(',').toStdString();
    Parada::Reinicia();
    lib->CloseConnection();
    waitEvent("DeviceClosed", 2000);
    sim.reset();
    waitEvent("DeviceDisconnected", 3000);
  }
}
