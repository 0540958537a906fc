#pragma once
#include <QStringList>
#include <memory>

#include "profile/FrameMeuVentraNew.h"
#include "profile/MeuVentraView.h"

// The my-device window ("Meu Ventra"): its load behaviour and the scanner's clock write.
class TfrmMeuVentraNew {
 public:
  static constexpr const char *kCaption = "Meu Ventra";

  TfrmMeuVentraNew(IMeuVentraView &view, std::unique_ptr<TEmpresaWithTelsViewModel> &empresa);
  ~TfrmMeuVentraNew();

  // The 28 state names of the date/time panel, in its order.
  static const QStringList &EstadosRelogio();
  // Offset from the server's clock for a state name (matched upper-cased); false when the text
  // names no state.
  static bool FusoHorario(const QString &estado, int &variacao);

  void FormShow();       // load: panel, registration tab, the scanner's date and time
  void GravaDataHora();  // "Gravar Data/Hora"

  TframeMeuVentraNew &Frame() { return *FFrame; }

 private:
  void MostraDataHoraEquipamento();

  IMeuVentraView &FView;
  std::unique_ptr<TEmpresaWithTelsViewModel> &FEmpresa;
  std::unique_ptr<TframeMeuVentraNew> FFrame;
};
