// The per-scanner record of the last updates' outcomes (ultimas_atualizacoes.jsn in the base
// folder): one member per serial number, read back with bounds whatever the file holds.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/Globais.h"
#include "update/DesfechoAtualizacao.h"

namespace {
using R = TResultadoAtualizacao;

class UpdateRecordTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString oldBase;
  void SetUp() override {
    oldBase = Globais::PathExe;
    Globais::PathExe = tmp.path() + "/";
  }
  void TearDown() override { Globais::PathExe = oldBase; }
  void writeFile(const QByteArray &data) {
    QFile f(RegistroAtualizacoes::Arquivo());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
  }
};

// Each scanner keeps its last ten runs, newest first: a nothing-to-do after a run that wrote
// files does not hide that run, and a record of the one-record layout of before is kept.
TEST_F(UpdateRecordTest, TheLastTenRunsPerScannerNewestFirst) {
  writeFile(R"({"512345": {"when": "2025-12-31T09:00:00Z", "result": "failed", "filesWritten": 2}})");
  RegistroAtualizacoes::Grava({"512345", "2026-01-01T10:00:00Z", R::Concluida, "0519", "41", 79, {}});
  RegistroAtualizacoes::Grava(
      {"512346", "2026-01-01T11:00:00Z", R::ConcluidaComErros, "0518", "41", 3, {"M9010.MNU: Falha de gravação"}});
  RegistroAtualizacoes::Grava({"512345", "2026-01-02T10:00:00Z", R::NadaAFazer, "0519", "41", 0, {}});
  auto l = RegistroAtualizacoes::Le();
  ASSERT_EQ(l.size(), 4);
  EXPECT_EQ(l[0].Serie, "512345");
  EXPECT_EQ(l[0].Resultado, R::NadaAFazer);
  EXPECT_EQ(l[0].Quando, "2026-01-02T10:00:00Z");
  EXPECT_EQ(l[1].Resultado, R::Concluida);
  EXPECT_EQ(l[1].Gravados, 79);
  EXPECT_EQ(l[2].Resultado, R::Falhou);
  EXPECT_EQ(l[2].Gravados, 2);
  EXPECT_EQ(l[3].Serie, "512346");
  EXPECT_EQ(l[3].Resultado, R::ConcluidaComErros);
  EXPECT_EQ(l[3].Erros, QStringList{"M9010.MNU: Falha de gravação"});

  for (int i = 0; i < 12; ++i)
    RegistroAtualizacoes::Grava(
        {"512345", QStringLiteral("2026-02-%1T10:00:00Z").arg(i + 10), R::NadaAFazer, "0519", "41", 0, {}});
  l = RegistroAtualizacoes::Le();
  ASSERT_EQ(l.size(), 11);
  EXPECT_EQ(l[0].Quando, "2026-02-21T10:00:00Z");
  EXPECT_EQ(l[9].Quando, "2026-02-12T10:00:00Z");
  EXPECT_EQ(l[10].Serie, "512346");
}

TEST_F(UpdateRecordTest, EveryResultNameReadsBackAsItself) {
  for (R r : {R::Nenhum, R::EmAndamento, R::Concluida, R::ConcluidaComErros, R::NadaAFazer, R::Cancelada, R::Falhou})
    EXPECT_EQ(TDesfechoAtualizacao::DeNome(TDesfechoAtualizacao::Nome(r)), r)
        << TDesfechoAtualizacao::Nome(r).toStdString();
  EXPECT_FALSE(TDesfechoAtualizacao::DeNome("finished").has_value());
}

// A damaged or foreign file never stops the reader: what cannot be read counts as nothing.
TEST_F(UpdateRecordTest, HostileFilesReadWithBounds) {
  struct Case {
    const char *name;
    QByteArray file;
    int records;
  };
  const Case cases[] = {
      {"not JSON", "{\"512345\": {\"result\": \"done\"", 0},
      {"an array", "[{\"result\": \"done\"}]", 0},
      {"a member that is no object", R"({"512345": "done", "512346": {"result": "done"}})", 1},
      {"wrong types", R"({"512345": {"result": 7, "filesWritten": "many", "errors": [1, "ok", null]}})", 1},
  };
  for (const Case &c : cases) {
    writeFile(c.file);
    EXPECT_EQ(RegistroAtualizacoes::Le().size(), c.records) << c.name;
  }
  const auto l = RegistroAtualizacoes::Le();
  ASSERT_EQ(l.size(), 1);
  EXPECT_EQ(l[0].Resultado, R::Nenhum);
  EXPECT_EQ(l[0].Gravados, 0);
  EXPECT_EQ(l[0].Erros, QStringList{"ok"});

  // huge numbers and texts are cut to size
  writeFile(R"({"1": {"filesWritten": 99999999999999, "firmware": ")" + QByteArray(5000, 'x') + "\"}}");
  const auto big = RegistroAtualizacoes::Le();
  ASSERT_EQ(big.size(), 1);
  EXPECT_EQ(big[0].Gravados, 1 << 30);
  EXPECT_EQ(big[0].Firmware.size(), 200);

  // a record written over a damaged file replaces it
  writeFile("garbage");
  RegistroAtualizacoes::Grava({"7", "2026-01-01T00:00:00Z", R::Falhou, "", "", 0, {"sem internet"}});
  ASSERT_EQ(RegistroAtualizacoes::Le().size(), 1);
}
}  // namespace
