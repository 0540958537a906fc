/*
 * The company-registration dialog. It has a "Dados Cadastrais" tab with address and two phone
 * groups, and below it a date/time panel for the equipment clock. The widgets only display and
 * collect data. Button clicks and FormShow go to the TfrmMeuVentraNew logic object, which calls
 * back into this window through PreencheCadastro, LeCadastro, PreencheEndereco, MostraDataHora and
 * the panel and tab switches. Each entry into the logic runs inside protegido, which traces a
 * std::exception and shows it to the user instead of letting it leave the Qt slot.
 */
#include "ui/FrmMeuVentraNewWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "base/Erros.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "server/ServidorInacessivel.h"

namespace {
constexpr int kLargura = 720;
constexpr int kAlturaComPainel = 440;

// Builds a labelled line edit: the label above the edit inside one box, placed at (linha, coluna)
// and spanning colunas grid columns, with the edit limited to maximo characters.
QLineEdit *campo(QGridLayout *g, QWidget *pai, const QString &rotulo, int maximo, int linha, int coluna,
                 int colunas = 1) {
  auto *box = new QWidget(pai);
  auto *v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(1);
  v->addWidget(new QLabel(rotulo, box));
  auto *e = new QLineEdit(box);
  e->setMaxLength(maximo);
  v->addWidget(e);
  g->addWidget(box, linha, coluna, 1, colunas);
  return e;
}

void soDigitos(QLineEdit *e, int maximo) {
  // Accepts from 0 up to maximo digits. With maximo 2, "", "1" and "11" are accepted while "1a"
  // and "111" are not. The validator is parented to the edit and goes away with it.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maximo)), e));
}
}  // namespace

TfrmMeuVentraNewWindow::TfrmMeuVentraNewWindow(std::unique_ptr<TEmpresaWithTelsViewModel> &empresa, QWidget *parent)
    : QDialog(parent), logic_(std::make_unique<TfrmMeuVentraNew>(*this, empresa)) {
  setObjectName("frmMeuVentraNew");
  setWindowTitle(QString::fromUtf8(TfrmMeuVentraNew::kCaption));
  setModal(true);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  pgcMeuVentra = new QTabWidget(this);
  tbsDadosCadastrais = buildCadastro();
  pgcMeuVentra->addTab(tbsDadosCadastrais, QStringLiteral("Dados Cadastrais"));
  outer->addWidget(pgcMeuVentra, 1);
  pnlV4 = buildDataHora();
  outer->addWidget(pnlV4);
  // The initial height is 560. AjustaPainelDataHora later sets 440 when the date/time panel is
  // shown, or shrinks the window by the panel's height when it is hidden.
  resize(kLargura, 560);
}

TfrmMeuVentraNewWindow::~TfrmMeuVentraNewWindow() = default;

template <class F>
void TfrmMeuVentraNewWindow::protegido(const char *entrada, F &&corpo) {
  try {
    corpo();
  } catch (const std::exception &e) {
    // Only std::exception is caught. The trace names the entry point, such as "btnSalvar", and the
    // user sees ServidorInacessivel's text for the exception rather than the raw detail.
    EscreveTrace(QStringLiteral("%1. Ex: ").arg(QLatin1String(entrada)) + TextoDetalhado(e));
    ShellUi::Erro(ServidorInacessivel::TextoParaUsuario(e));
  }
}

QWidget *TfrmMeuVentraNewWindow::buildCadastro() {
  auto *aba = new QWidget;
  auto *g = new QGridLayout(aba);
  g->setHorizontalSpacing(8);
  g->setVerticalSpacing(4);
  edtCNPJ = campo(g, aba, QStringLiteral("CNPJ/CPF:"), 18, 0, 0);
  edtRazao = campo(g, aba, QStringLiteral("Razão Social:"), 250, 0, 1, 3);

  // The CEP field is built by hand instead of through campo because a lookup button shares its
  // row.
  auto *cepBox = new QWidget(aba);
  auto *cv = new QVBoxLayout(cepBox);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(1);
  cv->addWidget(new QLabel(QStringLiteral("CEP:"), cepBox));
  auto *linha = new QHBoxLayout;
  edtCEP = new QLineEdit(cepBox);
  edtCEP->setMaxLength(10);
  btnCEP = new QToolButton(cepBox);
  btnCEP->setText(QStringLiteral("..."));
  btnCEP->setToolTip(QStringLiteral("Buscar endereço pelo CEP"));
  linha->addWidget(edtCEP, 1);
  linha->addWidget(btnCEP);
  cv->addLayout(linha);
  g->addWidget(cepBox, 1, 0);
  edtEndereco = campo(g, aba, QStringLiteral("Endereço:"), 250, 1, 1, 2);
  edtNumero = campo(g, aba, QStringLiteral("Número:"), 10, 1, 3);
  edtComplemento = campo(g, aba, QStringLiteral("Complemento:"), 250, 2, 0);
  edtBairro = campo(g, aba, QStringLiteral("Bairro:"), 150, 2, 1);
  edtCidade = campo(g, aba, QStringLiteral("Cidade:"), 150, 2, 2);
  auto *ufBox = new QWidget(aba);
  auto *uv = new QVBoxLayout(ufBox);
  uv->setContentsMargins(0, 0, 0, 0);
  uv->setSpacing(1);
  uv->addWidget(new QLabel(QStringLiteral("Estado:"), ufBox));
  cbxEstado = new QComboBox(ufBox);
  cbxEstado->addItems(TframeMeuVentraNew::SiglasEstados());
  // Index -1 leaves no state chosen until PreencheCadastro or PreencheEndereco selects one.
  cbxEstado->setCurrentIndex(-1);
  uv->addWidget(cbxEstado);
  g->addWidget(ufBox, 2, 3);
  edtEmail = campo(g, aba, QStringLiteral("E-mail:"), 150, 3, 0, 2);
  edtSite = campo(g, aba, QStringLiteral("Site:"), 150, 3, 2, 2);

  auto telefone = [&](const QString &titulo, QLineEdit *&ddi, QLineEdit *&ddd, QLineEdit *&tel, int coluna) {
    auto *grupo = new QGroupBox(titulo, aba);
    auto *tg = new QGridLayout(grupo);
    tg->setContentsMargins(6, 2, 6, 4);
    ddi = campo(tg, grupo, QStringLiteral("DDI:"), 4, 0, 0);
    ddd = campo(tg, grupo, QStringLiteral("DDD:"), 2, 0, 1);
    tel = campo(tg, grupo, QStringLiteral("Telefone:"), 10, 0, 2);
    // Only DDD and the number get the digit validator. The DDI field keeps just its 4-character
    // limit.
    soDigitos(ddd, 2);
    soDigitos(tel, 10);
    // the codes are short: the number takes the room
    const int digito = ddi->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    ddi->setMaximumWidth(digito * 8);
    ddd->setMaximumWidth(digito * 6);
    tg->setColumnStretch(2, 1);
    // The two phone groups each span two of the four grid columns on row 4, at columns 0 and 2.
    g->addWidget(grupo, 4, coluna, 1, 2);
  };
  telefone(QStringLiteral("Telefone Principal"), edtDDIPrinc, edtDDDPrinc, edtTelPrinc, 0);
  telefone(QStringLiteral("Telefone Secundário"), edtDDISec, edtDDDSec, edtTelSec, 2);

  btnSalvar = new QPushButton(QStringLiteral("Salvar Alterações"), aba);
  g->addWidget(btnSalvar, 5, 3);
  // Equal stretch on all four columns, and stretch on the empty row 6, keep the fields at their
  // natural height at the top of the tab.
  for (int c = 0; c < 4; ++c) g->setColumnStretch(c, 1);
  g->setRowStretch(6, 1);

  connect(btnSalvar, &QPushButton::clicked, this, [this] { protegido("btnSalvar", [&] { logic_->Frame().Salva(); }); });
  connect(btnCEP, &QToolButton::clicked, this, [this] { protegido("btnCEP", [&] { logic_->Frame().ConsultaCEP(); }); });
  return aba;
}

QGroupBox *TfrmMeuVentraNewWindow::buildDataHora() {
  auto *grupo = new QGroupBox(QStringLiteral("Atualização de Data/Hora"), this);
  auto *g = new QGridLayout(grupo);
  g->addWidget(new QLabel(QStringLiteral("Estado:"), grupo), 0, 0);
  cbxEstadoRelogio = new QComboBox(grupo);
  cbxEstadoRelogio->addItems(TfrmMeuVentraNew::EstadosRelogio());
  // As with the address state, nothing is selected at first, and EstadoRelogio returns an empty
  // string until a choice is made.
  cbxEstadoRelogio->setCurrentIndex(-1);
  g->addWidget(cbxEstadoRelogio, 1, 0);
  btnGravarDataHora = new QPushButton(QStringLiteral("Gravar Data/Hora"), grupo);
  g->addWidget(btnGravarDataHora, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Data/Hora Equipamento"), grupo), 0, 2);
  g->addWidget(new QLabel(QStringLiteral("Última Atualização"), grupo), 0, 3);
  edtDataHoraEquip = new QLineEdit(grupo);
  edtDataHoraEquip->setReadOnly(true);
  edtUltimaAtualizacao = new QLineEdit(grupo);
  edtUltimaAtualizacao->setReadOnly(true);
  g->addWidget(edtDataHoraEquip, 1, 2);
  g->addWidget(edtUltimaAtualizacao, 1, 3);
  connect(btnGravarDataHora, &QPushButton::clicked, this,
          [this] { protegido("btnGravarDataHora", [&] { logic_->GravaDataHora(); }); });
  return grupo;
}

void TfrmMeuVentraNewWindow::Carrega() {
  // carregado_ makes FormShow run once, even if Executa is called again on the same window.
  if (carregado_) return;
  carregado_ = true;
  protegido("FormShow", [&] { logic_->FormShow(); });
}

int TfrmMeuVentraNewWindow::Executa() {
  Carrega();
  return exec();
}

void TfrmMeuVentraNewWindow::AjustaPainelDataHora(TPainelDataHora modo) {
  switch (modo) {
    case TPainelDataHora::ComoDesenhado:
      break;
    case TPainelDataHora::Visivel:
      pnlV4->setVisible(true);
      resize(width(), kAlturaComPainel);
      break;
    case TPainelDataHora::Oculto: {
      // The panel's height is measured before it is hidden and then taken off the window. For
      // example, a 560-pixel window with a 90-pixel panel becomes 470.
      const int altura = pnlV4->sizeHint().height();
      pnlV4->setVisible(false);
      resize(width(), height() - altura);
      break;
    }
  }
}

void TfrmMeuVentraNewWindow::MostraDataHora(const QString &dataHoraEquipamento, const QString &ultimaAtualizacao) {
  edtDataHoraEquip->setText(dataHoraEquipamento);
  edtUltimaAtualizacao->setText(ultimaAtualizacao);
}

QString TfrmMeuVentraNewWindow::EstadoRelogio() const {
  // Index -1 means nothing is chosen, and an empty string is returned instead of the combo's text.
  return cbxEstadoRelogio->currentIndex() < 0 ? QString() : cbxEstadoRelogio->currentText();
}

void TfrmMeuVentraNewWindow::FocaEstadoRelogio() { cbxEstadoRelogio->setFocus(); }

void TfrmMeuVentraNewWindow::MostraAbaCadastro(bool visivel) {
  pgcMeuVentra->setTabVisible(pgcMeuVentra->indexOf(tbsDadosCadastrais), visivel);
  // The tab is made current only when it is shown. Hiding it leaves the tab widget's current page
  // to Qt.
  if (visivel) pgcMeuVentra->setCurrentWidget(tbsDadosCadastrais);
}

void TfrmMeuVentraNewWindow::PreencheCadastro(const TDadosCadastro &d) {
  edtCNPJ->setText(d.CNPJ);
  edtRazao->setText(d.Razao);
  edtCEP->setText(d.CEP);
  edtEndereco->setText(d.Endereco);
  edtNumero->setText(d.Numero);
  edtComplemento->setText(d.Complemento);
  edtBairro->setText(d.Bairro);
  edtCidade->setText(d.Cidade);
  // A state that is not in the list gives index -1, which clears the combo instead of keeping the
  // previous choice.
  cbxEstado->setCurrentIndex(TframeMeuVentraNew::SiglasEstados().indexOf(d.Estado));
  edtEmail->setText(d.Email);
  edtSite->setText(d.Site);
  edtDDIPrinc->setText(d.DDIPrinc);
  edtDDDPrinc->setText(d.DDDPrinc);
  edtTelPrinc->setText(d.TelPrinc);
  edtDDISec->setText(d.DDISec);
  edtDDDSec->setText(d.DDDSec);
  edtTelSec->setText(d.TelSec);
}

TDadosCadastro TfrmMeuVentraNewWindow::LeCadastro() const {
  TDadosCadastro d;
  d.CNPJ = edtCNPJ->text();
  d.Razao = edtRazao->text();
  d.CEP = edtCEP->text();
  d.Endereco = edtEndereco->text();
  d.Numero = edtNumero->text();
  d.Complemento = edtComplemento->text();
  d.Bairro = edtBairro->text();
  d.Cidade = edtCidade->text();
  // With no state chosen, Estado is empty, which is the same form PreencheCadastro turns back into
  // no selection.
  d.Estado = cbxEstado->currentIndex() < 0 ? QString() : cbxEstado->currentText();
  d.Email = edtEmail->text();
  d.Site = edtSite->text();
  d.DDIPrinc = edtDDIPrinc->text();
  d.DDDPrinc = edtDDDPrinc->text();
  d.TelPrinc = edtTelPrinc->text();
  d.DDISec = edtDDISec->text();
  d.DDDSec = edtDDDSec->text();
  d.TelSec = edtTelSec->text();
  return d;
}

void TfrmMeuVentraNewWindow::PreencheEndereco(const QString &logradouro, const QString &bairro, const QString &cidade,
                                              const QString &uf) {
  // Focus moves to Número because the CEP lookup fills street, district, city and state but not
  // the house number. A uf that is not in the list clears the state combo.
  edtNumero->setFocus();
  edtEndereco->setText(logradouro);
  edtBairro->setText(bairro);
  edtCidade->setText(cidade);
  cbxEstado->setCurrentIndex(TframeMeuVentraNew::SiglasEstados().indexOf(uf));
}
