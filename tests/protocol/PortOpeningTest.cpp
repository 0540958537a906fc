// What the session accepts as a port: only a terminal, and only from a folder of this user.
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "SessionFixture.h"
#include "transport/PosixTty.h"
#include "transport/Serial.h"

namespace {
bool writeText(const QString &path, const QByteArray &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray descriptorFor(const QString &port) {
  return QByteArray(R"({"port":")") + port.toUtf8() + R"(","vid":"2956","pid":"2001","name":"Ventra"})";
}
}  // namespace

TEST_F(SessionTest, ListedPortThatIsNoTerminalDoesNotOpen) {
  const QString plain = tmp.filePath("not-a-port.bin");
  ASSERT_TRUE(writeText(plain, {}));
  for (const QString &port : {plain, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(port.toStdString());
    ASSERT_TRUE(writeText(devices + "/fake.json", descriptorFor(port)));
    ASSERT_TRUE(waitEvent("DeviceConnected", 3000));
    logs.clear();
    lib->ListarPortasCOM();
    ASSERT_TRUE(waitEvent("DeviceListReady", 2000));
    ASSERT_EQ(lib->ListaPortas().size(), 1u);
    EXPECT_FALSE(lib->OpenConnection(port));
    EXPECT_TRUE(logs.contains("Falha ao abrir a porta " + port)) << logs.join('\n').toStdString();
    EXPECT_TRUE(logs.contains("Causa: o dispositivo não é uma porta serial (ENOTTY)")) << logs.join('\n').toStdString();
    EXPECT_EQ(lib->CausaFalhaAbertura(), "Causa: o dispositivo não é uma porta serial (ENOTTY)");
    EXPECT_FALSE(logs.contains("Conexão aberta com sucesso..."));
    EXPECT_FALSE(lib->Connected());
    EXPECT_FALSE(lib->SerialObj()->IsOpen());
    // the serial check finds no port to talk to: no request frame goes anywhere
    lib->GetInfo72();
    EXPECT_EQ(lib->GetFileSize("X"), 0u);
    ASSERT_TRUE(QFile::remove(devices + "/fake.json"));
    ASSERT_TRUE(waitEvent("DeviceDisconnected", 3000));
  }
  EXPECT_EQ(QFileInfo(plain).size(), 0);
}

// A port that does not open says why, in the session's log and for the message box: a node held
// by another program, a node that is gone. The old line stays as it was, the cause follows it.
TEST_F(SessionTest, PortThatCannotBeOpenedNamesItsCause) {
  auto sim = startSim();
  ASSERT_TRUE(sim);
  struct Case {
    const char *name;
    QString port;
    bool hold;  // another opener holds the port
    QString cause;
  };
  const Case cases[] = {
      {"busy", sim->port(), true, "Causa: a porta está em uso por outro programa (EBUSY)"},
      {"missing node", tmp.filePath("ttyGone0"), false,
       "Causa: o dispositivo não existe (o scanner foi desconectado?) (ENOENT)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TSerial other;
    if (c.hold) {
      ASSERT_TRUE(other.Open(c.port));
    }
    if (c.port != sim->port()) {
      ASSERT_TRUE(writeText(devices + "/gone.json", descriptorFor(c.port)));
      ASSERT_TRUE(waitEvent("DeviceConnected", 3000));
    }
    logs.clear();
    lib->ListarPortasCOM();
    ASSERT_TRUE(waitEvent("DeviceListReady", 2000));
    EXPECT_FALSE(lib->OpenConnection(c.port));
    const qsizetype falha = logs.indexOf("Falha ao abrir a porta " + c.port);
    ASSERT_GE(falha, 0) << logs.join('\n').toStdString();
    ASSERT_LT(falha + 1, logs.size());
    EXPECT_EQ(logs[falha + 1], c.cause);
    EXPECT_EQ(lib->CausaFalhaAbertura(), c.cause);
    EXPECT_FALSE(lib->Connected());
    if (c.port != sim->port()) {
      ASSERT_TRUE(QFile::remove(devices + "/gone.json"));
      ASSERT_TRUE(waitEvent("DeviceDisconnected", 3000));
    }
  }
  // released, the same port opens and the cause is gone
  logs.clear();
  lib->ListarPortasCOM();
  ASSERT_TRUE(waitEvent("DeviceListReady", 2000));
  EXPECT_TRUE(lib->OpenConnection(sim->port())) << logs.join('\n').toStdString();
  EXPECT_TRUE(lib->CausaFalhaAbertura().isEmpty());
}

// Tests run as root, which every port lets in: the permission text is checked through the table.
TEST(PortCause, PermissionSaysHowToFixIt) {
  for (const int err : {EACCES, EPERM}) {
    const QString t = TPosixTty::CauseText(err);
    EXPECT_TRUE(t.startsWith("Causa: sem permissão para abrir a porta.")) << t.toStdString();
    EXPECT_TRUE(t.contains("regra udev")) << t.toStdString();
    EXPECT_TRUE(t.contains("desconecte e conecte o scanner novamente")) << t.toStdString();
  }
  EXPECT_EQ(TPosixTty::CauseText(EACCES).right(8), "(EACCES)");
  // any other errno: the system's own text and the code's name
  EXPECT_TRUE(TPosixTty::CauseText(EIO).startsWith("Causa: "));
  EXPECT_TRUE(TPosixTty::CauseText(EIO).endsWith(" (EIO)"));
}

TEST_F(SessionTest, DevicesFolderWritableByOthersIsRefusedOnce) {
  ASSERT_EQ(::chmod(devices.toLocal8Bit().constData(), 0777), 0);
  // a scanner plugged in there raises no arrival and is not listed
  auto sim = startSim({}, false);
  ASSERT_TRUE(sim);
  PumpFor(400);
  EXPECT_FALSE(events.contains("DeviceConnected"));
  const QString note = "Pasta de dispositivos virtuais recusada (outros usuários podem gravar nela): " + devices;
  for (int i = 0; i < 2; ++i) {
    lib->ListarPortasCOM();
    ASSERT_TRUE(waitEvent("DeviceListReady", 2000));
    EXPECT_TRUE(lib->ListaPortas().empty());
  }
  EXPECT_EQ(logs.count(note), 1) << logs.join('\n').toStdString();

  // the folder made private again: the scanner arrives at the next look and is listed
  ASSERT_EQ(::chmod(devices.toLocal8Bit().constData(), 0700), 0);
  lib->VentraWatcher()->VerificaPastaDispositivos();
  ASSERT_TRUE(waitEvent("DeviceConnected", 3000));
  lib->ListarPortasCOM();
  ASSERT_TRUE(waitEvent("DeviceListReady", 2000));
  ASSERT_EQ(lib->ListaPortas().size(), 1u);
  EXPECT_EQ(lib->ListaPortas()[0]->COM_NAME(), sim->port());
  EXPECT_EQ(logs.count(note), 1);
}
