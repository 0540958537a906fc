// The .deb: built with CPack from this build tree, unpacked into a temporary root with dpkg-deb,
// its files checked, the validators run over them, and the unpacked programs started. Building the
// package takes a while, so this one test pays for it and checks everything.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "base/BuildConfig.h"
#include "base/InstallKind.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "transport/UsbInfo.h"
#include "ui/Aplicacao.h"

namespace {

struct ProcResult {
  int code = -1;
  QString out;  // stdout and stderr together
};

ProcResult run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {},
               int timeoutMs = 240000) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  ProcResult r;
  if (!p.waitForStarted(10000)) {
    r.out = program + ": " + p.errorString();
    return r;
  }
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    r.out = program + ": time-out";
    return r;
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAll());
  return r;
}

QString text(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Package, BuildsAndInstallsLikeANativeProgram) {
  EnsureQtApp();
  QTemporaryDir tmp;
  const QString out = tmp.filePath("out");
  const QString root = tmp.filePath("root");

  // build
  const ProcResult cpack =
      run(VENTRA_CPACK_COMMAND, {"-G", "DEB", "--config", VENTRA_BINARY_DIR "/CPackConfig.cmake", "-B", out});
  ASSERT_EQ(cpack.code, 0) << cpack.out.toStdString();
  const QString version = BuildConfig::programVersion();
  QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << cpack.out.toStdString();
  const QString deb = out + "/" + debs.front();
  EXPECT_EQ(debs.front(), "ventraide_" + version + "_amd64.deb");

  // control: version, shlibdeps' dependencies
  const ProcResult info = run("dpkg-deb", {"-f", deb, "Package", "Version", "Depends", "Section", "Maintainer"});
  ASSERT_EQ(info.code, 0) << info.out.toStdString();
  EXPECT_TRUE(info.out.contains("Package: ventraide\n"));
  EXPECT_TRUE(info.out.contains("Version: " + version + "\n"));
  for (const char *dep : {"libc6", "libqt6core6", "libqt6widgets6", "libcurl4", "libzip4", "libudev1"})
    EXPECT_TRUE(info.out.contains(QRegularExpression(QString("Depends:.*\\b") + dep + "\\b")))
        << dep << "\n"
        << info.out.toStdString();

  // files
  const ProcResult x = run("dpkg-deb", {"-x", deb, root});
  ASSERT_EQ(x.code, 0) << x.out.toStdString();
  QStringList files;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next().mid(root.size());
  files.sort();
  const QStringList expected{"/usr/bin/ventraide",
                             "/usr/bin/ventraide-cli",
                             "/usr/lib/udev/rules.d/70-ventraide.rules",
                             "/usr/share/applications/com.ventra.VentraIDE.desktop",
                             "/usr/share/doc/ventraide/changelog.gz",
                             "/usr/share/doc/ventraide/copyright",
                             "/usr/share/icons/hicolor/128x128/apps/ventraide.png",
                             "/usr/share/icons/hicolor/256x256/apps/ventraide.png",
                             "/usr/share/icons/hicolor/32x32/apps/ventraide.png",
                             "/usr/share/icons/hicolor/48x48/apps/ventraide.png",
                             "/usr/share/icons/hicolor/64x64/apps/ventraide.png",
                             "/usr/share/icons/hicolor/scalable/apps/ventraide.svg",
                             "/usr/share/man/man1/ventraide-cli.1.gz",
                             "/usr/share/man/man1/ventraide.1.gz",
                             "/usr/share/metainfo/com.ventra.VentraIDE.metainfo.xml",
                             "/usr/share/ventraide/packaged"};
  EXPECT_EQ(files, expected);
  // no updater: a packaged program never replaces itself, the package manager does
  EXPECT_TRUE(QFileInfo(root + "/usr/bin/ventraide").isExecutable());
  EXPECT_TRUE(QFileInfo(root + "/usr/bin/ventraide-cli").isExecutable());
  for (int size : {32, 48, 64, 128, 256}) {
    const QString png = root + QString("/usr/share/icons/hicolor/%1x%1/apps/ventraide.png").arg(size);
    const ProcResult file = run("file", {"-b", png});
    EXPECT_TRUE(file.out.startsWith(QString("PNG image data, %1 x %1").arg(size))) << file.out.toStdString();
  }

  // the udev rule: every identity the program looks for, the boot loader's too, and nothing else
  const QString rule = text(root + "/usr/lib/udev/rules.d/70-ventraide.rules");
  static const QRegularExpression line(
      "^SUBSYSTEM==\"tty\", SUBSYSTEMS==\"usb\", ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\", "
      "ATTRS\\{idProduct\\}==\"([0-9a-f]{4})\", "
      "TAG\\+=\"uaccess\", ENV\\{ID_MM_DEVICE_IGNORE\\}=\"1\"$",
      QRegularExpression::MultilineOption);
  QSet<QString> ids;
  for (auto m = line.globalMatch(rule); m.hasNext();) {
    const auto match = m.next();
    const int vid = TClass_UsbInfo::IdNumber(match.captured(1)), pid = TClass_UsbInfo::IdNumber(match.captured(2));
    EXPECT_TRUE(TClass_UsbInfo::IsListedScanner(vid, pid) || TClass_UsbInfo::IsBootloader(vid, pid))
        << match.captured(0).toStdString();
    ids << match.captured(1) + ":" + match.captured(2);
  }
  EXPECT_EQ(ids, QSet<QString>({"2956:2001", "2956:2010", "2956:2015", "2956:1001", "0461:0033"}))
      << rule.toStdString();
  EXPECT_TRUE(rule.contains("ACTION==\"remove\", GOTO=\"ventraide_end\""));
  // uaccess only ever on the serial port, never on the raw USB device node
  for (const QString &l : rule.split('\n', Qt::SkipEmptyParts))
    if (l.contains("uaccess")) {
      EXPECT_TRUE(l.startsWith("SUBSYSTEM==\"tty\", ")) << l.toStdString();
    }

  // validators
  const QString desktop = root + "/usr/share/applications/com.ventra.VentraIDE.desktop";
  const ProcResult dfv = run("desktop-file-validate", {desktop});
  EXPECT_EQ(dfv.code, 0) << dfv.out.toStdString();
  EXPECT_TRUE(dfv.out.trimmed().isEmpty()) << dfv.out.toStdString();
  EXPECT_TRUE(text(desktop).contains("\nExec=ventraide\n"));
  EXPECT_TRUE(text(desktop).contains("\nIcon=ventraide\n"));
  // the desktop ties the program's windows to this entry by the name the program gives itself
  EXPECT_TRUE(text(desktop).contains("\nStartupWMClass=" + QString(TAplicacao::kDesktopFileName) + "\n"))
      << text(desktop).toStdString();
  EXPECT_EQ(QFileInfo(desktop).completeBaseName(), TAplicacao::kDesktopFileName);
  const QString metainfo = root + "/usr/share/metainfo/com.ventra.VentraIDE.metainfo.xml";
  const ProcResult asv = run("appstreamcli", {"validate", "--no-net", "--pedantic", metainfo});
  EXPECT_EQ(asv.code, 0) << asv.out.toStdString();
  EXPECT_TRUE(text(metainfo).contains("<release version=\"" + version + "\""));
  const ProcResult lintian = run("lintian", {"--fail-on", "error,warning", deb});
  EXPECT_EQ(lintian.code, 0) << lintian.out.toStdString();
  EXPECT_FALSE(lintian.out.contains(QRegularExpression("^[EW]: ", QRegularExpression::MultilineOption)))
      << lintian.out.toStdString();
  // built with Debian's hardening flags: not even an informational hardening tag
  const ProcResult infoTags = run("lintian", {"--display-info", deb});
  EXPECT_FALSE(infoTags.out.contains("hardening-")) << infoTags.out.toStdString();

  // the unpacked programs start, with no display, and answer like Linux programs do
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const ProcResult v = run(root + "/usr/bin/ventraide", {"--version"}, env, 30000);
  EXPECT_EQ(v.code, 0) << v.out.toStdString();
  EXPECT_EQ(v.out.trimmed(), "ventraide " + version);
  const ProcResult cli = run(root + "/usr/bin/ventraide-cli", {"--version"}, env, 30000);
  EXPECT_EQ(cli.code, 0) << cli.out.toStdString();
  EXPECT_EQ(cli.out.trimmed(), "ventraide-cli " + version);
  const ProcResult h = run(root + "/usr/bin/ventraide", {"--help"}, env, 30000);
  EXPECT_EQ(h.code, 0);
  EXPECT_TRUE(h.out.startsWith("usage: ventraide")) << h.out.toStdString();
  // the unpacked program knows its files are the package's: it never replaces them
  EXPECT_FALSE(InstallKind::ProgramFolderIsOwn(root + "/usr/bin/ventraide"));
  // stripped: no debugging sections left in the programs
  const ProcResult f = run("file", {"-b", root + "/usr/bin/ventraide"});
  EXPECT_TRUE(f.out.contains("stripped") && !f.out.contains("not stripped")) << f.out.toStdString();
}

}  // namespace
