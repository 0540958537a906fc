// How the program names itself to the desktop: the desktop entry's name and the window icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QWidget>

#include "support/QtPrinters.h"
#include "ui/Aplicacao.h"

namespace {
// Reuses a running QApplication, or else creates one on the offscreen platform; argc and argv stay
// static because the application refers to them for its lifetime.
QApplication &app() {
  static int argc = 1;
  static char name[] = "ventraide";
  static char *argv[] = {name, nullptr};
  if (auto *a = qobject_cast<QApplication *>(QCoreApplication::instance())) return *a;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return *new QApplication(argc, argv);
}

TEST(Identity, TheProgramNamesItsDesktopEntryAndGivesEveryWindowItsIcon) {
  app();
  TAplicacao::AplicaIdentidade();
  EXPECT_EQ(QGuiApplication::desktopFileName(), "com.ventra.VentraIDE");
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  // The icon must give a pixmap of full width at both a small and a large size; the side is
  // streamed into any failure message.
  for (int side : {32, 256}) EXPECT_EQ(icon.pixmap(side, side).width(), side) << side;
  QWidget window;
  EXPECT_FALSE(window.windowIcon().isNull());
  // Equal cache keys show that a newly built widget takes the application icon itself.
  EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}
}  // namespace
