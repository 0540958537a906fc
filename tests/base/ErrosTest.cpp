// An error keeps its user text for the dialog while callers on the way up add what they were
// doing, for the trace and the log only.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Erros.h"
#include "support/QtPrinters.h"

TEST(ErrosTest, ContextGrowsOutwardAndNeverReachesTheUserText) {
  const VentraError inner(QStringLiteral("Arquivo não encontrado: app.bin"));
  const VentraErrorComContexto outer =
      ComContexto(ComContexto(inner, QStringLiteral("imagem app.bin")), QStringLiteral("Firmware"));
  EXPECT_EQ(outer.text(), QStringLiteral("Arquivo não encontrado: app.bin"));
  EXPECT_EQ(outer.Detalhado(), QStringLiteral("Firmware: imagem app.bin: Arquivo não encontrado: app.bin"));
  EXPECT_EQ(TextoDetalhado(inner), inner.text());
  EXPECT_EQ(TextoDe(outer), outer.text());
  EXPECT_EQ(TextoDetalhado(outer), outer.Detalhado());
  try {
    throw outer;
  } catch (const std::exception &e) {
    EXPECT_EQ(TextoDe(e), QStringLiteral("Arquivo não encontrado: app.bin"));
    EXPECT_EQ(TextoDetalhado(e), QStringLiteral("Firmware: imagem app.bin: Arquivo não encontrado: app.bin"));
  }
  // any other exception: its what(), read as UTF-8
  const std::runtime_error other("falha de leitura: ç");
  EXPECT_EQ(TextoDe(other), QStringLiteral("falha de leitura: ç"));
  EXPECT_EQ(TextoDetalhado(other), TextoDe(other));
}
