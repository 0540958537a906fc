/*
 * Turns a failure into dialog text: a TServidorInacessivel gets the fixed connection sentence, and
 * any other exception gets the text TextoDe gives for it.
 */
#include "server/ServidorInacessivel.h"

#include "base/Erros.h"

namespace ServidorInacessivel {

QString Mensagem() {
  return QStringLiteral("Não foi possível acessar o servidor. Verifique sua conexão com a internet e tente novamente.");
}

QString TextoParaUsuario(const std::exception &e) {
  if (dynamic_cast<const TServidorInacessivel *>(&e)) return Mensagem();
  return TextoDe(e);
}

}  // namespace ServidorInacessivel
