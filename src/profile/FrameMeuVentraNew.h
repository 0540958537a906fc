#pragma once
#include <QStringList>
#include <functional>
#include <memory>

#include "profile/MeuVentraView.h"
#include "server/EmpresaRecords.h"

// The registration tab of the my-device window: shows the workshop's company as the back office
// knows it, checks and sends the corrections, and fills the address from a postal code.
class TframeMeuVentraNew {
 public:
  // empresa: the run's company envelope (may be empty); it is replaced by the saved one.
  TframeMeuVentraNew(IMeuVentraView &view, std::unique_ptr<TEmpresaWithTelsViewModel> &empresa);

  // The 27 state codes of the state list, in its order.
  static const QStringList &SiglasEstados();

  void Carrega();  // tab load
  // btnSalvar: true when the back office took the changes.
  bool Salva();
  // The button beside the postal code.
  void ConsultaCEP();

  // The checks of a save, one line per failure in order ("- CNPJ/CPF em branco." ...).
  static QStringList Falhas(TDadosCadastro &dados);

  // The postal-code service's base address; empty: the build setting.
  QString CepBaseUrl;

 private:
  IMeuVentraView &FView;
  std::unique_ptr<TEmpresaWithTelsViewModel> &FEmpresa;
};
