/*
 * A borderless, always-on-top status window: a white panel inside a yellow 6-pixel frame, with a
 * status label and a progress bar for the logs. Mostra centres it on the primary screen, raises it
 * and pumps events. SetBarra keeps the bar's range and value from going negative or past the
 * maximum.
 */
#include "ui/FrmLogsVentraWindow.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TfrmLogsVentraWindow::TfrmLogsVentraWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("frmLogsVentra"));
  // the frame colour shows through the 6-pixel margin around the white panel
  setStyleSheet(QStringLiteral("#frmLogsVentra { background: #EEA906; } #pnlFundo { background: white; }"));
  setAttribute(Qt::WA_StyledBackground, true);
  // The fixed size keeps the frame margin and the centring computed in Mostra stable whatever text
  // the label receives.
  setFixedSize(kLargura, kAltura);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  pnlFundo = new QFrame(this);
  pnlFundo->setObjectName(QStringLiteral("pnlFundo"));
  pnlFundo->setAttribute(Qt::WA_StyledBackground, true);
  outer->addWidget(pnlFundo);
  auto *inner = new QVBoxLayout(pnlFundo);
  inner->setContentsMargins(10, 10, 10, 10);
  lblStatus = new QLabel(pnlFundo);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(19);
  lblStatus->setFont(f);
  pgbQtdArquivos = new QProgressBar(pnlFundo);
  pgbQtdArquivos->setObjectName(QStringLiteral("pgbQtdArquivos"));
  // The bar stays hidden until SetBarra is called with visivel true.
  pgbQtdArquivos->setVisible(false);
  pgbQtdArquivos->setTextVisible(true);
  inner->addWidget(lblStatus, 1);
  inner->addWidget(pgbQtdArquivos, 0, Qt::AlignBottom);
}

TfrmLogsVentraWindow::~TfrmLogsVentraWindow() = default;

void TfrmLogsVentraWindow::Mostra() {
  if (QScreen *s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
  show();
  raise();
  // Pumping events makes the window paint before the caller continues with work that may not
  // return to the event loop.
  QCoreApplication::processEvents();
}

void TfrmLogsVentraWindow::Fecha() { hide(); }

void TfrmLogsVentraWindow::SetStatus(const QString &texto) { lblStatus->setText(texto); }

void TfrmLogsVentraWindow::SetBarra(int maximo, int posicao, bool visivel) {
  // A negative maximum becomes 0, and the position is kept inside the range. For example,
  // SetBarra(10, 15, true) shows 10 of 10, and SetBarra(-3, 2, true) shows an empty 0..0 bar.
  pgbQtdArquivos->setRange(0, std::max(maximo, 0));
  pgbQtdArquivos->setValue(std::clamp(posicao, 0, std::max(maximo, 0)));
  pgbQtdArquivos->setVisible(visivel);
}
