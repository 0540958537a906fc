// Step 01 removes only what other releases of this program left in the base folder, which may
// be shared with other things (the home folder).
#include "MainWindowFixture.h"

namespace {
using S = TTimerControlPrincipalEnum;

class OldReleasesCleanupTest : public MainWindowFixture {};

TEST_F(OldReleasesCleanupTest, OnlyOtherReleasesFoldersAndArchivesGo) {
  struct Case {
    const char *name;
    bool folder;
    bool removed;
  };
  const Case cases[] = {
      {"SP12", true, true},
      {"sp7", true, true},
      {"Sp123", true, true},
      {"SP40", true, false},  // this release's
      {"Sports", true, false},
      {"Spreadsheets", true, false},
      {"spare", true, false},
      {"SP", true, false},
      {"SP12a", true, false},
      {"SP 12", true, false},
      {"SP12.zip", false, true},
      {"sp3.ZIP", false, true},
      {"SP40.ZIP", false, false},
      {"old.zip", false, false},
      {"Spreadsheets.zip", false, false},
      {"SP.zip", false, false},
      {"SP12.zip.txt", false, false},
      {"SP12.zipx", false, false},
  };
  for (const Case &c : cases) {
    if (c.folder)
      writeFile(home + c.name + "/inside.txt", "x");
    else
      writeFile(home + c.name, "x");
  }
  // links named like an old release are never followed nor removed
  writeFile(tmp.filePath("elsewhere/keep.txt"), "keep");
  ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), home + "SP13"));
  ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere/keep.txt"), home + "SP14.zip"));

  ASSERT_TRUE(createAndShow());
  bool searched = false;
  frm->OnAntesDoPasso = [&](S step) {
    if (step != S::cpeSearchDevices) return false;
    searched = true;  // the clean-up is over; no scanner search here
    return true;
  };
  ASSERT_TRUE(PumpUntil([&] { return searched; }, 5000)) << allTraces().toStdString();

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QFileInfo::exists(home + c.name), !c.removed);
  }
  EXPECT_TRUE(QFileInfo(home + "SP13").isSymLink());
  EXPECT_TRUE(QFileInfo(home + "SP14.zip").isSymLink());
  EXPECT_EQ(readFile(tmp.filePath("elsewhere/keep.txt")), "keep");
}
}  // namespace
