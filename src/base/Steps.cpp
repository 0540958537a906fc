/*
 * Turns step-runner and reconnection enum values into their declared names as text by indexing a
 * fixed table of C strings with the value's integer.
 */
#include "base/Steps.h"

QString TimerControlName(TTimerControlPrincipalEnum step) {
  // The table is indexed by declaration order, so it must list every enumerator of
  // TTimerControlPrincipalEnum in that same order: cpCarregaConfLocal is index 0 and
  // cpShowMessageToUser index 23.
  static const char *names[] = {"cpCarregaConfLocal",       "cpApagaPastasAntigas", "cpCheckApkAtualizado",
                                "cpLoginServidor",          "cpGetInfoVentra",      "cpConfereLogAtivado",
                                "cpEnviaIdeOnline",         "cpCarregaCarrossel",   "cpLiberaBotoes",
                                "cpAtualizaFirmware",       "cpFinalizaFirmware",   "cpVerificaArquivosExtras",
                                "cpFinalizaArquivosExtras", "cpBaixarLogs",         "cpVerificaEquipAtualizado",
                                "cpInterrompeAtualizacao",  "cpAtualizaMnu",        "cpFinalizaMnu",
                                "cpMontaMapaCRC",           "cpAtualizaFileExtra",  "cpAtual_GetFileSize",
                                "cpAtual_UpdateFile",       "cpeSearchDevices",     "cpShowMessageToUser"};
  return QString::fromLatin1(names[int(step)]);
}

QString AfterReconnectionName(TAfterReconnectionEnum value) {
  // The same rule holds here: six names, one per enumerator of TAfterReconnectionEnum, with arNone
  // at index 0.
  static const char *names[] = {"arNone",
                                "arFinalizaFirmware",
                                "arFimLogs",
                                "arRetomarAtualizacao",
                                "arRetomarFileExtra",
                                "arFinalizaArquivosExtras"};
  return QString::fromLatin1(names[int(value)]);
}
