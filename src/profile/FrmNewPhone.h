#pragma once
#include <QString>

#include "server/ClienteRecords.h"

enum class TModalResult { mrNone, mrOk, mrCancel };

class TfrmNewPhone;

// The window of the new-telephone dialog: the Widgets dialog in ui/, a scripted fake in tests.
class INewPhoneView {
 public:
  virtual ~INewPhoneView() = default;
  // Shows the dialog modally with the DDD field focused. "Confirmar" hands the typed DDD and
  // number to dialog.Confirmar and closes with mrOk when it accepts them; "F2 - Recusar" closes
  // with mrCancel.
  virtual TModalResult ShowModal(TfrmNewPhone &dialog) = 0;
};

// Asks for a contact telephone when the back office has none.
class TfrmNewPhone {
 public:
  static constexpr const char *kTitulo = "Ventra IDE";
  static constexpr const char *kTexto = "Por favor, insira um telefone de contato para prosseguir:";

  TfrmNewPhone();
  // Copies DDD and number into the record; false with "Digite um telefone válido!" (error) when
  // the telephone rule refuses them (the dialog stays open).
  bool Confirmar(const QString &ddd, const QString &numero);
  TModalResult ShowModal(INewPhoneView &view) { return view.ShowModal(*this); }

  const TClassPhoneViewModel &Phone() const { return FPhone; }

 private:
  TClassPhoneViewModel FPhone;
};
