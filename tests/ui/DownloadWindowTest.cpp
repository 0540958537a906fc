/*
 * Checks the download window and the trace window under Qt's offscreen platform against a local
 * test server. The first test runs a slowed transfer through RunDownloadWindow while a timer
 * samples the progress bar. The second installs the widget shell UI so DownloadWithProgress opens
 * its own window, and a timer presses Cancelar there once bytes have arrived. The third writes to
 * the debug window as the trace sink and checks that destroying it removes the sink. Every test
 * calls app() first, so all of them share one QApplication for the whole process.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "base/Download.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "support/ServerProcess.h"
#include "ui/FrmBrixmontDebug.h"
#include "ui/FrmDownload.h"
#include "ui/WidgetsShellUi.h"

namespace {
// Returns the running QApplication if there is one. Otherwise it sets the offscreen platform
// before constructing one, because Qt reads QT_QPA_PLATFORM when the application is created. argc
// and argv are static because QApplication keeps referring to them for its whole lifetime.
QApplication &app() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char *argv[] = {name, nullptr};
  if (auto *a = qobject_cast<QApplication *>(QCoreApplication::instance())) return *a;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return *new QApplication(argc, argv);
}

// Returns the first visible top-level TfrmDownload, or null when none is shown. The clicker uses
// this to wait for the window to appear, and the final check uses it to confirm the window closed.
TfrmDownload *openDownloadWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = dynamic_cast<TfrmDownload *>(w); d && d->isVisible()) return d;
  return nullptr;
}
}  // namespace

TEST(DownloadWindowTest, ShowsProgressAndEndsAtTheTotal) {
  app();
  // By the rate given in the next test, slow:10 is 10 ms per 16 KiB, so the 200 KiB file takes
  // about 12.5 chunks, roughly 125 ms. That is long enough for the 5 ms watch timer to fire.
  ServerProcess server({"--fault", "a.bin=slow:10"});
  server.putFile("a.bin", QByteArray(200 * 1024, 'a'));
  ASSERT_TRUE(server.start());
  QTemporaryDir tmp;
  TfrmDownload window(false);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.bitCancelar->isEnabled());
  EXPECT_EQ(window.pnlStatus1->text(), "Aguarde...");
  // -1 means "never sampled". The timer can only change it if the event loop keeps running while
  // RunDownloadWindow blocks.
  int lastSeen = -1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { lastSeen = window.pgbDownload->value(); });
  watch.start(5);
  EXPECT_EQ(RunDownloadWindow(window, server.filesUrl(), tmp.path(), "a.bin", false), TDownloadResult::Done);
  EXPECT_GE(lastSeen, 0);  // the window's own messages ran during the transfer
  EXPECT_EQ(window.pgbDownload->value(), 100);
  EXPECT_EQ(window.pnlStatus1->text(), "Baixando arquivo a.bin. Aguarde...");
  // 200 * 1024 = 204800, so the final count equals the whole file.
  EXPECT_EQ(window.pnlStatus2->text(), "204800 bytes baixados");
}

TEST(DownloadWindowTest, CancelarDropsTheTransfer) {
  app();
  // Resets the state that is checked at the end of the test, so the cancellation seen there comes
  // from this click alone.
  Parada::Reinicia();
  // 2 MiB at 200 ms per 16 KiB would take about 25 s
  ServerProcess server({"--fault", "big.bin=slow:200"});
  server.putFile("big.bin", QByteArray(2 * 1024 * 1024, 'b'));
  ASSERT_TRUE(server.start());
  QTemporaryDir tmp;
  WidgetsShellUi ui;
  // With the shell UI installed, DownloadWithProgress shows a TfrmDownload that the clicker can
  // find. It is uninstalled right after the call so later tests don't see it.
  ShellUi::install(&ui);
  bool clicked = false;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    TfrmDownload *w = openDownloadWindow();
    // Waits until pnlStatus2 reports bytes, so the cancel lands mid-transfer, and clicks only
    // once.
    if (!w || clicked || w->pnlStatus2->text().isEmpty()) return;
    clicked = true;
    w->bitCancelar->click();
  });
  clicker.start(20);
  QElapsedTimer clock;
  clock.start();
  const QString result = DownloadWithProgress(server.filesUrl(), tmp.path(), "big.bin", true);
  ShellUi::install(nullptr);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(result, "Operação cancelada. Falha ao baixar arquivo: big.bin");
  // 5 s is far below the roughly 25 s a full transfer would need, so passing shows the transfer
  // was dropped rather than finished.
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_FALSE(QFile::exists(tmp.filePath("big.bin")));
  // Neither the target name nor the _new name may be left behind by the cancelled transfer.
  EXPECT_FALSE(QFile::exists(tmp.filePath("big_new.bin")));
  EXPECT_EQ(openDownloadWindow(), nullptr);  // the window closed with its transfer
  // the work the download belonged to is cancelled too; new work clears it
  EXPECT_TRUE(Parada::Cancelamento());
  EXPECT_FALSE(Parada::Encerramento());
  Parada::Reinicia();
}

TEST(TraceWindowTest, ReceivesTraceLinesAndClears) {
  app();
  {
    // The inner block destroys w before the hasSink check below.
    TfrmBrixmontDebug w;
    EXPECT_EQ(w.windowTitle(), "Debug");
    EXPECT_TRUE(w.memDebug->isReadOnly());
    EXPECT_EQ(w.memDebug->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(w.memDebug->toPlainText().isEmpty());
    w.ShowDebug(400, 400, 100, 0);
    EXPECT_EQ(w.size(), QSize(400, 400));
    w.InstallAsTraceSink();
    EscreveTrace("03 - Login");
    w.EscreveList({"a", "b"});
    const QStringList lines = w.memDebug->toPlainText().split('\n');
    // One line from EscreveTrace, then "a" and "b" from EscreveList.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(": 03 - Login"));
    EXPECT_EQ(lines[2], "b");
    // An empty string is expected to clear the memo rather than append a blank line.
    w.EscreveDebug("");
    EXPECT_TRUE(w.memDebug->toPlainText().isEmpty());
    w.EscreveDebug("x");
    w.btnClear->click();
    EXPECT_TRUE(w.memDebug->toPlainText().isEmpty());
  }
  EXPECT_FALSE(Trace::hasSink());  // a destroyed window is no longer written to
}
