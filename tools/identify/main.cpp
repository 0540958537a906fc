// ventra-identify: finds a plugged scanner through the virtual-device folder (or takes a port),
// identifies it over the frame protocol and prints the decoded fields, with the frame trace
// window showing every frame. A diagnostic for the bench and the workshop.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

#include "base/BuildConfig.h"
#include "protocol/Frame.h"
#include "transport/Serial.h"
#include "ui/FrameTraceWindow.h"

namespace {
QString findPort() {
  const QDir dir(BuildConfig::devicesFolder());
  for (const QString &name : dir.entryList({"*.json"}, QDir::Files, QDir::Name)) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (!o.value("port").toString().isEmpty()) return o.value("port").toString();
  }
  return {};
}

// Sends the built frame, then reads the reply into the same frame's buffer and parses it, so on
// success the frame's fields hold the reply. It returns false if the write, the read or the parse
// fails. Because the reply overwrites the request bytes, callers set cmd and call Build again
// before each exchange.
bool exchange(TSerial &port, TFrame &frame, int timeout) {
  if (!port.Write(frame.Frame)) return false;
  frame.setFrameSize(260);
  if (!port.ReadFrame(frame.Frame, timeout)) return false;
  return frame.Parse();
}

// The flush after each line keeps output in order when stdout is piped while the event loop is
// still running.
void out(const QString &s) {
  std::printf("%s\n", s.toLocal8Bit().constData());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The first argument is the port and the second names the file whose size and CRC are read.
  // Without a port argument the devices folder is searched.
  const QString fileName = args.size() > 2 ? args[2] : QStringLiteral("M000.MNU");
  // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, so both cases
  // fall back to 4000 ms, as a negative value does.
  int holdMs = qEnvironmentVariableIntValue("VENTRA_IDENTIFY_HOLD_MS");
  if (holdMs <= 0) holdMs = 4000;

  TfrmDebug trace;
  trace.ShowDebug(662, 564, 40, 40);
  QString portName = args.size() > 1 ? args[1] : findPort();
  if (portName.isEmpty()) {
    out("no scanner found in " + BuildConfig::devicesFolder());
    return 1;
  }
  TSerial port;
  port.Debug = true;
  if (!port.Open(portName)) {
    out("cannot open " + portName);
    return 1;
  }
  TFrame frame;
  frame.cmd = 0x69;
  frame.Build();
  // Only this first exchange is mandatory. Without a reply the tool exits with 1 before the event
  // loop starts.
  if (!exchange(port, frame, 1000)) {
    out("no answer to the serial-number request");
    return 1;
  }
  out(QStringLiteral("port            %1").arg(portName));
  out(QStringLiteral("serial number   %1").arg(frame.Serie()));
  frame.cmd = 0x72;
  frame.Build();
  // A failed second exchange is tolerated: the decoded fields are just not printed.
  if (exchange(port, frame, 10000)) {
    out(QStringLiteral("model           %1 (type %2)").arg(frame.TipoEquipamentoStr()).arg(frame.TipoEquipamento));
    out(QStringLiteral("firmware        %1").arg(frame.VersaoFirmwareS()));
    out(QStringLiteral("service pack    %1").arg(frame.ServicePack));
    // Idioma 0, 1 and 2 map to PT, ES and EN. Any other value, for example 3, prints "?" through
    // QStringList::value's default.
    out(QStringLiteral("language        %1").arg(QStringList{"PT", "ES", "EN"}.value(frame.Idioma, "?")));
    out(QStringLiteral("file system     %1").arg(frame.FSIntegrity ? "sound" : "NOT intact"));
    out(QStringLiteral("company         %1").arg(frame.Empresa));
    // The UUID is printed as 16 hex digits, zero-padded and uppercased, so 0xabc prints as
    // 0000000000000ABC.
    out("uuid            " + QStringLiteral("%1").arg(frame.UUID, 16, 16, QLatin1Char('0')).toUpper());
    out(QStringLiteral("last update     %1").arg(frame.DataUltAtualizacao));
    out(QStringLiteral("scanner clock   %1").arg(frame.DataHoraV4));
  }
  frame.cmd = 0xC0;
  frame.FileName = fileName;
  frame.FileSizeToRead = 0;
  frame.Build();
  // The results of the last two exchanges are ignored. Size and CRC are printed whether or not a
  // reply arrived, and the CRC request reuses the FileName set above.
  exchange(port, frame, 3000);
  out(QStringLiteral("%1 size   %2 bytes").arg(fileName).arg(frame.FileSizeToRead));
  frame.cmd = 0xB2;
  frame.Build();
  exchange(port, frame, 10000);
  out(QStringLiteral("%1 CRC    %2").arg(fileName).arg(frame.CRC));

  const QString shot = qEnvironmentVariable("VENTRAIDE_SCREENSHOT");
  // The screenshot fires after 500 ms, so it is taken only if holdMs is longer than that.
  if (!shot.isEmpty())
    QTimer::singleShot(500, &trace, [&trace, shot] {
      if (trace.grab().save(shot)) out("screenshot      " + shot);
    });
  QTimer::singleShot(holdMs, &app, &QApplication::quit);
  return app.exec();
}
