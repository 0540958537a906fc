/*
 * Keeps the telephone record of the new-phone dialog, which starts with DDI +55. The typed DDD and
 * number are accepted only when the record's own check passes.
 */
#include "profile/FrmNewPhone.h"

#include "base/ShellUi.h"

TfrmNewPhone::TfrmNewPhone() {
  FPhone.FDDI = QStringLiteral("+55");
  FPhone.FORIGEM = QStringLiteral("NewPhoneIDE");
}

bool TfrmNewPhone::Confirmar(const QString &ddd, const QString &numero) {
  FPhone.FDDD = ddd.trimmed();
  FPhone.FNUMBER = numero.trimmed();
  if (FPhone.IsValid()) return true;
  ShellUi::get().MessageBox(TMsgKind::Error, QStringLiteral("Digite um telefone válido!"));
  return false;
}
