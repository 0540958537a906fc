/*
 * Typed reads and writes of the update run's keys in the kSecao section of the local
 * configuration. Each call goes straight through FConf and nothing is cached. A few composite
 * steps set several keys at once. Of those steps, only MarcaInicio, MarcaDesconectado, Retoma and
 * Cancela call Salva. Inicia and the two zeroing methods leave their writes unsaved, so the caller
 * must save for the values to outlast a restart.
 */
#include "update/UpdateState.h"

#include <QTime>

#include "base/ConfLocal.h"

using namespace UpdateState;

int TUpdateState::Int(const char *key, int def) const { return FConf.ConfLocal_ReadInteger(kSecao, key, def); }
void TUpdateState::SetInt(const char *key, int value) { FConf.ConfLocal_AddInteger(kSecao, key, value); }
// Reads and then writes; an absent key counts up from the default 0, so the first Incrementa
// stores 1.
void TUpdateState::Incrementa(const char *key) { SetInt(key, Int(key) + 1); }
bool TUpdateState::Bool(const char *key, bool def) const { return FConf.ConfLocal_ReadBoolean(kSecao, key, def); }
void TUpdateState::SetBool(const char *key, bool value) { FConf.ConfLocal_AddBoolean(kSecao, key, value); }
QString TUpdateState::Str(const char *key) const { return FConf.ConfLocal_ReadString(kSecao, key, QString()); }
void TUpdateState::SetStr(const char *key, const QString &value) { FConf.ConfLocal_AddString(kSecao, key, value); }
void TUpdateState::Salva() { FConf.SaveConfFile(); }

void TUpdateState::Inicia(const QString &origem) {
  SetStr(Key::Origem, origem);
  SetStr(Key::StartDt, QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
  SetBool(Key::EmAtualizacao, true);
  SetBool(Key::Desconectado, false);
  SetBool(Key::Cancelado, false);
  SetStr(Key::FileName, QString());
  SetStr(Key::FileCrc, QString());
}

void TUpdateState::MarcaInicio() {
  SetStr(Key::StartDt, QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
  Salva();
}

void TUpdateState::ZeraContadores() {
  for (const char *k :
       {Key::LastIndex, Key::LastCrcSaved, Key::ErrorCount, Key::SuccessCount, Key::UpdateCrcCount, Key::FileSize})
    SetInt(k, 0);
}

void TUpdateState::ZeraContadoresDoLoop() {
  for (const char *k : {Key::LastIndex, Key::LastCrcSaved, Key::SuccessCount, Key::UpdateCrcCount, Key::FileSize})
    SetInt(k, 0);
}

void TUpdateState::MarcaDesconectado() {
  SetBool(Key::Desconectado, true);
  Salva();
}

void TUpdateState::Retoma() {
  SetBool(Key::Desconectado, false);
  const int salvo = Int(Key::LastCrcSaved, 0);
  // The loop rewinds only when a control-file save was recorded: LAST_CRC_SAVED 5 sets LAST_INDEX
  // to 4, while 0 leaves LAST_INDEX where the loop stopped.
  if (salvo > 0) SetInt(Key::LastIndex, salvo - 1);
  Salva();
}

void TUpdateState::Cancela() {
  SetBool(Key::Cancelado, true);
  Salva();
}
