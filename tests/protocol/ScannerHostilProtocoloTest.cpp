// A scanner that lies, streams or changes its serial on the log workflow's link: every case ends
// by rule (a bound, a trailer check, a deadline, a stop) with what was held before kept.
#include <gtest/gtest.h>

#include <QTimer>

#include "base/Parada.h"
#include "base/VentraError.h"
#include "protocol/ProtocoloFixture.h"
#include "protocol/ProtocoloVentraComLog.h"

namespace {

using HostilTest = ProtocoloFixture<TClassProtocoloVentraComLog>;

constexpr const char *kAntigo = "copia anterior";

quint64 blocosPedidos(SimProcess &sim) { return sim.stats()["BF"]; }

// One hostile behaviour per case, a log read through the public read; the earlier local copy of
// that log must survive every refusal.
TEST_F(HostilTest, FileReadsOfAHostileScanner) {
  struct Case {
    const char *name;
    QStringList faults;  // control lines given before the read
    QString file;
    bool limited;       // through the 4 MiB-limited read
    bool result;        // what the read returns
    bool tooLarge;      // the too-large flag
    bool noBlockAsked;  // refused before any block request
    QString trace;      // a trace line that says why
  };
  const QString nv4 = "00000000.NV4", log = "00000000.LOG";
  const Case cases[] = {
      {"claimed 4 GiB .NV4",
       {"claim-size 00000000.nv4=0xFFFFFFFF"},
       nv4,
       false,
       false,
       true,
       true,
       "Tamanho anunciado acima do limite: 00000000.NV4 4294967295 > 134217728"},
      {"claimed .NV4 just over its bound",
       {"claim-size 00000000.nv4=134217729"},
       nv4,
       false,
       false,
       true,
       true,
       "Tamanho anunciado acima do limite"},
      {"claimed 5 MiB .LOG, limited read",
       {"claim-size 00000000.log=5242880"},
       log,
       true,
       true,
       true,
       true,
       "Tamanho anunciado acima do limite"},
      {"claimed 5 MiB .LOG, plain read",
       {"claim-size 00000000.log=5242880"},
       log,
       false,
       false,
       true,
       true,
       "Tamanho anunciado acima do limite"},
      {"over-long block", {"long-block 7"}, nv4, false, false, false, false, "Bloco longo demais"},
      {"trailer length byte",
       {"bad-trailer len"},
       nv4,
       false,
       false,
       false,
       false,
       "Bloco recusado, trailer do bloco inválido"},
      {"trailer command",
       {"bad-trailer cmd"},
       nv4,
       false,
       false,
       false,
       false,
       "Bloco recusado, trailer do bloco inválido"},
      {"trailer position",
       {"bad-trailer pos"},
       nv4,
       false,
       false,
       false,
       false,
       "Bloco recusado, trailer de outro bloco"},
      {"trailer length",
       {"bad-trailer length"},
       nv4,
       false,
       false,
       false,
       false,
       "Bloco recusado, trailer de outro bloco"},
      {"trailer checksum",
       {"bad-trailer cks"},
       nv4,
       false,
       false,
       false,
       false,
       "Bloco recusado, checksum do trailer inválido"},
      // the line never falls quiet: one drain's bound, then the read is given up
      {"endless block", {"endless-block on"}, nv4, false, false, false, false, "A linha não silencia"},
      // one byte every 200 ms: the silence timer alone would wait for it; the deadline ends it
      {"trickled block", {"block-bps 5"}, nv4, false, false, false, false, "Prazo do bloco esgotado"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startSim({"--logs", "1", "--nv4-logs", "1", "--log-sizes", "200"}));
    ASSERT_TRUE(p->LocalizaVentra());
    for (const QString &f : c.faults) ASSERT_TRUE(sim->control(f, "ok").startsWith("ok")) << f.toStdString();
    sim->control("reset-stats", "stats reset");
    {
      QFile antigo(pasta + c.file);
      ASSERT_TRUE(antigo.open(QIODevice::WriteOnly));
      antigo.write(kAntigo);
    }
    bool naoExiste = true, muitoGrande = false;
    const bool r = c.limited ? p->GetArquivoNovoComando(c.file, naoExiste, muitoGrande)
                             : p->GetArquivoNovoComando(c.file, naoExiste);
    // it ended (each case here would otherwise hang, stream or grow for ever), and says why
    EXPECT_EQ(r, c.result);
    EXPECT_FALSE(naoExiste);
    if (c.limited) {
      EXPECT_EQ(muitoGrande, c.tooLarge);
    }
    if (c.noBlockAsked) {
      EXPECT_EQ(blocosPedidos(*sim), 0u);
    }
    EXPECT_TRUE(logContem(c.trace)) << logs.join('\n').toStdString();
    EXPECT_EQ(lerLocal(c.file), QByteArray(kAntigo)) << "the earlier copy is kept";
    EXPECT_TRUE(p->Buffer().isEmpty());
    p.reset();
    sim.reset();
    logs.clear();
  }
}

// The index is bounded by its record count: a lying size is refused before any block, and the
// query fails the way an unreadable index does.
TEST_F(HostilTest, IndexOverItsRecordBoundIsRefusedUnread) {
  ASSERT_TRUE(startSim({"--logs", "2", "--nv4-logs", "2"}));
  ASSERT_TRUE(p->LocalizaVentra());
  const uint32_t maxNv4 = ProtocoloVentra::kMaxRegistrosIndice * ProtocoloVentra::kRegistroIndiceNV4;
  EXPECT_EQ(ProtocoloVentra::TamanhoMaximoDe("LOG_SW.NV4"), maxNv4);
  EXPECT_EQ(ProtocoloVentra::TamanhoMaximoDe("log_sw.log"),
            ProtocoloVentra::kMaxRegistrosIndice * ProtocoloVentra::kRegistroIndiceLog);
  sim->control("claim-size log_sw.nv4=" + QString::number(maxNv4 + 1), "ok");
  sim->control("reset-stats", "stats reset");
  try {
    p->GetQtdLogsDotNV4();
    ADD_FAILURE() << "an index over its bound was counted";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), TClassProtocoloVentraComLog::kFalhaArquivo);
  }
  EXPECT_EQ(blocosPedidos(*sim), 0u);
  EXPECT_EQ(p->IndiceLogs(), nullptr);
  // the other index, within its bound, still reads
  EXPECT_EQ(p->GetQtdLogsDotLog(), 2u);
}

// The session's work belongs to one serial: another serial, or none, ends the index query.
TEST_F(HostilTest, SerialThatChangesOrStopsAnsweringEndsTheQuery) {
  struct Case {
    const char *name;
    QString fault;
    QString error;
  };
  const Case cases[] = {
      {"another serial from the 2nd request on", "serial-after 2:600001",
       QString::fromUtf8(ErroSerieScanner::kMudou) + "512345 -> 600001"},
      {"no serial from the 2nd request on", "serial-after 2:0", QString::fromUtf8(ErroSerieScanner::kSemResposta)},
      {"every serial reply damaged from the start", "corrupt 69", QString::fromUtf8(ErroSerieScanner::kSemResposta)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startSim({"--serial", "512345", "--logs", "2"}));
    ASSERT_TRUE(p->LocalizaVentra());
    ASSERT_TRUE(sim->control(c.fault, "ok").startsWith("ok"));
    const int32_t serie = p->GetNrSerie();
    if (c.fault.startsWith("corrupt")) {
      EXPECT_EQ(serie, -1) << "a damaged serial is no serial";
      EXPECT_TRUE(logContem("Checksum inválido, bytes descartados"));
    } else {
      EXPECT_EQ(serie, 512345);
    }
    p->DefineSerieEsperada(512345);
    try {
      p->GetQtdLogsDotLog();
      ADD_FAILURE() << "the index was read under another serial";
    } catch (const ErroSerieScanner &e) {
      EXPECT_EQ(e.text(), c.error);
    }
    EXPECT_EQ(p->IndiceLogs(), nullptr);
    EXPECT_FALSE(QFile::exists(pasta + "LOG_SW.LOG")) << "nothing read under it";
    p.reset();
    sim.reset();
    logs.clear();
  }
}

// A quit or a cancel ends a read in progress: a paced read that would otherwise complete (in
// about five seconds) fails.
TEST_F(HostilTest, StopRequestEndsAReadInProgress) {
  struct Case {
    const char *name;
    void (*pede)();
  };
  const Case cases[] = {{"cancel", &Parada::PedeCancelamento}, {"quit", &Parada::PedeEncerramento}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Parada::Reinicia();
    ASSERT_TRUE(startSim({"--nv4-logs", "1", "--log-sizes", "40000", "--block-bps", "8000"}));
    ASSERT_TRUE(p->LocalizaVentra());
    QTimer::singleShot(300, c.pede);
    bool naoExiste = false;
    EXPECT_FALSE(p->GetArquivoNovoComando("00000000.NV4", naoExiste));
    EXPECT_TRUE(logContem("Leitura interrompida: 00000000.NV4")) << logs.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(pasta + "00000000.NV4"));
    Parada::Reinicia();
    p.reset();
    sim.reset();
  }
}

}  // namespace
