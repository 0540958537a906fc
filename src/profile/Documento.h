#pragma once
#include <QString>

// Checks of the workshop's tax number (CNPJ for a company, CPF for a person) and e-mail, and the
// way a tax number is shown.
namespace Documento {
// 14 digits whose two check digits hold (modulo 11); the ten repetitions of one digit fail.
bool CnpjValido(const QString &cnpj);
// 11 digits whose two check digits hold; the ten repetitions of one digit fail.
bool CpfValido(const QString &cpf);
// Contains "@" and "." and is longer than 8 characters.
bool EmailValido(const QString &email);
// 14 characters as NN.NNN.NNN/NNNN-NN, 11 as NNN.NNN.NNN-NN, anything else unchanged.
QString Formata(const QString &numero);
// Keeps the characters 0 to 9.
QString SoDigitos(const QString &text);
}  // namespace Documento
