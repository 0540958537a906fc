#pragma once
#include <QDialog>

#include "app/FrmPrivacidade.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The terms-of-use window: the title, the text and the two answers. It has no close button and
// cannot be closed any other way (Alt+F4 and Escape are swallowed).
class TfrmPrivacidadeWindow : public QDialog, public IPrivacidadeView {
 public:
  explicit TfrmPrivacidadeWindow(QWidget *parent = nullptr);
  TTypeResposta ShowModal(const QString &titulo, const QString &texto) override;

  QLabel *lblTitulo = nullptr;
  QPlainTextEdit *memTermo = nullptr;
  QPushButton *btnRecusar = nullptr;
  QPushButton *btnAceitar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void reject() override {}

 private:
  void responde(TTypeResposta r);
  TTypeResposta resposta_ = TTypeResposta::trNone;
  bool respondido_ = false;
};
