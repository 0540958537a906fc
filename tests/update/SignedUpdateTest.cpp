// The whole program against a simulated scanner while the download server serves what the maker
// did not sign: nothing of it reaches the scanner, the refusal names the file, and the update
// stays possible. What the signed folders accept still updates the scanner.
#include <QDateTime>
#include <QFileInfo>

#include "UpdateFixture.h"
#include "base/Manifesto.h"
#include "support/Signing.h"

namespace {

bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray forged(const QByteArray &original) {
  QByteArray t = original;
  t.replace(0, 6, "EVIL!!");
  return Signing::WithSameCrc64(original, t);
}

// Something the maker did not sign, and where the program meets it.
struct RefusalCase {
  const char *name;
  QString served;   // the file under the files folder that is changed
  QString refused;  // the file the refusal names
  enum { AtShow, AtConnection, AtFirmware } where;
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class SignedRefusalTest : public UpdateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignedRefusalTest, NothingUnsignedReachesTheScanner) {
  const RefusalCase &c = GetParam();
  startServer({"--fw-version", "600"});
  const QString path = server->filesRoot() + "/" + c.served;
  const QByteArray original = readAll(path);
  ASSERT_FALSE(original.isEmpty());
  if (c.served.endsWith(".json")) {
    // a list changed after signing: one digit of a number or a checksum
    QByteArray changed = original;
    const qsizetype at = changed.indexOf(QByteArray(c.served.endsWith("manifest.json") ? "\"sz\": " : "4"));
    ASSERT_GT(at, 0);
    const qsizetype digit = c.served.endsWith("manifest.json") ? at + 6 : at;
    changed[digit] = changed[digit] == '9' ? '8' : '9';
    ASSERT_TRUE(writeFile(path, changed));
  } else {
    const QByteArray evil = forged(original);
    ASSERT_FALSE(evil.isEmpty());
    ASSERT_TRUE(writeFile(path, evil));
  }
  startSim({"--type", "14", "--sp", "40"});
  const quint64 writesBefore = sim->stats()["B0"];

  frm = std::make_unique<TfrmPrincipal>();
  frm->FormCreate();
  auto refusedShown = [&] {
    for (const auto &t : ui->texts("error"))
      if (t.contains(c.refused) && t.contains("recusad")) return true;
    return false;
  };
  if (c.where == RefusalCase::AtShow) {
    EXPECT_FALSE(frm->FormShow());
    EXPECT_TRUE(refusedShown()) << ui->texts("error").join('\n').toStdString();
  } else if (c.where == RefusalCase::AtConnection) {
    ASSERT_TRUE(frm->FormShow());
    ASSERT_TRUE(PumpUntil(refusedShown, 60000)) << dump();
  } else {
    ASSERT_TRUE(frm->FormShow());
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 60000)) << dump();
    frm->acBtnAtualizar();
    ASSERT_TRUE(PumpUntil(refusedShown, 60000)) << dump();
    // the update can be started again
    EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
    EXPECT_FALSE(frm->Tela().bitCancelaAtualizacaoVisible);
    EXPECT_FALSE(QFileInfo::exists(home + "fw/" + c.refused));
  }
  PumpFor(300);
  // the scanner keeps what it has: nothing was written onto it
  EXPECT_EQ(sim->stats()["B0"], writesBefore) << dump();
  EXPECT_FALSE(QFileInfo::exists(sim->filesDir() + "/app_600"));
}

INSTANTIATE_TEST_SUITE_P(
    Recusas, SignedRefusalTest,
    ::testing::Values(RefusalCase{"FirmwareList", "fw/oficial/manifest.json", "manifest.json", RefusalCase::AtShow},
                      RefusalCase{"VersionRecord", "fw/oficial/info_fw.json", "info_fw.json", RefusalCase::AtShow},
                      RefusalCase{"ServicePackList", "sp/sp41/manifest.json", "manifest.json",
                                  RefusalCase::AtConnection},
                      RefusalCase{"ServicePackControlFile", "sp/sp41/FileCrcControl.json", "FileCrcControl.json",
                                  RefusalCase::AtConnection},
                      RefusalCase{"FirmwareImage", "fw/oficial/app_600.bin", "app_600.bin", RefusalCase::AtFirmware}),
    [](const auto &info) { return std::string(info.param.name); });

// A scanner that holds every file of the pack but three: one whose archive was changed on the
// server after signing, one whose copy unpacked by an earlier run was changed on disk, both with
// their CRC-64 kept, and one left as it is. The changed archive is refused and counted, the
// changed copy is dropped and fetched again, and the scanner gets exactly the signed bytes.
class SignedUpdateTest : public UpdateTest {};

TEST_F(SignedUpdateTest, ChangedArchiveIsRefusedAndChangedCacheFetchedAgain) {
  startServer({"--fw-version", "500"});
  startSim({"--type", "10", "--sp", "40"});
  const QString refused = MnuFileName(TMnuType::mnuParametros, TMnuLanguage::mnuPT);
  const QString cached = MnuFileName(TMnuType::mnuAjustes, TMnuLanguage::mnuPT);
  const QString plain = "M000.MNU";
  for (const QString &n : {refused, cached, plain}) ASSERT_TRUE(QFile::exists(content + n)) << n.toStdString();

  // the archive on the server: rebuilt around a forged file, the same size and CRC-64
  const QString zip = server->filesRoot() + "/sp/sp41/" + refused.section('.', 0, 0) + ".zip";
  const QByteArray evil = forged(readAll(content + refused));
  ASSERT_FALSE(evil.isEmpty());
  QTemporaryDir x;
  ASSERT_TRUE(writeFile(x.filePath("evil"), evil));
  ASSERT_EQ(QProcess::execute("/usr/bin/python3", {"-c",
                                                   "import zipfile,sys\n"
                                                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                                   "z.writestr(sys.argv[2],open(sys.argv[3],'rb').read())\n"
                                                   "z.close()",
                                                   zip, refused, x.filePath("evil")}),
            0);
  // the copy an earlier run left unpacked
  QDir().mkpath(home + "vt/sp41");
  const QByteArray evilCache = forged(readAll(content + cached));
  ASSERT_TRUE(writeFile(home + "vt/sp41/" + cached, evilCache));

  for (const QString &n : QDir(content).entryList(QDir::Files))
    if (n != refused && n != cached && n != plain) {
      ASSERT_TRUE(QFile::copy(content + n, sim->filesDir() + "/" + n));
    }
  showWindow();
  frm->acBtnAtualizar();
  ASSERT_TRUE(waitInfo("Atualização finalizada.", 120000)) << dump();
  EXPECT_TRUE(
      ui->texts("info").contains("Atualização finalizada. Houve 1 erros durante a atualização.\r"
                                 "Tente novamente ou conctacte o Suporte Técnico!"));
  EXPECT_FALSE(QFile::exists(sim->filesDir() + "/" + refused));
  EXPECT_EQ(readAll(sim->filesDir() + "/" + cached), readAll(content + cached));
  EXPECT_EQ(readAll(sim->filesDir() + "/" + plain), readAll(content + plain));
  EXPECT_TRUE(traces.contains("Arquivo " + cached + " recusado: não confere com a lista assinada")) << dump();
  const QStringList erros = frm->UpdateDriver().Desfecho().Erros;
  EXPECT_FALSE(erros.filter(refused.section('.', 0, 0) + ".zip recusado").isEmpty()) << erros.join('\n').toStdString();
  TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
  vt.LoadCrcFileContent();
  const auto *rec = vt.GetInfoCrc(refused);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Erro(), "Assinatura recusada");
}

}  // namespace
