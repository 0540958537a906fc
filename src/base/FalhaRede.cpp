/*
 * Keeps the last network failure's kind, its reason and a running count in process-wide state
 * behind one mutex, and maps libcurl and HTTP outcomes onto the failure kinds. Callers classify an
 * outcome with DeCurl or DeStatus, then pass the kind to Registra. Limpa resets the kind and
 * reason but leaves the count, so a caller comparing Contagem before and after a call still sees
 * failures registered in between. Estado and Restaura read and write all three values under one
 * lock.
 */
#include "base/FalhaRede.h"

#include <curl/curl.h>

#include <mutex>

namespace FalhaRede {
namespace {
std::mutex g_mutex;
TTipo g_ultima = TTipo::Nenhuma;
QString g_motivo;
// Registra is the only thing that raises it and Restaura the only thing that sets it directly, so
// the difference between two readings counts the failures registered between them.
unsigned long g_contagem = 0;
}  // namespace

void Registra(TTipo tipo, const QString &motivo) {
  // A Nenhuma kind is dropped without touching the reason or the count, so a DeCurl result can be
  // passed straight in after a success and records nothing.
  if (tipo == TTipo::Nenhuma) return;
  const std::lock_guard<std::mutex> trava(g_mutex);
  g_ultima = tipo;
  g_motivo = motivo;
  ++g_contagem;
}

TTipo Ultima() {
  const std::lock_guard<std::mutex> trava(g_mutex);
  return g_ultima;
}

QString UltimoMotivo() {
  const std::lock_guard<std::mutex> trava(g_mutex);
  return g_motivo;
}

unsigned long Contagem() {
  const std::lock_guard<std::mutex> trava(g_mutex);
  return g_contagem;
}

void Limpa() {
  const std::lock_guard<std::mutex> trava(g_mutex);
  g_ultima = TTipo::Nenhuma;
  g_motivo.clear();
}

TEstado Estado() {
  const std::lock_guard<std::mutex> trava(g_mutex);
  // All three fields are read under one lock, so a snapshot never pairs the kind of one failure
  // with the reason of another.
  return {g_ultima, g_motivo, g_contagem};
}

void Restaura(const TEstado &estado) {
  const std::lock_guard<std::mutex> trava(g_mutex);
  g_ultima = estado.ultima;
  g_motivo = estado.motivo;
  g_contagem = estado.contagem;
}

TTipo DeStatus(long httpStatus) {
  // For example 503 gives Inacessivel, 404 gives Recusada, and 200 or 302 give Nenhuma.
  if (httpStatus >= 500) return TTipo::Inacessivel;
  if (httpStatus >= 400) return TTipo::Recusada;
  return TTipo::Nenhuma;
}

TTipo DeCurl(int curlCode, long httpStatus) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return DeStatus(httpStatus);
    case CURLE_HTTP_RETURNED_ERROR:
      // When a status arrived it is classified like any other; with none (0), the error alone
      // counts as refused.
      return httpStatus > 0 ? DeStatus(httpStatus) : TTipo::Recusada;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      return TTipo::Inacessivel;
    default:
      // our own bounds (a reply past its size), a refused certificate, a bad address
      return TTipo::Recusada;
  }
}

}  // namespace FalhaRede
