/*
 * The progress dialog of one transfer. It shows itself on construction, centred on the visible
 * main window or else on the primary screen, and pumps events once so it is painted before the
 * core goes on. The core fills the two status lines and the bar, and registers the cancel handler
 * through onCancel. Esc and the close box are routed through the Cancel button.
 */
#include "ui/FrmDownload.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TfrmDownload::TfrmDownload(bool cancelAllowed, QWidget *mainWindow) : QDialog(mainWindow) {
  setWindowTitle(QStringLiteral("Download"));
  setWindowModality(Qt::ApplicationModal);
  pnlStatus1 = new QLabel(QStringLiteral("Aguarde..."), this);
  pnlStatus1->setObjectName(QStringLiteral("pnlStatus1"));
  pnlStatus2 = new QLabel(QString(), this);
  pnlStatus2->setObjectName(QStringLiteral("pnlStatus2"));
  for (QLabel *l : {pnlStatus1, pnlStatus2}) l->setAlignment(Qt::AlignCenter);
  pgbDownload = new QProgressBar(this);
  pgbDownload->setObjectName(QStringLiteral("pgbDownload"));
  pgbDownload->setRange(0, 100);
  pgbDownload->setValue(0);
  bitCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
  bitCancelar->setObjectName(QStringLiteral("bitCancelar"));
  // When cancelling is not allowed, the button stays disabled, and reject then ignores Esc and the
  // close box as well.
  bitCancelar->setEnabled(cancelAllowed);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(bitCancelar);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(pnlStatus1);
  layout->addWidget(pnlStatus2);
  layout->addWidget(pgbDownload);
  layout->addLayout(buttons);
  resize(460, 150);
  // The handler runs once and the button is then disabled, so a second click or Esc cannot cancel
  // the transfer again.
  connect(bitCancelar, &QPushButton::clicked, this, [this] {
    if (cancel_) cancel_();
    bitCancelar->setEnabled(false);
  });

  // Falls back to a fixed 1024x768 area when there is no primary screen.
  const QRect area = mainWindow && mainWindow->isVisible()
                         ? mainWindow->frameGeometry()
                         : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                             : QRect(0, 0, 1024, 768));
  move(area.center() - rect().center());
  show();
  // Shown and pumped in the constructor, so the window is painted before the caller starts work
  // that may not return to the event loop for a while.
  TfrmDownload::pump();
}

TfrmDownload::~TfrmDownload() = default;

void TfrmDownload::setStatus1(const QString &text) { pnlStatus1->setText(text); }
void TfrmDownload::setStatus2(const QString &text) { pnlStatus2->setText(text); }
void TfrmDownload::setProgress(int percent) { pgbDownload->setValue(percent); }
void TfrmDownload::onCancel(std::function<void()> handler) { cancel_ = std::move(handler); }
void TfrmDownload::pump() { QCoreApplication::processEvents(); }

// Neither Esc nor the close box ever closes the dialog. They only trigger Cancel, and only while
// Cancel is enabled.
void TfrmDownload::reject() {
  if (bitCancelar->isEnabled()) bitCancelar->click();
}
