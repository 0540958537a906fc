// The registration windows under the offscreen platform: the my-device window shows the
// workshop's company, fills an address from a postal code and saves a change; the new-telephone
// dialog accepts only a valid number.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "support/QtPrinters.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "ui/FrmMeuVentraNewWindow.h"
#include "ui/FrmNewPhoneWindow.h"
#include "ui/FrmPrivacidadeWindow.h"

namespace {
// Creates the QApplication once, on the offscreen platform, the first time it is called. Unlike
// app() in the other files, it never looks for an application that already exists.
QApplication &App() {
  static int argc = 1;
  static char name[] = "ventra-ui-tests";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

TEST(ProfileWindows, MeuVentraShowsSavesAndFillsAnAddress) {
  App();
  ServerProcess srv({"--backoffice-seed", QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json")});
  ASSERT_TRUE(srv.start());
  srv.exportEnv();
  ScriptedUi ui;
  ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
  auto found = HelmlinkInforTecApi_GetEmpresaByNrSerie(512345);
  ASSERT_TRUE(found);
  // Copies the company found for serial 512345; the window receives it through the unique_ptr.
  auto empresa = std::make_unique<TEmpresaWithTelsViewModel>(*found);

  TfrmMeuVentraNewWindow w(empresa);
  EXPECT_EQ(w.windowTitle(), "Meu Ventra");
  w.show();
  w.Carrega();  // no scanner in this test: the tab is filled, then the load says so
  // The failed load must produce exactly one error message.
  ASSERT_EQ(ui.texts("error").size(), 1);
  EXPECT_TRUE(ui.texts("error")[0].startsWith("Não foi possível obter informações sobre \"Meu Ventra\"."));
  EXPECT_EQ(w.pgcMeuVentra->tabText(0), "Dados Cadastrais");
  EXPECT_TRUE(w.pgcMeuVentra->isTabVisible(0));
  EXPECT_EQ(w.edtCNPJ->text(), "11.222.333/0001-81");
  EXPECT_EQ(w.edtRazao->text(), "Auto Mecânica Exemplo Ltda");
  EXPECT_EQ(w.cbxEstado->currentText(), "SP");
  EXPECT_EQ(w.edtTelPrinc->text(), "98765-4321");
  EXPECT_EQ(w.cbxEstadoRelogio->count(), 28);
  // 18 is the length of the formatted CNPJ above, "11.222.333/0001-81".
  EXPECT_EQ(w.edtCNPJ->maxLength(), 18);
  EXPECT_TRUE(w.edtDataHoraEquip->isReadOnly());

  // a postal code fills the address
  w.edtCEP->setText("20040-020");
  // The lookup is expected to replace street, district and city, and to move the state from SP to
  // RJ.
  w.btnCEP->click();
  EXPECT_EQ(w.edtEndereco->text(), "Avenida Rio Branco");
  EXPECT_EQ(w.edtBairro->text(), "Centro");
  EXPECT_EQ(w.edtCidade->text(), "Rio de Janeiro");
  EXPECT_EQ(w.cbxEstado->currentText(), "RJ");

  // and a change is saved
  w.edtNumero->setText("88");
  // Cleared so the check below sees only the message from the save.
  ui.shown.clear();
  w.btnSalvar->click();
  EXPECT_EQ(ui.texts("info"), QStringList{"Informações salvas com sucesso!"});
  const auto store = srv.backOfficeStore();
  EXPECT_EQ(store["companies"]["10"]["empresa"]["numero"], "88");
  // The store is read back after saving, so it must hold both the typed number and the city filled
  // in from the postal code.
  EXPECT_EQ(store["companies"]["10"]["empresa"]["eNDERECO"]["cIDADE"]["nOME"], "Rio de Janeiro");

  // the clock write without a state
  ui.shown.clear();
  w.btnGravarDataHora->click();
  // No state has been chosen for the clock in this test, so the write is refused with this
  // message.
  EXPECT_EQ(ui.texts("error"), QStringList{"Atenção, selecione seu estado antes de gravar!"});

  // the panel layouts
  w.AjustaPainelDataHora(TPainelDataHora::Visivel);
  EXPECT_EQ(w.height(), 440);
  EXPECT_TRUE(w.pnlV4->isVisible());
  w.AjustaPainelDataHora(TPainelDataHora::Oculto);
  EXPECT_FALSE(w.pnlV4->isVisible());
  EXPECT_LT(w.height(), 440);
  // Clears the environment, the token and the library instance so later tests start without this
  // session.
  ServerProcess::clearEnv();
  BackOffice::SetToken(QString());
  TClass_VentraLib::FreeInstance();
}

TEST(ProfileWindows, NewPhoneDialogStaysOpenUntilTheNumberIsValid) {
  App();
  ScriptedUi ui;
  TfrmNewPhoneWindow w;
  EXPECT_EQ(w.windowTitle(), "Ventra IDE");
  EXPECT_TRUE(w.edtDDI->isReadOnly());
  EXPECT_EQ(w.edtDDI->text(), "+55");
  TfrmNewPhone dlg;
  int passos = 0;
  // ShowModal blocks in its own event loop, so this 50 ms single shot runs while the dialog is
  // open.
  QTimer::singleShot(50, &w, [&] {
    // The window may not become active offscreen, so focus is only required when it is active.
    EXPECT_TRUE(w.edtDDD->hasFocus() || !w.isActiveWindow());
    w.edtDDD->setText("11");
    w.edtTelefone->setText("3456789");
    w.btnConfirmar->click();  // refused: the dialog stays
    ++passos;
    EXPECT_TRUE(w.isVisible());
    w.edtTelefone->setText("987654321");
    w.btnConfirmar->click();
    ++passos;
  });
  EXPECT_EQ(w.ShowModal(dlg), TModalResult::mrOk);
  EXPECT_EQ(passos, 2);
  // Only the refused attempt shows an error, so exactly one message appears across both clicks.
  EXPECT_EQ(ui.texts("error"), QStringList{"Digite um telefone válido!"});
  EXPECT_EQ(dlg.Phone().FNUMBER, "987654321");

  QTimer::singleShot(50, &w, [&] { w.btnRecusar->click(); });
  EXPECT_EQ(w.ShowModal(dlg), TModalResult::mrCancel);

  // Esc and the close button count as "F2 - Recusar"
  QTimer::singleShot(50, &w, [&] {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w.edtDDD, &esc);
  });
  EXPECT_EQ(w.ShowModal(dlg), TModalResult::mrCancel);
  QTimer::singleShot(50, &w, [&] { w.close(); });
  EXPECT_EQ(w.ShowModal(dlg), TModalResult::mrCancel);
  EXPECT_FALSE(w.isVisible());
}

// Sends only the key press, synchronously, to w.
void key(QWidget *w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, k, m);
  QApplication::sendEvent(w, &press);
}

TEST(ProfileWindows, TermsWindowClosesOnlyThroughItsTwoAnswers) {
  App();
  TfrmPrivacidadeWindow w;
  EXPECT_EQ(w.windowTitle(), "Ventra IDE");
  // The window has no close button, so only its two answers can end it.
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  const QString texto = TfrmPrivacidade::Texto();
  EXPECT_GT(texto.size(), 8000);
  EXPECT_TRUE(texto.contains("F8 - Termo de Uso"));
  struct Caso {
    int tecla;
    TTypeResposta esperado;
  };
  // F3 and F2 each end the dialog with their own answer, and each pass reopens the same window.
  for (const Caso &c : {Caso{Qt::Key_F3, TTypeResposta::trF3}, Caso{Qt::Key_F2, TTypeResposta::trF2}}) {
    bool aberta = false;
    QTimer::singleShot(50, &w, [&] {
      aberta = w.isVisible();
      // Escape and close() must both leave the window open; the key from the case is what ends it.
      key(&w, Qt::Key_Escape);  // swallowed
      w.close();                // the window manager's close (Alt+F4): swallowed
      EXPECT_TRUE(w.isVisible());
      key(&w, c.tecla);
    });
    EXPECT_EQ(w.ShowModal(TfrmPrivacidade::kTitulo, texto), c.esperado);
    EXPECT_TRUE(aberta);
    EXPECT_EQ(w.lblTitulo->text(), "POLÍTICA DE USO E PRIVACIDADE DO SOFTWARE VENTRA IDE");
    EXPECT_EQ(w.memTermo->toPlainText(), texto);
    EXPECT_TRUE(w.memTermo->isReadOnly());
  }
  QTimer::singleShot(50, &w, [&] { w.btnAceitar->click(); });
  // The accept button returns the same answer as F3, and any title and text can be shown.
  EXPECT_EQ(w.ShowModal("t", "x"), TTypeResposta::trF3);
}

}  // namespace
