/*
 * Converts a stored telephone's text fields into numbers and a date, and adds a typed phone to a
 * customer's list. The number getters strip formatting and fall back to defaults. The date getter
 * raises instead.
 */
#include "server/ClienteRecords.h"

#include "base/VentraError.h"
#include "server/TelefoneRule.h"

int TClassClienteTel::COD_PAIS_ASINT() const {
  bool ok = false;
  // "+55" gives 55. An empty or non-numeric code also gives 55.
  const int v = QString(FCOD_PAIS).remove(u'+').trimmed().toInt(&ok);
  return ok ? v : 55;
}

int TClassClienteTel::DDD_ASINT() const {
  bool ok = false;
  const int v = FDDD.trimmed().toInt(&ok);
  return ok ? v : 0;
}

qint64 TClassClienteTel::TELEFONE_ASINT() const {
  bool ok = false;
  // "9123-4567" gives 91234567.
  const qint64 v = QString(FTELEFONE).remove(u'-').trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

QDate TClassClienteTel::CAD_DATA_ASDATE() const {
  const QDate d = QDate::fromString(FCAD_DATA.trimmed(), QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid()) throw VentraError(QStringLiteral("'%1' não é uma data válida").arg(FCAD_DATA));
  return d;
}

bool TClassPhoneViewModel::IsValid() const { return TelefoneRule::Valido(FDDI, FDDD, FNUMBER); }

void TGerClienteWithTelsViewModel::AddTelefone(int codCliente, const TClassPhoneViewModel &phone) {
  const QString digitos = QString(phone.FNUMBER).remove(u'-');
  // FDDD is compared as exact text, and FCOD_PAIS is not compared. The same number under another
  // country code still counts as a duplicate.
  for (const auto &t : FTELEFONES)
    if (t.FDDD == phone.FDDD && QString(t.FTELEFONE).remove(u'-') == digitos) return;
  TClassClienteTel tel;
  tel.FCOD_CLIENTE = codCliente;
  tel.FCOD_PAIS = phone.FDDI;
  tel.FDDD = phone.FDDD;
  tel.FTELEFONE = digitos;
  tel.FNUM_LIG_OK = 0;
  tel.FCAD_DATA = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  tel.FSTATUS = QStringLiteral("A");
  FTELEFONES.push_back(std::move(tel));
}
