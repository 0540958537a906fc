// The main window's startup sequence under QCoreApplication: the real device session against
// ventra-sim on a pty, the scripted UI answering the dialogs, the maker-server stand-in serving
// the version record, the service pack's file list and the carousel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "MainWindowFixture.h"
#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "support/ExeFolder.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "support/TraceWait.h"

namespace {
using S = TTimerControlPrincipalEnum;
using AR = TAfterReconnectionEnum;

// Version record for service pack 40. The expectations below compare against it: a V5 at firmware
// 0518 matches fw_v5 "518", a V6 at 0599 is below fw_v6 "600", a V2 at 0330 matches fw_v2 "330",
// and a Checkline shows fw_checkline "2".
const char *const kInfoFw =
    R"({"servicePack":40,"fw_checkline":"2","fw_v2":"330","fw_v3":"0400","fw_v4":"0450","fw_v5":"518",)"
    R"("fw_v6":"600","fw_v6s":"0601","fw_sniffer":"1","mlo_v3":"1","mlo_v4":"1","mlo_v5":"1","mlo_v6":"1","mlo_v6s":"1"})";
// Info message that follows a stop in step 04. The "\r" characters separate its lines, so the
// expected texts must keep them exactly.
const char *const kMsgConexao =
    "Atenção: falha de conexão. Tente reiniciar o equipamento e, se necessário, \r"
    "desconecte e reconecte o cabo na porta serial/usb.";

class StartupTest : public MainWindowFixture {
 public:  // the case tables below reach into the fixture
  // The startup's own files (the full version record, the carousel) and no portal address.
  void ServeFiles() override {
    // The record sits in the official folder. The homologation test removes it and serves a
    // homolog copy instead, to show which folder was read.
    serve("fw/oficial/info_fw.json", kInfoFw);
    // Empty file lists, so the firmware and service-pack checks find nothing to fetch.
    serve("fw/oficial/FileCrcControl.json", "[]");
    serve("sp/sp40/FileCrcControl.json", "[]");
    // step 02: this build is the version every scanner gets
    ServeSignedVersionList(srv, UpToDateVersionList());
    // Two carousel groups. Group 1 has one item and group 2 has two. The expectations show a
    // Checkline getting group 1 and a V5 getting group 2.
    serve("mkt/mkt.json", R"({"groups":[{"iD":1,"items":[{"time":2000,"img":"a.png","url":"http://x/a"}]},)"
                          R"({"iD":2,"items":[{"time":2000,"img":"b.png","url":"http://x/b"},)"
                          R"({"time":3000,"img":"c.png","url":"http://x/c"}]}]})");
    // Picture contents are arbitrary bytes; the tests check only which local path is shown and
    // whether a file was fetched.
    serve("mkt/a.png", "A-picture");
    serve("mkt/b.png", "B-picture");
    serve("mkt/c.png", "C-picture");
  }
  // Without a portal the profile button stays hidden after startup, which the good-scanner test
  // checks.
  bool UsesPortal() const override { return false; }

  // Writes a file under the server's files root; removing it there later makes the server answer
  // without it.
  void serve(const QString &rel, const QByteArray &content) { srv.putFile(rel, content); }

  // Index of the first trace equal to text at or after from; -1 when absent.
  qsizetype traceIndex(const QString &text, qsizetype from = 0) const { return traces.indexOf(text, from); }
  QString conf(const char *cat, const char *key) {
    return TClassConfLocal::GetInstance().ConfLocal_ReadString(cat, key, "<none>");
  }
};

// A type 10 scanner at service pack 40 goes through every startup step, and the test then inspects
// the screen, the carousel, the local configuration and the cleaned folders.
TEST_F(StartupTest, GoodScannerRunsEveryStepAndShowsItsIdentity) {
  // left-overs of other releases beside the executable
  QDir().mkpath(home + "sp12/x");
  QDir().mkpath(home + "SP40");
  QDir().mkpath(home + "spare");
  // Opening write-only creates each empty file; the QFile closes it when it goes out of scope.
  for (const char *f : {"old.zip", "SP40.ZIP", "sp39.zip", "keep.txt"}) {
    QFile z(home + f);
    ASSERT_TRUE(z.open(QIODevice::WriteOnly));
  }
  // Expected results of these arguments: type 10 shows "Ventra V5", lang 1 selects index 1 and is
  // stored as "ES", and the uuid is stored and traced unchanged.
  SimProcess *sim = startSim({"--type", "10", "--serial", "512345", "--sp", "40", "--lang", "1", "--firmware", "0x0512",
                              "--uuid", "18446744073709551615"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  // Waits for step 11. On failure it prints every trace, so a maintainer can see where the chain
  // stopped.
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes)) << traces.join('\n').toStdString();

  // Only the relative order of these traces is checked, and other traces may come between them.
  // Steps 05, 08 and 09 are not in the list and are therefore not required.
  const QStringList order{"FormShow TfrmPrincipal",
                          "00 - CheckConfLocal",
                          "ZeraInfoAtualizacao",
                          "01 - ApagaPastasAntigas",
                          "DeviceListReady - Qtd dispositivos encontrados: 1",
                          "DeviceOpened - Serial: 512345 - " + sim->port(),
                          "02 - CheckAplicativoAtualizado",
                          "03 - LoginServidor",
                          "04 - GetInfoVentra",
                          "Pedir Info 72",
                          "Ventra.FSIntegrity",
                          "GetTipoEquip",
                          "NrSerieValido",
                          "UUID: 18446744073709551615",
                          "GetInfoIdioma",
                          "GetInfoSP",
                          "GetInfoFW",
                          "Mostrar Tela Scanner Info",
                          "06 - ConfereLogAtivado",
                          "07 - EnviaIdeOnline",
                          "10 - CarregaCarrossel",
                          "11 - LiberaBotoes"};
  // Each search starts just after the previous match. For example, if "03 - LoginServidor" is
  // found at index 7, the search for "04 - GetInfoVentra" begins at 8, so a step traced too early
  // fails.
  qsizetype at = 0;
  for (const auto &step : order) {
    const qsizetype i = traceIndex(step, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << step.toStdString() << "\n" << traces.join('\n').toStdString();
    at = i + 1;
  }
  // A good startup raises no info or error dialog; only status windows appear.
  EXPECT_TRUE(ui->texts("info").isEmpty() && ui->texts("error").isEmpty());
  EXPECT_TRUE(ui->texts("status").contains("Apagando arquivos desnecessários. Aguarde..."));
  EXPECT_TRUE(ui->texts("status").contains("Localizando equipamento. Aguarde..."));

  const auto &t = tela();
  EXPECT_EQ(t.lblTipoVT, "Ventra V5");
  EXPECT_FALSE(t.lblTipoVTInvalido);
  EXPECT_EQ(t.NrSerie, "512345");
  EXPECT_EQ(t.lblSP, "Service Pack:");
  // "(atualizado)" because the scanner's service pack 40 equals servicePack 40 in the served
  // record.
  EXPECT_EQ(t.ServicePack, "40 (atualizado)");
  EXPECT_EQ(t.Firmware, "0518 (atualizado)");  // word 0x0512 reads 05 and 18
  // The IDE values come from the version record: the service pack, and fw_v5 for this type.
  EXPECT_EQ(t.SPIDEValue, "40");
  EXPECT_EQ(t.FirmIDEValue, "518");
  EXPECT_TRUE(t.IdiomaVisible);
  EXPECT_EQ(t.cbIdiomaIndex, 1);
  EXPECT_EQ(frm->siLang.ActiveLanguage(), 1);
  ASSERT_FALSE(ui->idiomas.empty());
  EXPECT_EQ(ui->idiomas.back(), 1);
  EXPECT_TRUE(t.tbsScannerVisible);
  EXPECT_FALSE(t.tbsConectarVisible);
  EXPECT_EQ(t.ActivePage, TPaginaPrincipal::tbsScanner);
  EXPECT_TRUE(t.bitScannerVisible);
  EXPECT_TRUE(t.bitAtualizarVisible);
  EXPECT_TRUE(t.bitAtualizarEnabled);
  EXPECT_FALSE(t.bitCancelaAtualizacaoVisible);
  EXPECT_FALSE(t.bitMeuVentraVisible);  // the portal did not enable screen logs
  // The caption carries the application version, and it has no homologation suffix because
  // homolog.txt is absent.
  EXPECT_TRUE(t.Caption.startsWith("Ventra IDE v2.0.0.0 ")) << t.Caption.toStdString();
  EXPECT_FALSE(t.Caption.contains("Homologação"));
  // carousel: group 2 for a V5, its first picture fetched and shown, the second on its turn
  EXPECT_EQ(TClass_Carrossel::GetInstance().ListaImgs().size(), 2u);
  EXPECT_EQ(frm->CarrosselIndex(), 1);
  EXPECT_TRUE(frm->CarrosselAtivo());
  EXPECT_EQ(t.imgPropaganda, home + "img/b.png");
  EXPECT_TRUE(QFile::exists(home + "img/mkt.json"));
  // Pictures are fetched only when their turn comes, so c.png is not there yet.
  EXPECT_FALSE(QFile::exists(home + "img/c.png"));
  frm->imgNextClick();
  EXPECT_EQ(frm->CarrosselIndex(), 2);
  EXPECT_EQ(tela().imgPropaganda, home + "img/c.png");
  frm->imgNextClick();  // past the last: back to the first
  EXPECT_EQ(frm->CarrosselIndex(), 1);
  frm->imgBackClick();  // before the first: the last
  EXPECT_EQ(frm->CarrosselIndex(), 2);
  // a picture the server does not have is not shown
  QFile::remove(home + "img/c.png");
  QFile::remove(srv.filesRoot() + "/mkt/c.png");
  // Back moves to index 1 and next returns to 2, which forces the missing c.png to be fetched
  // again. The fetch fails, and the shown picture becomes empty instead of stale.
  frm->imgBackClick();
  frm->imgNextClick();
  EXPECT_TRUE(tela().imgPropaganda.isEmpty());

  // The startup stores the port it opened and the scanner's identity, using the same texts the
  // screen shows.
  EXPECT_EQ(conf("CONECTION", "COM_PORT"), sim->port());
  EXPECT_EQ(conf("EQUIP", "NR_SERIE"), "512345");
  EXPECT_EQ(conf("EQUIP", "TIPO"), "Ventra V5");
  EXPECT_EQ(conf("EQUIP", "UUID"), "18446744073709551615");
  EXPECT_EQ(conf("EQUIP", "SP"), "40");
  EXPECT_EQ(conf("EQUIP", "FW"), "0518");
  // The language index 1 sent to the simulator is stored as "ES".
  EXPECT_EQ(conf("EQUIP", "IDIOMA"), "ES");
  EXPECT_EQ(conf("APK", "SP"), "40");
  EXPECT_EQ(conf("APK", "FW"), "518");
  // Step 00 writes these update keys: LAST_INDEX starts at 0 and ORIGEM is written empty.
  EXPECT_EQ(conf("ATUALIZACAO", "EM_ATUALIZACAO"), "TRUE");
  EXPECT_EQ(conf("ATUALIZACAO", "LAST_INDEX"), "0");
  EXPECT_EQ(conf("ATUALIZACAO", "ORIGEM"), "");

  // other releases' service packs and archives are gone, this release's stay
  EXPECT_FALSE(QDir(home + "sp12").exists());
  EXPECT_TRUE(QDir(home + "spare").exists());  // not "SP" + digits: not ours
  EXPECT_TRUE(QDir(home + "SP40").exists());
  EXPECT_TRUE(QFile::exists(home + "old.zip"));  // only "SP" + digits + ".zip" archives are ours
  EXPECT_TRUE(QFile::exists(home + "SP40.ZIP"));
  // sp39.zip is another release's archive and goes, while SP40.ZIP stays as this release's.
  EXPECT_FALSE(QFile::exists(home + "sp39.zip"));
  EXPECT_TRUE(QFile::exists(home + "keep.txt"));
  // Folders the startup creates under the home folder.
  EXPECT_TRUE(QDir(home + "autoupdate").exists());
  EXPECT_TRUE(QDir(home + "files").exists());
  // Either the log file or at least its folder proves the log was set up.
  EXPECT_TRUE(QFile::exists(home + "log/info.log") || QDir(home + "log").exists());
}

// No device exists at startup, so the window waits on the connect page. Starting a simulator later
// is an arrival that runs the whole sequence.
TEST_F(StartupTest, NoScannerWaitsOnTheConnectPageAndAnArrivalStartsTheSearch) {
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::NenhumEquipamento)) << traces.join('\n').toStdString();
  EXPECT_TRUE(traces.contains("DeviceListReady - Qtd dispositivos encontrados: 0"));
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsConectar);
  EXPECT_TRUE(tela().tbsConectarVisible);
  EXPECT_FALSE(tela().tbsScannerVisible);
  EXPECT_FALSE(tela().bitScannerVisible);
  EXPECT_FALSE(tela().bitAtualizarVisible);
  EXPECT_EQ(tela().lblConecte,
            "Conecte agora seu equipamento no computador para ter acesso às funcionalidades do Ventra IDE.");
  // At least two status windows, such as the cleanup and search messages, were closed before the
  // window settled on the connect page.
  EXPECT_GE(ui->statusCloses, 2);
  // step 04 with nothing connected
  frm->ScheduleStep(S::cpGetInfoVentra);
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 3000));
  EXPECT_EQ(ui->texts("info").value(0), "Atenção: equipamento não está conectado. Verifique!");
  // a language chosen with no scanner known talks to nobody but still resets
  frm->cbIdiomaSelect(2);
  EXPECT_TRUE(traces.contains("cbIdiomaSelect"));
  EXPECT_EQ(ui->texts("info").size(), 1);

  // The simulator appears after the window is up. The device arrival is traced as
  // "DeviceConnected" and leads through the sequence to step 11.
  ASSERT_TRUE(startSim({"--serial", "512345"}));
  ASSERT_TRUE(WaitTrace(traces, "DeviceConnected", 5000));
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes)) << traces.join('\n').toStdString();
  EXPECT_EQ(tela().NrSerie, "512345");
}

// With two devices listed, the window reports them and opens neither.
TEST_F(StartupTest, TwoScannersAreReportedAndNotOpened) {
  SimProcess *a = startSim({"--serial", "512345", "--name", "a"});
  SimProcess *b = startSim({"--serial", "512346", "--name", "b"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, "DeviceListReady - Qtd dispositivos encontrados: 2"));
  // Gives the event loop time to show the message after the device list is ready.
  PumpFor(300);
  EXPECT_EQ(ui->texts("info"), QStringList{"Atenção, mais de um equipamento localizado, verifique!"});
  EXPECT_FALSE(WaitTracePrefix(traces, "DeviceOpened", 500));
  // A total of zero requests on both simulators proves that neither device was spoken to.
  EXPECT_EQ(a->stats()["total"], 0u);
  EXPECT_EQ(b->stats()["total"], 0u);
}

// Without the version record, FormShow fails and the step chain never starts.
TEST_F(StartupTest, VersionRecordMissingEndsTheProgramAtShow) {
  QFile::remove(srv.filesRoot() + "/fw/oficial/info_fw.json");
  EXPECT_FALSE(createAndShow());
  EXPECT_EQ(ui->texts("error"), QStringList{"Não foi possível obter a versão do Service Pack"});
  PumpFor(50);
  // Pumping briefly shows that step 00 was not scheduled late.
  EXPECT_FALSE(traces.contains("00 - CheckConfLocal"));
}

TEST_F(StartupTest, HomologationMarkerChangesCaptionAndFirmwareFolder) {
  // With the official record gone, service pack 41 can only have come from the homolog folder.
  QFile::remove(srv.filesRoot() + "/fw/oficial/info_fw.json");
  serve("fw/homolog/info_fw.json", QByteArray(kInfoFw).replace("\"servicePack\":40", "\"servicePack\":41"));
  serve("fw/homolog/FileCrcControl.json", "[]");
  // The served folders are signed again after the homolog files are added, and the test asserts
  // this succeeds.
  ASSERT_TRUE(SignServedFolders(srv));
  // An empty homolog.txt beside the executable is the marker; its content is not used.
  QFile m(home + "homolog.txt");
  ASSERT_TRUE(m.open(QIODevice::WriteOnly));
  m.close();
  ASSERT_TRUE(createAndShow());
  EXPECT_TRUE(tela().Caption.endsWith(" - Em Homologação"));
  EXPECT_EQ(Globais::ServicePackIDE, "41");
}

// Identities that take another road through step 04.
struct IdentityCase {
  const char *name;
  QStringList simArgs;
  // An ASSERT inside check returns only from the lambda, so the loop still resets and runs the
  // next case.
  std::function<void(StartupTest &)> check;
};

// Each case starts a fresh simulator and window and, after its check, frees the singletons and
// globals so the next case starts as a new program run.
TEST_F(StartupTest, IdentitiesThroughStep04) {
  const IdentityCase cases[] = {
      {"development unit goes from 04 to 11",
       {"--serial", "42", "--type", "10"},
       [](StartupTest &t) {
         // Serial 42 goes from step 04 straight to 11: no log check, no carousel, and no serial
         // validation trace.
         ASSERT_TRUE(WaitTrace(t.traces, TraceTexto::LiberaBotoes));
         const qsizetype i04 = t.traceIndex("04 - GetInfoVentra");
         EXPECT_GE(i04, 0);
         EXPECT_EQ(t.traceIndex("06 - ConfereLogAtivado"), -1);
         EXPECT_EQ(t.traceIndex("10 - CarregaCarrossel"), -1);
         EXPECT_EQ(t.tela().NrSerie, "42");
         EXPECT_TRUE(t.tela().bitAtualizarEnabled);
         EXPECT_FALSE(t.tela().bitMeuVentraVisible);
         EXPECT_FALSE(t.traces.contains("NrSerieValido"));
         // terms of use and the profile answer that the function is not available
         t.frm->Tela().bitTermoUsoVisible = true;
         t.frm->Tela().bitMeuVentraVisible = true;
         t.frm->KeyDown(Qt::Key_F8);
         t.frm->KeyDown(Qt::Key_F5);
         EXPECT_EQ(t.ui->texts("error"), QStringList({"Função não disponível para esse tipo de equipamento",
                                                      "Função não disponível para esse tipo de equipamento"}));
       }},
      {"Checkline shows its software and hides the language",
       {"--serial", "512345", "--type", "2", "--sp", "1", "--sw", "2"},
       [](StartupTest &t) {
         // Type 2 with service pack 1 and software 2 is shown as "1.02". Because that differs from
         // 40, it is marked out of date.
         ASSERT_TRUE(WaitTrace(t.traces, TraceTexto::LiberaBotoes));
         EXPECT_EQ(t.tela().lblTipoVT, "Checkline");
         EXPECT_EQ(t.tela().lblSP, "Software:");
         EXPECT_EQ(t.tela().lblSPIDE, "Software:");
         EXPECT_EQ(t.tela().ServicePack, "1.02 (desatualizado)");  // service pack differs from 40
         EXPECT_EQ(t.tela().SPIDEValue, "1.02");
         EXPECT_FALSE(t.tela().IdiomaVisible);
         EXPECT_EQ(t.tela().FirmIDEValue, "2");
         // No --lang is given, and a Checkline is stored with "PT".
         EXPECT_EQ(t.conf("EQUIP", "IDIOMA"), "PT");
         // A Checkline gets carousel group 1, which has a single item.
         EXPECT_EQ(TClass_Carrossel::GetInstance().ListaImgs().size(), 1u);  // group 1
         t.frm->Tela().bitMeuVentraVisible = true;
         t.frm->acBtnMeuVentra();
         EXPECT_EQ(t.ui->texts("error"), QStringList{"Função não disponível para esse tipo de equipamento"});
       }},
      {"VentraV2 takes service pack 108 after the comparison",
       {"--serial", "512345", "--type", "3", "--sp", "40", "--firmware", "0x031E"},
       [](StartupTest &t) {
         // The comparison uses 40, which gives "(atualizado)"; afterwards the IDE value, the
         // global and the stored APK SP all become 108.
         ASSERT_TRUE(WaitTrace(t.traces, TraceTexto::LiberaBotoes));
         EXPECT_EQ(t.tela().lblTipoVT, "Ventralink V2");
         EXPECT_EQ(t.tela().ServicePack, "40 (atualizado)");
         EXPECT_EQ(t.tela().SPIDEValue, "108");
         EXPECT_EQ(Globais::ServicePackIDE, "108");
         EXPECT_EQ(t.conf("APK", "SP"), "108");
         // Word 0x031E reads 03 and 30 (0x1E), matching fw_v2 "330".
         EXPECT_EQ(t.tela().Firmware, "0330 (atualizado)");
       }},
      {"out-of-date scanner is marked",
       {"--serial", "700000", "--type", "14", "--sp", "39", "--firmware", "0x0563"},
       [](StartupTest &t) {
         // Service pack 39 is below 40. Word 0x0563 reads 05 and 99 (0x63), and 0599 is below
         // fw_v6 "600", so both are out of date.
         ASSERT_TRUE(WaitTrace(t.traces, TraceTexto::LiberaBotoes));
         EXPECT_EQ(t.tela().lblTipoVT, "Ventra V6");
         EXPECT_EQ(t.tela().ServicePack, "39 (desatualizado)");
         EXPECT_EQ(t.tela().Firmware, "0599 (desatualizado)");
         EXPECT_EQ(t.tela().FirmIDEValue, "600");
       }},
      {"invalid serial stops with the connection error",
       {"--serial", "200000", "--type", "10"},
       [](StartupTest &t) {
         // Serial 200000 fails validation. Both the serial error and the connection info appear,
         // and the window returns to the connect page with no serial shown.
         ASSERT_TRUE(WaitTrace(t.traces, "ConnectionError"));
         PumpFor(200);
         EXPECT_EQ(t.ui->texts("error"),
                   QStringList{"Atenção, número de série inválido.\rFeche a aplicação, reinicie o Scanner e tente "
                               "novamente.\rSe a falha permanecer contacte o Suporte Técnico."});
         EXPECT_EQ(t.ui->texts("info"), QStringList{kMsgConexao});
         EXPECT_EQ(t.traceIndex("06 - ConfereLogAtivado"), -1);
         EXPECT_EQ(t.tela().ActivePage, TPaginaPrincipal::tbsConectar);
         EXPECT_TRUE(t.tela().NrSerie.isEmpty());
       }},
      {"file system not intact stops with the connection error",
       {"--serial", "512345", "--fs", "0"},
       [](StartupTest &t) {
         // --fs 0 makes the integrity check fail. It runs before the type request, so
         // "GetTipoEquip" is never traced.
         ASSERT_TRUE(WaitTrace(t.traces, "ConnectionError"));
         PumpFor(200);
         EXPECT_EQ(t.ui->texts("info"), QStringList({"Atenção, verifique integridade do equipamento.", kMsgConexao}));
         EXPECT_EQ(t.traceIndex("GetTipoEquip"), -1);
         EXPECT_EQ(t.tela().ActivePage, TPaginaPrincipal::tbsConectar);
       }},
  };
  for (const auto &c : cases) {
    // Labels every failure inside the iteration with the case name.
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startSim(c.simArgs));
    ASSERT_TRUE(createAndShow());
    c.check(*this);
    // next case from a clean start
    frm.reset();
    sims.clear();
    // The singletons keep the device session, the local configuration and the carousel. Without
    // freeing them, the next case would inherit the previous scanner's state.
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    ui.reset();  // uninstalls the old one before the new one installs itself
    ui = std::make_unique<ScriptedUi>();
    // The globals outlive the window, so they are reset by hand.
    Globais::IndiceIdioma = 0;
    Globais::ServicePackIDE.clear();
    BackOffice::SetToken(QString());  // another program run, another login
  }
}

// NomeModelo is static. An unknown type yields the support text and clears the validity flag; the
// flag argument may be left out.
TEST_F(StartupTest, UnreadableTypeIsShownInRed) {
  bool valido = true;
  EXPECT_EQ(TfrmPrincipal::NomeModelo(16, &valido), "Tipo inválido 16  (contacte suporte técnico)");
  EXPECT_FALSE(valido);
  EXPECT_EQ(TfrmPrincipal::NomeModelo(4, &valido), "Ventra V3 V3S");
  EXPECT_TRUE(valido);
  EXPECT_EQ(TfrmPrincipal::NomeModelo(13), "Ventra Pad 3X");
}

// --silent 69 keeps the simulator from answering that request, so the serial read is retried until
// the message appears.
TEST_F(StartupTest, SilentScannerGivesTheSerialMessageAfterThirteenRequests) {
  SimProcess *sim = startSim({"--serial", "512345", "--silent", "69"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  // Generous timeout, because thirteen unanswered requests each wait before the next retry.
  ASSERT_TRUE(PumpUntil([&] { return !ui->texts("info").isEmpty(); }, 40000));
  EXPECT_EQ(ui->texts("info"), QStringList{"Atenção, não foi possível ler o número de série.\r\rReinicie o "
                                           "equipamento e tente novamente ou ligue para o Suporte Técnico."});
  // thirteen requests: twelve retries traced, counting down
  QStringList retries;
  // The prefix is 34 characters, counting "ã" as one QChar, so mid(34) leaves only the retry
  // count.
  for (const auto &t : traces)
    if (t.startsWith("Não respondeu NrSerie, tentativa: ")) retries << t.mid(34);
  // Thirteen requests: the first plus twelve traced retries counting down from 12 to 1.
  EXPECT_EQ(retries.size(), 12);
  EXPECT_EQ(retries.value(0), "12");
  EXPECT_EQ(retries.value(11), "1");
  EXPECT_FALSE(traces.contains("04 - GetInfoVentra"));
}

// With no pending action, pulling the cable returns to the connect page. Plugging it back reruns
// the sequence from the device search.
TEST_F(StartupTest, PulledCableWithoutPendingActionGoesBackToConnectAndReplugRunsTheSequenceAgain) {
  SimProcess *sim = startSim({"--serial", "512345"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes));
  ASSERT_TRUE(sim->pull());
  // "nulo" is the trace for an empty reconnection action.
  ASSERT_TRUE(WaitTrace(traces, "FAfterReconnection: nulo", 5000)) << traces.join('\n').toStdString();
  EXPECT_TRUE(traces.contains("Device disconnected!"));
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsConectar);
  EXPECT_TRUE(tela().NrSerie.isEmpty());
  EXPECT_FALSE(tela().bitAtualizarVisible);
  ASSERT_TRUE(sim->plug());
  // The last argument waits for the second occurrence of step 11.
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 15000, 2)) << traces.join('\n').toStdString();
  EXPECT_EQ(traces.count("04 - GetInfoVentra"), 2);
  EXPECT_EQ(tela().NrSerie, "512345");
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsScanner);
}

// For each pending action, a pull and replug must resume the matching step of the update chain
// instead of the startup sequence.
TEST_F(StartupTest, PendingReconnectionActionsContinueTheInterruptedWork) {
  SimProcess *sim = startSim({"--serial", "512345"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes));
  // Each round writes update state here and saves it to file before the pull, as an interrupted
  // update would leave it.
  auto &cfg = TClassConfLocal::GetInstance();
  // value is set before the pull, nextStep must be reached after the plug, and after is the action
  // left afterwards.
  struct Case {
    AR value;
    S nextStep;
    AR after;
  };
  const Case cases[] = {
      {AR::arRetomarAtualizacao, S::cpAtual_GetFileSize, AR::arRetomarAtualizacao},
      {AR::arRetomarFileExtra, S::cpAtualizaFileExtra, AR::arRetomarFileExtra},
      {AR::arFinalizaFirmware, S::cpFinalizaFirmware, AR::arNone},
      {AR::arFimLogs, S::cpVerificaEquipAtualizado, AR::arNone},
      {AR::arFinalizaArquivosExtras, S::cpFinalizaArquivosExtras, AR::arNone},
  };
  // the update chain's own steps are watched, not run
  std::vector<S> passos;
  // Returning true skips a step; the range relies on the enum order from cpAtualizaFirmware to
  // cpAtual_UpdateFile.
  frm->OnAntesDoPasso = [&](S step) {
    passos.push_back(step);
    return step >= S::cpAtualizaFirmware && step <= S::cpAtual_UpdateFile;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(AfterReconnectionName(c.value).toStdString());
    passos.clear();
    frm->FAfterReconnection = c.value;
    // An update in progress with the last CRC saved at 5 and the last index at 9. Resuming actions
    // rewind the index from these values.
    cfg.ConfLocal_AddBoolean("ATUALIZACAO", "EM_ATUALIZACAO", true);
    cfg.ConfLocal_AddBoolean("ATUALIZACAO", "DESCONECTADO", false);
    cfg.ConfLocal_AddInteger("ATUALIZACAO", "LAST_CRC_SAVED", 5);
    cfg.ConfLocal_AddInteger("ATUALIZACAO", "LAST_INDEX", 9);
    cfg.SaveConfFile();
    // Later searches start here, so traces from earlier rounds cannot satisfy this one.
    const qsizetype before = traces.size();
    ASSERT_TRUE(sim->pull());
    ASSERT_TRUE(WaitTrace(traces, "FAfterReconnection: " + AfterReconnectionName(c.value), 5000));
    // the screen waits for the scanner
    EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsScanner);
    EXPECT_EQ(tela().NrSerie, "512345");
    // The removal itself marks the update as disconnected.
    EXPECT_EQ(conf("ATUALIZACAO", "DESCONECTADO"), "TRUE");
    ASSERT_TRUE(sim->plug());
    // Waits until the hook has seen the expected step; on failure it prints only this round's
    // traces.
    ASSERT_TRUE(PumpUntil([&] { return std::find(passos.begin(), passos.end(), c.nextStep) != passos.end(); }, 15000))
        << traces.mid(before).join('\n').toStdString();
    EXPECT_EQ(traces.indexOf("02 - CheckAplicativoAtualizado", before), -1);  // no startup sequence
    EXPECT_EQ(std::count(passos.begin(), passos.end(), S::cpCheckApkAtualizado), 0);
    EXPECT_EQ(frm->FAfterReconnection, c.after);
    // Only the two resuming actions clear the disconnected flag and rewind the index; here 9 goes
    // back to 4.
    if (c.value == AR::arRetomarAtualizacao || c.value == AR::arRetomarFileExtra) {
      EXPECT_EQ(conf("ATUALIZACAO", "DESCONECTADO"), "FALSE");
      EXPECT_EQ(conf("ATUALIZACAO", "LAST_INDEX"), "4");  // files since the last saved CRC file again
    }
  }
  // while the log window holds the scanner a removal changes nothing
  frm->FAfterReconnection = AR::arNone;
  // While the log window holds the scanner, a removal is traced but no reconnection action is
  // taken and the page stays put.
  Globais::BaixandoLogs = true;
  const qsizetype before = traces.size();
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(PumpUntil([&] { return traces.indexOf("Device disconnected!", before) >= 0; }, 5000));
  PumpFor(100);
  EXPECT_EQ(traces.indexOf("FAfterReconnection: nulo", before), -1);
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsScanner);
  // Reset so later code does not inherit the flag.
  Globais::BaixandoLogs = false;
}

// After a pull with an update pending, a device with another serial is refused. The window goes to
// the connect page and the update does not resume.
TEST_F(StartupTest, AnotherScannerAfterReconnectionIsRefusedAndNothingResumes) {
  SimProcess *a = startSim({"--serial", "512345", "--name", "a"});
  ASSERT_TRUE(a);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes));
  std::vector<S> passos;
  frm->OnAntesDoPasso = [&](S step) {
    passos.push_back(step);
    // Returning false lets every step run; the list only records them.
    return false;
  };
  frm->FAfterReconnection = AR::arRetomarAtualizacao;
  ASSERT_TRUE(a->pull());
  ASSERT_TRUE(WaitTrace(traces, "FAfterReconnection: arRetomarAtualizacao", 5000));
  // The second simulator carries a different serial from the one that was pulled.
  ASSERT_TRUE(startSim({"--serial", "600001", "--name", "b"}));
  ASSERT_TRUE(WaitTrace(traces, "NrSerieDivergente", 15000)) << traces.join('\n').toStdString();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 3000));
  EXPECT_EQ(ui->texts("info"), QStringList{"Atenção: Número de Série não confere com o último conectado, verifique!"});
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsConectar);
  PumpFor(300);
  // The resuming step must never have been reached for the foreign scanner.
  EXPECT_TRUE(std::none_of(passos.begin(), passos.end(), [](S p) { return p == S::cpAtual_GetFileSize; }));
}

// Starting from language 0, choosing 2 sends the change and resets the scanner. The scanner comes
// back and the sequence runs again with the new language.
TEST_F(StartupTest, LanguageChangeTalksToTheScannerAndRestartsIt) {
  SimProcess *sim = startSim({"--serial", "512345", "--lang", "0"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes));
  EXPECT_EQ(tela().cbIdiomaIndex, 0);
  frm->cbIdiomaSelect(2);
  // IDS_64 has no EN text: the PT text is shown
  EXPECT_EQ(ui->texts("info"), QStringList{"O idioma do scanner foi trocado!"});
  // The global index, the active translation and the last language given to the UI all follow the
  // selection at once.
  EXPECT_EQ(Globais::IndiceIdioma, 2);
  EXPECT_EQ(frm->siLang.ActiveLanguage(), 2);
  EXPECT_EQ(ui->idiomas.back(), 2);
  EXPECT_TRUE(tela().NrSerie.isEmpty());  // cleared until the scanner is read again
  EXPECT_TRUE(traces.contains("cbIdiomaSelect"));
  // the reset pulls the scanner; it comes back and the sequence runs again in the new language
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, 2)) << traces.join('\n').toStdString();
  EXPECT_EQ(tela().cbIdiomaIndex, 2);
  // Index 2 is stored as "EN".
  EXPECT_EQ(conf("EQUIP", "IDIOMA"), "EN");
  // The simulator counted exactly one BB request, so the change was sent once.
  EXPECT_EQ(sim->stats()["BB"], 1u);
}

TEST_F(StartupTest, KeysAndActionsFollowTheButtons) {
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::NenhumEquipamento));
  // F2 shows the scanner page even with no scanner present.
  frm->KeyDown(Qt::Key_F2);
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsScanner);
  EXPECT_TRUE(tela().tbsScannerVisible);
  EXPECT_FALSE(tela().tbsConectarVisible);
  // F6 with the update button hidden and the cancel button visible cancels
  TClassConfLocal::GetInstance().ConfLocal_AddBoolean("ATUALIZACAO", "CANCELADO", false);
  EXPECT_FALSE(frm->AtualizacaoCancelada());
  // Forcing the cancel button visible is what makes F6 act as cancel.
  frm->Tela().bitCancelaAtualizacaoVisible = true;
  frm->KeyDown(Qt::Key_F6);
  EXPECT_TRUE(frm->AtualizacaoCancelada());
  EXPECT_EQ(conf("ATUALIZACAO", "CANCELADO"), "TRUE");
  // F5 with the profile button hidden does nothing
  frm->KeyDown(Qt::Key_F5);
  EXPECT_TRUE(ui->texts("error").isEmpty());
  // F8 switches to the scanner page first
  frm->acBtnScanner();
  frm->Tela().ActivePage = TPaginaPrincipal::tbsConectar;
  frm->KeyDown(Qt::Key_F8);
  EXPECT_EQ(tela().ActivePage, TPaginaPrincipal::tbsScanner);
}
}  // namespace

namespace {
// An exception thrown before a step is traced and stops the chain with no step pending. A later
// scheduling starts the runner again.
TEST_F(StartupTest, AnExceptionInAStepIsTracedAndStopsTheChain) {
  ASSERT_TRUE(createAndShow());
  frm->OnAntesDoPasso = [](S step) {
    // The hook runs before the step's own trace, so step 01 never appears.
    if (step == S::cpApagaPastasAntigas) throw VentraError("Falha de teste");
    return false;
  };
  ASSERT_TRUE(WaitTrace(traces, "Exceção no TmrControl. Ex: Falha de teste", 3000)) << traces.join('\n').toStdString();
  PumpFor(300);
  EXPECT_TRUE(traces.contains("00 - CheckConfLocal"));
  EXPECT_FALSE(traces.contains("01 - ApagaPastasAntigas"));
  // No device search follows the failed step.
  EXPECT_FALSE(WaitTracePrefix(traces, "DeviceListReady", 100));
  EXPECT_FALSE(frm->StepPending());
  // a later scheduling starts the runner again
  frm->OnAntesDoPasso = nullptr;
  // Scheduling the search directly shows the runner accepts new steps after the exception.
  frm->ScheduleStep(S::cpeSearchDevices);
  EXPECT_TRUE(WaitTrace(traces, TraceTexto::NenhumEquipamento, 3000));
}
}  // namespace
