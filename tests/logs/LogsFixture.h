#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/Ftp.h"
#include "base/Log.h"
#include "base/VentraError.h"
#include "logs/FrmLogsVentra.h"
#include "logs/LogsView.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "server/BackOfficeApi.h"
#include "support/FtpServerProcess.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"

// What the log window was told to show.
struct LogsViewRecorder {
  QStringList status;
  QList<QPair<int, int>> barras;  // (maximum, position) while visible
  int mostrada = 0, fechada = 0;
  // From this visible bar update on (1 = the first), the window raises, as one torn down under
  // the run would; 0: never.
  int barraFalhaDesde = 0;
};

class RecordingLogsView final : public ILogsView {
 public:
  explicit RecordingLogsView(std::shared_ptr<LogsViewRecorder> r) : r_(std::move(r)) {}
  void Mostra() override { ++r_->mostrada; }
  void Fecha() override { ++r_->fechada; }
  void SetStatus(const QString &t) override { r_->status << t; }
  void SetBarra(int maximo, int posicao, bool visivel) override {
    if (!visivel) return;
    r_->barras.append({maximo, posicao});
    if (r_->barraFalhaDesde > 0 && r_->barras.size() >= r_->barraFalhaDesde)
      throw VentraError(QStringLiteral("janela de logs destruída"));
  }

 private:
  std::shared_ptr<LogsViewRecorder> r_;
};

// A log run's peers: the scanner simulator, the stand-in back office (seeded with scanner 512345,
// logs enabled, terms accepted) and a real FTP server, all on loopback; the log window with a
// recording view in a temporary base folder.
class LogsFixture : public ::testing::Test {
 protected:
  static constexpr int kSerial = 512345;
  QTemporaryDir tmp;
  QString devices, home, pasta;  // pasta: this scanner's working folder, TempLogs/<serial>/
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<FtpServerProcess> ftp;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<TfrmLogsVentra> frm;
  std::shared_ptr<LogsViewRecorder> view = std::make_shared<LogsViewRecorder>();
  QStringList logs, traces, serial;  // OnLog, the trace window, OnLogSerial
  int finalizados = 0;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    pasta = home + "TempLogs/" + QString::number(kSerial) + "/";
    QDir().mkpath(devices);
    QDir().mkpath(home);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "workflow messages:\n" << logs.join('\n').toStdString() << "\n";
    TfrmLogsVentra::SetRelogio({});
    frm.reset();
    sim.reset();
    TFTP::Desconecta();
    ftp.reset();
    server.reset();
    ServerProcess::clearEnv();
    Trace::setSink({});
    FtpServerProcess::clearEnv();
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME"}) qunsetenv(v);
  }

  void startServer(QStringList args = {}) {
    args << "--backoffice-seed" << QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json");
    server = std::make_unique<ServerProcess>(args);
    ASSERT_TRUE(server->start());
    server->exportEnv();
  }
  void startFtp(QStringList args = {}) {
    ftp = std::make_unique<FtpServerProcess>(args);
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
  }
  // A log server that is not there: nothing listens on the port.
  void ftpDown() {
    qputenv("VENTRAIDE_FTP_HOST", "127.0.0.1");
    qputenv("VENTRAIDE_FTP_PORT", "1");
    qputenv("VENTRAIDE_FTP_USER", "ventralogs");
    qputenv("VENTRAIDE_FTP_PASSWORD", "logs2024");
  }
  void startSim(QStringList args) {
    if (!args.contains("--serial")) args << "--serial" << QString::number(kSerial);
    sim = std::make_unique<SimProcess>(args, devices);
    ASSERT_TRUE(sim->start());
  }
  // The whole set: back office, FTP and a scanner with these options.
  void startAll(QStringList simArgs, QStringList ftpArgs = {}) {
    startServer();
    startFtp(ftpArgs);
    startSim(simArgs);
    makeWindow();
  }
  void makeWindow() {
    frm = std::make_unique<TfrmLogsVentra>(home, std::make_unique<RecordingLogsView>(view));
    frm->OnFinalizado = [this] { ++finalizados; };
    frm->OnLog = [this](const QString &l) { logs << l; };
    frm->OnLogSerial = [this](const QString &l) { serial << l; };
  }
  // Neither the FTP account's user nor its password shows in any line the run wrote.
  void expectAccountNotTraced() const {
    const QString user = qEnvironmentVariable("VENTRAIDE_FTP_USER");
    const QString password = qEnvironmentVariable("VENTRAIDE_FTP_PASSWORD");
    ASSERT_FALSE(user.isEmpty());
    ASSERT_FALSE(password.isEmpty());
    for (const QString &l : logs + traces + serial) {
      EXPECT_FALSE(l.contains(user, Qt::CaseInsensitive)) << l.toStdString();
      EXPECT_FALSE(l.contains(password, Qt::CaseInsensitive)) << l.toStdString();
    }
  }

  // Statuses the log-archive records went through, in order, as the back office received them.
  QStringList statusWalk() const {
    QStringList walk;
    for (const auto &e : server->backOfficeLog()) {
      if (e.value("service", "") != "logs" || (e.value("method", "") != "POST" && e.value("method", "") != "PUT"))
        continue;
      const auto body = nlohmann::json::parse(e.value("body", ""), nullptr, false);
      if (body.is_object() && body.contains("sTATUS"))
        walk << QString::fromStdString(body["sTATUS"].get<std::string>());
    }
    return walk;
  }
  // The log-archive records the back office holds.
  nlohmann::json logZips() const {
    const auto store = server->backOfficeStore();
    return store.contains("logZips") ? store["logZips"] : nlohmann::json::object();
  }
  QStringList simFiles() const { return QDir(sim->filesDir()).entryList(QDir::Files, QDir::Name); }
  QStringList localFiles() const { return QDir(pasta).entryList(QDir::Files, QDir::Name); }
  QStringList ftpFiles() const { return QDir(ftp->root() + "/www/vtide_logs").entryList(QDir::Files, QDir::Name); }
  QByteArray simFile(const QString &name) const {
    QFile f(sim->filesDir() + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool logged(const QString &line) const { return logs.contains(line); }
};
