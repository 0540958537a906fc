#pragma once
#include <QString>
#include <exception>

#include "base/VentraError.h"

// Raised by the REST client when a call did not reach the back office or the back office could
// not answer it (transport failure, HTTP 500). Its text is technical (libcurl's message, the
// method and address): it belongs in the trace, never in a dialog.
class TServidorInacessivel : public VentraError {
 public:
  using VentraError::VentraError;
};

namespace ServidorInacessivel {
// What a workshop is told when a server could not be reached.
QString Mensagem();
// The text a dialog shows for a failure: the plain sentence for a server that could not be
// reached, else the error's own text.
QString TextoParaUsuario(const std::exception &e);
}  // namespace ServidorInacessivel
