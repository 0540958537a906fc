#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "protocol/ProtocoloVentra.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/SimProcess.h"

// The command protocol in a temporary base folder, talking to a simulator plugged into a
// temporary virtual-device folder. Trace lines and sent frames are recorded.
template <class TProtocolo = TClassProtocoloVentra>
class ProtocoloFixture : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, pasta;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<TProtocolo> p;
  QStringList logs;
  QStringList enviados;  // frames sent, as text
  int usbOut = 0;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    pasta = home + "TempLogs/";
    QDir().mkpath(devices);
    QDir().mkpath(home);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
  }
  void TearDown() override {
    p.reset();
    sim.reset();
    qunsetenv("VENTRAIDE_DEVICES");
    qunsetenv("VENTRAIDE_HOME");
  }

  // Starts a simulator (files given as name -> content are put in its file system first) and a
  // protocol object; false when the simulator does not start.
  bool startSim(QStringList args = {}, const QMap<QString, QByteArray> &files = {}) {
    sim = std::make_unique<SimProcess>(args, devices);
    for (auto it = files.begin(); it != files.end(); ++it) {
      QFile f(sim->filesDir() + "/" + it.key());
      if (!f.open(QIODevice::WriteOnly)) return false;
      f.write(it.value());
    }
    if (!sim->start()) return false;
    p = std::make_unique<TProtocolo>(pasta);
    p->OnLog = [this](const QString &l) { logs << l; };
    p->OnFrameEnviado = [this](const TClassFrameVentra &f) { enviados << f.FrameToString(); };
    p->OnUsbOut = [this] { ++usbOut; };
    return true;
  }

  // Frames sent with this command, as text.
  QStringList enviadosCom(const QString &cmd) const {
    QStringList out;
    for (const QString &f : enviados)
      if (f.mid(3, 2) == cmd) out << f;
    return out;
  }
  bool logContem(const QString &part) const {
    for (const QString &l : logs)
      if (l.contains(part)) return true;
    return false;
  }
  QByteArray lerLocal(const QString &name) const {
    QFile f(pasta + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Deterministic bytes of a given size.
inline QByteArray bytesDeTeste(int size, int seed = 1) {
  QByteArray b(size, '\0');
  uint32_t x = 2463534242u + uint32_t(seed);
  for (int i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = char(x);
  }
  return b;
}
