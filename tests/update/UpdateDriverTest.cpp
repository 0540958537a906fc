// The scanner update through the main window: the real device session against ventra-sim on a
// pty, the stand-in serving the demo service pack and firmware, the scripted UI answering.
#include "UpdateFixture.h"

namespace {

// An empty V5 brought up to date; the cable is pulled while the 41st file is being written and
// plugged back: the loop resumes one file before the last saved control file, the interrupted
// write is not taken for the file's failure, every file ends on the scanner byte-exact. A second
// update then asks the scanner nothing about unchanged files.
TEST_F(UpdateTest, EmptyV5FullUpdateSurvivesAPulledCableAndASecondRunAsksNothing) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  showWindow();

  int resumedAt = -1, savedBeforePull = -1;
  QString victim;
  onTrace = [&](const QString &t) {
    if (!victim.isEmpty() || !t.startsWith("GravaArquivo: ")) return;
    if (loopFiles().size() != 41) return;
    victim = t.mid(14);
    savedBeforePull = conf("LAST_CRC_SAVED");
    sim->pull();
    // plugged back once the window has noticed
    QTimer::singleShot(1500, [&] { sim->plug(); });
  };
  frm->acBtnAtualizar();
  EXPECT_FALSE(frm->Tela().bitAtualizarVisible);
  EXPECT_TRUE(frm->Tela().bitCancelaAtualizacaoVisible);
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::FimDaLista, 240000)) << dump();
  ASSERT_TRUE(waitInfo(kFinalOk)) << dump();
  onTrace = nullptr;

  ASSERT_FALSE(victim.isEmpty()) << dump();
  EXPECT_EQ(savedBeforePull, 39);  // written with the 40th file (UPDATE_CRC_COUNT 80)
  // the pull froze the loop at the file; it is written again after the resume, not skipped
  EXPECT_FALSE(traces.contains(QRegularExpression("Falha de gravação: .*"))) << dump();
  EXPECT_GE(traces.count("GravaArquivo: " + victim), 2) << dump();
  // the resume starts at LAST_CRC_SAVED - 1
  const qsizetype opened = traces.lastIndexOf(QRegularExpression("DeviceOpened.*"));
  ASSERT_GT(opened, 0);
  for (qsizetype i = opened; i < traces.size(); ++i)
    if (traces[i].startsWith("Index: ")) {
      resumedAt = traces[i].section(' ', 1, 1).toInt();
      break;
    }
  EXPECT_EQ(resumedAt, 38);
  EXPECT_EQ(conf("ERROR_COUNT"), 0);
  const QStringList names = loopFiles();
  EXPECT_GE(names.size(), 44);
  expectScannerHolds(names);
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
  EXPECT_FALSE(frm->Tela().bitCancelaAtualizacaoVisible);
  EXPECT_EQ(frm->FAfterReconnection, AR::arNone);
  EXPECT_FALSE(QFile::exists(home + "vt/" + kCrcFile));  // the local copy went onto the scanner
  EXPECT_TRUE(portalLog().contains("/portal/liberacao/cf_hist_sistema_isapi.dll/hist_atualizacao?nrserie=512345&sp=40"))
      << portalLog().join('\n').toStdString();

  // second run: nothing changed, so nothing is asked about the files
  sim->control("reset-stats", "ok");
  traces.clear();
  ui->boxAnswers = {TMsgResult::No};  // no forced update
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida)) << dump();
  auto st = sim->stats();
  EXPECT_EQ(st["B2"], 0u) << "CRC requests";
  EXPECT_EQ(st["B0"], 0u) << "writes";
  // only the control file is asked about: its size before the copy and again by the copy itself
  EXPECT_LE(st["C0"], 2u) << "size requests";
  EXPECT_TRUE(
      ui->texts("confirm").contains("Equipamento atualizado com os arquivos do SP41. Deseja forçar uma nova "
                                    "atualização?"));
}

// The run state the update leaves in conf_local.jsn after a start, a pulled cable and its resume,
// and a cancel: every section and key in order, their spelling and values, and the save points.
// The golden copy was taken from the run before the state had a type of its own; only the clock
// values (START_DT, CREATION_DT) and the pty's name (COM_PORT) are masked.
QByteArray maskedConf(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  auto j = nlohmann::ordered_json::parse(f.readAll().toStdString(), nullptr, false);
  if (j.is_discarded()) return "not JSON";
  std::function<void(nlohmann::ordered_json &)> mask = [&](nlohmann::ordered_json &v) {
    if (v.is_object()) {
      if (v.contains("identificador") && v.contains("valor") &&
          (v["identificador"] == "START_DT" || v["identificador"] == "CREATION_DT" || v["identificador"] == "COM_PORT"))
        v["valor"] = "*";
      for (auto &[k, c] : v.items()) mask(c);
    } else if (v.is_array()) {
      for (auto &c : v) mask(c);
    }
  };
  mask(j);
  return QByteArray::fromStdString(j.dump(2)) + "\n";
}

TEST_F(UpdateTest, RunStateFileMatchesTheGoldenCopy) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  showWindow();
  bool pulled = false, cancelled = false;
  onTrace = [&](const QString &t) {
    if (!t.startsWith("GravaArquivo: ")) return;
    if (!pulled && loopFiles().size() == 5) {
      pulled = true;
      sim->pull();
      QTimer::singleShot(1500, [&] { sim->plug(); });
    } else if (pulled && !cancelled && loopFiles().size() == 8) {
      cancelled = true;
      frm->acCancelaAtualizacao();
    }
  };
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida, 240000)) << dump();
  onTrace = nullptr;
  ASSERT_TRUE(cancelled) << dump();
  const QByteArray got = maskedConf(home + "conf_local.jsn");
  const QString goldenPath = QStringLiteral(VENTRA_SOURCE_DIR "/tests/update/golden/conf_local_run.jsn");
  const QByteArray golden = readAll(goldenPath);
  EXPECT_EQ(got.toStdString(), golden.toStdString()) << dump();
}

// Cancel while a file is written: the write stops at once (every wait obeys the stop flag), the
// file does not count as written, and the next step ends the run; the next update writes it.
TEST_F(UpdateTest, CancelStopsBeforeTheNextFile) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  showWindow();
  int sucessos = 0;
  onTrace = [&](const QString &t) {
    if (t.startsWith("GravaArquivo: ") && loopFiles().size() == 3) frm->acCancelaAtualizacao();
    if (t.startsWith("Arquivo atualizado com sucesso: ")) ++sucessos;
  };
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida)) << dump();
  onTrace = nullptr;
  EXPECT_EQ(sucessos, 2);
  EXPECT_TRUE(traces.contains("Conf Local - Atualizacao Cancelada"));
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
  EXPECT_FALSE(frm->Tela().bitCancelaAtualizacaoVisible);
  EXPECT_FALSE(QFile::exists(home + "vt/" + kCrcFile));
  EXPECT_EQ(loopFiles().size(), 3);
}

// A scanner already at this service pack is asked about; No ends the run.
TEST_F(UpdateTest, UpToDateScannerAsksFirst) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "41"});
  showWindow();
  ui->boxAnswers = {TMsgResult::No};
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida)) << dump();
  EXPECT_TRUE(ui->texts("confirm").contains("Atenção, o equipamento já esta atualizado, deseja continuar?"));
  EXPECT_TRUE(loopFiles().isEmpty());
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
}
}  // namespace

namespace {
// Extra files: the scanner is reset (pulled and plugged) while the twelfth is written; the loop
// resumes one file before the control file saved after the tenth and writes the twelfth again;
// the interrupted write is no error of the file.
TEST_F(UpdateTest, ExtraFilesSurviveAResetMidLoop) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  QDir().mkpath(home + "files");
  QStringList extras;
  for (int i = 1; i <= 12; ++i) {
    const QString name = QString("E%1.mnu").arg(i, 2, 10, QChar('0'));
    QFile f(home + "files/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(700 + 37 * i, char('a' + i)));
    extras << name;
  }
  showWindow();
  bool pulled = false;
  onTrace = [&](const QString &t) {
    if (pulled || t != "GravaArquivo: E12.mnu") return;
    pulled = true;
    sim->pull();
    QTimer::singleShot(1000, [&] { sim->plug(); });
  };
  ui->boxAnswers = {TMsgResult::Yes /* write the extra files */, TMsgResult::Yes /* stop after the report */};
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida, 120000)) << dump();
  onTrace = nullptr;
  ASSERT_TRUE(pulled);
  EXPECT_FALSE(traces.contains(QRegularExpression("Falha de gravação: .*"))) << dump();
  EXPECT_EQ(traces.count("GravaArquivo: E12.mnu"), 2) << dump();
  const qsizetype opened =
      traces.indexOf(QRegularExpression("DeviceOpened.*"), traces.indexOf("GravaArquivo: E12.mnu"));
  ASSERT_GT(opened, 0) << dump();
  EXPECT_EQ(traces.indexOf(QRegularExpression("Index: .*"), opened), traces.indexOf("Index: 8", opened));
  EXPECT_TRUE(traces.contains("Scanner Update 0X - InterrompeAtualizacao"));
  const QStringList asked = ui->texts("info");
  EXPECT_TRUE(
      asked.contains("Foram gravados 12 arquivos com sucesso e\rhouve 0 erros de gravação. \r"
                     "Deseja interromper atualização?"))
      << asked.join('\n').toStdString();
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  for (const QString &n : extras) {
    const QByteArray want = readAll(home + "files/" + n);
    EXPECT_EQ(readAll(sim->filesDir() + "/" + n), want) << n.toStdString();
    const auto *rec = vt.GetInfoCrc(n);
    ASSERT_TRUE(rec) << n.toStdString();
    EXPECT_EQ(rec->Crc(), QString::number(CalcCRC64Bytes(want)));
  }
}

// The map-only run on a scanner without a control file reads every listed file from the scanner
// and writes only the new control file.
TEST_F(UpdateTest, MapOnlyRunWritesOnlyTheControlFile) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  showWindow();
  sim->control("reset-stats", "ok");
  frm->acnCriaNovoCRC();
  ASSERT_TRUE(waitInfo(kFinalOk, 120000)) << dump();
  const QStringList names = loopFiles();
  ASSERT_FALSE(names.isEmpty());
  EXPECT_EQ(QDir(sim->filesDir()).entryList(QDir::Files), QStringList{kCrcFile});
  auto st = sim->stats();
  EXPECT_GE(st["C0"], quint64(names.size()));
  EXPECT_GE(st["B2"], quint64(names.size()));
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  EXPECT_EQ(vt.Lista().size(), size_t(names.size()));
  for (const auto &rec : vt.Lista()) EXPECT_EQ(rec->Sz(), 0u) << rec->Fn().toStdString();
}

// Firmware: the images of the model's row written and verified, then a restart (V4), no restart
// (V6), the Checkline's confirmation 0xAF/1 after its controller image.
struct FirmwareCase {
  const char *name;
  const char *type;
  QStringList images;  // local names, in writing order
  QStringList onScanner;
  bool restarts;
  QStringList simArgs;
  int confirmations = 0;  // 0xAF/1 after the controller image
};

// Keeps the test names stable (the default printer dumps the struct's bytes).
void PrintTo(const FirmwareCase &c, std::ostream *os) { *os << c.name; }

class FirmwareTest : public UpdateTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareTest, ImagesWrittenVerifiedAndHandedOver) {
  const FirmwareCase &c = GetParam();
  startServer({"--fw-version", "600"});
  startSim(QStringList{"--type", c.type, "--sp", "40"} + c.simArgs);
  showWindow();
  ASSERT_FALSE(TClass_VentraLib::GetInstance()->FirmwareAtualizado());
  quint64 resetsBefore = sim->stats()["76"];
  // the confirmation 0xAF/1 counted on its own, not with the identification's 0xAF/0x72
  qint64 confirmBefore = -1, confirmAfterImages = -1;
  bool atualizadoAoFinalizar = false;
  onTrace = [&](const QString &t) {
    if (t == "Scanner Update 01 - AtualizaFirmware") confirmBefore = qint64(sim->stats()["AF/01"]);
    // the hand-over: stop the run after the firmware
    if (t == "Scanner Update 03 - VerificaArquivosExtras" || t == "Scanner Update 02 - FinalizaFirmware") {
      if (confirmAfterImages < 0) confirmAfterImages = qint64(sim->stats()["AF/01"]);
      if (t == "Scanner Update 02 - FinalizaFirmware")
        atualizadoAoFinalizar = TClass_VentraLib::GetInstance()->FirmwareAtualizado();
      frm->acCancelaAtualizacao();
    }
  };
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida, 120000)) << dump();
  onTrace = nullptr;
  EXPECT_TRUE(ui->texts("info").contains("Atenção, não desconecte o equipamento !"));
  EXPECT_EQ(traces.count("0ª interação"), c.images.size()) << dump();
  EXPECT_EQ(traces.contains("Scanner Update 02 - FinalizaFirmware"), c.restarts);
  EXPECT_EQ(sim->stats()["76"] - resetsBefore, c.restarts ? 1u : 0u);
  for (int i = 0; i < c.images.size(); ++i)
    EXPECT_EQ(readAll(sim->filesDir() + "/" + c.onScanner[i]),
              readAll(server->filesRoot() + "/fw/oficial/" + c.images[i]))
        << c.images[i].toStdString();
  ASSERT_GE(confirmBefore, 0) << dump();
  ASSERT_GE(confirmAfterImages, 0) << dump();
  EXPECT_EQ(confirmAfterImages - confirmBefore, c.confirmations) << "0xAF/1 after cklctrl";
  // a scanner restarted after its images boots the main image's version: the firmware is current
  EXPECT_EQ(atualizadoAoFinalizar, c.restarts) << dump();
}

INSTANTIATE_TEST_SUITE_P(
    Modelos, FirmwareTest,
    ::testing::Values(
        FirmwareCase{
            "V4", "8", {"app_600.bin", "appctrl_600.bin", "MLO_4_14.bin"}, {"app_600", "appctrl", "mlo"}, true, {}, 0},
        FirmwareCase{"V6",
                     "14",
                     {"app_600.bin", "appctrl_600.bin", "MLO_6_30.bin"},
                     {"app_600", "appctrl", "mlo"},
                     false,
                     {},
                     0},
        FirmwareCase{
            "Checkline", "2", {"ckl_2.bin", "cklctrl_2.bin"}, {"ckl_2", "cklctrl"}, true, {"--firmware", "0x0001"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The scanner never confirms the image's CRC: three attempts, then the failure message and the
// update button back; nothing else is scheduled.
TEST_F(UpdateTest, FirmwareCrcThatNeverMatches) {
  startServer({"--fw-version", "600"});
  startSim({"--type", "14", "--sp", "40"});
  showWindow();
  sim->control("silent B2", "ok");
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo("Atenção, não foi possivel a atualização do firmware !", 120000)) << dump();
  EXPECT_EQ(traces.count("0ª interação"), 1);
  EXPECT_EQ(traces.count("1ª interação"), 1);
  EXPECT_EQ(traces.count("2ª interação"), 1);
  EXPECT_EQ(traces.count("3ª interação"), 0);
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
  EXPECT_FALSE(frm->Tela().bitCancelaAtualizacaoVisible);
  PumpFor(300);
  EXPECT_FALSE(frm->StepPending());
  EXPECT_FALSE(traces.contains("Scanner Update 03 - VerificaArquivosExtras"));
}

// The firmware write reads only the frame that answers its request: an acknowledgement of the
// write sent ahead of the CRC reply, or a start acknowledgement so late that it arrives after the
// image, never stands in for the CRC. Read as the reply, it made the CRC 0 and left every later
// attempt one frame behind, so the update failed.
struct StrayFrameCase {
  const char *name;
  QStringList simArgs;
  bool lateWrite;  // the write's acknowledgement comes after the image was sent (about 10.5 s)
};
void PrintTo(const StrayFrameCase &c, std::ostream *os) { *os << c.name; }
class FirmwareStrayFrameTest : public UpdateTest, public ::testing::WithParamInterface<StrayFrameCase> {};

TEST_P(FirmwareStrayFrameTest, OnlyTheAnswerToTheRequestIsRead) {
  const StrayFrameCase &c = GetParam();
  startServer({"--fw-version", "600", "--image-size", "3000"});
  startSim(QStringList{"--type", "14", "--sp", "40"} + c.simArgs);
  showWindow();
  int tentativas = 0;
  onTrace = [&](const QString &t) {
    if (t.endsWith(QStringLiteral("ª interação")) && ++tentativas == 2 && c.lateWrite)
      sim->control("late B0:0", "ok");  // only the first attempt is late
    if (t == "Scanner Update 03 - VerificaArquivosExtras") frm->acCancelaAtualizacao();
  };
  const QString falhou = QStringLiteral("Atenção, não foi possivel a atualização do firmware !");
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return ui->texts("info").contains(kInterrompida) || ui->texts("info").contains(falhou); },
                        180000))
      << dump();
  onTrace = nullptr;
  EXPECT_FALSE(ui->texts("info").contains(falhou)) << dump();
  EXPECT_EQ(traces.count("0ª interação"), 3) << dump();
  EXPECT_EQ(traces.count("1ª interação"), 0) << dump();
  for (const auto &[local, onScanner] :
       {std::pair{"app_600.bin", "app_600"}, {"appctrl_600.bin", "appctrl"}, {"MLO_6_30.bin", "mlo"}})
    EXPECT_EQ(readAll(sim->filesDir() + "/" + onScanner), readAll(server->filesRoot() + "/fw/oficial/" + local))
        << local;
}

INSTANTIATE_TEST_SUITE_P(Respostas, FirmwareStrayFrameTest,
                         ::testing::Values(StrayFrameCase{"AckAheadOfTheCrc", {"--prepend", "B2=55B0"}, false},
                                           StrayFrameCase{"LateWriteAck", {"--late", "B0:10500"}, true}),
                         [](const auto &info) { return std::string(info.param.name); });
}  // namespace

namespace {
// A scanner that already holds every file but two: one is written, the other is missing from
// the download server and is counted in the final message.
TEST_F(UpdateTest, FileMissingFromTheServerIsCounted) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  const QString missing = MnuFileName(TMnuType::mnuParametros, TMnuLanguage::mnuPT);
  const QString written = MnuFileName(TMnuType::mnuAjustes, TMnuLanguage::mnuPT);
  ASSERT_TRUE(QFile::exists(content + missing) && QFile::exists(content + written));
  ASSERT_TRUE(QFile::remove(server->filesRoot() + "/sp/sp41/" + missing.section('.', 0, 0) + ".zip"));
  for (const QString &n : QDir(content).entryList(QDir::Files))
    if (n != missing && n != written) {
      ASSERT_TRUE(QFile::copy(content + n, sim->filesDir() + "/" + n));
    }
  showWindow();
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo("Atualização finalizada.", 120000)) << dump();
  EXPECT_TRUE(
      ui->texts("info").contains("Atualização finalizada. Houve 1 erros durante a atualização.\r"
                                 "Tente novamente ou conctacte o Suporte Técnico!"));
  EXPECT_TRUE(traces.contains("Arquivo não localizado: " + missing + " - Qtd Erros: 1 - Pular para o próximo arquivo"))
      << dump();
  EXPECT_TRUE(traces.contains("Arquivo atualizado com sucesso: " + written));
  EXPECT_EQ(readAll(sim->filesDir() + "/" + written), readAll(content + written));
  EXPECT_FALSE(QFile::exists(sim->filesDir() + "/" + missing));
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  const auto *rec = vt.GetInfoCrc(missing);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Erro(), "Arquivo não localizado");
}
}  // namespace

namespace {
// An empty V4 brought up to date in one go: every listed file byte-exact, the control file
// written back, the final report and the portal report made.
TEST_F(UpdateTest, EmptyV4FullUpdate) {
  startServer({"--fw-version", "400"});
  startSim({"--type", "8", "--sp", "40"});
  showWindow();
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kFinalOk, 240000)) << dump();
  const QStringList names = loopFiles();
  EXPECT_GE(names.size(), 49);
  expectScannerHolds(names);
  EXPECT_EQ(conf("ERROR_COUNT"), 0);
  EXPECT_EQ(conf("LAST_INDEX"), 0);
  EXPECT_EQ(frm->Tela().ServicePack, Globais::ServicePackIDE + " (atualizado)");
  EXPECT_TRUE(
      portalLog().contains("/portal/liberacao/cf_hist_sistema_isapi.dll/hist_atualizacao?nrserie=512345&sp=40"));
}
}  // namespace

namespace {
// A cancel ends the run. With an extra file the scanner already holds (the extra-file list comes
// out empty) the second press used to continue the cancelled loop over that empty list and end
// with "Atualização terminada!" and a portal report although nothing was written. The next
// press is a new run: it prepares the service-pack list afresh and writes what is missing.
TEST_F(UpdateTest, PressAfterACancelPreparesItsListAfresh) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  const QByteArray extra(900, 'x');
  QDir().mkpath(home + "files");
  for (const QString &dir : {home + "files/", sim->filesDir() + "/"}) {
    QFile f(dir + "EXTRA1.mnu");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(extra);
  }
  TClassFileCrcControlManagerVT onScanner(sim->filesDir() + "/", "C", "512345");
  onScanner.Add(uint32_t(extra.size()), "EXTRA1.mnu", QString::number(CalcCRC64Bytes(extra)));
  onScanner.SaveToLocal();
  showWindow();

  const QString todosExtras = "Todos os arquivos extras estão atualizados. \rDeseja interromper atualização?";
  onTrace = [&](const QString &t) {
    if (t.startsWith("GravaArquivo: ") && loopFiles().size() == 3) frm->acCancelaAtualizacao();
  };
  ui->boxAnswers = {TMsgResult::Yes /* IDS_101 */, TMsgResult::No /* do not stop */};
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kInterrompida)) << dump();
  onTrace = nullptr;
  ASSERT_TRUE(ui->texts("info").contains(todosExtras));
  PumpFor(200);

  traces.clear();
  ui->shown.clear();
  ui->boxAnswers = {TMsgResult::Yes, TMsgResult::No};
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil(
      [&] {
        return (ui->texts("info").contains(kInterrompida) || !ui->texts("info").filter("Atualização").isEmpty()) &&
               frm->Tela().bitAtualizarVisible;
      },
      240000))
      << dump();
  EXPECT_TRUE(ui->texts("info").contains(todosExtras));
  EXPECT_TRUE(traces.contains(QRegularExpression("Index: 0 - Arq: .*"))) << dump();
  EXPECT_FALSE(waitInfo(kInterrompida, 0));
  EXPECT_TRUE(waitInfo(kFinalOk, 0)) << ui->texts("info").join('\n').toStdString();
  expectScannerHolds(loopFiles());
  EXPECT_GE(loopFiles().size(), 70);
}

// The loop's server steps ask the one connectivity check: any reply below 400 from the probe is
// a connection (the driver used to accept only 204), an error reply is none.
TEST_F(UpdateTest, ConnectivityIsTheProgramsOneCheck) {
  struct Case {
    const char *status;
    bool online;
  };
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  showWindow();
  for (const Case c : {Case{"204", true}, Case{"200", true}, Case{"302", true}, Case{"500", false}}) {
    SCOPED_TRACE(c.status);
    ServerProcess probe({"--probe-status", c.status});
    ASSERT_TRUE(probe.start());
    qputenv("VENTRAIDE_PROBE_URL", probe.probeUrl().toLocal8Bit());
    traces.clear();
    ui->shown.clear();
    frm->acnCriaNovoCRC();
    ASSERT_TRUE(PumpUntil([&] { return frm->Tela().bitAtualizarVisible && !frm->StepPending(); }, 120000)) << dump();
    EXPECT_EQ(ui->texts("info").contains("Atenção: não foi possível acessar a internet!"), !c.online)
        << ui->texts("info").join('\n').toStdString();
    EXPECT_EQ(traces.contains("Sem internet"), !c.online);
    EXPECT_EQ(waitInfo(kFinalOk, 0), c.online);
  }
}
}  // namespace

namespace {
// The cable pulled while the scanner's control file is read before the service-pack loop: the
// step starts again once the scanner is back, so the control file written at the end still holds
// the records of the scanner's other files.
TEST_F(UpdateTest, APullWhileTheControlFileIsReadKeepsTheScannersOtherRecords) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  const QByteArray kept(900, 'k');
  {
    QFile f(sim->filesDir() + "/KEEP.mnu");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kept);
    TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
    vt.Add(uint32_t(kept.size()), "KEEP.mnu", QString::number(CalcCRC64Bytes(kept)));
    vt.SaveToLocal();
  }
  showWindow();
  bool pulled = false;
  onTrace = [&](const QString &t) {
    if (pulled || !t.startsWith("Solicitando ") || !t.endsWith(kCrcFile)) return;
    pulled = true;
    sim->pull();
    QTimer::singleShot(1000, [&] { sim->plug(); });
  };
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kFinalOk, 180000)) << dump();
  onTrace = nullptr;
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(traces.contains("Conexão perdida ao ler o arquivo de crc do vt")) << dump();
  EXPECT_EQ(traces.count("Scanner Update 0X - AtualizaMnu"), 2) << dump();
  expectScannerHolds(loopFiles());
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  const auto *rec = vt.GetInfoCrc("KEEP.mnu");
  ASSERT_TRUE(rec) << "the scanner's own record was lost";
  EXPECT_EQ(rec->Crc(), QString::number(CalcCRC64Bytes(kept)));
}

// A control file cut short on the scanner (the cable pulled or the program killed while it was
// written) reads as no records, so the run compares every file on the scanner instead of
// stopping at the copy.
TEST_F(UpdateTest, ControlFileCutShortOnTheScannerReadsAsNoRecords) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  {
    QFile f(sim->filesDir() + "/" + kCrcFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"([{"sz":2048,"fn":"A00001.MNU","crc":"12345)");
  }
  showWindow();
  frm->acnCriaNovoCRC();
  ASSERT_TRUE(waitInfo(kFinalOk, 120000)) << dump();
  EXPECT_TRUE(traces.contains(QRegularExpression("Falha ao ler json: C512345.BIN - .*"))) << dump();
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  EXPECT_EQ(vt.Lista().size(), size_t(loopFiles().size()));
}

// The scanner holds a control file that cannot be read: a local copy left by an earlier run says
// nothing of what the scanner holds now, so every listed file is compared on the scanner.
TEST_F(UpdateTest, AControlFileThatCannotBeReadLeavesNoStaleCopyBelieved) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40", "--refuse-file", kCrcFile});
  {
    QFile f(sim->filesDir() + "/" + kCrcFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[]");
  }
  // the stale copy claims that the scanner holds every file of the pack
  TClassFileCrcControlManagerVT stale(home + "vt/", "C", "512345");
  for (const QFileInfo &fi : QDir(content).entryInfoList(QDir::Files))
    stale.Add(uint32_t(fi.size()), fi.fileName(), QString::number(CalcCRC64Bytes(readAll(fi.filePath()))));
  ASSERT_FALSE(stale.Lista().empty());
  stale.SaveToLocal();
  showWindow();
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo(kFinalOk, 180000)) << dump();
  EXPECT_TRUE(traces.contains("Arquivo de crc do scanner ilegível: cópia local descartada")) << dump();
  EXPECT_TRUE(ui->texts("confirm").isEmpty()) << ui->texts("confirm").join('|').toStdString();
  ASSERT_FALSE(loopFiles().isEmpty());
  expectScannerHolds(loopFiles());
}
}  // namespace
