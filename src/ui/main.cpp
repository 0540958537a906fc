// VentraIDE: one instance per user, the main window and its message loop.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "app/Carrossel.h"
#include "app/Globais.h"
#include "base/BuildConfig.h"
#include "base/ConfLocal.h"
#include "base/InstallKind.h"
#include "base/Log.h"
#include "logs/LogsView.h"
#include "protocol/VentraLib.h"
#include "ui/Aplicacao.h"
#include "ui/FrmLogsVentraWindow.h"
#include "ui/FrmPrincipalWindow.h"
#include "ui/PilotoAutomatico.h"
#include "ui/StatusForm.h"
#include "ui/WidgetsShellUi.h"

namespace {
// SIGTERM, SIGINT and SIGHUP reach the event loop through a socket pair: the handler only writes
// a byte (async-signal-safe), the main thread reads it and ends the program in order.
int g_sinal[2] = {-1, -1};

void aoSinal(int) {
  const int salvo = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_sinal[1], &b, 1);
  errno = salvo;
}

// Installs the handlers; quando runs on the main thread when one of the signals arrived.
std::unique_ptr<QSocketNotifier> instalaSinaisDeEncerramento(std::function<void()> quando) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_sinal) != 0) return nullptr;
  auto leitor = std::make_unique<QSocketNotifier>(g_sinal[0], QSocketNotifier::Read);
  QObject::connect(leitor.get(), &QSocketNotifier::activated, [quando = std::move(quando)] {
    char b[16];
    while (::read(g_sinal[0], b, sizeof b) > 0) {
    }
    quando();
  });
  struct sigaction sa {};
  sa.sa_handler = aoSinal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
  return leitor;
}

// The two options every Linux program answers; the program itself takes no options.
bool commandLineOption(int argc, char **argv, int &rc) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ventraide %s\n", qPrintable(BuildConfig::programVersion()));
    rc = 0;
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::printf(
        "usage: ventraide [--help | --version]\n"
        "Ventra IDE, the desktop companion of the Ventra diagnostic scanners: plug the scanner in\n"
        "over USB and the program finds it, identifies it and brings its software up to date.\n"
        "  --help     this text\n"
        "  --version  the program's version\n"
        "Files: the program's folder when it is yours, else $XDG_DATA_HOME/ventraide\n"
        "(~/.local/share/ventraide); VENTRAIDE_HOME names another folder.\n");
    rc = 0;
    return true;
  }
  return false;
}
}  // namespace

int main(int argc, char **argv) {
  if (int rc = 0; commandLineOption(argc, argv, rc)) return rc;
  TAplicacao app(argc, argv);
  TAplicacao::AplicaIdentidade();

  // a lock left by a crashed instance is taken over: QLockFile checks the owner's process
  QLockFile instancia(InstallKind::InstanceLockPath());
  if (!instancia.tryLock(0)) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Atenção"),
                    QStringLiteral("O aplicativo já está em execução."));
    box.exec();
    return 0;
  }
  Globais::FormPrincipalExibido = false;
  // The application log opens relative to the current folder; a packaged program started from
  // a menu runs wherever the desktop put it, so it works in its own base folder.
  if (qEnvironmentVariableIsEmpty("VENTRAIDE_HOME") &&
      !InstallKind::ProgramFolderIsOwn(QCoreApplication::applicationFilePath()))
    QDir::setCurrent(BuildConfig::baseFolder());
  if (QStyle *s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);

  int rc = 0;
  {
    WidgetsShellUi shellUi;
    ShellUi::install(&shellUi);
    LogsUi::InstalaFabrica([] { return std::make_unique<TfrmLogsVentraWindow>(); });
    TfrmPrincipalWindow frmPrincipal;
    shellUi.setMainWindow(&frmPrincipal);
    // Demo and documentation aid: VENTRAIDE_SCREENSHOT=<png> saves the main window after a few
    // seconds (VENTRAIDE_SCREENSHOT_MS) and ends the program.
    const QString shot = qEnvironmentVariable("VENTRAIDE_SCREENSHOT");
    if (!shot.isEmpty()) {
      int ms = qEnvironmentVariableIntValue("VENTRAIDE_SCREENSHOT_MS");
      QTimer::singleShot(ms > 0 ? ms : 8000, &frmPrincipal, [&frmPrincipal, shot] {
        const bool ok = frmPrincipal.grab().save(shot);
        std::fprintf(stderr, "%s %s\n", ok ? "screenshot saved:" : "screenshot failed:", qPrintable(shot));
        QApplication::quit();
      });
    }
    // Unattended mode: VENTRAIDE_AUTOPILOT=<script> plays the script against the window, answers
    // every dialog from it and saves its screenshots in VENTRAIDE_AUTOPILOT_OUT.
    std::unique_ptr<TPilotoAutomatico> piloto;
    const QString roteiro = qEnvironmentVariable("VENTRAIDE_AUTOPILOT");
    if (!roteiro.isEmpty()) {
      QString pasta = qEnvironmentVariable("VENTRAIDE_AUTOPILOT_OUT");
      if (pasta.isEmpty()) pasta = QDir::currentPath() + QStringLiteral("/piloto");
      piloto = std::make_unique<TPilotoAutomatico>(frmPrincipal, shellUi, pasta);
      QString erro;
      if (piloto->Carrega(roteiro, erro)) {
        piloto->OnFim = [](int resultado) { QApplication::exit(resultado); };
        ShellUi::install(piloto.get());
      } else {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        rc = 2;
      }
    }
    // Qt ignores a close of a window that a modal window blocks: the end of the program also
    // reaches a step that waits on the user (the new-telephone dialog) through these
    auto sinais = instalaSinaisDeEncerramento([&frmPrincipal] {
      EscreveTrace(QStringLiteral("Sinal de encerramento recebido"));
      frmPrincipal.Encerra();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &frmPrincipal, [&frmPrincipal](QSessionManager &) {
      EscreveTrace(QStringLiteral("Fim da sessão"));
      frmPrincipal.Encerra();
    });
    if (rc != 0) {
      // the script could not be read: nothing is started
    } else if (frmPrincipal.Start()) {
      if (piloto) piloto->Inicia();
      rc = app.exec();
    } else {
      rc = 1;
    }
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) std::signal(sinal, SIG_DFL);
    ShellUi::install(nullptr);
    LogsUi::InstalaFabrica({});
  }
  // process-wide single instances end with the program
  TClassStatusForm::FreeInstance();
  TClass_Carrossel::FreeInstance();
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  TClass_Log::FreeInstance();
  return rc;
}
