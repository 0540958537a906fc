// The real windows under the offscreen platform: built, drawn from the core's state and driven
// by keys and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/Carrossel.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/GuardaEventos.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "support/ExeFolder.h"
#include "support/ProgramState.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "ui/Aplicacao.h"
#include "ui/FrmMensagem.h"
#include "ui/FrmPersonaliza.h"
#include "ui/FrmPrincipalWindow.h"
#include "ui/PilotoAutomatico.h"
#include "ui/StatusForm.h"
#include "ui/WidgetsShellUi.h"

namespace {
void keyClick(QWidget *w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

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

bool PumpUntil(const std::function<bool()> &pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QApplication::processEvents();
    QThread::msleep(2);
  }
  return true;
}

// A VentraError thrown by the delivery callback must be caught inside EntregaProtegida, which
// returns false, shows the exception text through the UI and writes one trace line naming the
// event number and the receiver's class. Any other thrown type gets the generic text "Erro
// inesperado", and a callback that returns normally has its result passed through.
TEST(TAplicacao, AnExceptionWhileDeliveringAnEventIsTracedShownAndContained) {
  App();
  ScriptedUi ui;
  QStringList lines;
  // The sink keeps each trace line from its fifteenth character on, so the expectation below
  // compares only the message part.
  Trace::setSink([&](const QString &l) { lines << l.mid(14); });
  QObject alvo;
  QEvent ev(QEvent::User);
  // Starts as true so the EXPECT_FALSE below shows that the call really assigned false rather than
  // leaving the initial value.
  bool entregue = true;
  EXPECT_NO_THROW(
      entregue = GuardaEventos::EntregaProtegida(&alvo, &ev, []() -> bool { throw VentraError("Falha de teste"); }));
  EXPECT_FALSE(entregue);
  EXPECT_EQ(ui.texts("error"), QStringList{"Falha de teste"});
  EXPECT_EQ(lines,
            QStringList{QStringLiteral("Exceção no evento %1 de QObject. Ex: Falha de teste").arg(int(QEvent::User))});
  EXPECT_NO_THROW(entregue = GuardaEventos::EntregaProtegida(&alvo, &ev, []() -> bool { throw 42; }));
  // value(1) is the second error shown. It returns an empty string when only one was recorded, so
  // a missing second dialog fails the expectation instead of indexing out of range.
  EXPECT_EQ(ui.texts("error").value(1), "Erro inesperado");
  EXPECT_TRUE(GuardaEventos::EntregaProtegida(&alvo, &ev, [] { return true; }));
  // The sink captures `lines` by reference, so it is cleared before that list goes out of scope.
  Trace::setSink({});
}

TEST(FrmMensagem, TwoButtonsCentredAsAPairAndTheKeysAnswer) {
  App();
  TfrmMensagem frm;
  // ShowMessageForm runs its own modal loop, so each answer is queued on a 50 ms single-shot timer
  // owned by frm and fires from inside that loop.
  QTimer::singleShot(50, &frm, [&] { keyClick(&frm, Qt::Key_F3); });
  EXPECT_EQ(frm.ShowMessageForm("Continuar?", "Sim", "Não", 250, 600, 12, true, false), TTypeResposta::trF3);
  EXPECT_EQ(frm.bitF2->text(), "F2 - Sim");
  EXPECT_EQ(frm.bitF3->text(), "F3 - Não");
  EXPECT_TRUE(frm.lblMensagem->font().bold());
  EXPECT_FALSE(frm.imgIcon->isVisibleTo(&frm));
  // Layout rule for two buttons: each is 160x50, the gap between them is 20 px, and the pair is
  // centred within 1 px. With a 600 px panel that is 600 - 340 = 260 px of margin, or 130 px on
  // each side.
  const int w = frm.pnlBotoes->width();
  EXPECT_EQ(frm.bitF2->width(), 160);
  EXPECT_EQ(frm.bitF2->height(), 50);
  EXPECT_EQ(frm.bitF3->x() - (frm.bitF2->x() + 160), 20);
  EXPECT_NEAR(frm.bitF2->x(), w - (frm.bitF3->x() + 160), 1);

  QTimer::singleShot(50, &frm, [&] { keyClick(&frm, Qt::Key_F2); });
  // An empty second caption hides F3. The lone F2 button is then centred on its own, and this
  // call's flag shows the icon.
  EXPECT_EQ(frm.ShowMessageForm("Ok?", "Continuar", "", 200, 500, 10, false, true), TTypeResposta::trF2);
  EXPECT_FALSE(frm.bitF3->isVisibleTo(&frm));
  EXPECT_TRUE(frm.imgIcon->isVisibleTo(&frm));
  EXPECT_NEAR(frm.bitF2->x(), (frm.pnlBotoes->width() - 160) / 2, 1);

  // Closing the dialog without a key or button gives trNone, while a plain click on F2 answers the
  // same as the F2 key.
  QTimer::singleShot(50, &frm, [&] { frm.reject(); });
  EXPECT_EQ(frm.ShowMessageForm("x", "A", "B", 200, 500, 10, false, false), TTypeResposta::trNone);
  QTimer::singleShot(50, &frm, [&] { frm.bitF2->click(); });
  EXPECT_EQ(frm.ShowMessageForm("x", "A", "B", 200, 500, 10, false, false), TTypeResposta::trF2);
}

// AplicaIdioma picks the caption set by language index before each box is shown. The last case
// uses an index with no caption set, so it keeps the previous one: index 0 from the case before,
// which gives the title "Erro" and the caption "OK".
TEST(WidgetsShellUi, MessageBoxesTakeTheCaptionsOfTheLanguage) {
  App();
  WidgetsShellUi shell;
  struct Case {
    int idioma;
    TMsgKind kind;
    TMsgButtons buttons;
    const char *title;
    QStringList buttonTexts;
  };
  const Case cases[] = {
      {0, TMsgKind::Information, TMsgButtons::OK, "Informação", {"OK"}},
      {1, TMsgKind::Confirmation, TMsgButtons::YesNo, "Confirmar", {"&Sí", "&No"}},
      {2, TMsgKind::Warning, TMsgButtons::YesNo, "Warning", {"&Yes", "&No"}},
      {0, TMsgKind::Error, TMsgButtons::YesNo, "Erro", {"&Sim", "&Não"}},
      {9, TMsgKind::Error, TMsgButtons::OK, "Erro", {"OK"}},  // an unknown language keeps the last one
  };
  for (const auto &c : cases) {
    shell.AplicaIdioma(c.idioma);
    QString title, text;
    QStringList texts;
    // The timer finds the modal QMessageBox that shell.MessageBox is blocking on, records its
    // title, text and button captions, then presses Yes or Ok so the call returns.
    QTimer::singleShot(50, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      title = box->windowTitle();
      text = box->text();
      for (auto *b : box->buttons()) texts << b->text();
      box->button(c.buttons == TMsgButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    const TMsgResult r = shell.MessageBox(c.kind, "linha 1\rlinha 2", c.buttons);
    EXPECT_EQ(r, c.buttons == TMsgButtons::YesNo ? TMsgResult::Yes : TMsgResult::OK);
    EXPECT_EQ(title, QString::fromUtf8(c.title));
    EXPECT_EQ(text, "linha 1\nlinha 2");
    // Each expected caption must be among the box's buttons. Their order and any extra buttons are
    // not checked.
    for (const auto &b : c.buttonTexts) EXPECT_TRUE(texts.contains(b)) << b.toStdString();
  }
}

// The status window is a singleton. The first ShowMsg creates and shows the form, and later calls
// reuse the same form with a new text. The label sits at (40, 20), and the form is 100 px wider
// and 60 px taller than the label, which leaves 60 px on the right and 40 px below. The progress
// bar stays hidden for a plain message.
TEST(StatusForm, ShowsReplacesAndCloses) {
  App();
  auto &st = TClassStatusForm::GetInstance();
  st.ShowMsg("Localizando equipamento. Aguarde...");
  auto *f = st.Form();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->lblMensagem->text(), "Localizando equipamento. Aguarde...");
  EXPECT_EQ(f->lblMensagem->font().pixelSize(), 19);
  EXPECT_FALSE(f->pgbStatus->isVisible());
  EXPECT_EQ(f->width(), f->lblMensagem->width() + 100);
  EXPECT_EQ(f->height(), f->lblMensagem->height() + 60);
  EXPECT_EQ(f->lblMensagem->pos(), QPoint(40, 20));
  st.ShowMsg("Apagando arquivos desnecessários. Aguarde...");
  EXPECT_EQ(st.Form(), f);  // the same window
  EXPECT_EQ(f->lblMensagem->text(), "Apagando arquivos desnecessários. Aguarde...");
  st.Close();
  EXPECT_FALSE(f->isVisible());
  // FreeInstance destroys the singleton, so the next GetInstance starts with no form at all. That
  // is the case the Close call below exercises.
  TClassStatusForm::FreeInstance();
  TClassStatusForm::GetInstance().Close();  // closing before any message is harmless
  TClassStatusForm::FreeInstance();
}

// Fixture for every main-window test. It builds temporary home and device folders and starts the
// server process. The environment variables point the program's home, device folder, download and
// probe addresses into the test, and the working directory becomes home. The server then offers a
// signed up-to-date version list, firmware information and empty CRC lists. TearDown undoes the
// steps in reverse order.
class MainWindowTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString home, devices, oldCwd;
  ServerProcess srv;
  std::unique_ptr<ScriptedUi> ui;

  void SetUp() override {
    App();
    home = tmp.filePath("home") + "/";
    devices = tmp.filePath("devices");
    for (const auto &d : {home, devices}) QDir().mkpath(d);
    ASSERT_TRUE(srv.start());
    srv.exportEnv();  // probe, portal and back office on the stand-in
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_DOWNLOAD_URL", srv.filesUrl().toUtf8());
    qputenv("VENTRAIDE_PROBE_URL", srv.probeUrl().toUtf8());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(home);
    ServeSignedVersionList(srv, UpToDateVersionList());
    // The served firmware record announces service pack 40 and firmware 518. The scanner screen
    // compares the device against these values: the later test expects "40" as the IDE service
    // pack and "(atualizado)" beside the firmware.
    srv.putFile("fw/oficial/info_fw.json", R"({"servicePack":40,"fw_v5":"518"})");
    srv.putFile("fw/oficial/FileCrcControl.json", "[]");
    srv.putFile("sp/sp40/FileCrcControl.json", "[]");
    // Signing comes after all the putFile calls, so the signed folders hold those files.
    ASSERT_TRUE(SignServedFolders(srv));
    // The language index is a global that other tests change, so each main-window test starts at
    // index 0.
    Globais::IndiceIdioma = 0;
    ui = std::make_unique<ScriptedUi>();
  }
  void TearDown() override {
    ui.reset();
    FreeProgramState();
    QDir::setCurrent(oldCwd);
    for (const char *v : {"VENTRAIDE_HOME", "VENTRAIDE_DEVICES", "VENTRAIDE_DOWNLOAD_URL", "VENTRAIDE_PROBE_URL"})
      qunsetenv(v);
  }
  // The ASSERT inside this helper returns only from the helper, so the calling test keeps running
  // after a failed open.
  static void write(const QString &path, const QByteArray &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
};

TEST_F(MainWindowTest, DrawsTheCoreStateWithMarksAndBars) {
  TfrmPrincipalWindow w;
  w.resize(1366, 768);
  w.show();
  TMainScreen s;
  s.Caption = "Ventra IDE v2.0.0.0 Linux";
  s.tbsConectarVisible = false;
  s.tbsScannerVisible = true;
  s.ActivePage = TPaginaPrincipal::tbsScanner;
  s.bitScannerVisible = true;
  s.bitAtualizarVisible = true;
  s.bitAtualizarEnabled = true;
  s.lblTipoVT = "Ventra V5";
  s.NrSerie = "512345";
  s.ServicePack = "39 (desatualizado)";
  s.Firmware = "0518 (atualizado)";
  s.SPIDEValue = "40";
  s.FirmIDEValue = "518";
  s.cbIdiomaIndex = 2;
  s.PBK21 = {0, 100, 75, true};
  s.PBK22 = {0, 4096, 1024, true};
  s.ProgressoTexto = "Arquivo 3 de 4";
  // Render copies the whole TMainScreen onto the widgets. The test expects the "(desatualizado)"
  // and "(atualizado)" suffixes to become the "mark" values "old" and "ok", and combo index 2 to
  // show "EN". Bar 22 at 1024 of 4096 shows "25%".
  w.Render(s);
  EXPECT_EQ(w.windowTitle(), "Ventra IDE v2.0.0.0 Linux");
  EXPECT_EQ(w.pgcOpcoes->currentWidget(), w.tbsScanner);
  EXPECT_TRUE(w.bitScanner->isVisible());
  EXPECT_FALSE(w.bitMeuVentra->isVisible());
  EXPECT_TRUE(w.bitAtualizar->isVisible() && w.bitAtualizar->isEnabled());
  EXPECT_FALSE(w.bitCancelaAtualizacao->isVisible());
  EXPECT_EQ(w.lblTipoVT->text(), "Ventra V5");
  EXPECT_EQ(w.lblSPValue->property("mark").toString(), "old");
  EXPECT_EQ(w.lblFirmware->property("mark").toString(), "ok");
  EXPECT_EQ(w.cbIdioma->currentText(), "EN");
  EXPECT_EQ(w.PBK21->value(), 75);
  EXPECT_EQ(w.PBK21->property("level").toInt(), 1);  // 70 % level
  EXPECT_TRUE(w.PBK21->isTextVisible());
  EXPECT_EQ(w.PBK22->text(), "25%");
  EXPECT_EQ(w.lblProgresso->text(), "Arquivo 3 de 4");
  s.cbIdiomaIndex = -1;
  s.lblTipoVT = "Tipo inválido 16  (contacte suporte técnico)";
  s.lblTipoVTInvalido = true;
  s.bitAtualizarVisible = false;
  s.bitCancelaAtualizacaoVisible = true;
  s.PBK21.Position = 95;
  // A second Render with changed fields must update the same widgets in place. Index -1 empties
  // the language combo, and the invalid-type flag sets the "bad" mark. A position of 95 moves bar
  // 21 from level 1 to level 2.
  w.Render(s);
  EXPECT_TRUE(w.cbIdioma->currentText().isEmpty());
  EXPECT_EQ(w.lblTipoVT->property("mark").toString(), "bad");
  EXPECT_FALSE(w.bitAtualizar->isVisible());
  EXPECT_TRUE(w.bitCancelaAtualizacao->isVisible());
  EXPECT_EQ(w.PBK21->property("level").toInt(), 2);
  // everything fits a 1366x768 screen
  EXPECT_LE(w.minimumSizeHint().width(), 1366);
  EXPECT_LE(w.minimumSizeHint().height(), 768);
}

TEST_F(MainWindowTest, BarsWithNothingRunningAreEmptyAndStill) {
  TfrmPrincipalWindow w;
  w.show();
  TMainScreen s;
  s.PBK21 = {0, 10, 4, true};
  s.PBK22 = {0, 4096, 1024, true};
  w.Render(s);
  // after an interrupted update the bars hold an empty range: Qt would animate it as busy
  s.PBK21 = {0, 0, 0, false};
  s.PBK22 = {0, 0, 0, false};
  w.Render(s);
  for (QProgressBar *b : {w.PBK21, w.PBK22}) {
    EXPECT_LT(b->minimum(), b->maximum());
    EXPECT_EQ(b->value(), b->minimum());
  }
}

// The retry button shows and hides only through bitTentarNovamenteVisible, and its caption names
// the F7 key.
TEST_F(MainWindowTest, RetryButtonFollowsTheCoreState) {
  TfrmPrincipalWindow w;
  w.show();
  TMainScreen s;
  s.lblConecte = "O equipamento está conectado, mas não foi possível acessar o servidor do fabricante.";
  s.bitTentarNovamenteVisible = true;
  w.Render(s);
  EXPECT_TRUE(w.bitTentarNovamente->isVisible());
  EXPECT_EQ(w.bitTentarNovamente->text(), "F7 - Tentar novamente");
  s.bitTentarNovamenteVisible = false;
  w.Render(s);
  EXPECT_FALSE(w.bitTentarNovamente->isVisible());
}

TEST_F(MainWindowTest, LogLineFollowsTheCoreState) {
  TfrmPrincipalWindow w;
  w.show();
  TMainScreen s;
  s.tbsConectarVisible = false;
  s.tbsScannerVisible = true;
  s.ActivePage = TPaginaPrincipal::tbsScanner;
  w.Render(s);
  // An empty lblLogs string hides the log line. Any text shows it, and clearing the text hides it
  // again.
  EXPECT_FALSE(w.lblLogs->isVisible());
  s.lblLogs = "Logs: 3 entregues, 1 mantido para a próxima vez, 0 abandonados";
  w.Render(s);
  EXPECT_TRUE(w.lblLogs->isVisible());
  EXPECT_EQ(w.lblLogs->text(), "Logs: 3 entregues, 1 mantido para a próxima vez, 0 abandonados");
  s.lblLogs.clear();
  w.Render(s);
  EXPECT_FALSE(w.lblLogs->isVisible());
}

// The new-telephone dialog runs through the handle from CriaNewPhone. While it is up, the main
// window is disabled but no widget is modal, so closing the main window must end ShowModal with
// mrCancel and record a shutdown request in the logic.
TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheNewTelephoneDialog) {
  TfrmPrincipalWindow w;
  w.show();
  auto janela = w.CriaNewPhone();
  TfrmNewPhone dlg;
  bool naoBloqueada = false, desabilitada = false;
  QTimer::singleShot(50, &w, [&] {
    // nothing modal blocks the main window, so the window manager's close reaches it
    naoBloqueada = QApplication::activeModalWidget() == nullptr;
    desabilitada = !w.isEnabled();
    w.close();
  });
  EXPECT_EQ(janela->ShowModal(dlg), TModalResult::mrCancel);
  EXPECT_TRUE(naoBloqueada);
  EXPECT_TRUE(desabilitada);
  EXPECT_TRUE(w.Logic().EncerramentoPedido());
}

TEST_F(MainWindowTest, StartsFindsTheSimulatedScannerAndShowsIt) {
  write(home + "debug.txt", "");
  SimProcess sim({"--serial", "512345", "--type", "10", "--sp", "40", "--firmware", "0x0512"}, devices);
  ASSERT_TRUE(sim.start());
  TfrmPrincipalWindow w;
  w.resize(1366, 768);
  ASSERT_TRUE(w.Start());
  // The update button being visible and enabled marks the end of identification, so the test waits
  // on it for up to 20 s before reading the labels.
  ASSERT_TRUE(PumpUntil([&] { return w.bitAtualizar->isVisible() && w.bitAtualizar->isEnabled(); }, 20000));
  EXPECT_EQ(w.pgcOpcoes->currentWidget(), w.tbsScanner);
  EXPECT_EQ(w.lblTipoVT->text(), "Ventra V5");
  EXPECT_EQ(w.lblNrSerie->text(), "512345");
  EXPECT_EQ(w.lblSPValue->text(), "40 (atualizado)");
  EXPECT_EQ(w.lblFirmware->text(), "0518 (atualizado)");
  EXPECT_EQ(w.lblSPIDEValue->text(), "40");
  EXPECT_TRUE(w.windowTitle().startsWith("Ventra IDE v"));
  // the trace window exists because of debug.txt and received the steps
  EXPECT_TRUE(Trace::hasSink());
  const QImage shot = w.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  // A screenshot is written only when VENTRA_SCREENSHOT names an output file.
  if (const QByteArray out = qgetenv("VENTRA_SCREENSHOT"); !out.isEmpty()) shot.save(QString::fromLocal8Bit(out));

  // pulling the cable brings the connect page back
  ASSERT_TRUE(sim.pull());
  ASSERT_TRUE(PumpUntil([&] { return w.pgcOpcoes->currentWidget() == w.tbsConectar; }, 5000));
  EXPECT_TRUE(w.lblNrSerie->text().isEmpty());
  EXPECT_FALSE(w.bitAtualizar->isVisible());
  w.close();
}

// The service window clears its CRC text on show. Its three buttons call into the main window's
// logic, first without a scanner and then with the simulated one.
TEST_F(MainWindowTest, ServiceWindowButtonsRunTheirActions) {
  TfrmPrincipalWindow w;
  TfrmPersonaliza p(w.Logic(), &w);
  p.memCRC->setPlainText("old");
  p.show();
  EXPECT_TRUE(p.memCRC->toPlainText().isEmpty());
  EXPECT_EQ(p.btnCriaNovoCRC->text(), "Criar Novo Arquivo CRC");
  EXPECT_EQ(p.btnObtemCRC->text(), "Obter Arquivo CRC");
  EXPECT_EQ(p.btnGetErrosCRC->text(), "Obter Erros CRC");
  // no scanner: the copy fails and says why
  p.btnObtemCRC->click();
  // With no scanner the copy fails, and exactly one info dialog must explain why, which is neither
  // empty nor the success text.
  ASSERT_EQ(ui->texts("info").size(), 1);
  EXPECT_FALSE(ui->texts("info").value(0).isEmpty());
  EXPECT_NE(ui->texts("info").value(0), "Obtido com sucesso");
  p.close();

  // with a scanner: each button reaches the scanner through the main window
  SimProcess sim({"--serial", "512345", "--type", "10", "--sp", "40", "--firmware", "0x0512"}, devices);
  ASSERT_TRUE(sim.start());
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(PumpUntil([&] { return w.bitAtualizar->isVisible() && w.bitAtualizar->isEnabled(); }, 20000));
  // Earlier dialogs are dropped so the info indices below count from zero.
  ui->shown.clear();
  p.show();
  p.btnGetErrosCRC->click();
  EXPECT_EQ(ui->texts("info"), QStringList{"Arquivo de CRC não existe!"});
  // The record goes straight into the simulator's file folder under the scanner file name for
  // serial 512345. It is one failed write, so both the error report and the listing have something
  // to show.
  write(
      sim.filesDir() + "/C512345.BIN",
      R"([{"sz":4,"fn":"A.MNU","crc":"1","lastSz":0,"lastCrc":"","dT_Check":"","dT_Write":"2024-03-05T13:20:14.007Z",)"
      R"("erro":"Falha de gravação"}])");
  p.btnGetErrosCRC->click();
  EXPECT_EQ(ui->texts("info").value(1), "Arquivo de erros gerado com sucesso!");
  p.btnObtemCRC->click();
  EXPECT_EQ(ui->texts("info").value(2), "Obtido com sucesso");
  // The listing shows each record as its dT_Write value, a colon and its file name.
  EXPECT_EQ(p.memCRC->toPlainText(), "2024-03-05T13:20:14.007Z: A.MNU");
  // the map-only run starts on the main window (its steps are watched, not run)
  std::vector<TTimerControlPrincipalEnum> passos;
  w.Logic().OnAntesDoPasso = [&](TTimerControlPrincipalEnum s) {
    passos.push_back(s);
    return true;
  };
  p.btnCriaNovoCRC->click();
  ASSERT_TRUE(PumpUntil([&] { return !passos.empty(); }, 3000));
  EXPECT_EQ(passos.front(), TTimerControlPrincipalEnum::cpMontaMapaCRC);
  EXPECT_TRUE(w.bitCancelaAtualizacao->isVisible());
  // The hook captures `passos` by reference, so it is removed before that vector goes out of
  // scope.
  w.Logic().OnAntesDoPasso = nullptr;
  p.close();
  w.close();
}
TEST_F(MainWindowTest, AutopilotAnswersDialogsFromItsScriptAndSavesItsStages) {
  TfrmPrincipalWindow w;
  w.resize(1366, 768);
  WidgetsShellUi real;
  const QString out = tmp.filePath("screens");
  TPilotoAutomatico piloto(w, real, out);
  // the script is checked before anything runs
  const std::pair<const char *, const char *> ruins[] = {
      {"wait identified\nfly away", "Roteiro, linha 2: comando desconhecido: fly"},
      {"answer \"x\" maybe", "Roteiro, linha 1: resposta desconhecida: maybe"},
      {"wait nothing", "Roteiro, linha 1: condição desconhecida: nothing"},
      {"press", "Roteiro, linha 1: número de argumentos de press"},
      {"answer \"open quote ok", "Roteiro, linha 1: aspas sem fim"},
  };
  for (const auto &[texto, esperado] : ruins) {
    QString erro;
    EXPECT_FALSE(piloto.CarregaTexto(texto, erro)) << texto;
    EXPECT_EQ(erro, esperado);
  }

  SimProcess sim({"--serial", "512345", "--type", "10", "--sp", "40", "--firmware", "0x0512"}, devices);
  ASSERT_TRUE(sim.start());
  QString erro;
  ASSERT_TRUE(
      piloto.CarregaTexto("# stages\n"
                          "answer \"Deseja continuar\" yes   # a rule\n"
                          "answer \"terminada\" ok\n"
                          "answer * no\n"
                          "wait identified 20\n"
                          "expect model \"Ventra V5\"\n"
                          "shot identified\n"
                          "wait dialog \"Deseja continuar\" 5\n"
                          "expect firmware \"(desatualizado)\"\n"
                          "wait idle 0\n"
                          "wait dialog \"never shown\" 0.3\n"
                          "shot unreachable\n",
                          erro))
      << erro.toStdString();
  int fim = -1;
  piloto.OnFim = [&](int r) { fim = r; };
  // Installing the autopilot as the shell sends every MessageBox and message form to its answer
  // rules instead of real dialogs.
  ShellUi::install(&piloto);
  ASSERT_TRUE(w.Start());
  piloto.Inicia();
  ASSERT_TRUE(PumpUntil([&] { return !piloto.Registro().filter("condição identified").isEmpty(); }, 20000));
  // dialogs are answered by the first rule that fits them; the rest fall to the safe answer
  EXPECT_EQ(ShellUi::get().MessageBox(TMsgKind::Confirmation, "Atenção. Deseja continuar?", TMsgButtons::YesNo),
            TMsgResult::Yes);
  EXPECT_EQ(ShellUi::get().MessageBox(TMsgKind::Information, "Atualização terminada!", TMsgButtons::OK),
            TMsgResult::OK);
  EXPECT_EQ(ShellUi::get().MessageBox(TMsgKind::Confirmation, "Outra pergunta?", TMsgButtons::YesNo), TMsgResult::No);
  EXPECT_EQ(ShellUi::get().ShowMessageForm("Escolha", "A", "B"), TTypeResposta::trF2);
  ASSERT_TRUE(PumpUntil([&] { return fim >= 0; }, 10000));
  // The autopilot is uninstalled before it goes out of scope, so nothing is left holding it.
  ShellUi::install(nullptr);
  // the expectation on the firmware misses and the last wait runs out: the run fails there
  EXPECT_EQ(fim, 2);
  EXPECT_TRUE(QImage(out + "/identified.png").width() > 0);
  EXPECT_FALSE(QFile::exists(out + "/unreachable.png"));
  // On failure the autopilot saves a screenshot named after the failing line, here
  // falha-linha-11.png.
  EXPECT_TRUE(QFile::exists(out + "/falha-linha-11.png"));
  const QString log = QString::fromUtf8([&] {
    QFile f(out + "/piloto.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }());
  EXPECT_TRUE(log.contains("model = \"Ventra V5\"")) << log.toStdString();
  EXPECT_TRUE(log.contains("firmware = \"0518 (atualizado)\" (esperado!)")) << log.toStdString();
  EXPECT_TRUE(log.contains("diálogo \"Atenção. Deseja continuar?\" -> yes")) << log.toStdString();
  EXPECT_TRUE(log.contains("diálogo sem regra no roteiro \"Escolha\" -> f2")) << log.toStdString();
  EXPECT_TRUE(log.contains("FALHA na linha 11 (wait dialog never shown 0.3): tempo esgotado")) << log.toStdString();
  w.close();
}
}  // namespace
