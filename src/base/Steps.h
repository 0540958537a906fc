#pragma once
#include <QString>

// The steps of the main window's step runner, in declaration order.
enum class TTimerControlPrincipalEnum {
  cpCarregaConfLocal,
  cpApagaPastasAntigas,
  cpCheckApkAtualizado,
  cpLoginServidor,
  cpGetInfoVentra,
  cpConfereLogAtivado,
  cpEnviaIdeOnline,
  cpCarregaCarrossel,
  cpLiberaBotoes,
  cpAtualizaFirmware,
  cpFinalizaFirmware,
  cpVerificaArquivosExtras,
  cpFinalizaArquivosExtras,
  cpBaixarLogs,
  cpVerificaEquipAtualizado,
  cpInterrompeAtualizacao,
  cpAtualizaMnu,
  cpFinalizaMnu,
  cpMontaMapaCRC,
  cpAtualizaFileExtra,
  cpAtual_GetFileSize,
  cpAtual_UpdateFile,
  cpeSearchDevices,
  cpShowMessageToUser,
};

// What the next opening of the same scanner continues.
enum class TAfterReconnectionEnum {
  arNone,
  arFinalizaFirmware,
  arFimLogs,
  arRetomarAtualizacao,
  arRetomarFileExtra,
  arFinalizaArquivosExtras,
};

QString TimerControlName(TTimerControlPrincipalEnum step);
QString AfterReconnectionName(TAfterReconnectionEnum value);
