// Port discovery and the hot-plug watcher: identity rules, device-change messages, the
// virtual-device folder with real simulators (the udev path has its own program, udev/UdevTest.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/QtPump.h"
#include "support/SimProcess.h"
#include "transport/UsbInfo.h"
#include "transport/UsbWatcher.h"

namespace {
bool writeText(const QString &path, const QByteArray &text) {
  QFile f(path);
  // True only when the whole text was written; the file is created or truncated.
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Counts the watcher's connected and disconnected callbacks; attach replaces any handlers already
// set on w.
struct WatchedEvents {
  int connected = 0, disconnected = 0;
  void attach(TClassUsbWatcher &w) {
    w.OnVentraConnected = [this] { ++connected; };
    w.OnVentraDisconected = [this] { ++disconnected; };
  }
};
}  // namespace

TEST(UsbInfo, NameAndIdentifierRules) {
  // Each row gives a display name and device id, then the expected port name, port number, vendor
  // and product. Rows cover a COM port, a tty path whose trailing digits give the number, an id
  // with a non-decimal digit that reads as 0 and 0, names with no port or reversed parentheses, an
  // id cut short, and lower-case tags that are not parsed.
  struct {
    const char *name, *deviceId;
    const char *comName;
    int comNumber, vid, pid;
  } cases[] = {
      {"USB Serial Port (COM12)", "USB\\VID_2956&PID_2001\\5&1A", "COM12", 12, 2956, 2001},
      {"Ventra (x) (COM3)", "USB\\VID_0461&PID_0033\\1", "COM3", 3, 461, 33},
      {"Scanner (/dev/ttyACM2)", "USB\\VID_2956&PID_1001\\x", "/dev/ttyACM2", 2, 2956, 1001},
      {"Other (COM4)", "USB\\VID_04D8&PID_000A\\x", "COM4", 4, 0, 0},
      {"No port here", "USB\\VID_2956&PID_2001", "", 0, 2956, 2001},
      {"Reversed )COM5(", "USB\\VID_2956&PID_2001", "", 0, 2956, 2001},
      {"Short id (COM7)", "USB\\VID_29", "COM7", 7, 0, 0},
      {"lower case (COM8)", "usb\\vid_2956&pid_2001", "COM8", 8, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const TClass_UsbInfo info(c.name, c.deviceId);
    EXPECT_EQ(info.COM_NAME(), c.comName);
    EXPECT_EQ(info.COM_NUMBER(), c.comNumber);
    EXPECT_EQ(info.VID(), c.vid);
    EXPECT_EQ(info.PID(), c.pid);
  }
  // A default-built info has an empty port and all numbers zero.
  const TClass_UsbInfo empty;
  EXPECT_TRUE(empty.COM_NAME().isEmpty());
  EXPECT_EQ(empty.COM_NUMBER() + empty.VID() + empty.PID(), 0);
}

TEST(UsbInfo, IdentityTables) {
  // The listed and boot-loader checks take numbers, the watched check takes the text forms;
  // 2956/1001 is listed and a boot loader yet not watched, while 2956/2002 and 0461/0034 are
  // neither listed nor watched.
  struct {
    int vid, pid;
    bool listed, bootloader;
    const char *vidText, *pidText;
    bool watched;
  } cases[] = {
      {2956, 1001, true, true, "2956", "1001", false}, {2956, 2001, true, false, "2956", "2001", true},
      {2956, 2010, true, false, "2956", "2010", true}, {2956, 2015, true, false, "2956", "2015", true},
      {461, 33, true, false, "0461", "0033", true},    {2956, 2002, false, false, "2956", "2002", false},
      {461, 34, false, false, "0461", "0034", false},  {0, 0, false, false, "04D8", "000A", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TClass_UsbInfo::IsListedScanner(c.vid, c.pid), c.listed) << c.vid << "/" << c.pid;
    EXPECT_EQ(TClass_UsbInfo::IsBootloader(c.vid, c.pid), c.bootloader) << c.vid << "/" << c.pid;
    EXPECT_EQ(TClass_UsbInfo::IsWatchedScanner(c.vidText, c.pidText), c.watched) << c.vidText << "/" << c.pidText;
  }
  // The product text is upper-cased and padded to four digits.
  EXPECT_EQ(UsbDiscovery::UsbIdPath("2956", "7d1"), "VID_2956&PID_07D1");
}

TEST(UsbWatcher, DeviceChangeMessages) {
  EnsureQtApp();
  // No folder is watched, so only messages fed by hand reach the counters.
  TClassUsbWatcher w(0, QString());  // no folder: messages only
  WatchedEvents ev;
  ev.attach(w);
  EXPECT_FALSE(w.FlagConectado());
  using M = TDeviceChangeMsg;
  // Rows are fed in order and the counts are cumulative: removing 2010 counts even though 2001
  // arrived, then an unknown event code, the boot loader, another vendor and a lower-case tag each
  // leave counts and flag as they were.
  struct {
    const char *what;
    M msg;
    int connected, disconnected;
    bool flag;
  } cases[] = {
      {"arrival", M::ForUsb(M::kDeviceArrival, "2956", "2001", "a"), 1, 0, true},
      {"removal of 2010", M::ForUsb(M::kDeviceRemoveComplete, "2956", "2010", "a"), 1, 1, false},
      {"arrival 0461", M::ForUsb(M::kDeviceArrival, "0461", "0033", "b"), 2, 1, true},
      {"other event code", M::ForUsb(0x8001, "2956", "2001", "c"), 2, 1, true},
      {"boot loader removal", M::ForUsb(M::kDeviceRemoveComplete, "2956", "1001", "d"), 2, 1, true},
      {"other device", M::ForUsb(M::kDeviceRemoveComplete, "04D8", "000A", "e"), 2, 1, true},
      {"lower-case tag", M::ForUsb(M::kDeviceRemoveComplete, "2956", "2001", "f"), 2, 1, true},
  };
  cases[6].msg.DevicePath.replace("VID_", "vid_");  // the tag is matched as written
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    w.WMDeviceChange(c.msg);
    // Every message is handled with Result 0.
    EXPECT_EQ(c.msg.Result, 0);
    EXPECT_EQ(ev.connected, c.connected);
    EXPECT_EQ(ev.disconnected, c.disconnected);
    EXPECT_EQ(w.FlagConectado(), c.flag);
  }
  // not a device-interface broadcast, or no path: ignored
  M wrongType = M::ForUsb(M::kDeviceRemoveComplete, "2956", "2001", "g");
  wrongType.DeviceType = 2;
  M noHeader = wrongType;
  noHeader.DeviceType = M::kDevTypDeviceInterface;
  noHeader.HasHeader = false;
  M otherMsg = M::ForUsb(M::kDeviceRemoveComplete, "2956", "2001", "h");
  otherMsg.Msg = 0x0200;
  M emptyPath;
  emptyPath.Event = M::kDeviceRemoveComplete;
  // None of these four reaches the removal count, and the flag stays set from the last arrival.
  for (M *m : {&wrongType, &noHeader, &otherMsg, &emptyPath}) w.WMDeviceChange(*m);
  EXPECT_EQ(ev.disconnected, 1);
  EXPECT_TRUE(w.FlagConectado());
  QString vid, pid;
  // A path without a "&PID_" part gives false.
  EXPECT_FALSE(TClassUsbWatcher::ExtraiVidPid("USB#VID_2956", vid, pid));
  EXPECT_TRUE(TClassUsbWatcher::ExtraiVidPid("\\\\?\\USB#VID_2956&PID_2001#x", vid, pid));
  EXPECT_EQ(vid + pid, "29562001");
}

// Each test gets its own devices folder, removed with tmp at the end.
class VirtualDevices : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices;
  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    QDir().mkpath(devices);
  }
};

TEST_F(VirtualDevices, ArrivalAndRemovalFollowTheDescriptorFile) {
  TClassUsbWatcher w(0, devices);
  WatchedEvents ev;
  ev.attach(w);
  QList<uint32_t> seen;
  // The watcher's message hook is chained back into WMDeviceChange, so the messages the folder
  // watch makes drive the same counters; seen keeps each event code.
  w.OnDeviceChange = [&](TDeviceChangeMsg &m) {
    seen << m.Event;
    w.WMDeviceChange(m);  // as the main window hands every message on
  };
  // The simulator writes its descriptor file into devices when it starts.
  SimProcess sim({}, devices);
  ASSERT_TRUE(sim.start());
  ASSERT_TRUE(PumpUntil([&] { return ev.connected == 1; }, 3000));
  EXPECT_TRUE(w.FlagConectado());
  ASSERT_TRUE(sim.pull());
  ASSERT_TRUE(PumpUntil([&] { return ev.disconnected == 1; }, 3000));
  EXPECT_FALSE(w.FlagConectado());
  ASSERT_TRUE(sim.plug());
  ASSERT_TRUE(PumpUntil([&] { return ev.connected == 2; }, 3000));
  // Extra pumping gives any late duplicate message time to show before the codes are compared.
  PumpFor(200);
  EXPECT_EQ(seen, QList<uint32_t>({0x8000, 0x8004, 0x8000}));
  // The second plug raised no further removal.
  EXPECT_EQ(ev.disconnected, 1);
}

TEST_F(VirtualDevices, DescriptorReplacedWithAnotherPortIsUnplugAndPlug) {
  TClassUsbWatcher w(0, devices);
  WatchedEvents ev;
  ev.attach(w);
  // The descriptor is written to a hidden file and renamed in, so the watcher never sees a
  // half-written x.json.
  auto place = [&](const char *port) {
    const QByteArray text = QByteArray(R"({"port":")") + port + R"(","vid":"2956","pid":"2010"})";
    QFile::remove(devices + "/x.json");  // QFile::rename does not replace
    return writeText(devices + "/.x.tmp", text) && QFile::rename(devices + "/.x.tmp", devices + "/x.json");
  };
  ASSERT_TRUE(place("/dev/pts/70"));
  ASSERT_TRUE(PumpUntil([&] { return ev.connected == 1; }, 3000));
  // both changes seen in one look, as when a pull and a plug come close together
  ASSERT_TRUE(place("/dev/pts/71"));
  // The folder check is called directly, before any notification, so both writes are seen in one
  // pass: a new port in the same file must count as a removal followed by an arrival.
  w.VerificaPastaDispositivos();
  EXPECT_EQ(ev.disconnected, 1);
  EXPECT_EQ(ev.connected, 2);
  EXPECT_TRUE(w.FlagConectado());
  // The later folder notification then must not count the same change again.
  PumpFor(300);
  EXPECT_EQ(ev.connected, 2) << "the folder notification finds nothing new";
}

TEST_F(VirtualDevices, BootLoaderOtherDevicesAndBadDescriptorsRaiseNothing) {
  TClassUsbWatcher w(0, devices);
  WatchedEvents ev;
  ev.attach(w);
  // A simulator posing as product 1001 joins a non-scanner, a truncated file, a non-object file
  // and a non-.json file; none may raise an arrival, and pulling the boot loader raises no
  // removal.
  SimProcess boot({"--pid", "1001", "--name", "boot"}, devices);
  ASSERT_TRUE(boot.start());
  ASSERT_TRUE(writeText(devices + "/mouse.json", R"({"port":"/dev/null","vid":"046D","pid":"C077"})"));
  ASSERT_TRUE(writeText(devices + "/broken.json", R"({"port":"/dev/pts/99","vid":"2956","pid":)"));
  ASSERT_TRUE(writeText(devices + "/array.json", R"([1,2,3])"));
  ASSERT_TRUE(writeText(devices + "/notes.txt", "not a descriptor"));
  PumpFor(500);
  EXPECT_EQ(ev.connected, 0);
  ASSERT_TRUE(boot.pull());
  PumpFor(300);
  EXPECT_EQ(ev.disconnected, 0);

  // the listing keeps the scanners and the boot loader, and skips what it cannot read
  ASSERT_TRUE(boot.plug());
  const auto records = UsbDiscovery::VirtualDevices(devices);
  // Only boot and mouse parse; of these only boot's product is a listed scanner.
  ASSERT_EQ(records.size(), 2u);  // boot + mouse
  int listed = 0;
  for (const auto &r : records) {
    const TClass_UsbInfo info(r.name, r.deviceId);
    listed += TClass_UsbInfo::IsListedScanner(info.VID(), info.PID()) ? 1 : 0;
  }
  EXPECT_EQ(listed, 1);
}

TEST_F(VirtualDevices, TwoScannersAreBothListedInOrder) {
  SimProcess a({"--name", "a-first", "--serial", "300001"}, devices);
  // The second simulator uses product 2015; the scanners are expected with a's port first, and
  // both the start order and the names put a first.
  SimProcess b({"--name", "b-second", "--serial", "300002", "--pid", "2015"}, devices);
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  const auto records = UsbDiscovery::AllDevices(devices);
  std::vector<TClass_UsbInfo> scanners;
  for (const auto &r : records) {
    TClass_UsbInfo info(r.name, r.deviceId);
    if (TClass_UsbInfo::IsListedScanner(info.VID(), info.PID())) scanners.push_back(info);
  }
  ASSERT_EQ(scanners.size(), 2u);
  EXPECT_EQ(scanners[0].COM_NAME(), a.port());
  EXPECT_EQ(scanners[1].COM_NAME(), b.port());
  EXPECT_EQ(scanners[1].PID(), 2015);
}

TEST_F(VirtualDevices, OnlyAFolderOfThisUserThatNobodyElseWritesIsRead) {
  const QByteArray scanner = R"({"port":"/dev/pts/70","vid":"2956","pid":"2010"})";
  ASSERT_TRUE(writeText(devices + "/x.json", scanner));
  const QByteArray path = devices.toLocal8Bit();
  // Only root can give the folder to another user, so that row is skipped otherwise.
  const bool root = ::geteuid() == 0;
  struct {
    const char *what;
    mode_t mode;
    uid_t owner;      // 0: this user
    const char *why;  // empty: read
  } cases[] = {
      {"private", 0700, 0, ""},
      {"readable by all", 0755, 0, ""},
      {"writable by all", 0777, 0, "outros usuários podem gravar nela"},
      {"writable by the group", 0770, 0, "outros usuários podem gravar nela"},
      {"another user's", 0700, 65534, "pertence a outro usuário"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner && !root) continue;  // only root can give a folder away
    // uid_t(-1) leaves the group as it is; the mode is set after the owner.
    ASSERT_EQ(::chown(path.constData(), c.owner ? c.owner : ::geteuid(), uid_t(-1)), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    QString why;
    // An empty reason means the folder must be accepted and its one descriptor listed.
    const bool refused = *c.why != 0;
    EXPECT_EQ(UsbDiscovery::DevicesFolderTrusted(devices, &why), !refused);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(UsbDiscovery::VirtualDevices(devices).size(), refused ? 0u : 1u);
    // The refusal note is given once per refusal: a second call while still refused is empty, and
    // after an accepted look the next refusal is reported again.
    const QString note = UsbDiscovery::DevicesFolderRefusalNote(devices);
    EXPECT_EQ(note.isEmpty(), !refused);
    if (refused) {
      EXPECT_EQ(note, QString("Pasta de dispositivos virtuais recusada (") + c.why + "): " + devices);
      EXPECT_TRUE(UsbDiscovery::DevicesFolderRefusalNote(devices).isEmpty()) << "given once";
      // accepted once in between: the next refusal is news again
      ASSERT_EQ(::chown(path.constData(), ::geteuid(), uid_t(-1)), 0);
      ASSERT_EQ(::chmod(path.constData(), 0700), 0);
      // This look accepts the folder, which lets the next row's refusal be reported.
      EXPECT_TRUE(UsbDiscovery::DevicesFolderRefusalNote(devices).isEmpty());
    }
  }
  // The folder is left private so the final check sees it accepted.
  ASSERT_EQ(::chown(path.constData(), ::geteuid(), uid_t(-1)), 0);
  ASSERT_EQ(::chmod(path.constData(), 0700), 0);
  EXPECT_TRUE(UsbDiscovery::DevicesFolderRefusalNote(devices).isEmpty());

  // a missing folder is made private to this user
  const QString fresh = tmp.filePath("run/ventraide/devices");
  // Building a watcher on a missing path makes it with its parents: owned by this user, with no
  // group or other write and no other read.
  TClassUsbWatcher w(0, fresh);
  QFileInfo info(fresh);
  ASSERT_TRUE(info.isDir());
  EXPECT_EQ(info.ownerId(), ::geteuid());
  EXPECT_EQ(int(info.permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther)), 0);
  EXPECT_TRUE(UsbDiscovery::DevicesFolderTrusted(fresh));
}

TEST_F(VirtualDevices, DescriptorWrittenAgainUnderTheSamePortIsUnplugAndPlug) {
  // a reset with no replug delay can give the same port name back before the watcher looks
  TClassUsbWatcher w(0, devices);
  WatchedEvents ev;
  ev.attach(w);
  auto place = [&] {
    const QByteArray text = R"({"port":"/dev/pts/72","vid":"2956","pid":"2001"})";
    QFile::remove(devices + "/y.json");
    return writeText(devices + "/.y.tmp", text) && QFile::rename(devices + "/.y.tmp", devices + "/y.json");
  };
  ASSERT_TRUE(place());
  ASSERT_TRUE(PumpUntil([&] { return ev.connected == 1; }, 3000));
  QThread::msleep(20);  // past the file system's time-stamp granularity
  // The same port written again: a newer file time alone must count as a removal and an arrival.
  ASSERT_TRUE(place());
  w.VerificaPastaDispositivos();
  EXPECT_EQ(ev.disconnected, 1);
  EXPECT_EQ(ev.connected, 2);
  PumpFor(300);
  // The folder notification that follows adds no third arrival.
  EXPECT_EQ(ev.connected, 2);
}
