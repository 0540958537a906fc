// The command protocol when the scanner stays silent or sends what nobody asked for: an
// unanswered size is a failed read, never an absent file; a stray frame after a ping ends the
// ping at once, while the late reply of a wait that gave up is still dropped; an unlimited read
// grows with the bytes that arrive, not with the size the scanner claims.
#include <gtest/gtest.h>

#include "protocol/ProtocoloFixture.h"
#include "protocol/ProtocoloVentra.h"

namespace {

// The read behind the public forms, to see the buffer it fills.
class ProtocoloExposto : public TClassProtocoloVentra {
 public:
  using TClassProtocoloVentra::ObterConteudo;
  using TClassProtocoloVentra::TClassProtocoloVentra;
};

using ProtocoloFalhasTest = ProtocoloFixture<ProtocoloExposto>;

TEST_F(ProtocoloFalhasTest, AnUnansweredSizeIsTriedAgainThenFailsTheReadNeverAbsent) {
  const QByteArray data = bytesDeTeste(3000);
  ASSERT_TRUE(startSim({}, {{"A.LOG", data}}));
  ASSERT_TRUE(p->LocalizaVentra());
  uint32_t tamanho = 1;
  sim->control("silent C0:1", "ok silent");
  EXPECT_FALSE(p->GetTamanhoArquivo("A.LOG", tamanho));
  EXPECT_EQ(tamanho, 0u);
  EXPECT_TRUE(p->GetTamanhoArquivo("A.LOG", tamanho));
  EXPECT_EQ(tamanho, 3000u);
  EXPECT_TRUE(p->GetTamanhoArquivo("NADA.LOG", tamanho));  // answered 0: absent
  EXPECT_EQ(tamanho, 0u);

  // two silences: the third query answers and the file is read
  bool naoExiste = true, muitoGrande = true;
  sim->control("silent C0:2", "ok silent");
  enviados.clear();
  ASSERT_TRUE(p->GetArquivoNovoComando("A.LOG", naoExiste, muitoGrande));
  EXPECT_FALSE(naoExiste);
  EXPECT_EQ(enviadosCom("C0").size(), 3);
  EXPECT_EQ(lerLocal("A.LOG"), data);

  // three silences: a failed read, the file is not called absent and nothing is written
  QFile::remove(pasta + "A.LOG");
  sim->control("silent C0:3", "ok silent");
  enviados.clear();
  EXPECT_FALSE(p->GetArquivoNovoComando("A.LOG", naoExiste));
  EXPECT_FALSE(naoExiste);
  EXPECT_EQ(enviadosCom("C0").size(), 3);
  EXPECT_TRUE(enviadosCom("BF").isEmpty());
  EXPECT_TRUE(logContem("Falha ao obter o tamanho de A.LOG"));
  EXPECT_FALSE(QFile::exists(pasta + "A.LOG"));
  // a file that is really absent still reads as absent
  ASSERT_TRUE(p->GetArquivoNovoComando("NADA.LOG", naoExiste));
  EXPECT_TRUE(naoExiste);
}

TEST_F(ProtocoloFalhasTest, AFrameNobodyAwaitsEndsAPingAtOnceButALateReplyIsDropped) {
  ASSERT_TRUE(startSim({"--serial", "300123"}));
  ASSERT_TRUE(p->LocalizaVentra());
  // the ping is answered by a frame nobody asked for: the ping ends with it and fails
  sim->control("answer 80=7A01", "ok answer");
  EXPECT_FALSE(p->VentraResponde(3000));
  EXPECT_TRUE(logContem("VentraResponde - recebido 0x7A 0x01"));
  EXPECT_FALSE(logContem("VentraResponde - not assigned FFrameRecebidoConfirmado"));
  sim->control("answer 80=", "ok answer");
  EXPECT_TRUE(p->VentraResponde(1000));

  // the serial number's reply comes after its wait gave up, in the middle of the next ping:
  // it is dropped and the ping is answered
  sim->control("late 69:2500", "ok late");
  EXPECT_EQ(p->GetNrSerie(), -1);
  sim->control("late 69:0", "ok late");
  EXPECT_TRUE(p->VentraResponde(4000));
  EXPECT_TRUE(logContem("Resposta atrasada descartada: 05 69"));
  EXPECT_EQ(p->GetNrSerie(), 300123);
}

TEST_F(ProtocoloFalhasTest, AClaimedSizeOverTheFilesBoundIsRefusedBeforeAnyBlock) {
  // the scanner claims 2 GiB for a file of 2 KiB: a .NV4 log is bounded far below that, so not
  // a block is asked for and nothing is reserved
  ASSERT_TRUE(startSim({"--answer", "C0=C0FFFFFF7F"}, {{"G.NV4", bytesDeTeste(2048)}}));
  ASSERT_TRUE(p->LocalizaVentra());
  bool naoExiste = false, falha = false, muitoGrande = false;
  QByteArray conteudo;
  p->ObterConteudo("G.NV4", ProtocoloVentra::TamanhoMaximoDe("G.NV4"), naoExiste, conteudo, falha, muitoGrande);
  EXPECT_FALSE(falha);
  EXPECT_TRUE(muitoGrande);
  EXPECT_FALSE(naoExiste);
  EXPECT_LT(conteudo.capacity(), 1 << 20);
  EXPECT_TRUE(enviadosCom("BF").isEmpty());
  EXPECT_TRUE(logContem("Tamanho anunciado acima do limite: G.NV4 2147483647 > 134217728"));
}

}  // namespace
