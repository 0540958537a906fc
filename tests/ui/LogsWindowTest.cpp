// The log window: its look, and the live percentage while a log run fills the bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include "base/Ftp.h"
#include "logs/FrmLogsVentra.h"
#include "logs/LogsView.h"
#include "server/BackOfficeApi.h"
#include "support/FtpServerProcess.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "ui/FrmLogsVentraWindow.h"

namespace {
// Reuses a running QApplication, or else sets the offscreen platform before creating one.
QApplication &app() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char *argv[] = {name, nullptr};
  if (auto *a = qobject_cast<QApplication *>(QCoreApplication::instance())) return *a;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return *new QApplication(argc, argv);
}

TEST(LogsWindowTest, BorderlessFrameWithStatusAndHiddenBar) {
  app();
  TfrmLogsVentraWindow w;
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.size(), QSize(463, 96));
  EXPECT_EQ(w.lblStatus->font().pixelSize(), 19);
  EXPECT_EQ(w.lblStatus->font().family(), "Tahoma");
  EXPECT_EQ(w.lblStatus->alignment(), Qt::AlignHCenter | Qt::AlignTop);
  EXPECT_TRUE(w.styleSheet().contains("#EEA906"));  // TColor 436718
  w.Mostra();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.pgbQtdArquivos->isVisible());
  w.SetStatus("Preparando para atualização. Aguarde...");
  EXPECT_EQ(w.lblStatus->text(), "Preparando para atualização. Aguarde...");
  // Gives the bar a maximum of 6 and a value of 3, and the third argument makes it visible.
  w.SetBarra(6, 3, true);
  EXPECT_TRUE(w.pgbQtdArquivos->isVisible());
  EXPECT_EQ(w.pgbQtdArquivos->maximum(), 6);
  EXPECT_EQ(w.pgbQtdArquivos->value(), 3);
  w.Fecha();
  EXPECT_FALSE(w.isVisible());
}

TEST(LogsWindowTest, PercentageMovesDuringAPacedRun) {
  app();
  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), home = tmp.filePath("home") + "/";
  QDir().mkpath(devices);
  QDir().mkpath(home);
  // Points the device directory at the temporary directory that SimProcess also receives below.
  qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  ServerProcess server({"--backoffice-seed", QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json")});
  ASSERT_TRUE(server.start());
  server.exportEnv();
  FtpServerProcess ftp;
  ASSERT_TRUE(ftp.start());
  qputenv("VENTRAIDE_FTP_HOST", ftp.host().toLocal8Bit());
  qputenv("VENTRAIDE_FTP_PORT", QByteArray::number(ftp.port()));
  qputenv("VENTRAIDE_FTP_USER", ftp.user().toLocal8Bit());
  qputenv("VENTRAIDE_FTP_PASSWORD", ftp.password().toLocal8Bit());
  // six logs of 8 KB at 40 KB/s: the run lasts long enough for several ticks
  SimProcess sim({"--serial", "512345", "--logs", "6", "--log-sizes", "8000", "--block-bps", "40000"}, devices);
  ASSERT_TRUE(sim.start());

  // logs takes ownership of the window. The raw pointer w stays valid only while logs exists, so
  // every use of w is inside the block.
  auto window = std::make_unique<TfrmLogsVentraWindow>();
  TfrmLogsVentraWindow *w = window.get();
  QStringList shown;
  QList<int> valores;
  {
    TfrmLogsVentra logs(home, std::move(window));
    logs.SetIntervaloProgresso(100);
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      // Records a label text only when it differs from the last one recorded, so repeated samples
      // collapse into one entry.
      if (shown.isEmpty() || shown.last() != w->lblStatus->text()) shown << w->lblStatus->text();
      if (w->pgbQtdArquivos->isVisible()) valores << w->pgbQtdArquivos->value();
    });
    watch.start();
    EXPECT_EQ(logs.DownloadLog("40", "0518"), "ENVIADO");
    EXPECT_TRUE(w->isVisible());
    logs.FormClose();
    EXPECT_FALSE(w->isVisible());
  }
  QStringList percentuais;
  for (const QString &s : shown)
    if (s.startsWith("Preparando atualização... ") && s.endsWith('%')) percentuais << s;
  // At least two distinct percentage labels show the text changed during the run. On failure,
  // every recorded label is printed.
  EXPECT_GE(percentuais.size(), 2) << shown.join('\n').toStdString();
  ASSERT_FALSE(valores.isEmpty());
  EXPECT_LT(valores.first(), valores.last());
  EXPECT_LE(valores.last(), 12);
  // Disconnects FTP and clears the server and FTP variables so later tests don't reach these
  // servers.
  TFTP::Desconecta();
  ServerProcess::clearEnv();
  for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_FTP_HOST", "VENTRAIDE_FTP_PORT", "VENTRAIDE_FTP_USER",
                        "VENTRAIDE_FTP_PASSWORD"})
    qunsetenv(v);
}

}  // namespace
