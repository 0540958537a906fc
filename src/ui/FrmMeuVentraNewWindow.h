#pragma once
#include <QDialog>
#include <memory>

#include "profile/FrmMeuVentraNew.h"
#include "profile/MeuVentraView.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

// The my-device window ("Meu Ventra"): the registration tab "Dados Cadastrais" and, for the
// models that have one, the date/time panel. Its logic is TfrmMeuVentraNew.
class TfrmMeuVentraNewWindow : public QDialog, public IMeuVentraView {
 public:
  TfrmMeuVentraNewWindow(std::unique_ptr<TEmpresaWithTelsViewModel> &empresa, QWidget *parent = nullptr);
  ~TfrmMeuVentraNewWindow() override;

  TfrmMeuVentraNew &Logic() { return *logic_; }
  // Load (as the window opens) and show modally.
  int Executa();
  // The load alone (tests that draw the window without a modal loop).
  void Carrega();

  // IMeuVentraView
  void AjustaPainelDataHora(TPainelDataHora modo) override;
  void MostraDataHora(const QString &dataHoraEquipamento, const QString &ultimaAtualizacao) override;
  QString EstadoRelogio() const override;
  void FocaEstadoRelogio() override;
  void MostraAbaCadastro(bool visivel) override;
  void PreencheCadastro(const TDadosCadastro &dados) override;
  TDadosCadastro LeCadastro() const override;
  void PreencheEndereco(const QString &logradouro, const QString &bairro, const QString &cidade,
                        const QString &uf) override;

  QTabWidget *pgcMeuVentra = nullptr;
  QWidget *tbsDadosCadastrais = nullptr;
  QLineEdit *edtCNPJ = nullptr, *edtRazao = nullptr, *edtCEP = nullptr, *edtEndereco = nullptr, *edtNumero = nullptr,
            *edtComplemento = nullptr, *edtBairro = nullptr, *edtCidade = nullptr, *edtEmail = nullptr,
            *edtSite = nullptr;
  QComboBox *cbxEstado = nullptr;
  QLineEdit *edtDDIPrinc = nullptr, *edtDDDPrinc = nullptr, *edtTelPrinc = nullptr;
  QLineEdit *edtDDISec = nullptr, *edtDDDSec = nullptr, *edtTelSec = nullptr;
  QToolButton *btnCEP = nullptr;
  QPushButton *btnSalvar = nullptr;
  QGroupBox *pnlV4 = nullptr;
  QComboBox *cbxEstadoRelogio = nullptr;
  QPushButton *btnGravarDataHora = nullptr;
  QLineEdit *edtDataHoraEquip = nullptr, *edtUltimaAtualizacao = nullptr;

 private:
  QWidget *buildCadastro();
  QGroupBox *buildDataHora();
  template <class F>
  void protegido(const char *entrada, F &&corpo);

  std::unique_ptr<TfrmMeuVentraNew> logic_;
  bool carregado_ = false;
};
