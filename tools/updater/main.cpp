// ventraide-updater: installs the program version that the maker assigns, from the hand-over
// file the program left in its self-update folder, and starts the program again.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Updater.h"
#include "UpdaterWindow.h"
#include "base/BuildConfig.h"
#include "base/ShellUi.h"

namespace {
// Prints the help text to the given stream: stdout for --help, stderr for a usage error.
void usage(std::FILE *to) {
  std::fputs(
      "usage: ventraide-updater HAND_OVER_FILE\n"
      "       ventraide-updater --help | --version\n"
      "Installs a new version of Ventra IDE. The program starts it by itself with the path of\n"
      "the hand-over file (info_autoupdate.json in its self-update folder) when another version\n"
      "is due: the updater waits for the program to end, downloads the new version, checks its\n"
      "minisign signature against the maker's key built in (and its SHA-256 when the server\n"
      "publishes one), replaces the program's files (the old ones are kept until the new version\n"
      "starts) and starts the program again. It logs what it did in ventraide-updater.log beside\n"
      "the hand-over file, and why it failed in falha_autoupdate.json for the program.\n"
      "It rewrites only the folder of the program that started it, and installs only the version\n"
      "the maker's signed version list assigns to that archive.\n"
      "  --help     this text\n"
      "  --version  the updater's version\n"
      "Environment: VENTRAIDE_UPDATER_UNATTENDED=1 logs messages instead of showing them.\n",
      to);
}
}  // namespace

// Arguments are checked before QApplication exists, so --help and --version need no display.
// Exactly one argument that does not start with '-' is accepted; anything else, such as "-x" or
// two paths, gets the usage text on stderr and exit status 2.
int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0)) {
    std::printf("ventraide-updater %s\n", qPrintable(BuildConfig::programVersion()));
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ventraide-updater"));
  QApplication::setApplicationVersion(BuildConfig::programVersion());
  try {
    // The window is unattended only when the variable reads as the integer 1; "yes" or "true" read
    // as 0.
    TUpdaterWindow window(qEnvironmentVariableIntValue("VENTRAIDE_UPDATER_UNATTENDED") == 1);
    // Messages from the core go to this window until it is uninstalled, which both exits do before
    // the window is destroyed.
    ShellUi::install(&window);
    TUpdater updater(QString::fromLocal8Bit(argv[1]));
    updater.OnLogo = [&window](const QString &path) { window.SetLogo(path); };
    // The Result becomes the exit status: 0 when installed, 1 when failed.
    const int rc = updater.Run();
    ShellUi::install(nullptr);
    return rc;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ventraide-updater: %s\n", e.what());
    ShellUi::install(nullptr);
    return 1;
  }
}
