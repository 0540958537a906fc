/*
 * Tests the TSerial transport against a simulator process and bare pseudo-terminals, covering
 * open, exclusive access, refusal of non-terminals, read timeouts, burst collection and hang-up,
 * and ends with the frame trace filter and line routing. A TraceRecorder hooks itself in as the
 * frame trace sink for as long as it lives, so any line a port emits while Debug is set lands in
 * one of its three lists. PtyPair gives the tests a raw master side to feed bytes into with their
 * own timing. request builds an outgoing frame that sets only the command byte.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <thread>

#include "base/FrameTrace.h"
#include "protocol/Frame.h"
#include "support/SimProcess.h"
#include "transport/Serial.h"

namespace {
// Collects trace lines in place of the frame trace window.
struct TraceRecorder : IFrameTrace {
  QStringList in, out, other;
  // The sink is process-wide. Each test declares the recorder before the port, so the recorder
  // outlives it, and the destructor unhooks it so no later test writes into a destroyed object.
  TraceRecorder() { FrameTrace::setSink(this); }
  ~TraceRecorder() override { FrameTrace::setSink(nullptr); }
  void AddInLine(const QString &s) override { in << s; }
  void AddOutLine(const QString &s) override { out << s; }
  void AddLine(const QString &s) override { other << s; }
};

// A bare pseudo-terminal pair for byte-level timing cases the simulator cannot stage.
struct PtyPair {
  int master = -1;
  QString slave;
  PtyPair() {
    // grantpt and unlockpt must run before the slave name can be opened.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    slave = QString::fromLatin1(::ptsname(master));
    termios tio{};
    // The slave is opened once only to put it in raw mode, so the line discipline neither echoes
    // nor translates bytes. The setting stays on the terminal after this descriptor closes,
    // because the master is still open.
    const int s = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ::tcgetattr(s, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(s, TCSANOW, &tio);
    ::close(s);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
  }
  // The (void)! pair silences the unused-result warning on write; a short or failed write is not
  // checked.
  void send(const QByteArray &b) const { (void)!::write(master, b.constData(), size_t(b.size())); }
};

// Per the trace expectation further down, command 0x69 builds the four bytes 01 69 FF 96.
QByteArray request(uint8_t cmd) {
  TFrame f;
  f.cmd = cmd;
  f.Build();
  return f.Frame;
}
}  // namespace

TEST(Serial, ExchangesFramesWithTheSimulatorAndTraces) {
  // The serial number and type given here are what the replies to 0x69 and 0x72 are checked
  // against below.
  SimProcess sim({"--serial", "512345", "--type", "8"});
  ASSERT_TRUE(sim.start());
  TraceRecorder trace;
  TSerial port;
  port.Debug = true;
  ASSERT_TRUE(port.Open(sim.port()));
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.PortaConectada(), sim.port());

  ASSERT_TRUE(port.Write(request(0x69)));
  // The buffer is reused for all three replies. Parse is given its whole size each time.
  QByteArray buf(260, '\0');
  ASSERT_TRUE(port.ReadFrame(buf, 2000));
  TFrame f;
  f.Parse(buf, int(buf.size()));
  EXPECT_EQ(f.Serie(), 512345u);

  ASSERT_TRUE(port.Write(request(0x72)));
  ASSERT_TRUE(port.Read(buf, 2000));
  f.Parse(buf, int(buf.size()));
  EXPECT_EQ(f.TipoEquipamentoEnum(), TType_Equipamento::VentraV4);

  ASSERT_TRUE(port.Write(request(0x80)));
  ASSERT_TRUE(port.ReadFrame(buf, 2000));
  EXPECT_EQ(buf.left(5).toHex(' ').toUpper(), "02 55 80 FF 29");

  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(port.PortaConectada().isEmpty());

  // Opening traces "<port> OPEN" and Close traces "CLOSED", both through AddLine.
  EXPECT_EQ(trace.other.first(), sim.port() + " OPEN");
  EXPECT_EQ(trace.other.last(), "CLOSED");
  EXPECT_EQ(trace.out.first(), "01 69 FF 96 ");
  // Each of the three successful reads produces exactly one received trace line.
  ASSERT_EQ(trace.in.size(), 3);
  EXPECT_TRUE(trace.in[0].startsWith("05 69 00 07 D1 59 "));
  EXPECT_EQ(trace.in[2], "02 55 80 FF 29 ");
}

TEST(Serial, OpenIsExclusiveAndFailsWithATrace) {
  PtyPair pty;
  TraceRecorder trace;
  TSerial a, b;
  b.Debug = true;
  ASSERT_TRUE(a.Open(pty.slave));
  // The pty slave stays held by a until Close, so b's open is refused.
  EXPECT_FALSE(b.Open(pty.slave)) << "a second opener is refused";
  EXPECT_FALSE(b.Connected());
  EXPECT_FALSE(b.Open("/dev/nonexistent-ventra"));
  ASSERT_GE(trace.other.size(), 2);
  // Errno 2 (ENOENT) is printed as eight hex digits.
  EXPECT_TRUE(trace.other.last().startsWith("/dev/nonexistent-ventra Error: 00000002 "))
      << trace.other.last().toStdString();
  a.Close();
  EXPECT_TRUE(b.Open(pty.slave)) << "free again after Close";
}

TEST(Serial, OnlyATerminalOpens) {
  QTemporaryDir tmp;
  const QString plain = tmp.filePath("plain.bin");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Counting /proc/self/fd entries before and after Open shows that a refused path does not leak
  // its descriptor.
  auto openFds = [] { return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(); };
  TraceRecorder trace;
  struct {
    QString path;
    const char *code;  // errno in the trace line, 8 hex digits
  } cases[] = {
      {"/dev/null", "00000019"},  // ENOTTY
      {plain, "00000019"},        // a plain file: ENOTTY
      {tmp.path(), "00000015"},   // a folder: EISDIR
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TSerial port;
    port.Debug = true;
    const auto fdsBefore = openFds();
    EXPECT_FALSE(port.Open(c.path));
    EXPECT_FALSE(port.IsOpen()) << "the descriptor is not kept";
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(port.PortaConectada().isEmpty());
    EXPECT_EQ(openFds(), fdsBefore) << "the descriptor was closed";
    ASSERT_FALSE(trace.other.isEmpty());
    // ENOTTY is 25 and EISDIR is 21, which print as 00000019 and 00000015.
    EXPECT_TRUE(trace.other.last().startsWith(c.path + " Error: " + c.code + " ")) << trace.other.last().toStdString();
    // With no descriptor kept, Write fails. The size check below confirms that no bytes reached
    // the plain file.
    EXPECT_FALSE(port.Write(request(0x69)));
  }
  EXPECT_EQ(QFileInfo(plain).size(), 0) << "nothing was written into the file";
  // a terminal still opens
  PtyPair pty;
  TSerial port;
  EXPECT_TRUE(port.Open(pty.slave));
  EXPECT_TRUE(port.Connected());
}

TEST(Serial, TimeoutsWithoutAReply) {
  PtyPair pty;
  TSerial port;
  ASSERT_TRUE(port.Open(pty.slave));
  QByteArray buf(260, '\0');
  QElapsedTimer t;
  t.start();
  // No byte arrives at all, so the whole 300 ms budget is spent. The upper bound is loose to allow
  // for a loaded machine.
  EXPECT_FALSE(port.ReadFrame(buf, 300));
  EXPECT_GE(t.elapsed(), 290);
  EXPECT_LT(t.elapsed(), 1500);

  // One byte then silence: ReadFrame needs LEN and more before it commits.
  pty.send(QByteArray("\x05", 1));
  t.restart();
  EXPECT_FALSE(port.ReadFrame(buf, 300));
  EXPECT_LT(t.elapsed(), 1000);
  // Purge drops the stray byte so it cannot prefix the next frame.
  port.Purge();

  // LEN and one more byte: Read commits to the frame, and its wait for the rest is bounded.
  // The rest comes 1500 ms later, so a wait without a bound would end with the frame.
  pty.send(QByteArray::fromHex("0255"));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pty.send(QByteArray::fromHex("BDFEEC"));
  });
  t.restart();
  const bool gotFrame = port.Read(buf, 300);
  const qint64 waited = t.elapsed();
  late.join();
  EXPECT_FALSE(gotFrame) << "Read's wait for the rest is bounded too";
  EXPECT_GE(waited, 290) << "it did wait for the rest";
  // The remaining bytes come only at 1500 ms, so a return before 1400 ms shows the 300 ms bound
  // held.
  EXPECT_LT(waited, 1400);
  // what arrived stays queued: the frame is whole once the rest is in
  ASSERT_TRUE(port.Read(buf, 300));
  EXPECT_EQ(buf.left(5), QByteArray::fromHex("0255BDFEEC"));

  // The rest of that frame arrives: it is read whole and what follows stays queued.
  port.Purge();
  pty.send(QByteArray::fromHex("0255BDFEEC") + QByteArray::fromHex("0255"));
  ASSERT_TRUE(port.ReadFrame(buf, 1000));
  EXPECT_EQ(buf.left(5), QByteArray::fromHex("0255BDFEEC"));
  // Five bytes of the seven sent form the frame; the two bytes of the next frame are left for a
  // later read.
  EXPECT_EQ(port.BytesWaiting(), 2);
  port.PurgeAll();
  EXPECT_EQ(port.BytesWaiting(), 0);
}

TEST(Serial, NewReadFrameCollectsBurstsWithinOneBudget) {
  PtyPair pty;
  TSerial port;
  ASSERT_TRUE(port.Open(pty.slave));
  std::thread feeder([&] {
    for (int i = 0; i < 3; ++i) {
      // Three bursts of 1372 bytes make 4116, the requested size, all sent within the 2000 ms
      // budget.
      pty.send(QByteArray(1372, char('a' + i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  QString err;
  const QByteArray got = port.NewReadFrame(4116, 2000, err);
  feeder.join();
  EXPECT_TRUE(err.isEmpty());
  EXPECT_EQ(got.size(), 4116);

  // 4000 of 4116 bytes within the budget: nothing, "Timeout".
  pty.send(QByteArray(4000, 'x'));
  QElapsedTimer t;
  t.start();
  // 4000 is short of 4116, so NewReadFrame returns empty with err set to "Timeout" instead of a
  // partial block.
  EXPECT_TRUE(port.NewReadFrame(4116, 400, err).isEmpty());
  EXPECT_EQ(err, "Timeout");
  EXPECT_LT(t.elapsed(), 1500);
}

TEST(Serial, PulledLinkFailsFastWithoutSpinning) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  TSerial port;
  ASSERT_TRUE(port.Open(sim.port()));
  ASSERT_TRUE(port.Connected());
  // pull hangs up the simulator's side of the link while the port is still open.
  ASSERT_TRUE(sim.pull());
  // a hung-up port never counts as connected, even before a read or write runs into it
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(port.IsOpen()) << "held until closed";
  QByteArray buf(260, '\0');
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(port.ReadFrame(buf, 5000));
  EXPECT_LT(t.elapsed(), 1000) << "a hung-up port is gone, not slow";
  EXPECT_TRUE(port.DeviceGone());
  EXPECT_FALSE(port.Write(request(0x69)));
  QString err;
  EXPECT_TRUE(port.NewReadFrame(100, 5000, err).isEmpty());
  EXPECT_FALSE(err.isEmpty());
  // t is not restarted, so the read, the write and NewReadFrame together must finish within one
  // second.
  EXPECT_LT(t.elapsed(), 1000);
  port.Close();
  EXPECT_FALSE(port.Connected());
  port.Close();  // closing twice changes nothing
}

TEST(FrameTraceFilter, Rules) {
  struct {
    const char *line, *filter;
    bool dropped;
  } cases[] = {
      {"05 72 00 01 02", "72", true}, {"05 72 00 01 02", "72 69", true}, {"05 69 00 07", "72 69", true},
      {"05 69 00 07", "72", false},   {"05 72 00", "", false},           {"02 55 80 FF 29", "80", false},
  };
  // Per these cases a line is dropped when its second field is one of the filter's space-separated
  // codes. An empty filter drops nothing, and 80 in the third field does not count.
  for (const auto &c : cases) EXPECT_EQ(FrameTrace::isFiltered(c.line, c.filter), c.dropped) << c.line;

  struct Routed : IFrameTrace {
    QStringList in, out, other;
    void AddInLine(const QString &s) override { in << s; }
    void AddOutLine(const QString &s) override { out << s; }
    void AddLine(const QString &s) override { other << s; }
  } r;
  // AddConstLine strips a "<<< " or ">>> " prefix and routes the rest to the in or out list. Any
  // other line goes to AddLine unchanged.
  r.AddConstLine("<<< 05 69");
  r.AddConstLine(">>> 01 69 FF 96");
  r.AddConstLine("plain");
  EXPECT_EQ(r.in, QStringList{"05 69"});
  EXPECT_EQ(r.out, QStringList{"01 69 FF 96"});
  EXPECT_EQ(r.other, QStringList{"plain"});
}
