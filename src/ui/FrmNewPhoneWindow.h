/*
 * Declares the Qt telephone-entry dialog that implements INewPhoneView, with public widgets and F2
 * handling.
 */
#pragma once
#include <QDialog>

#include "profile/FrmNewPhone.h"

class QLineEdit;
class QPushButton;

// The new-telephone dialog: DDI (fixed), DDD and number; "Confirmar" and "F2 - Recusar".
class TfrmNewPhoneWindow : public QDialog, public INewPhoneView {
 public:
  explicit TfrmNewPhoneWindow(QWidget *parent = nullptr);
  TModalResult ShowModal(TfrmNewPhone &dialog) override;

  QLineEdit *edtDDI = nullptr;
  QLineEdit *edtDDD = nullptr;
  QLineEdit *edtTelefone = nullptr;
  QPushButton *btnRecusar = nullptr;
  QPushButton *btnConfirmar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent *e) override;

 private:
  void confirmar();
  // Set only for the span of ShowModal, and null at all other times.
  TfrmNewPhone *dialog_ = nullptr;
  // Only mrOk counts as confirmed. Every other value is returned as mrCancel.
  TModalResult resultado_ = TModalResult::mrNone;
};
