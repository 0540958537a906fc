// What the session accepts as a port: only a terminal, and only from a folder of this user.
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>

#include "SessionFixture.h"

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
