#include "server/ServidorInacessivel.h"

namespace ServidorInacessivel {

QString Mensagem() {
  return QStringLiteral("Não foi possível acessar o servidor. Verifique sua conexão com a internet e tente novamente.");
}

QString TextoParaUsuario(const std::exception &e) {
  if (dynamic_cast<const TServidorInacessivel *>(&e)) return Mensagem();
  return TextoTecnico(e);
}

QString TextoTecnico(const std::exception &e) {
  if (auto *v = dynamic_cast<const VentraError *>(&e)) return v->text();
  return QString::fromUtf8(e.what());
}

}  // namespace ServidorInacessivel
