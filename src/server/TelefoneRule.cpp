/*
 * Checks, strips and formats Brazilian telephone numbers as plain text, with no state kept between
 * calls; Valido applies its checks in order and stops at the first one that fails.
 */
#include "server/TelefoneRule.h"

#include <algorithm>

namespace TelefoneRule {

namespace {
bool allDigits(const QString &s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The numbers are compared as numbers, so leading zeros collapse: "00000000" and "000000000" both
// read as 0 and are refused.
constexpr qint64 kRecusados[] = {0,         11111111,  12345678,  22222222,  33333333,  44444444,  55555555,
                                 66666666,  77777777,  88888888,  99999999,  111111111, 123456789, 222222222,
                                 333333333, 444444444, 555555555, 666666666, 777777777, 888888888, 999999999};
}  // namespace

bool Valido(const QString &ddi, const QString &ddd, const QString &numero) {
  if (ddi != QLatin1String("+55")) return false;
  if (!allDigits(ddd)) return false;
  const int area = ddd.toInt();
  if (area < 10 || area > 99) return false;
  if (!allDigits(numero) || (numero.size() != 8 && numero.size() != 9)) return false;
  const qint64 valor = numero.toLongLong();
  if (std::find(std::begin(kRecusados), std::end(kRecusados), valor) != std::end(kRecusados)) return false;
  // A nine-digit number must start with 9: "912345678" passes and "812345678" fails.
  if (numero.size() == 9 && numero.front() != u'9') return false;
  return true;
}

QString SoDigitos(const QString &text) {
  QString out;
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') out += c;
  return out;
}

QString Formatado(const QString &numero) {
  // "12345678" becomes "1234-5678", and "912345678" becomes "91234-5678".
  if (numero.size() == 8) return numero.left(4) + u'-' + numero.mid(4);
  if (numero.size() == 9) return numero.left(5) + u'-' + numero.mid(5);
  return numero;
}

}  // namespace TelefoneRule
