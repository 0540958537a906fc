// The libudev path of discovery and hot-plug, on a fake sysfs and udev (umockdev): USB devices
// with a tty below them are added and removed and their uevents sent, as the kernel and udevd
// would. The program re-runs itself under umockdev-wrapper, which preloads the library that
// redirects sysfs, /dev and the uevent socket into the test bed.
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/ProtocoloVentra.h"
#include "protocol/VentraLib.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "transport/SxSerial.h"
#include "transport/UsbInfo.h"
#include "transport/UsbWatcher.h"

namespace {

// One USB device as the kernel lays it out: usb_device, its first interface, and the tty the
// serial driver makes below the interface.
struct UsbIdentity {
  const char *what;
  const char *idVendor, *idProduct;  // attributes: four hex digits
  const char *product;               // PRODUCT property: hex without leading zeros
  const char *tty;                   // tty name, or nullptr for a device without one
};

class Testbed {
 public:
  Testbed() : tb_(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(tb_); }
  Testbed(const Testbed &) = delete;
  Testbed &operator=(const Testbed &) = delete;

  struct Device {
    std::string usb, iface, tty;
  };

  // Adds the usb_device and its interface; umockdev sends their add uevents.
  Device addUsb(const char *port, const UsbIdentity &id) {
    Device d;
    d.usb = own(umockdev_testbed_add_device(tb_, "usb", port, nullptr,
                                            // attributes
                                            "idVendor", id.idVendor, "idProduct", id.idProduct, "product", id.what,
                                            "bcdDevice", "0100", nullptr,
                                            // properties
                                            "DEVTYPE", "usb_device", "PRODUCT", id.product, "TYPE", "2/0/0", nullptr));
    const std::string ifname = std::string(port) + ":1.0";
    d.iface = own(umockdev_testbed_add_device(tb_, "usb", ifname.c_str(), d.usb.c_str(), "bInterfaceClass", "02",
                                              nullptr, "DEVTYPE", "usb_interface", "PRODUCT", id.product, "INTERFACE",
                                              "2/2/1", nullptr));
    return d;
  }

  // Adds the tty below an interface, with its add uevent.
  std::string addTty(const Device &d, const char *name) {
    const std::string devname = std::string("/dev/") + name;
    const std::string minor = std::to_string(nextMinor_++);  // each char device number is unique
    const std::string dev = "166:" + minor;
    std::string tty =
        own(umockdev_testbed_add_device(tb_, "tty", name, d.iface.c_str(), "dev", dev.c_str(), nullptr, "DEVNAME",
                                        devname.c_str(), "MAJOR", "166", "MINOR", minor.c_str(), nullptr));
    return tty;
  }

  Device plug(const char *port, const UsbIdentity &id) {
    Device d = addUsb(port, id);
    if (id.tty) d.tty = addTty(d, id.tty);
    return d;
  }

  // The kernel's order: the tty, the interface, then the device; each event goes out while its
  // sysfs folder still exists, and the folder is gone before anyone reads the event.
  void unplug(const Device &d) {
    if (!d.tty.empty()) uevent(d.tty, "remove");
    uevent(d.iface, "remove");
    uevent(d.usb, "remove");
    umockdev_testbed_remove_device(tb_, d.usb.c_str());
  }

  void uevent(const std::string &syspath, const char *action) { umockdev_testbed_uevent(tb_, syspath.c_str(), action); }

 private:
  static std::string own(gchar *s) {
    std::string r = s ? s : "";
    g_free(s);
    return r;
  }
  UMockdevTestbed *tb_;
  int nextMinor_ = 0;
};

const UsbIdentity kV5{"Ventra V5", "2956", "2001", "2956/2001/100", "ttyACM0"};
const UsbIdentity kPad{"Ventra Pad", "2956", "2010", "2956/2010/100", "ttyACM1"};
const UsbIdentity kV6{"Ventra V6", "2956", "2015", "2956/2015/100", "ttyACM2"};
const UsbIdentity kOld{"Ventra", "0461", "0033", "461/33/100", "ttyACM3"};
const UsbIdentity kBoot{"Ventra Boot", "2956", "1001", "2956/1001/100", "ttyACM4"};
const UsbIdentity kFtdi{"FT232R USB UART", "0403", "6001", "403/6001/600", "ttyUSB0"};
const UsbIdentity kProlific{"USB-Serial Controller", "067b", "2303", "67b/2303/300", "ttyUSB1"};

struct Seen {
  QStringList paths;  // device paths of every message, "+" arrival, "-" removal
  int connected = 0, disconnected = 0;
  void attach(TClassUsbWatcher &w) {
    w.OnVentraConnected = [this] { ++connected; };
    w.OnVentraDisconected = [this] { ++disconnected; };
    w.OnDeviceChange = [this, &w](TDeviceChangeMsg &m) {
      const QString ids = m.DevicePath.section('#', 1, 1);
      paths << (m.Event == TDeviceChangeMsg::kDeviceArrival ? "+" : "-") + ids;
      w.WMDeviceChange(m);  // as the main window hands every message on
    };
  }
};

QStringList listedPorts(const std::vector<TDeviceRecord> &records) {
  QStringList out;
  for (const auto &r : records) {
    const TClass_UsbInfo info(r.name, r.deviceId);
    if (TClass_UsbInfo::IsListedScanner(info.VID(), info.PID()))
      out << QStringLiteral("%1 %2/%3").arg(info.COM_NAME()).arg(info.VID()).arg(info.PID());
  }
  return out;
}

class Udev : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(umockdev_in_mock_environment()) << "sysfs is not the test bed's";
    EnsureQtApp();
  }
  Testbed bed;
};

}  // namespace

TEST_F(Udev, EnumerationListsEveryScannerIdentityAndTheBootLoaderOnly) {
  const std::vector<UsbIdentity> ids = {kV5, kPad, kV6, kOld, kBoot, kFtdi, kProlific};
  int n = 1;
  for (const auto &id : ids) bed.plug(("1-" + std::to_string(n++)).c_str(), id);
  // a scanner whose driver has not made the tty yet, and a USB device with no tty at all
  bed.plug("1-8", {"Ventra V5", "2956", "2001", "2956/2001/100", nullptr});
  bed.plug("1-9", {"Mouse", "046d", "c077", "46d/c077/7200", nullptr});

  const auto records = UsbDiscovery::UdevTtyDevices();
  ASSERT_EQ(records.size(), 7u) << "one record per tty with a USB ancestor";
  EXPECT_EQ(records.size(), listedPorts(records).size() + 2) << "the two adapters are recorded, not listed";
  for (const auto &r : records) {
    const TClass_UsbInfo info(r.name, r.deviceId);
    if (info.COM_NAME() == "/dev/ttyACM3") {
      EXPECT_EQ(r.name, "Ventra (/dev/ttyACM3)");
      EXPECT_TRUE(r.deviceId.startsWith("USB\\VID_0461&PID_0033\\")) << r.deviceId.toStdString();
      EXPECT_EQ(info.COM_NUMBER(), 3);
    }
  }
  QStringList listed = listedPorts(records);
  listed.sort();
  EXPECT_EQ(listed, QStringList({"/dev/ttyACM0 2956/2001", "/dev/ttyACM1 2956/2010", "/dev/ttyACM2 2956/2015",
                                 "/dev/ttyACM3 461/33", "/dev/ttyACM4 2956/1001"}));
  const Testbed::Device late = bed.addUsb("1-10", kV5);
  EXPECT_TRUE(UsbDiscovery::UdevTtyNodesUnder(QString::fromStdString(late.usb)).isEmpty());
  bed.addTty(late, "ttyACM9");
  EXPECT_EQ(UsbDiscovery::UdevTtyNodesUnder(QString::fromStdString(late.usb)), QStringList({"/dev/ttyACM9"}));
  EXPECT_TRUE(UsbDiscovery::UdevTtyNodesUnder("/sys/devices/no-such-device").isEmpty());
}

TEST_F(Udev, TheSessionListsUdevPortsAndFlagsTheBootLoader) {
  QTemporaryDir tmp;
  qputenv("VENTRAIDE_DEVICES", tmp.filePath("devices").toLocal8Bit());  // empty: udev only
  qputenv("VENTRAIDE_HOME", (tmp.path() + "/").toLocal8Bit());
  bed.plug("3-1", kFtdi);
  bed.plug("3-2", kPad);
  bed.plug("3-3", kBoot);
  TClass_VentraLib *lib = TClass_VentraLib::GetInstance();
  QStringList logs;
  int listReady = 0;
  lib->OnLog = [&](const QString &s) { logs << s; };
  lib->OnDeviceListReady = [&] { ++listReady; };
  lib->ListarPortasCOM();
  ASSERT_TRUE(PumpUntil([&] { return listReady == 1; }, 2000));
  QStringList ports;
  for (const auto &p : lib->ListaPortas()) ports << p->COM_NAME();
  EXPECT_EQ(ports, QStringList({"/dev/ttyACM1", "/dev/ttyACM4"}));
  EXPECT_TRUE(lib->EmBootloader());
  EXPECT_TRUE(logs.contains("Encontrado equipamento em: /dev/ttyACM1"));
  EXPECT_FALSE(logs.filter("ttyUSB0").size());
  TClass_VentraLib::FreeInstance();
  qunsetenv("VENTRAIDE_DEVICES");
  qunsetenv("VENTRAIDE_HOME");
}

TEST_F(Udev, ArrivalAndRemovalMessagesCarryTheIdsOfTheEvent) {
  TClassUsbWatcher w(0, QString());
  ASSERT_TRUE(w.UdevMonitorAtivo());
  Seen seen;
  seen.attach(w);
  struct {
    const char *port;
    UsbIdentity id;
    const char *path;  // VID_/PID_ part of the message
    bool watched;
  } cases[] = {
      {"2-1", kV5, "VID_2956&PID_2001", true},    {"2-2", kPad, "VID_2956&PID_2010", true},
      {"2-3", kV6, "VID_2956&PID_2015", true},    {"2-4", kOld, "VID_0461&PID_0033", true},
      {"2-5", kBoot, "VID_2956&PID_1001", false}, {"2-6", kFtdi, "VID_0403&PID_6001", false},
  };
  int watched = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.watched) w.SetConnected();  // its removal must leave the flag alone
    const Testbed::Device d = bed.plug(c.port, c.id);
    ASSERT_TRUE(PumpUntil([&] { return seen.paths.contains(QStringLiteral("+") + c.path); }, 3000));
    watched += c.watched ? 1 : 0;
    EXPECT_EQ(seen.connected, watched);
    EXPECT_TRUE(w.FlagConectado());

    bed.unplug(d);  // sysfs is gone before the watcher reads the removal
    ASSERT_TRUE(PumpUntil([&] { return seen.paths.contains(QStringLiteral("-") + c.path); }, 3000));
    EXPECT_EQ(seen.disconnected, watched);
    EXPECT_EQ(w.FlagConectado(), !c.watched) << "only a scanner's removal clears the flag";
  }
  PumpFor(100);
  // one message per usb_device event: interfaces and ttys do not count as arrivals or removals
  EXPECT_EQ(seen.paths.size(), 12) << seen.paths.join(' ').toStdString();
}

TEST_F(Udev, ArrivalWaitsForTheTtyThatComesLater) {
  TClassUsbWatcher w(0, QString());
  Seen seen;
  seen.attach(w);
  QStringList listedAtArrival;
  w.OnVentraConnected = [&] {
    ++seen.connected;
    listedAtArrival = listedPorts(UsbDiscovery::UdevTtyDevices());  // what the port search will see
  };
  const Testbed::Device d = bed.addUsb("4-1", kV5);
  PumpFor(300);
  EXPECT_EQ(seen.connected, 0) << "no tty yet";
  EXPECT_EQ(w.ArrivalsWaitingForTty(), 1);
  QElapsedTimer t;
  t.start();
  bed.addTty(d, "ttyACM7");
  ASSERT_TRUE(PumpUntil([&] { return seen.connected == 1; }, 1000));
  EXPECT_LT(t.elapsed(), 500);
  EXPECT_EQ(listedAtArrival, QStringList({"/dev/ttyACM7 2956/2001"}));
  EXPECT_EQ(w.ArrivalsWaitingForTty(), 0);
  EXPECT_EQ(seen.paths, QStringList({"+VID_2956&PID_2001"}));
}

TEST_F(Udev, ArrivalWithoutTtyGoesOutAtTheBoundAndRemovalKeepsTheOrder) {
  TClassUsbWatcher w(0, QString());
  w.TtyWaitMs = 400;
  Seen seen;
  seen.attach(w);
  QStringList logs;
  w.OnLog = [&](const QString &s) { logs << s; };
  QElapsedTimer t;
  t.start();
  const Testbed::Device a = bed.addUsb("5-1", kPad);
  ASSERT_TRUE(PumpUntil([&] { return seen.connected == 1; }, 3000));
  EXPECT_GE(t.elapsed(), 400);
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(logs[0].startsWith("Porta serial não apareceu em 400 ms para ")) << logs[0].toStdString();

  // pulled while its arrival still waits: the arrival goes out first, then the removal
  const Testbed::Device b = bed.addUsb("5-2", kOld);
  PumpFor(100);
  EXPECT_EQ(w.ArrivalsWaitingForTty(), 1);
  bed.unplug(b);
  ASSERT_TRUE(PumpUntil([&] { return seen.disconnected == 1; }, 1000));
  EXPECT_EQ(w.ArrivalsWaitingForTty(), 0);
  EXPECT_EQ(seen.paths, QStringList({"+VID_2956&PID_2010", "+VID_0461&PID_0033", "-VID_0461&PID_0033"}));
  EXPECT_EQ(seen.connected, 2);
  EXPECT_FALSE(w.FlagConectado());
  bed.unplug(a);
  ASSERT_TRUE(PumpUntil([&] { return seen.disconnected == 2; }, 1000));
}

TEST_F(Udev, SessionHearsThePlugAndFindsThePort) {
  QTemporaryDir tmp;
  qputenv("VENTRAIDE_DEVICES", tmp.filePath("devices").toLocal8Bit());
  qputenv("VENTRAIDE_HOME", (tmp.path() + "/").toLocal8Bit());
  TClass_VentraLib *lib = TClass_VentraLib::GetInstance();
  lib->SetHandle();
  QStringList events;
  lib->OnDeviceConnected = [&] {
    events << "DeviceConnected";
    lib->ListarPortasCOM();  // what the main window's port search does
  };
  lib->OnDeviceListReady = [&] { events << "DeviceListReady"; };
  lib->OnDeviceDisconnected = [&] { events << "DeviceDisconnected"; };
  // the usb_device is announced first; its tty follows a little later
  const Testbed::Device d = bed.addUsb("6-1", kV6);
  PumpFor(150);
  bed.addTty(d, "ttyACM5");
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }, 3000));
  EXPECT_EQ(events, QStringList({"DeviceConnected", "DeviceListReady"}));
  ASSERT_EQ(lib->ListaPortas().size(), 1u);
  EXPECT_EQ(lib->ListaPortas()[0]->COM_NAME(), "/dev/ttyACM5");
  EXPECT_EQ(lib->ListaPortas()[0]->PID(), 2015);
  EXPECT_TRUE(lib->FlagConnected());
  bed.unplug(d);
  ASSERT_TRUE(PumpUntil([&] { return events.contains("DeviceDisconnected"); }, 3000));
  EXPECT_FALSE(lib->FlagConnected());
  TClass_VentraLib::FreeInstance();
  qunsetenv("VENTRAIDE_DEVICES");
  qunsetenv("VENTRAIDE_HOME");
}

// The second stack's hot-plug filter on its own identity lists, over the same udev monitor. (Its
// port scan opens each port, and the test bed's device nodes are not terminals: that scan is
// covered with simulators in SxSerialTest.)
TEST_F(Udev, SecondStackFiltersHotPlugAndWaitsForTheTty) {
  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices");
  qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  bed.plug("7-1", kV5);
  bed.plug("7-2", kBoot);
  bed.plug("7-3", kFtdi);
  bed.plug("7-4", {"Mouse", "046d", "c077", "46d/c077/7200", nullptr});
  sx::TsxSerial link(nullptr, devices);
  link.VID = ProtocoloVentra::kVids;
  link.PID = ProtocoloVentra::kPids;

  QStringList seen;
  QStringList portsAtArrival;
  link.OnUSBArrival = [&](sx::TsxSerial *l) {
    seen << "+" + l->DeviceAddress().section('#', 1, 1);
    portsAtArrival = listedPorts(UsbDiscovery::AllDevices(devices));  // what its scan starts from
  };
  link.OnUSBRemove = [&](sx::TsxSerial *l) { seen << "-" + l->DeviceAddress().section('#', 1, 1); };
  // other identities: the boot loader and another vendor's adapter raise nothing
  const Testbed::Device boot = bed.plug("7-5", {"Ventra Boot", "2956", "1001", "2956/1001/100", "ttyACM6"});
  const Testbed::Device other = bed.plug("7-6", kProlific);
  PumpFor(200);
  bed.unplug(boot);
  bed.unplug(other);
  PumpFor(200);
  EXPECT_TRUE(seen.isEmpty()) << seen.join(' ').toStdString();

  // a scanner whose tty comes after its usb_device: arrival with the port already listed
  const Testbed::Device old = bed.addUsb("7-7", kOld);
  PumpFor(150);
  EXPECT_TRUE(seen.isEmpty());
  bed.addTty(old, "ttyACM8");
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }, 3000));
  EXPECT_EQ(seen, QStringList({"+VID_0461&PID_0033"}));
  EXPECT_TRUE(portsAtArrival.contains("/dev/ttyACM8 461/33")) << portsAtArrival.join(' ').toStdString();
  bed.unplug(old);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }, 3000));
  EXPECT_EQ(seen.last(), "-VID_0461&PID_0033");
  qunsetenv("VENTRAIDE_DEVICES");
}

// Re-runs the program under umockdev-wrapper unless the preload is already active. The
// sanitizer runtime insists on being first in the link order; umockdev's library is preloaded
// ahead of it, so the check is switched off for this program.
int main(int argc, char **argv) {
  // (umockdev_in_mock_environment() only answers once a test bed exists, and keeps its answer)
  const char *preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload")) {
    if (std::getenv("VENTRA_UMOCKDEV_REEXEC")) {
      std::fprintf(stderr, "umockdev preload not active after %s\n", VENTRA_UMOCKDEV_WRAPPER);
      return 1;
    }
    setenv("VENTRA_UMOCKDEV_REEXEC", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string opts = std::string(old && *old ? std::string(old) + ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
#endif
    std::vector<char *> args;
    args.push_back(const_cast<char *>(VENTRA_UMOCKDEV_WRAPPER));
    // the wrapper runs it by path, whatever argv[0] says
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(VENTRA_UMOCKDEV_WRAPPER, args.data());
    std::perror("umockdev-wrapper");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
