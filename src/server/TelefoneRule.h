#pragma once
#include <QString>

// The back office's rule for a Brazilian telephone: "+55", an area code 10 to 99, eight or nine
// digits (nine only when they begin with 9), and none of the placeholder numbers people type
// to get past a form.
namespace TelefoneRule {
bool Valido(const QString &ddi, const QString &ddd, const QString &numero);
// Keeps the characters 0 to 9.
QString SoDigitos(const QString &text);
// 8 digits as NNNN-NNNN, 9 as NNNNN-NNNN, anything else unchanged.
QString Formatado(const QString &numero);
}  // namespace TelefoneRule
