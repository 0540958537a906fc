/*
 * Formats stored telephones for display and adds telephones to a company envelope. Both the
 * display format and the validity check come from TelefoneRule.
 */
#include "server/EmpresaRecords.h"

#include <QDate>

#include "server/TelefoneRule.h"

QString TClassSATelefone::TELEFONEFORMATADO() const { return TelefoneRule::Formatado(FTelefone); }

bool TEmpresaWithTelsViewModel::AddTelefone(const QString &ddi, const QString &ddd, int numLigOK, const QString &,
                                            const QString &infoExtra, const QString &numero) {
  // Hyphens are stripped before validation, comparison and storage, so "3333-4444" and "33334444"
  // are the same number. The DDI is not compared.
  const QString digitos = QString(numero).remove(u'-');
  if (!TelefoneRule::Valido(ddi, ddd, digitos)) return false;
  for (const auto &t : FTELEFONES)
    if (t.FDDD == ddd && QString(t.FTelefone).remove(u'-') == digitos) return true;
  TClassSATelefone tel;
  tel.FDDI = ddi;
  tel.FDDD = ddd;
  tel.FTelefone = digitos;
  tel.FInfo_Extra = infoExtra;
  tel.FOrigem = QStringLiteral("VentraIDE");
  tel.FNum_Lig_OK = numLigOK;
  tel.FUlt_Alteracao = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  tel.FSYNC_GERENCIADOR = QStringLiteral("Importado IDE");
  FTELEFONES.push_back(std::move(tel));
  return true;
}
