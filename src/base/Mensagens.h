#pragma once
#include <QString>

#include "base/ShellUi.h"

// The standard boxes with an OK button, and the yes/no question, over the installed shell UI:
// one of each for every area. Texts shown here are the user's; context for support goes to the
// trace and the log (base/Erros.h), never into a box.
namespace ShellUi {
void Informa(const QString &text);
void Avisa(const QString &text);
void Erro(const QString &text);
TMsgResult Pergunta(TPerguntaId id, const QString &text, TMsgKind kind = TMsgKind::Information);
}  // namespace ShellUi
