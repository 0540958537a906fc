/*
 * Checks Brazilian CNPJ (14 digits) and CPF (11 digits) by their two mod-11 check digits. It also
 * runs a rough email check and adds the usual punctuation to 14- or 11-digit strings. Stripping
 * non-digits is handed to TelefoneRule.
 */
#include "profile/Documento.h"

#include <algorithm>

#include "server/TelefoneRule.h"

namespace Documento {

namespace {
bool digitsOfLength(const QString &s, int length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A number made of one repeated digit passes the check-digit math, so it is rejected here. For
// "11111111111", both CPF check digits work out to 1.
bool oneDigitRepeated(const QString &s) { return !s.isEmpty() && s.count(s.front()) == s.size(); }

// This assumes an ASCII digit at i; the validators call digitsOfLength first.
int digit(const QString &s, int i) { return s.at(i).unicode() - u'0'; }

// Check digit over the first n digits with the given weights (one per digit).
int checkDigit(const QString &s, int n, const int *weights) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += digit(s, i) * weights[i];
  const int r = sum % 11;
  // A remainder of 0 or 1 gives the digit 0. A remainder of 5 gives 11 - 5 = 6.
  return r < 2 ? 0 : 11 - r;
}
}  // namespace

bool CnpjValido(const QString &cnpj) {
  if (!digitsOfLength(cnpj, 14) || oneDigitRepeated(cnpj)) return false;
  // weights 2 to 9 repeating from the right
  static const int w1[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int w2[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  return checkDigit(cnpj, 12, w1) == digit(cnpj, 12) && checkDigit(cnpj, 13, w2) == digit(cnpj, 13);
}

bool CpfValido(const QString &cpf) {
  if (!digitsOfLength(cpf, 11) || oneDigitRepeated(cpf)) return false;
  static const int w1[9] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int w2[10] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return checkDigit(cpf, 9, w1) == digit(cpf, 9) && checkDigit(cpf, 10, w2) == digit(cpf, 10);
}

bool EmailValido(const QString &email) { return email.contains(u'@') && email.contains(u'.') && email.size() > 8; }

// The input must already be digits only. "12345678901" becomes "123.456.789-01", and any other
// length comes back unchanged.
QString Formata(const QString &n) {
  if (n.size() == 14)
    return n.mid(0, 2) + u'.' + n.mid(2, 3) + u'.' + n.mid(5, 3) + u'/' + n.mid(8, 4) + u'-' + n.mid(12, 2);
  if (n.size() == 11) return n.mid(0, 3) + u'.' + n.mid(3, 3) + u'.' + n.mid(6, 3) + u'-' + n.mid(9, 2);
  return n;
}

QString SoDigitos(const QString &text) { return TelefoneRule::SoDigitos(text); }

}  // namespace Documento
