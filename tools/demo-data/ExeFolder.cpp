/*
 * Builds the self-update folder exe/ from scratch. It packs the program and the updater into zip
 * archives with fixed attributes, each from a given file or from a generated shell script. It then
 * writes the version list and the updater descriptor, each carrying an archive's SHA-256, and
 * signs both lists and both archives with the minisign executable. The order matters: hashes are
 * taken from the finished archives and signing comes last, so every .minisig covers the final
 * bytes. DemoSignKey and DemoTimestamp supply the defaults that main.cpp's folder signing also
 * uses.
 */
#include "ExeFolder.h"

#include <sys/stat.h>
#include <zip.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/FileHash.h"

namespace {
// Deleter for the archive handle: zip_discard drops pending changes without writing, so an early
// return writes no archive.
struct ZipDiscard {
  void operator()(zip_t *z) const {
    if (z) zip_discard(z);
  }
};

// A shell program that answers --version like the real one; enough for the demo to have
// something to hand over, and harmless if installed (the updater checks its version).
QByteArray standIn(const QString &name, const QString &version) {
  // QString::arg fills every %1 with name and %2 with version. The script prints both and exits 0
  // for --version, and prints them with a suffix otherwise.
  return QStringLiteral(
             "#!/bin/sh\n"
             "# stand-in for %1 in the demo data\n"
             "if [ \"$1\" = \"--version\" ]; then echo \"%1 %2\"; exit 0; fi\n"
             "echo \"%1 %2 (demo stand-in)\"\n")
      .arg(name, version)
      .toUtf8();
}

// One executable entry (mode 0755 recorded for Unix) and optional plain extra entries (0644),
// fixed time stamp for reproducible bytes.
bool writeProgramZip(const QString &path, const QString &entryName, const QByteArray &bytes, QString &error,
                     const QList<QPair<QString, QByteArray>> &extra = {}) {
  QFile::remove(path);
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    error = "cannot create " + path;
    return false;
  }
  // Entry 0 is the program and gets mode 0755; the extras follow with 0644. libzip reads the
  // buffers only at zip_close, so entries must stay alive until then.
  QList<QPair<QString, QByteArray>> entries{{entryName, bytes}};
  entries += extra;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const auto &[name, content] = entries[i];
    zip_source_t *src = zip_source_buffer(z.get(), content.constData(), zip_uint64_t(content.size()), 0);
    const QByteArray entry = name.toUtf8();
    const zip_int64_t idx = src ? zip_file_add(z.get(), entry.constData(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // A source that zip_file_add rejected is still the caller's to free.
      if (src) zip_source_free(src);
      error = "cannot add " + name + " to " + path;
      return false;
    }
    const unsigned mode = i == 0 ? 0755 : 0644;
    zip_set_file_compression(z.get(), zip_uint64_t(idx), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(z.get(), zip_uint64_t(idx), 1704067200, 0);
    // The Unix mode sits in the upper 16 bits of the external attributes, hence (S_IFREG|0755)<<16
    // for the program.
    zip_file_set_external_attributes(z.get(), zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | mode) << 16);
  }
  // On failure the handle is still open, and the deleter discards it on return.
  if (zip_close(z.get()) != 0) {
    error = "cannot write " + path + ": " + QString::fromUtf8(zip_strerror(z.get()));
    return false;
  }
  (void)z.release();  // zip_close has freed it
  return true;
}

bool contentOf(const QString &file, const QString &name, const QString &version, QByteArray &out, QString &error) {
  if (file.isEmpty()) {
    out = standIn(name, version);
    return true;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    error = "cannot read " + file;
    return false;
  }
  out = f.readAll();
  return true;
}

bool writeText(const QString &path, const std::string &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}
}  // namespace

// Signs with the real minisign, as the maker does; the key has no password, so nothing waits.
bool SignWithMinisign(const QString &key, const QString &file, const QString &trustedComment, QString &error) {
  QProcess p;
  // Merged channels let the error message carry both minisign's output and its errors.
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The minisign path comes from a build-time macro; -x names the signature file beside the signed
  // file and -t gives its trusted comment.
  p.start(QStringLiteral(VENTRA_MINISIGN_PATH),
          {"-S", "-s", key, "-m", file, "-x", file + ".minisig", "-t", trustedComment});
  // Closing stdin gives any prompt end of input rather than an endless wait.
  p.closeWriteChannel();
  // Timing out after 30 s, crashing and a nonzero exit code all count as failure.
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    error = "minisign could not sign " + file + ": " + QString::fromLocal8Bit(p.readAll()).trimmed();
    return false;
  }
  return true;
}

int buildExeFolder(const QString &filesDir, const ExeFolderOptions &o) {
  const QString folder = filesDir + "/exe/";
  // Wiping first keeps archives named after earlier versions from staying in the folder.
  QDir(folder).removeRecursively();
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot prepare %s\n", qPrintable(folder));
    return 1;
  }
  QString error;
  QByteArray program, updater;
  const QString programZip = "ventraide_" + o.appVersion + ".zip";
  const QString updaterZip = "ventraide-updater_" + o.updaterVersion + ".zip";
  // the updater shows the logo only from the program's archive, once its signature held
  QList<QPair<QString, QByteArray>> extra;
  // The logo is read before any archive is written, so an unreadable logo fails early; it joins
  // the program's archive with mode 0644.
  if (!o.logo.isEmpty()) {
    QFile logo(o.logo);
    if (!logo.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(o.logo));
      return 1;
    }
    extra.append({QStringLiteral("logo_ide.png"), logo.readAll()});
  }
  // Stops at the first failure, so error holds only that step's message.
  if (!contentOf(o.program, "ventraide", o.appVersion, program, error) ||
      !contentOf(o.updater, "ventraide-updater", o.updaterVersion, updater, error) ||
      !writeProgramZip(folder + programZip, "ventraide", program, error, extra) ||
      !writeProgramZip(folder + updaterZip, "ventraide-updater", updater, error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  if (!o.logo.isEmpty() && !QFile::copy(o.logo, folder + "logo_ide.png")) {
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(o.logo));
    return 1;
  }

  using json = nlohmann::ordered_json;
  // development units (10 to 99) and every production serial get this build's version
  json entry;
  entry["fileName"] = programZip.toStdString();
  entry["versao"] = o.appVersion.toStdString();
  entry["rangeEnabled"] =
      json::array({{{"rangeStart", 10}, {"rangeEnd", 99}}, {{"rangeStart", 300001}, {"rangeEnd", 800000}}});
  entry["serialDisabled"] = json::array();
  entry["serialEnabled"] = json::array();
  entry["tipoVersao"] = "tveNew";
  // Hashed after writeProgramZip has finished the file and before signing, which only adds a
  // .minisig beside it.
  entry["sha256"] = Sha256OfFile(folder + programZip).toStdString();
  json list;
  list["appVersions"] = json::array({entry});
  json descriptor;
  descriptor["fileName"] = updaterZip.toStdString();
  descriptor["versao"] = o.updaterVersion.toStdString();
  descriptor["sha256"] = Sha256OfFile(folder + updaterZip).toStdString();
  if (!writeText(folder + "update_vtide2.json", list.dump(2)) ||
      !writeText(folder + "autoupdate.json", descriptor.dump(2))) {
    std::fprintf(stderr, "cannot write the lists in %s\n", qPrintable(folder));
    return 1;
  }
  const QString key = DemoSignKey(o.signKey);
  // signed now by default: the program refuses lists older than its own release or than their
  // lifetime, so the demo and the tests stay good on any date
  const qint64 stamp = DemoTimestamp(o.listTimestamp);
  // Both JSON lists carry the timestamp in their trusted comment, while the archives carry only
  // their version. For example, a stamp of 1700000000 gives "file:update_vtide2.json
  // timestamp:1700000000".
  const struct {
    QString file, comment;
  } signs[] = {
      {"update_vtide2.json", "file:update_vtide2.json timestamp:" + QString::number(stamp)},
      {"autoupdate.json", "file:autoupdate.json version:" + o.updaterVersion + " timestamp:" + QString::number(stamp)},
      {programZip, "file:" + programZip + " version:" + o.appVersion},
      {updaterZip, "file:" + updaterZip + " version:" + o.updaterVersion},
  };
  for (const auto &s : signs) {
    if (!SignWithMinisign(key, folder + s.file, s.comment, error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
  }
  std::printf("self-update: version %s, updater %s -> %s\n", qPrintable(o.appVersion), qPrintable(o.updaterVersion),
              qPrintable(folder));
  return 0;
}

// An empty path picks the key compiled in.
QString DemoSignKey(const QString &given) { return given.isEmpty() ? QStringLiteral(VENTRA_DEMO_SIGN_KEY) : given; }

// Zero or a negative value means the current time in Unix seconds.
qint64 DemoTimestamp(qint64 given) { return given > 0 ? given : QDateTime::currentSecsSinceEpoch(); }
