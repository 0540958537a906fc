/*
 * Turns USB hot-plug activity into device-change messages and, unless a handler takes them, into
 * connect and disconnect callbacks. Two sources feed it through the Qt event loop. One is a udev
 * netlink monitor filtered to usb/usb_device, read one device per socket notification. The other
 * is a folder of descriptor files, re-read on each change and compared with the last reading in
 * known_. Both sources build the same interface path with ForUsb and hand it to deliver, which
 * passes it to OnDeviceChange or else to WMDeviceChange. A listed scanner's arrival can wait in
 * pending_ for its tty, polled by a single-shot timer, and each event-loop callback runs inside
 * guarded.
 */
#include "transport/UsbWatcher.h"

#include <libudev.h>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "base/BuildConfig.h"
#include "base/VentraError.h"
#include "transport/UsbInfo.h"

// Builds a Windows-style interface path from hex ids. For example, vid "2956", pid "2001" and
// instance "virtual-scan1" give \\?\USB#VID_2956&PID_2001#virtual-scan1# followed by the interface
// GUID. WMDeviceChange later reads the ids back from this path with ExtraiVidPid.
TDeviceChangeMsg TDeviceChangeMsg::ForUsb(uint32_t event, const QString &vidHex, const QString &pidHex,
                                          const QString &instance) {
  TDeviceChangeMsg m;
  m.Event = event;
  m.DevicePath = QStringLiteral("\\\\?\\USB#VID_") + vidHex + QStringLiteral("&PID_") + pidHex + QLatin1Char('#') +
                 instance + QLatin1Char('#') + QLatin1String(kUsbInterfaceGuid);
  return m;
}

// Delegates with the build's configured devices folder. The second constructor accepts any folder,
// and an empty one turns the folder source off.
TClassUsbWatcher::TClassUsbWatcher(uintptr_t hnd) : TClassUsbWatcher(hnd, BuildConfig::devicesFolder()) {}

TClassUsbWatcher::TClassUsbWatcher(uintptr_t hnd, const QString &devicesFolder)
    : hnd_(hnd), devicesFolder_(devicesFolder) {
  RegistraNotificacaoUsb();
}

TClassUsbWatcher::~TClassUsbWatcher() {
  // The timer and notifier go first, so no notifier is left on the monitor's socket once the
  // monitor and the udev context are released.
  ttyTimer_.reset();
  notifier_.reset();
  folderWatcher_.reset();
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void TClassUsbWatcher::RegistraNotificacaoUsb() {
  // udev: USB device add/remove. Without a udev daemon the socket simply stays quiet.
  udev_ = udev_new();
  if (udev_) {
    // The notifier and the tty timer are created only when the monitor exists, its usb_device
    // filter is accepted and receiving is enabled. Otherwise notifier_ stays null,
    // UdevMonitorAtivo reports false, and no arrival can ever be queued.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                       [this] { guarded("udev", [this] { onUdevReadable(); }); });
      ttyTimer_ = std::make_unique<QTimer>();
      ttyTimer_->setSingleShot(true);
      // The timer is single-shot at 20 ms. checkPendingArrivals restarts it while arrivals still
      // wait, so with TtyWaitMs 2000 a missing tty is polled about 100 times before the arrival
      // goes out anyway.
      ttyTimer_->setInterval(20);
      QObject::connect(ttyTimer_.get(), &QTimer::timeout, ttyTimer_.get(),
                       [this] { guarded("udev tty", [this] { checkPendingArrivals(); }); });
    } else if (monitor_) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }
  // Virtual devices: descriptor files appear and disappear in a folder.
  if (!devicesFolder_.isEmpty()) {
    UsbDiscovery::CreateDevicesFolder(devicesFolder_);
    // Seeding known_ before the watcher exists makes the first comparison find these files
    // unchanged, so they never produce arrivals.
    known_ = readFolder();  // what is already there was plugged before us: no events
    folderWatcher_ = std::make_unique<QFileSystemWatcher>();
    folderWatcher_->addPath(devicesFolder_);
    QObject::connect(
        folderWatcher_.get(), &QFileSystemWatcher::directoryChanged, folderWatcher_.get(),
        [this](const QString &) { guarded("pasta de dispositivos", [this] { VerificaPastaDispositivos(); }); });
  }
}

std::map<QString, TClassUsbWatcher::Descriptor> TClassUsbWatcher::readFolder() const {
  std::map<QString, Descriptor> out;
  // a new port, or the file written again, under the same name is another plug-in (pulled and
  // plugged between two looks)
  for (const auto &d : UsbDiscovery::ReadDescriptors(devicesFolder_))
    out[d.file] = Descriptor{d.vid, d.pid, d.port, d.plug, d.inode, d.mtimeNs};
  return out;
}

void TClassUsbWatcher::VerificaPastaDispositivos() {
  // QFileSystemWatcher drops a path whose directory is deleted. The path is added again once the
  // folder exists, so later changes are still reported.
  if (folderWatcher_ && !folderWatcher_->directories().contains(devicesFolder_) && QFileInfo::exists(devicesFolder_))
    folderWatcher_->addPath(devicesFolder_);  // the folder was removed and made again
  if (OnLog) {
    const QString note = UsbDiscovery::DevicesFolderRefusalNote(devicesFolder_);
    if (!note.isEmpty()) OnLog(note);
  }
  std::map<QString, Descriptor> now = readFolder();
  std::map<QString, Descriptor> before;
  // known_ is updated before anything is delivered. A delivery that leads back into this method
  // then compares against the new state and raises no duplicate events.
  before.swap(known_);
  known_ = now;
  for (const auto &[file, d] : before) {
    const auto it = now.find(file);
    // All removals go out before all arrivals. A file whose descriptor changed, for example
    // "scan1.json" written again, therefore yields a removal and then an arrival, both for the
    // instance "virtual-scan1".
    if (it == now.end() || !(it->second == d))
      deliver(TDeviceChangeMsg::ForUsb(TDeviceChangeMsg::kDeviceRemoveComplete, d.vid, d.pid,
                                       QStringLiteral("virtual-") + QFileInfo(file).completeBaseName()));
  }
  for (const auto &[file, d] : now) {
    const auto it = before.find(file);
    if (it == before.end() || !(it->second == d))
      deliver(TDeviceChangeMsg::ForUsb(TDeviceChangeMsg::kDeviceArrival, d.vid, d.pid,
                                       QStringLiteral("virtual-") + QFileInfo(file).completeBaseName()));
  }
}

void TClassUsbWatcher::onUdevReadable() {
  if (!monitor_) return;
  udev_device *dev = udev_monitor_receive_device(monitor_);
  if (!dev) return;
  // udev returns null for absent values, and these are turned into empty strings. Every value is
  // copied into a QString because the pointers belong to dev, which is released below.
  auto text = [](const char *v) { return QString::fromUtf8(v ? v : ""); };
  const QString action = text(udev_device_get_action(dev));
  // After removal the attributes are gone; PRODUCT ("vid/pid/bcd", hex) is still in the event.
  const QString product = text(udev_device_get_property_value(dev, "PRODUCT"));
  const QString sysname = text(udev_device_get_sysname(dev));
  const QString syspath = text(udev_device_get_syspath(dev));
  // The interfaces below a device carry the same PRODUCT; only the device itself is one arrival or
  // removal, whether or not the socket filter already kept the others out.
  const bool usbDevice = text(udev_device_get_subsystem(dev)) == QLatin1String("usb") &&
                         text(udev_device_get_devtype(dev)) == QLatin1String("usb_device");
  udev_device_unref(dev);
  if (!usbDevice) return;
  const QStringList parts = product.split('/');
  // PRODUCT such as "2956/2001/100" splits into vid "2956" and pid "2001". An event without at
  // least two parts is dropped.
  if (parts.size() < 2) return;
  uint32_t event = 0;
  if (action == QLatin1String("add"))
    event = TDeviceChangeMsg::kDeviceArrival;
  else if (action == QLatin1String("remove"))
    event = TDeviceChangeMsg::kDeviceRemoveComplete;
  else
    return;
  const QString ids = UsbDiscovery::UsbIdPath(parts[0], parts[1]);  // VID_xxxx&PID_yyyy
  QString vid, pid;
  ExtraiVidPid(ids, vid, pid);
  TDeviceChangeMsg msg = TDeviceChangeMsg::ForUsb(event, vid, pid, sysname);
  if (event == TDeviceChangeMsg::kDeviceRemoveComplete) {
    // A still-held arrival for the same syspath is delivered before this removal, so a consumer
    // never sees a removal without the arrival that preceded it.
    flushPendingArrival(syspath);  // arrival and removal stay in order
    deliver(msg);
    return;
  }
  // The port search that follows an arrival needs the tty: hold a scanner's arrival until it is there.
  const bool scanner = TClass_UsbInfo::IsListedScanner(TClass_UsbInfo::IdNumber(vid), TClass_UsbInfo::IdNumber(pid));
  // The arrival is delivered at once when the device is not a listed scanner, when waiting is
  // switched off (TtyWaitMs 0 or negative), or when its tty already exists below syspath.
  if (!scanner || TtyWaitMs <= 0 || !UsbDiscovery::UdevTtyNodesUnder(syspath).isEmpty()) {
    deliver(msg);
    return;
  }
  pending_.push_back({msg, syspath, QDateTime::currentMSecsSinceEpoch() + TtyWaitMs});
  // Only starts an idle timer. A running timer's next tick already checks this new entry.
  if (ttyTimer_ && !ttyTimer_->isActive()) ttyTimer_->start();
}

void TClassUsbWatcher::checkPendingArrivals() {
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  // deliver() may run a whole connection sequence: take the ready ones out first
  std::vector<PendingArrival> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const bool found = !UsbDiscovery::UdevTtyNodesUnder(it->syspath).isEmpty();
    // An entry leaves the queue when its tty has appeared or its deadline has passed. A timed-out
    // entry is logged and still delivered.
    if (found || now >= it->deadlineMs) {
      if (!found && OnLog)
        OnLog(QStringLiteral("Porta serial não apareceu em ") + QString::number(TtyWaitMs) +
              QStringLiteral(" ms para ") + it->syspath);
      ready.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The timer is restarted before delivering, so entries still waiting keep being polled even if a
  // delivery takes long or throws.
  if (!pending_.empty() && ttyTimer_) ttyTimer_->start();
  for (auto &p : ready) deliver(std::move(p.msg));
}

void TClassUsbWatcher::flushPendingArrival(const QString &syspath) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->syspath != syspath) continue;
    TDeviceChangeMsg msg = std::move(it->msg);
    // Only the first entry with this syspath is delivered, and the method returns straight after
    // erase so the invalidated iterator is not used again.
    pending_.erase(it);
    deliver(std::move(msg));
    return;
  }
}

// what names the source in the log line. Without OnLog the exception is swallowed silently.
void TClassUsbWatcher::guarded(const char *what, const std::function<void()> &fn) {
  // called from the event loop: nothing may escape into it
  try {
    fn();
  } catch (const VentraError &e) {
    if (OnLog)
      OnLog(QStringLiteral("Erro no aviso de dispositivo (") + QLatin1String(what) + QStringLiteral("): ") + e.text());
  } catch (const std::exception &e) {
    if (OnLog)
      OnLog(QStringLiteral("Erro no aviso de dispositivo (") + QLatin1String(what) + QStringLiteral("): ") +
            QString::fromLocal8Bit(e.what()));
  } catch (...) {
    if (OnLog) OnLog(QStringLiteral("Erro no aviso de dispositivo (") + QLatin1String(what) + QStringLiteral(")"));
  }
}

void TClassUsbWatcher::deliver(TDeviceChangeMsg msg) {
  // A set OnDeviceChange takes the message instead of WMDeviceChange, so the connected flag and
  // the Ventra callbacks then change only if that handler passes the message on.
  if (OnDeviceChange)
    OnDeviceChange(msg);
  else
    WMDeviceChange(msg);
}

bool TClassUsbWatcher::ExtraiVidPid(const QString &path, QString &vid, QString &pid) {
  vid = TClass_UsbInfo::IdTextAfter(path, QStringLiteral("VID_"));
  pid = TClass_UsbInfo::IdTextAfter(path, QStringLiteral("PID_"));
  // Both ids must be found. A path carrying only "VID_" yields false, with pid empty.
  return !vid.isEmpty() && !pid.isEmpty();
}

void TClassUsbWatcher::WMDeviceChange(TDeviceChangeMsg &msg) {
  // Result is set to 0 before any check, so even a message that is ignored below reports 0 instead
  // of the default -1.
  msg.Result = 0;
  if (msg.Msg != TDeviceChangeMsg::kWmDeviceChange || !msg.HasHeader ||
      msg.DeviceType != TDeviceChangeMsg::kDevTypDeviceInterface || msg.DevicePath.isEmpty())
    return;
  QString vid, pid;
  if (!ExtraiVidPid(msg.DevicePath, vid, pid)) return;
  if (!TClass_UsbInfo::IsWatchedScanner(vid, pid)) return;
  if (msg.Event == TDeviceChangeMsg::kDeviceArrival) {
    // The flag is set before the callback runs, so the callback already sees the new state. Events
    // other than arrival and removal-complete leave the flag as it was.
    FFlagConectado = true;
    if (OnVentraConnected) OnVentraConnected();
  } else if (msg.Event == TDeviceChangeMsg::kDeviceRemoveComplete) {
    FFlagConectado = false;
    if (OnVentraDisconected) OnVentraDisconected();
  }
}

namespace {
// The file's existence is checked on each call, so creating or deleting a marker file changes the
// answer while the program runs.
bool markerExists(const char *name) { return QFileInfo::exists(BuildConfig::baseFolder() + QLatin1String(name)); }
}  // namespace

bool DebugSerialAtivo() { return markerExists("debug_serial.txt"); }
bool DebugAtivo() { return markerExists("debug.txt"); }
bool HomologacaoAtiva() { return markerExists("homolog.txt"); }
