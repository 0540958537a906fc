// Two writers of the update record at once (the workers of a bench end at about the same time):
// each reads, adds its run and writes the file in turn, so no run is lost and the file stays whole.
#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>
#include <thread>

#include "base/Globais.h"
#include "base/JsonLib.h"
#include "update/DesfechoAtualizacao.h"

namespace {

TEST(UpdateRecordWriters, TwoWritersAtOnceNeverLoseARecord) {
  QTemporaryDir tmp;
  const QString oldBase = Globais::PathExe;
  Globais::PathExe = tmp.path() + "/";
  constexpr int kRuns = 40;
  // each writer opens the file on its own, as two processes do: the lock is per open file
  auto writer = [](int first) {
    for (int i = 0; i < kRuns; ++i)
      RegistroAtualizacoes::Grava(
          {QString::number(first + i), "2026-01-01T10:00:00Z", TResultadoAtualizacao::Concluida, "0519", "41", i, {}});
  };
  std::thread a(writer, 300000);
  std::thread b(writer, 400000);
  a.join();
  b.join();
  const auto records = RegistroAtualizacoes::Le();
  QSet<QString> serials;
  for (const auto &r : records) serials << r.Serie;
  EXPECT_EQ(serials.size(), 2 * kRuns);
  EXPECT_TRUE(TJsonLib::LoadFileToJson(RegistroAtualizacoes::Arquivo()).has_value());
  Globais::PathExe = oldBase;
}

}  // namespace
