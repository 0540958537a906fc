// File operations of the device session against the simulator over a real pty.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <random>

#include "SessionFixture.h"
#include "base/Crc64.h"
#include "base/FrameTrace.h"

namespace {
// Each byte is the low 8 bits of one draw from an mt19937 seeded with `seed`, so a given size and
// seed always give the same bytes. A test can therefore regenerate what it wrote instead of
// keeping a copy.
QByteArray content(int size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray b(size, '\0');
  for (auto &c : b) c = char(rng() & 0xFF);
  return b;
}

// True only when the file opens and every byte is written. An empty array yields a zero-length
// file, which is how ZERO.DAT is made later.
bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content; tests that must tell the two apart check QFileInfo::exists instead.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps only outgoing trace lines, so the first entry after a call is the first frame that call
// sent.
struct TraceRecorder : IFrameTrace {
  QStringList out;
  void AddInLine(const QString &) override {}
  void AddOutLine(const QString &s) override { out << s; }
  void AddLine(const QString &) override {}
};
}  // namespace

class FileTransfer : public SessionTest {
 protected:
  std::unique_ptr<SimProcess> sim;
  QString local;  // the PC-side folder, with a trailing separator

  void SetUp() override {
    SessionTest::SetUp();
    // Tests build paths as local + name, so the folder keeps its trailing separator here.
    local = tmp.filePath("pc") + "/";
    QDir().mkpath(local);
  }
  void TearDown() override {
    SessionTest::TearDown();
    sim.reset();
  }
  // After starting the simulator with `args` and requiring an opened, connected session, the logs
  // and progress lists are cleared. Each test then sees only what its own calls record.
  void open(QStringList args = {}) {
    sim = startSim(args);
    ASSERT_TRUE(sim);
    ASSERT_EQ(openSession(sim->port()), "DeviceOpened");
    ASSERT_TRUE(lib->FlagConnected());
    logs.clear();
    progress.clear();
    startProgress.clear();
  }
  // One "Solicitando " line is logged per block request, retries included, so the size of this
  // list counts read attempts.
  QStringList blockRequests() const {
    QStringList r;
    for (const QString &l : logs)
      if (l.startsWith("Solicitando ")) r << l;
    return r;
  }
};

TEST_F(FileTransfer, WritesRoundTripByteExactWithProgressAndCrc) {
  open();
  TraceRecorder trace;
  FrameTrace::setSink(&trace);
  lib->SerialObj()->Debug = true;
  // Writes report progress every 16384 bytes plus once at the end. For example, 40000 gives 16384,
  // 32768, 40000; sizes of at most 16384 report only their total, and size 0 reports nothing.
  struct Case {
    int size;
    QList<qint64> progress;
  } cases[] = {
      {0, {}}, {300, {300}}, {4095, {4095}}, {4096, {4096}}, {10000, {10000}}, {40000, {16384, 32768, 40000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    const QString name = QStringLiteral("F%1.BIN").arg(c.size);
    // Seeding with size + 1 gives each case different content.
    const QByteArray data = content(c.size, unsigned(c.size) + 1);
    ASSERT_TRUE(writeFile(local + name, data));
    progress.clear();
    trace.out.clear();
    // raisedInsideCall is checked empty after the loop, so events raised while the flag is set
    // fail the test.
    insideCall = true;
    EXPECT_TRUE(lib->GravaArquivo(local, name));
    insideCall = false;
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(readFile(sim->filesDir() + "/" + name), data);
    EXPECT_EQ(lib->GetFileSize(name), uint32_t(c.size));
    EXPECT_EQ(lib->GetCrcFromFile(name, c.size), CalcCRC64Bytes(data));
    ASSERT_FALSE(trace.out.isEmpty());
    // header: LEN B0, folder 0, the size little-endian, the name
    const QString sizeLE = QStringLiteral("%1 %2 %3 %4 ")
                               .arg(c.size & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg((c.size >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg((c.size >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg((c.size >> 24) & 0xFF, 2, 16, QLatin1Char('0'))
                               .toUpper();
    // mid(3) drops the two-digit length and its space. For size 300 (0x12C) the frame must begin
    // "B0 00 00 2C 01 00 00 ".
    EXPECT_TRUE(trace.out.first().mid(3).startsWith("B0 00 00 " + sizeLE)) << trace.out.first().toStdString();
  }
  FrameTrace::setSink(nullptr);
  EXPECT_TRUE(raisedInsideCall.isEmpty());
  // One B0 frame per case, the empty file included: six cases, six frames.
  EXPECT_EQ(sim->stats()["B0"], 6u);
  EXPECT_TRUE(logs.contains("Ack - OK"));
  EXPECT_TRUE(logs.contains("Arquivo encontrado: F300.BIN - FileSize: 300"));
}

TEST_F(FileTransfer, WriteRefusals) {
  open();
  // missing local file: nothing is sent
  EXPECT_FALSE(lib->GravaArquivo(local, "NADA.BIN"));
  EXPECT_TRUE(logs.contains("Arquivo não encontrado: NADA.BIN"));
  // scanner removed before the call: "Serial desconectada", nothing sent
  ASSERT_TRUE(writeFile(local + "A.BIN", content(500, 7)));
  // The event is awaited before the call so the session already knows the scanner is gone, and the
  // refusal happens before anything is sent.
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(waitEvent("DeviceDisconnected", 3000));
  logs.clear();
  EXPECT_FALSE(lib->GravaArquivo(local, "A.BIN"));
  // The exact log list proves the call stopped right after the disconnection check.
  EXPECT_EQ(logs, QStringList({"GravaArquivo: A.BIN", "Serial desconectada"}));
  EXPECT_EQ(sim->stats()["B0"], 0u);
}

// Reads ask for blocks of at most 4096 bytes. 10000 splits into 4096@0, 4096@4096 and 1808@8192,
// so progress reports 4096 and 8192, then 0 at the end. A file of one block reports only 0, and
// startProgress always gets the total size once.
TEST_F(FileTransfer, ReadsInBlocksWithTheDescribedRequests) {
  open();
  struct Case {
    int size;
    QStringList requests;  // "len@pos"
    QList<qint64> progress;
  } cases[] = {
      {300, {"300@0"}, {0}},
      {4095, {"4095@0"}, {0}},
      {4096, {"4096@0"}, {0}},
      {10000, {"4096@0", "4096@4096", "1808@8192"}, {4096, 8192, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    const QString name = QStringLiteral("R%1.DAT").arg(c.size);
    const QByteArray data = content(c.size, unsigned(c.size) * 3);
    ASSERT_TRUE(writeFile(sim->filesDir() + "/" + name, data));
    logs.clear();
    progress.clear();
    startProgress.clear();
    // err starts non-empty so the check below proves success clears it.
    QString err = "x";
    EXPECT_TRUE(lib->GetFileToFolder(local, name, err));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(readFile(local + name), data);
    EXPECT_EQ(startProgress, QList<qint64>{c.size});
    EXPECT_EQ(progress, c.progress);
    QStringList expected;
    for (const QString &r : c.requests) {
      const auto p = r.split('@');
      expected << "Solicitando " + p[0] + " BYTES a partir da posição: " + p[1] + " do arquivo: " + name;
    }
    EXPECT_EQ(blockRequests(), expected);
    EXPECT_TRUE(logs.contains("Arquivo obtido com sucesso: " + local + name));
  }
  // a file of 0 bytes and a missing file are both "Arquivo não existe"; nothing is saved
  ASSERT_TRUE(writeFile(sim->filesDir() + "/ZERO.DAT", {}));
  for (const QString name : {"ZERO.DAT", "MISSING.DAT"}) {
    QString err;
    EXPECT_FALSE(lib->GetFileToFolder(local, name, err));
    EXPECT_EQ(err, "Arquivo não existe");
    EXPECT_FALSE(QFileInfo::exists(local + name));
  }
  // A missing file must answer 0 even though earlier names in this test were found.
  EXPECT_EQ(lib->GetFileSize("MISSING.DAT"), 0u) << "never the size of a previously asked file";
  // a folder that cannot be written: false with the system's message, nothing left behind
  QString err;
  // The error must come from the system, not the read-failure text, so a save failure stays
  // distinguishable from a transfer failure.
  EXPECT_FALSE(lib->GetFileToFolder(tmp.filePath("no/such/folder") + "/", "R300.DAT", err));
  EXPECT_FALSE(err.isEmpty());
  EXPECT_NE(err, "Falha ao ler bytes");
  // a folder given without its separator still receives the file inside it
  QDir().mkpath(tmp.filePath("nosep"));
  EXPECT_TRUE(lib->GetFileToFolder(tmp.filePath("nosep"), "R300.DAT", err));
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath("nosep/R300.DAT")));
}

TEST_F(FileTransfer, BadBlocksAreRetriedOnlyAnExhaustedOneFailsTheRead) {
  open();
  const QByteArray big = content(10000, 99), small = content(4095, 98);
  ASSERT_TRUE(writeFile(sim->filesDir() + "/BIG.DAT", big));
  ASSERT_TRUE(writeFile(sim->filesDir() + "/SMALL.DAT", small));
  struct Case {
    const char *fault, *file;
    // BIG.DAT is three blocks, so extra requests beyond 3 are retries. 1 retry gives 4; 3 retries
    // give 6, its block's fourth attempt. The always-bad case stops after four attempts on its
    // first block, for 4.
    int requests;
    bool kept;  // the verified file is saved and the read reports true
  } cases[] = {
      {"bad-crc 1:1", "BIG.DAT", 4, true},     // fails once, then succeeds
      {"bad-crc 0:3", "BIG.DAT", 6, true},     // succeeds at its fourth and last attempt
      {"bad-crc 0:-1", "BIG.DAT", 4, false},   // always bad: four attempts, then give up
      {"bad-crc 0:1", "SMALL.DAT", 1, false},  // below one block: a single attempt
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    // An earlier kept case may have saved this file, which would hide a failed read's "not saved"
    // result.
    QFile::remove(local + c.file);
    ASSERT_FALSE(sim->control(c.fault, "ok ").isEmpty());
    logs.clear();
    QString err;
    EXPECT_EQ(lib->GetFileToFolder(local, c.file, err), c.kept);
    EXPECT_EQ(blockRequests().size(), c.requests);
    if (c.kept) {
      EXPECT_TRUE(err.isEmpty()) << err.toStdString();
      // Every kept case reads BIG.DAT, so the saved bytes are compared with `big`.
      EXPECT_EQ(readFile(local + c.file), big);
      EXPECT_TRUE(logs.contains("Arquivo obtido com sucesso: " + local + c.file));
    } else {
      EXPECT_EQ(err, "Falha ao ler bytes");
      EXPECT_FALSE(QFileInfo::exists(local + c.file));
    }
    // Both faults the cases set are cleared after each case, so the next case starts from a
    // simulator without injected faults.
    ASSERT_FALSE(sim->control("bad-crc 0:0", "ok ").isEmpty());
    ASSERT_FALSE(sim->control("bad-crc 1:0", "ok ").isEmpty());
  }
  // with the fault cleared the same file reads back whole
  QString err;
  ASSERT_FALSE(sim->control("bad-crc 1:0", "ok ").isEmpty());
  EXPECT_TRUE(lib->GetFileToFolder(local, "BIG.DAT", err)) << err.toStdString();
  EXPECT_EQ(readFile(local + "BIG.DAT"), big);
}

TEST_F(FileTransfer, ShortWriteIsCompletedNotSentTwice) {
  open();
  const QByteArray data = content(65536, 31);
  ASSERT_TRUE(writeFile(local + "SHORT.BIN", data));
  TSerial *port = lib->SerialObj();
  // A pty takes a 128-byte piece whole or not at all; handing it over a byte at a time stages
  // the driver that takes part of a piece when its buffer fills.
  port->MaxBytesPerWrite = 1;
  // With the multiplier at zero every write waits a fixed 300 ms whatever its length. That is
  // shorter than the 700 ms the scanner holds, so a write gives up while bytes are refused.
  port->WriteTotalTimeoutMultiplier = 0;
  port->WriteTotalTimeoutConstant = 300;
  // the scanner stops taking bytes 5000 bytes in, long enough for a piece's write to give up
  ASSERT_FALSE(sim->control("hold-rx 5000:700", "ok ").isEmpty());
  insideCall = true;
  EXPECT_TRUE(lib->GravaArquivo(local, "SHORT.BIN"));
  insideCall = false;
  EXPECT_FALSE(sim->waitLine("holding ", 3000).isEmpty());
  // A third attempt in the log shows a piece was retried after giving up part-way.
  EXPECT_GE(countLogs("Falha ao enviar bytes. Tentativa: 3"), 1) << "a piece's write gave up part-way";
  EXPECT_FALSE(sim->waitLine("stored SHORT.BIN 65536", 3000).isEmpty());
  // Byte-exact content proves the retried piece resumed where the partial write stopped rather
  // than resending what had already landed.
  EXPECT_EQ(readFile(sim->filesDir() + "/SHORT.BIN"), data) << "bytes of the short piece landed twice";
  EXPECT_EQ(lib->GetCrcFromFile("SHORT.BIN", data.size()), CalcCRC64Bytes(data));
  // 65536 bytes at one report per 16384 gives four reports.
  EXPECT_EQ(progress, QList<qint64>({16384, 32768, 49152, 65536}));
  EXPECT_TRUE(raisedInsideCall.isEmpty());
}

TEST_F(FileTransfer, RefusedBlockTimesOutCleanly) {
  open();
  // a block beyond the end of the file is refused with the trailer alone
  ASSERT_TRUE(writeFile(sim->filesDir() + "/S.DAT", content(100, 5)));
  TFrame *f = lib->Frame();
  // A BF request for position 4096 of a 100-byte file asks for a block past its end.
  f->cmd = 0xBF;
  f->PosInicialFile = 4096;
  f->FileSize = 100;
  f->FileName = "S.DAT";
  ASSERT_TRUE(f->Build());
  ASSERT_TRUE(lib->SerialObj()->Write(f->Frame));
  QString err;
  // The refusal is exactly 20 bytes: two header bytes, sixteen fill bytes and a two-byte trailer,
  // read within 2000 ms.
  const QByteArray got = lib->SerialObj()->NewReadFrame(20, 2000, err);
  EXPECT_EQ(got.toHex(' ').toUpper(), "11 BF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 F7 38");
}

TEST_F(FileTransfer, LateReplyDoesNotPoisonTheNextExchange) {
  open();
  const QByteArray data = content(300, 21);
  ASSERT_TRUE(writeFile(sim->filesDir() + "/LATE.DAT", data));
  // The 2600 ms delay on BF replies makes the block read time out, giving "Erro: Timeout" and the
  // read failure.
  ASSERT_FALSE(sim->control("late BF:2600", "ok ").isEmpty());
  QString err;
  EXPECT_FALSE(lib->GetFileToFolder(local, "LATE.DAT", err));
  EXPECT_EQ(err, "Falha ao ler bytes");
  EXPECT_TRUE(logs.contains("Erro: Timeout"));
  ASSERT_FALSE(sim->control("late BF:0", "ok ").isEmpty());
  QThread::msleep(300);  // the late block has arrived meanwhile and waits in the queue
  // The stale block now waits in the queue; the size query must still return 300, not take that
  // block as its answer.
  EXPECT_EQ(lib->GetFileSize("LATE.DAT"), 300u);
  EXPECT_TRUE(lib->GetFileToFolder(local, "LATE.DAT", err)) << err.toStdString();
  EXPECT_EQ(readFile(local + "LATE.DAT"), data);
}

TEST_F(FileTransfer, CablePulledDuringWriteFailsCleanly) {
  open();
  const QByteArray data = content(65536, 11);
  ASSERT_TRUE(writeFile(local + "BIG.BIN", data));
  ASSERT_FALSE(sim->control("pull-after-rx 5000", "ok ").isEmpty());
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(lib->GravaArquivo(local, "BIG.BIN"));
  // The pull must end the write within 8 s rather than exhausting every retry.
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_GE(countLogs("Serial desconectada 2"), 1);
  EXPECT_FALSE(logs.contains("Ack - OK"));
  // the scanner kept what arrived: a partial file that a CRC check will tell apart
  const QString partial = sim->waitLine("partial BIG.BIN", 3000);
  EXPECT_FALSE(partial.isEmpty());
  EXPECT_LT(QFileInfo(sim->filesDir() + "/BIG.BIN").size(), data.size());
  ASSERT_TRUE(waitEvent("DeviceDisconnected", 3000));
  EXPECT_FALSE(lib->Connected());
}

TEST_F(FileTransfer, CablePulledDuringReadFailsCleanly) {
  open();
  ASSERT_TRUE(writeFile(sim->filesDir() + "/R.DAT", content(10000, 12)));
  ASSERT_FALSE(sim->control("pull-after-tx 6000", "ok ").isEmpty());
  QElapsedTimer t;
  t.start();
  QString err;
  EXPECT_FALSE(lib->GetFileToFolder(local, "R.DAT", err));
  EXPECT_EQ(err, "Falha ao ler bytes");
  // A read interrupted by the pull must fail within 3 s and leave no file in the local folder.
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_FALSE(QFileInfo::exists(local + "R.DAT"));
  ASSERT_TRUE(waitEvent("DeviceDisconnected", 3000));
}

TEST_F(FileTransfer, DeleteAndScreenLogSwitch) {
  open();
  ASSERT_TRUE(writeFile(sim->filesDir() + "/DEL.DAT", "abc"));
  lib->ApagarArquivo("DEL.DAT");
  EXPECT_FALSE(QFileInfo::exists(sim->filesDir() + "/DEL.DAT"));
  EXPECT_FALSE(lib->LogTelasHabilitado());
  lib->HabilitaLogTelas(true);
  EXPECT_EQ(readFile(sim->filesDir() + "/LOG_MODE.LOG"), "000000");
  EXPECT_TRUE(lib->LogTelasHabilitado());
  lib->HabilitaLogTelas(false);
  EXPECT_FALSE(QFileInfo::exists(sim->filesDir() + "/LOG_MODE.LOG"));
  EXPECT_FALSE(lib->LogTelasHabilitado());
  const auto s = sim->stats();
  // These per-command counts pin every exchange the sequence made, so any extra or missing frame
  // fails the test.
  EXPECT_EQ(s.at("BD"), 2u);
  EXPECT_EQ(s.at("B0"), 1u);
  EXPECT_EQ(s.at("B2"), 3u);
}

TEST_F(FileTransfer, VentraV2GetsNoDeleteAndNoScreenLog) {
  open({"--type", "3"});
  ASSERT_TRUE(writeFile(sim->filesDir() + "/KEEP.DAT", "abc"));
  // Resetting the counts drops the session-opening traffic, so "total" measures only the two calls
  // below.
  sim->control("reset-stats", "stats reset");
  QElapsedTimer t;
  t.start();
  lib->ApagarArquivo("KEEP.DAT");
  lib->HabilitaLogTelas(true);
  EXPECT_GE(t.elapsed(), 100);  // only the wait
  EXPECT_TRUE(QFileInfo::exists(sim->filesDir() + "/KEEP.DAT"));
  // Zero frames: for this device type both calls only wait and send nothing.
  EXPECT_EQ(sim->stats()["total"], 0u);
}

TEST(FileTransferRules, CrcTimeoutFollowsTheSize) {
  struct {
    qint64 size;
    int timeout;
  } cases[] = {{1000, 10000}, {131072, 10000}, {200000, 20000}, {1048575, 104857}, {2000000, 60000}};
  for (const auto &c : cases) EXPECT_EQ(TClass_VentraLib::CrcTimeoutFor(c.size), c.timeout) << c.size;
}
