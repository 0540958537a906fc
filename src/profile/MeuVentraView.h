#pragma once
#include <QString>

// What the my-device window ("Meu Ventra") shows and offers, as its logic sees it. The Widgets
// window in ui/ implements it; tests use a scripted fake.

// The registration tab's fields as typed; Estado is a state code of the list or empty.
struct TDadosCadastro {
  QString CNPJ, Razao, CEP, Endereco, Numero, Complemento, Bairro, Cidade, Estado, Email, Site;
  QString DDIPrinc, DDDPrinc, TelPrinc;
  QString DDISec, DDDSec, TelSec;
};

// The date/time panel: as designed (models of types 0 to 3), shown in a 440-pixel window, or
// hidden with the window shortened by its height.
enum class TPainelDataHora { ComoDesenhado, Visivel, Oculto };

class IMeuVentraView {
 public:
  virtual ~IMeuVentraView() = default;
  virtual void AjustaPainelDataHora(TPainelDataHora modo) = 0;
  virtual void MostraDataHora(const QString &dataHoraEquipamento, const QString &ultimaAtualizacao) = 0;
  // The state chosen in the date/time panel (one of TfrmMeuVentraNew::EstadosRelogio), empty
  // when none is chosen.
  virtual QString EstadoRelogio() const = 0;
  virtual void FocaEstadoRelogio() = 0;

  // Registration tab ("Dados Cadastrais"): shown tabs also become the active one.
  virtual void MostraAbaCadastro(bool visivel) = 0;
  virtual void PreencheCadastro(const TDadosCadastro &dados) = 0;
  virtual TDadosCadastro LeCadastro() const = 0;
  // Street, district, city and state code from a postal code; the focus moves to the number.
  virtual void PreencheEndereco(const QString &logradouro, const QString &bairro, const QString &cidade,
                                const QString &uf) = 0;
};
