#pragma once
// Shared by the fuzz targets: one scratch folder per process under which every file a parser
// reads or writes lives, and an environment that keeps the program away from the user's
// folders and from any server.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QTemporaryDir &scratch() {
  // in memory where possible: the configuration saves sync their files
  static const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  static QTemporaryDir dir(base + QStringLiteral("/ventra-fuzz-XXXXXX"));
  return dir;
}

// Base folder (with a trailing separator) for the program's own files; made on first use.
inline QString home() {
  static const QString h = [] {
    const QString path = scratch().path() + QStringLiteral("/home/");
    QDir().mkpath(path);
    qputenv("VENTRAIDE_HOME", path.toLocal8Bit());
    qputenv("VENTRAIDE_DEVICES", (scratch().path() + QStringLiteral("/devices")).toLocal8Bit());
    // nothing listens on the discard port: any download fails at once, on loopback
    qputenv("VENTRAIDE_DOWNLOAD_URL", "http://127.0.0.1:9/ventraide/files/");
    return path;
  }();
  return h;
}

inline bool writeFile(const QString &path, const uint8_t *data, size_t size) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

inline QByteArray bytes(const uint8_t *data, size_t size) {
  return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Some parsers use Qt's event-loop types (timers, file watchers): one application object.
inline void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "ventra-fuzz";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace fuzz
