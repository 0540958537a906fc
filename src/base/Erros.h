#pragma once
#include <QString>
#include <exception>

#include "base/VentraError.h"

// An error on its way up: each caller that passes it on may say what it was doing, the way
// "failed to write X: ..." grows at every level. text() stays the user's text for a dialog;
// Detalhado() ("outer: inner: text") is for the trace and the log only.
class VentraErrorComContexto : public VentraError {
 public:
  VentraErrorComContexto(const VentraError &e, const QString &contexto)
      : VentraError(e.text()), contexto_(comPrefixo(contexto, e)) {}
  QString Detalhado() const { return contexto_ + QStringLiteral(": ") + text(); }

 private:
  static QString comPrefixo(const QString &contexto, const VentraError &e) {
    const auto *anterior = dynamic_cast<const VentraErrorComContexto *>(&e);
    return anterior ? contexto + QStringLiteral(": ") + anterior->contexto_ : contexto;
  }
  QString contexto_;
};

// Rethrow with what the caller was doing: throw ComContexto(e, "...").
inline VentraErrorComContexto ComContexto(const VentraError &e, const QString &contexto) {
  return VentraErrorComContexto(e, contexto);
}

// The text of any exception for the user: a VentraError's own text, else what() as UTF-8.
inline QString TextoDe(const std::exception &e) {
  if (const auto *v = dynamic_cast<const VentraError *>(&e)) return v->text();
  return QString::fromUtf8(e.what());
}

// The same with the context callers added, for the trace and the log.
inline QString TextoDetalhado(const std::exception &e) {
  if (const auto *c = dynamic_cast<const VentraErrorComContexto *>(&e)) return c->Detalhado();
  return TextoDe(e);
}
