/*
 * Turns Plug and Play style port records into a port name, port number and decimal USB identity,
 * and holds the tables of accepted scanner identities. The UsbDiscovery functions build such
 * records from two sources: tty devices with a USB ancestor found through udev, and JSON
 * descriptor files in a virtual-device folder. The folder is read only after its type, owner and
 * write permissions pass DevicesFolderTrusted. AllDevices joins both lists, udev first, in the
 * same name and identifier shape, so TClass_UsbInfo parses real and virtual devices alike.
 */
#include "transport/UsbInfo.h"

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "base/JsonRead.h"

TClass_UsbInfo::TClass_UsbInfo(const QString &name, const QString &deviceId) {
  FCOM_NAME = ComNameFrom(name);
  FCOM_NUMBER = ComNumberFrom(FCOM_NAME);
  // "USB\VID_2956&PID_2001\x" gives FVID 2956 and FPID 2001; an identifier with hex letters gives
  // 0.
  FVID = IdNumber(IdTextAfter(deviceId, QStringLiteral("VID_")));
  FPID = IdNumber(IdTextAfter(deviceId, QStringLiteral("PID_")));
}

QString TClass_UsbInfo::ComNameFrom(const QString &name) {
  const qsizetype open = name.lastIndexOf('(');
  const qsizetype close = name.lastIndexOf(')');
  // "USB Serial Port (COM12)" has "(" at 16 and ")" at 22, so mid(17, 5) gives "COM12"; a text
  // like "a) (b" has open > close and gives empty.
  if (open < 0 || close < 0 || open > close) return {};
  return name.mid(open + 1, close - open - 1);
}

int TClass_UsbInfo::ComNumberFrom(const QString &comName) {
  if (comName.isEmpty()) return 0;
  // The prefix test ignores case, and the rest must be a whole number: "COM" alone or "COMx" gives
  // 0 without falling back to trailing digits.
  if (comName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
    bool ok = false;
    const int n = comName.mid(3).toInt(&ok);
    return ok ? n : 0;
  }
  qsizetype i = comName.size();
  while (i > 0 && comName[i - 1].isDigit()) --i;
  bool ok = false;
  const int n = comName.mid(i).toInt(&ok);
  return ok ? n : 0;
}

QString TClass_UsbInfo::IdTextAfter(const QString &deviceId, const QString &tag) {
  const qsizetype at = deviceId.indexOf(tag);
  if (at < 0) return {};
  // The search is case-sensitive, so callers pass upper-case text. mid returns fewer than four
  // characters when the identifier ends early, and IdNumber then gives 0.
  return deviceId.mid(at + tag.size(), 4);
}

int TClass_UsbInfo::IdNumber(const QString &text) {
  if (text.size() != 4) return 0;
  int v = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    v = v * 10 + (c.unicode() - '0');
  }
  return v;
}

bool TClass_UsbInfo::IsListedScanner(int vid, int pid) {
  // A boot loader counts as listed, but IsWatchedScanner does not accept it.
  if (IsBootloader(vid, pid)) return true;
  if (vid == 2956) return pid == 2001 || pid == 2010 || pid == 2015;
  return vid == 461 && pid == 33;
}

bool TClass_UsbInfo::IsWatchedScanner(const QString &vidText, const QString &pidText) {
  if (vidText == QLatin1String("2956"))
    return pidText == QLatin1String("2001") || pidText == QLatin1String("2010") || pidText == QLatin1String("2015");
  // These are text comparisons, so "461" without its leading zero fails here, while
  // IsListedScanner compares the number 461.
  return vidText == QLatin1String("0461") && pidText == QLatin1String("0033");
}

namespace UsbDiscovery {
namespace {
struct UdevDeleter {
  // Overloading picks the matching unref for each handle type, so one deleter serves every
  // UdevPtr.
  void operator()(udev *u) const { udev_unref(u); }
  void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
  void operator()(udev_device *d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

QString attr(udev_device *d, const char *name) {
  const char *v = udev_device_get_sysattr_value(d, name);
  // A missing attribute gives empty text, and callers skip such a device.
  return v ? QString::fromUtf8(v).trimmed() : QString();
}
}  // namespace

QString UsbIdPath(const QString &vidHex, const QString &pidHex) {
  auto pad = [](const QString &h) {
    bool ok = false;
    const uint v = h.toUInt(&ok, 16);
    // "7d1" reads as hex 2001, is printed as four hex digits, "07d1", and is upper-cased to
    // "07D1". Text that is not hex is only upper-cased.
    return ok ? QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper() : h.toUpper();
  };
  return QStringLiteral("VID_") + pad(vidHex) + QStringLiteral("&PID_") + pad(pidHex);
}

bool UdevDaemonPresent() { return QFileInfo::exists(QStringLiteral("/run/udev/control")); }

std::vector<TDeviceRecord> UdevTtyDevices() {
  std::vector<TDeviceRecord> out;
  UdevPtr<udev> ctx(udev_new());
  if (!ctx) return out;
  UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx.get()));
  if (!en) return out;
  udev_enumerate_add_match_subsystem(en.get(), "tty");
  if (udev_enumerate_scan_devices(en.get()) < 0) return out;
  udev_list_entry *entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    const char *node = udev_device_get_devnode(dev.get());
    // the parent is owned by dev: no unref
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    // tty devices without a device node or without a USB ancestor are left out.
    if (!node || !usb) continue;
    const QString vid = attr(usb, "idVendor"), pid = attr(usb, "idProduct");
    if (vid.isEmpty() || pid.isEmpty()) continue;
    QString product = attr(usb, "product");
    if (product.isEmpty()) product = QStringLiteral("USB Serial Device");
    // ComNameFrom can recover the node from the part in parentheses, and IdTextAfter finds the
    // identifiers in "USB\VID_xxxx&PID_yyyy\<usb sysname>".
    out.push_back({product + QStringLiteral(" (") + QString::fromUtf8(node) + QLatin1Char(')'),
                   QStringLiteral("USB\\") + UsbIdPath(vid, pid) + QLatin1Char('\\') +
                       QString::fromUtf8(udev_device_get_sysname(usb))});
  }
  return out;
}

QStringList UdevTtyNodesUnder(const QString &usbSyspath) {
  QStringList out;
  UdevPtr<udev> ctx(udev_new());
  if (!ctx) return out;
  UdevPtr<udev_device> usb(udev_device_new_from_syspath(ctx.get(), usbSyspath.toUtf8().constData()));
  if (!usb) return out;  // already gone
  UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx.get()));
  if (!en) return out;
  udev_enumerate_add_match_subsystem(en.get(), "tty");
  // This limits the scan to tty devices below this one USB device.
  udev_enumerate_add_match_parent(en.get(), usb.get());
  if (udev_enumerate_scan_devices(en.get()) < 0) return out;
  udev_list_entry *entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
    const char *node = dev ? udev_device_get_devnode(dev.get()) : nullptr;
    if (node) out << QString::fromUtf8(node);
  }
  return out;
}

bool DevicesFolderTrusted(const QString &folder, QString *why) {
  if (folder.isEmpty()) return true;
  struct stat st {};
  // Any stat failure, not only a missing path, counts as trusted here.
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return true;  // missing: nothing to read
  QString reason;
  if (!S_ISDIR(st.st_mode))
    reason = QStringLiteral("não é uma pasta");
  else if (st.st_uid != ::geteuid())
    reason = QStringLiteral("pertence a outro usuário");
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    reason = QStringLiteral("outros usuários podem gravar nela");
  // The reason stays empty only when the path is a directory of this user that neither group nor
  // others may write.
  if (why) *why = reason;
  return reason.isEmpty();
}

QString DevicesFolderRefusalNote(const QString &folder) {
  // This remembers the last reason traced for each folder, so a repeated refusal gives no line and
  // a changed reason gives a new line.
  static std::map<QString, QString> reported;  // folder -> the reason already traced
  QString why;
  if (DevicesFolderTrusted(folder, &why)) {
    reported.erase(folder);  // a later refusal is news again
    return {};
  }
  auto [it, fresh] = reported.emplace(folder, why);
  if (!fresh && it->second == why) return {};
  it->second = why;
  return QStringLiteral("Pasta de dispositivos virtuais recusada (") + why + QStringLiteral("): ") + folder;
}

bool CreateDevicesFolder(const QString &folder) {
  if (folder.isEmpty() || QFileInfo(folder).isDir()) return true;
  const QFileInfo info(folder);
  // mkpath creates the parents with default permissions; only the last level is made with mode
  // 0700. EEXIST accepts a folder that appeared between the check and the mkdir.
  if (!QDir().mkpath(info.absolutePath())) return false;
  return ::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST;
}

std::vector<TDeviceDescriptor> ReadDescriptors(const QString &folder) {
  std::vector<TDeviceDescriptor> out;
  // An untrusted folder gives an empty list, so none of its descriptors plug anything in.
  if (folder.isEmpty() || !DevicesFolderTrusted(folder)) return out;
  const QDir dir(folder);
  const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QString &f : files) {
    QFile file(dir.filePath(f));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Only the first 64 KiB is parsed, so a larger file fails to parse or is read cut short.
    const QByteArray text = file.read(qint64(64) * 1024);
    const auto parsed = JsonRead::Parse(text);
    if (!parsed || !parsed->is_object()) continue;
    const nlohmann::json &j = *parsed;
    auto str = [&](const char *key) {
      const auto it = j.find(key);
      // A key whose value is not a string counts as missing.
      return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    TDeviceDescriptor d{f, str("port"), str("vid"), str("pid"), str("name"), str("plug")};
    if (d.vid.isEmpty() || d.pid.isEmpty()) continue;
    struct stat st {};
    if (::fstat(file.handle(), &st) == 0) {
      d.inode = uint64_t(st.st_ino);
      // For example, 2 s and 5 ns give 2000000005. When fstat fails, inode and mtimeNs stay 0.
      d.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<TDeviceRecord> VirtualDevices(const QString &folder) {
  std::vector<TDeviceRecord> out;
  for (const TDeviceDescriptor &d : ReadDescriptors(folder)) {
    // ReadDescriptors keeps descriptors that have no port, but no device record can be built
    // without one.
    if (d.port.isEmpty()) continue;
    const QString name = d.name.isEmpty() ? QStringLiteral("Virtual serial device") : d.name;
    // identifiers are kept as written, like the text of a real device identifier
    out.push_back({name + QStringLiteral(" (") + d.port + QLatin1Char(')'),
                   QStringLiteral("USB\\VID_") + d.vid + QStringLiteral("&PID_") + d.pid +
                       QStringLiteral("\\virtual\\") + QFileInfo(d.file).completeBaseName()});
  }
  return out;
}

std::vector<TDeviceRecord> AllDevices(const QString &folder) {
  std::vector<TDeviceRecord> out = UdevTtyDevices();
  for (auto &r : VirtualDevices(folder)) out.push_back(std::move(r));
  return out;
}

}  // namespace UsbDiscovery
