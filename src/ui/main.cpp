// VentraIDE: one instance per user, the main window and its message loop.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSessionManager>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/Globais.h"
#include "app/Programa.h"
#include "base/BuildConfig.h"
#include "base/Log.h"
#include "logs/LogsView.h"
#include "ui/Aplicacao.h"
#include "ui/FrmLogsVentraWindow.h"
#include "ui/FrmPrincipalWindow.h"
#include "ui/PilotoAutomatico.h"
#include "ui/StatusForm.h"
#include "ui/WidgetsShellUi.h"

namespace {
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

  Programa::TInstanciaUnica instancia;
  if (!instancia.Obtem()) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Atenção"),
                    QStringLiteral("O aplicativo já está em execução."));
    box.exec();
    return 0;
  }
  Globais::FormPrincipalExibido = false;
  Programa::EntraNaPastaBase();
  if (QStyle *s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);

  int rc = 0;
  {
    WidgetsShellUi shellUi;
    std::optional<Programa::TShellInstalado> instalado;
    instalado.emplace(shellUi, [] { return std::make_unique<TfrmLogsVentraWindow>(); });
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
    auto sinais = Programa::InstalaSinaisDeEncerramento([&frmPrincipal](int) {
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
    Programa::RestauraSinais();
    instalado.reset();  // the windows end with the silent defaults installed
  }
  // process-wide single instances end with the program
  TClassStatusForm::FreeInstance();
  Programa::EncerraInstancias();
  return rc;
}
