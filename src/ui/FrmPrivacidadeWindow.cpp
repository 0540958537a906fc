/*
 * Shows the terms text modally and returns which of the two answers was given. The constructor
 * builds a bold title, a read-only text area and two buttons whose clicks both lead into responde.
 * ShowModal fills in the texts, clears the previous answer and runs exec until responde ends it
 * with done. Escape, reject and the window's close are blocked while no answer is recorded, so the
 * dialog only ends through one of the two buttons or their keys.
 */
#include "ui/FrmPrivacidadeWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TfrmPrivacidadeWindow::TfrmPrivacidadeWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("frmPrivacidade");
  setWindowTitle(QString::fromUtf8(TfrmPrivacidade::kCaption));
  setModal(true);
  auto *outer = new QVBoxLayout(this);
  lblTitulo = new QLabel(this);
  lblTitulo->setAlignment(Qt::AlignCenter);
  lblTitulo->setWordWrap(true);
  QFont f = lblTitulo->font();
  f.setBold(true);
  f.setPointSize(13);
  lblTitulo->setFont(f);
  outer->addWidget(lblTitulo);
  memTermo = new QPlainTextEdit(this);
  memTermo->setReadOnly(true);
  outer->addWidget(memTermo, 1);
  auto *botoes = new QHBoxLayout;
  btnRecusar = new QPushButton(QStringLiteral("F2 - Recusar"), this);
  btnAceitar = new QPushButton(QStringLiteral("F3 - Aceitar"), this);
  for (auto *b : {btnRecusar, btnAceitar}) {
    b->setMinimumSize(160, 44);
    // Without auto-default neither button becomes the focused default, so Enter does not choose an
    // answer by itself.
    b->setAutoDefault(false);
  }
  botoes->addStretch(1);
  botoes->addWidget(btnRecusar);
  botoes->addSpacing(20);
  botoes->addWidget(btnAceitar);
  botoes->addStretch(1);
  outer->addLayout(botoes);
  connect(btnRecusar, &QPushButton::clicked, this, [this] { responde(TTypeResposta::trF2); });
  connect(btnAceitar, &QPushButton::clicked, this, [this] { responde(TTypeResposta::trF3); });
  resize(760, 560);
}

void TfrmPrivacidadeWindow::responde(TTypeResposta r) {
  // closeEvent refuses to close while respondido_ is false, so the flag is set before done ends
  // the dialog.
  resposta_ = r;
  respondido_ = true;
  done(r == TTypeResposta::trF3 ? QDialog::Accepted : QDialog::Rejected);
}

void TfrmPrivacidadeWindow::keyPressEvent(QKeyEvent *e) {
  // F2 and F3 click the buttons rather than calling responde, so keys and mouse take the same
  // path.
  if (e->key() == Qt::Key_F2) return btnRecusar->click();
  if (e->key() == Qt::Key_F3) return btnAceitar->click();
  if (e->key() == Qt::Key_Escape) return;  // only the two answers close the window
  QDialog::keyPressEvent(e);
}

void TfrmPrivacidadeWindow::closeEvent(QCloseEvent *e) {
  if (!respondido_) e->ignore();  // Alt+F4 and the window manager's close
}

TTypeResposta TfrmPrivacidadeWindow::ShowModal(const QString &titulo, const QString &texto) {
  lblTitulo->setText(titulo);
  memTermo->setPlainText(texto);
  memTermo->moveCursor(QTextCursor::Start);
  // Reset on every show so a reused window neither returns the last answer nor lets a close
  // through.
  resposta_ = TTypeResposta::trNone;
  respondido_ = false;
  // Centred on the primary screen's free area; with no primary screen the window stays where it
  // is.
  if (QScreen *s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  exec();
  return resposta_;
}
