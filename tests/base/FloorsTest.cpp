// Each area of src/ includes only the areas on floors below it; the simulator and the stand-in
// include only base/ and the protocol's wire tables.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace {

// protocol and server share floor 2, and ui and cli share floor 5, so each pair are siblings that
// may not include each other.
const QMap<QString, int> kFloor = {{"base", 0}, {"transport", 1}, {"protocol", 2}, {"server", 2}, {"update", 3},
                                   {"logs", 3}, {"profile", 3},   {"app", 4},      {"ui", 5},     {"cli", 5}};

// "area/File.h" includes of every source file under folder, as "file: include" lines.
QStringList includesUnder(const QString &folder, const std::function<bool(const QString &, const QString &)> &allowed) {
  QStringList wrong;
  // Only quoted includes whose first segment is lowercase letters or hyphens, followed by a slash,
  // are checked. Angle-bracket includes and includes without a folder pass unseen.
  static const QRegularExpression re(QStringLiteral("^\\s*#\\s*include\\s+\"([a-z-]+)/([^\"]+)\""));
  QDirIterator it(folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.in")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The area is the first folder below the searched folder. A file lying directly in it gets its
    // own file name as the area, so floorAllows refuses every include it has.
    const QString rel = path.mid(folder.size() + 1);
    const QString area = rel.section('/', 0, 0);
    QFile f(path);
    // An unreadable file is reported as a failure rather than skipped, so no file is left out of
    // the check unnoticed.
    if (!f.open(QIODevice::ReadOnly)) {
      wrong << path + QStringLiteral(": unreadable");
      continue;
    }
    // n counts lines from 1 for the "file:line" messages.
    int n = 0;
    while (!f.atEnd()) {
      ++n;
      const auto m = re.match(QString::fromUtf8(f.readLine()));
      if (m.hasMatch() && !allowed(area, m.captured(1) + '/' + m.captured(2)))
        wrong << QStringLiteral("%1:%2 includes %3/%4").arg(rel).arg(n).arg(m.captured(1), m.captured(2));
    }
  }
  return wrong;
}

bool floorAllows(const QString &area, const QString &include) {
  const QString target = include.section('/', 0, 0);
  // An area or target missing from the map is refused, so a new folder fails until it is given a
  // floor.
  if (!kFloor.contains(area) || !kFloor.contains(target)) return false;
  // The same area is allowed. Otherwise only a strictly lower floor is, so two areas on the same
  // floor are refused.
  return target == area || kFloor[target] < kFloor[area];
}

TEST(Floors, TheRuleRefusesUpwardAndSiblingIncludes) {
  // the checker itself: a case of each kind, so a rule that lets everything through fails here
  EXPECT_TRUE(floorAllows("update", "protocol/Frame.h"));
  EXPECT_TRUE(floorAllows("update", "update/UpdateHost.h"));
  EXPECT_TRUE(floorAllows("app", "base/Log.h"));
  EXPECT_FALSE(floorAllows("update", "app/FrmPrincipal.h"));
  EXPECT_FALSE(floorAllows("update", "logs/Zip.h"));       // sibling
  EXPECT_FALSE(floorAllows("protocol", "server/Rest.h"));  // sibling
  EXPECT_FALSE(floorAllows("base", "transport/Serial.h"));
  EXPECT_FALSE(floorAllows("app", "ui/Window.h"));
  // the two shells: each over the core, never each other
  EXPECT_TRUE(floorAllows("cli", "app/Programa.h"));
  EXPECT_FALSE(floorAllows("cli", "ui/FrmPrincipalWindow.h"));
  EXPECT_FALSE(floorAllows("ui", "cli/CliShell.h"));
}

TEST(Floors, NoSourceFileReachesUpOrSideways) {
  // VENTRA_SOURCE_DIR must be defined by the build, pointing at the source tree.
  const QString src = QStringLiteral(VENTRA_SOURCE_DIR "/src");
  const QStringList wrong = includesUnder(src, floorAllows);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join('\n').toStdString();
}

TEST(Floors, PeersIncludeOnlyTheToolboxAndTheWireTables) {
  for (const char *tool : {"scanner-sim", "maker-server"}) {
    const QString folder = QStringLiteral(VENTRA_SOURCE_DIR "/tools/") + QLatin1String(tool);
    // The including area is ignored here: anything under base/ is allowed, and from protocol only
    // FrameLayout.h.
    const QStringList wrong = includesUnder(folder, [](const QString &, const QString &inc) {
      return inc.startsWith(QLatin1String("base/")) || inc == QLatin1String("protocol/FrameLayout.h");
    });
    EXPECT_TRUE(wrong.isEmpty()) << tool << ":\n" << wrong.join('\n').toStdString();
  }
}

TEST(Floors, TheUpdaterStandsOnTheToolboxOnly) {
  const QString folder = QStringLiteral(VENTRA_SOURCE_DIR "/tools/updater");
  // Only base/ includes are allowed in the updater, whatever subfolder the file is in.
  const QStringList wrong =
      includesUnder(folder, [](const QString &, const QString &inc) { return inc.startsWith(QLatin1String("base/")); });
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join('\n').toStdString();
}

}  // namespace
