#pragma once
#include <QString>

// The kind of the last failed exchange with one of the maker's servers, for callers that must tell
// "try again later" from "something needs fixing" (the terminal's exit codes 4 and 1):
//  - out of reach: a refused connection, a name that does not resolve, a time-out, a stalled
//    transfer, a 5xx;
//  - refused: a 4xx (a required file missing included), an ERRO or VAZIO answer, a reply past its
//    bound.
// A signature or list that does not hold is refused by its caller, which registers nothing: an
// exchange that ended without any registered failure is read as refused too.
// Process-wide and thread-safe: the transfers run on the worker thread as well.
namespace FalhaRede {

enum class TTipo { Nenhuma, Inacessivel, Recusada };

void Registra(TTipo tipo, const QString &motivo);
TTipo Ultima();
QString UltimoMotivo();
// How many failures were registered so far: a caller compares it around a call to learn whether
// that call's own exchanges failed.
unsigned long Contagem();
// Forgets the last failure (a new piece of work begins); the count goes on.
void Limpa();

// Everything registered so far. A side step (the update's log step) takes it before its own
// exchanges and puts it back after them, so its failures never decide the outcome of the work
// around it.
struct TEstado {
  TTipo ultima = TTipo::Nenhuma;
  QString motivo;
  unsigned long contagem = 0;
};
TEstado Estado();
void Restaura(const TEstado &estado);

// The kind of one libcurl outcome: curl's result code and the HTTP status (0 when none came).
TTipo DeCurl(int curlCode, long httpStatus);
// The kind of an HTTP status that arrived whole: Nenhuma below 400.
TTipo DeStatus(long httpStatus);

}  // namespace FalhaRede
