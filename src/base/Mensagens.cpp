/*
 * One-line forwards to the current shell UI from ShellUi::get. Informa, Avisa and Erro always
 * offer only OK, and Pergunta passes its id through.
 */
#include "base/Mensagens.h"

namespace ShellUi {
void Informa(const QString &text) { get().MessageBox(TMsgKind::Information, text, TMsgButtons::OK); }
void Avisa(const QString &text) { get().MessageBox(TMsgKind::Warning, text, TMsgButtons::OK); }
void Erro(const QString &text) { get().MessageBox(TMsgKind::Error, text, TMsgButtons::OK); }
TMsgResult Pergunta(TPerguntaId id, const QString &text, TMsgKind kind) { return get().Pergunta(id, kind, text); }
}  // namespace ShellUi
