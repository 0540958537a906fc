#pragma once
// Helpers shared by the main window's source files.
#include <QString>
#include <exception>

#include "base/Erros.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "protocol/VentraLib.h"
#include "server/ServidorInacessivel.h"

namespace FrmPrincipalInterno {
inline const char *const kMsgSerieDivergente =
    "Atenção: Número de Série não confere com o último conectado, verifique!";
inline const char *const kMsgNaoDisponivel = "Função não disponível para esse tipo de equipamento";

inline TClass_VentraLib &Ventra() { return *TClass_VentraLib::GetInstance(); }

// Traces an entry point's failure with its name; with mostra, also shows the reason (paraUsuario
// when given: a technical text stays in the trace).
void FalhaNaEntrada(const char *entrada, const QString &motivo, bool mostra, const QString &paraUsuario = {});

// Entry points that Qt calls (buttons, keys, service actions, timers, device events) run their
// body through this guard: an exception is traced with the entry's name and shown in the
// standard error box, and never reaches the event loop. False when the body failed.
template <class Corpo>
bool Protegido(const char *entrada, Corpo &&corpo, bool mostra = true) {
  try {
    corpo();
    return true;
  } catch (const std::exception &e) {
    FalhaNaEntrada(entrada, TextoDetalhado(e), mostra, ServidorInacessivel::TextoParaUsuario(e));
  } catch (...) {
    FalhaNaEntrada(entrada, QString(), mostra);
  }
  return false;
}
}  // namespace FrmPrincipalInterno
