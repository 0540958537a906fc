/*
 * Qt view of the new-telephone dialog. The constructor builds the widgets. ShowModal runs a local
 * event loop while the owner window is disabled, and Confirmar or Recusar ends that loop through
 * the dialog's finished signal. confirmar passes only the DDD and the number to
 * TfrmNewPhone::Confirmar, and the dialog closes only when that call returns true. F2, Esc and the
 * close button all end as mrCancel. ShowModal resets its state on each call, so one window can be
 * shown again.
 */
#include "ui/FrmNewPhoneWindow.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <exception>

#include "base/Erros.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"

TfrmNewPhoneWindow::TfrmNewPhoneWindow(QWidget *parent) : QDialog(parent) {
  setObjectName("frmNewPhone");
  setWindowTitle(QString::fromUtf8(TfrmNewPhone::kTitulo));
  auto *outer = new QVBoxLayout(this);
  auto *texto = new QLabel(QString::fromUtf8(TfrmNewPhone::kTexto), this);
  texto->setWordWrap(true);
  outer->addWidget(texto);
  auto *grupo = new QGroupBox(QStringLiteral("Telefone"), this);
  auto *g = new QGridLayout(grupo);
  g->addWidget(new QLabel(QStringLiteral("DDI:"), grupo), 0, 0);
  g->addWidget(new QLabel(QStringLiteral("DDD:"), grupo), 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Telefone:"), grupo), 0, 2);
  // The DDI is shown read-only and is never read back: confirmar passes only the DDD and the
  // number.
  edtDDI = new QLineEdit(QStringLiteral("+55"), grupo);
  edtDDI->setReadOnly(true);
  edtDDI->setMaximumWidth(60);
  edtDDD = new QLineEdit(grupo);
  edtDDD->setMaxLength(2);
  edtDDD->setMaximumWidth(50);
  // The validator accepts 0 to 2 digits, so a letter keystroke is refused while an empty or
  // partial entry is still allowed. Any length check is left to Confirmar.
  edtDDD->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), edtDDD));
  edtTelefone = new QLineEdit(grupo);
  edtTelefone->setMaxLength(10);
  edtTelefone->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edtTelefone));
  g->addWidget(edtDDI, 1, 0);
  g->addWidget(edtDDD, 1, 1);
  g->addWidget(edtTelefone, 1, 2);
  outer->addWidget(grupo);
  auto *botoes = new QHBoxLayout;
  btnRecusar = new QPushButton(QStringLiteral("F2 - Recusar"), this);
  btnConfirmar = new QPushButton(QStringLiteral("Confirmar"), this);
  // As the default button, Confirmar is triggered when Enter is pressed in any of the line edits.
  btnConfirmar->setDefault(true);
  botoes->addWidget(btnRecusar);
  botoes->addStretch(1);
  botoes->addWidget(btnConfirmar);
  outer->addLayout(botoes);
  // The lambda sets mrCancel before reject(). ShowModal would map any result other than mrOk to
  // cancel anyway.
  connect(btnRecusar, &QPushButton::clicked, this, [this] {
    resultado_ = TModalResult::mrCancel;
    reject();
  });
  connect(btnConfirmar, &QPushButton::clicked, this, [this] { confirmar(); });
  resize(380, 200);
}

// Outside ShowModal dialog_ is null, so a click does nothing. When Confirmar returns false, the
// dialog stays open with the user's entries. An exception is traced and shown as an error, and the
// dialog also stays open.
void TfrmNewPhoneWindow::confirmar() {
  try {
    if (dialog_ && dialog_->Confirmar(edtDDD->text(), edtTelefone->text())) {
      resultado_ = TModalResult::mrOk;
      accept();
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("TfrmNewPhone.Confirmar. Ex: ") + TextoDetalhado(e));
    ShellUi::Erro(TextoDe(e));
  }
}

// F2 clicks Recusar, so it takes the same cancel path as the button. Other keys, Esc included, go
// to QDialog, where Esc rejects.
void TfrmNewPhoneWindow::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_F2) {
    btnRecusar->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Shows the dialog for one TfrmNewPhone and blocks until finished is emitted by accept, reject, or
// a reject from the main window's close.
TModalResult TfrmNewPhoneWindow::ShowModal(TfrmNewPhone &dialog) {
  dialog_ = &dialog;
  resultado_ = TModalResult::mrNone;
  // Modal for the user, not for Qt: a window blocked by a modal one never hears the window
  // manager's close, and the registration check may keep asking; the owner is disabled instead,
  // so its close still arrives and ends the program.
  QWidget *dono = parentWidget();
  // Remembers whether this call disabled the owner, so it re-enables only what it disabled. An
  // owner that was already disabled stays disabled.
  const bool donoHabilitado = dono && dono->isEnabled();
  if (donoHabilitado) dono->setEnabled(false);
  QEventLoop laco;
  // finished quits only this call's loop. The connection is removed afterwards, so a later
  // ShowModal's signal reaches only its own loop.
  const auto fim = connect(this, &QDialog::finished, &laco, &QEventLoop::quit);
  show();
  raise();
  activateWindow();
  edtDDD->setFocus();
  // The loop runs only if the window is still visible. If it was already hidden, finished would
  // not come again and the loop would never quit.
  if (isVisible()) laco.exec(QEventLoop::DialogExec);
  disconnect(fim);
  hide();
  if (donoHabilitado) dono->setEnabled(true);
  // Cleared so that a Confirmar click arriving after return reaches no dialog.
  dialog_ = nullptr;
  // Esc and the close button count as "F2 - Recusar"
  return resultado_ == TModalResult::mrOk ? TModalResult::mrOk : TModalResult::mrCancel;
}
