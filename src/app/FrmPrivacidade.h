#pragma once
#include <QString>

#include "base/ShellUi.h"

// The terms-of-use window as its logic sees it: the Widgets window in ui/, a scripted fake in
// tests.
class IPrivacidadeView {
 public:
  virtual ~IPrivacidadeView() = default;
  // Shows the window modally with its title and text; trF3 for "F3 - Aceitar", trF2 for
  // "F2 - Recusar" (there is no other way out).
  virtual TTypeResposta ShowModal(const QString &titulo, const QString &texto) = 0;
};

// The terms of use and privacy: shows the text and records the workshop's answer on the portal.
// A refusal is asked again once in the question window before it is recorded.
class TfrmPrivacidade {
 public:
  static constexpr const char *kCaption = "Ventra IDE";
  static constexpr const char *kTitulo = "POLÍTICA DE USO E PRIVACIDADE DO SOFTWARE VENTRA IDE";

  explicit TfrmPrivacidade(IPrivacidadeView &view) : FView(view) {}

  // The terms-of-use and privacy text (a resource of the program).
  static QString Texto();
  // Shows the window for the scanner's serial number (decimal) and records the answer.
  void Open(const QString &serial);

 private:
  IPrivacidadeView &FView;
};
