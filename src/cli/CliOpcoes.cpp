#include "cli/CliOpcoes.h"

bool TCliOpcoes::Le(const QStringList &argumentos, QString &erro) {
  static const QStringList comandos{QStringLiteral("list"), QStringLiteral("update"), QStringLiteral("logs"),
                                    QStringLiteral("status")};
  for (int i = 0; i < argumentos.size(); ++i) {
    const QString &a = argumentos[i];
    if (a == QLatin1String("--json")) {
      Json = true;
    } else if (a == QLatin1String("--yes") || a == QLatin1String("-y")) {
      Sim = true;
    } else if (a == QLatin1String("--accept-terms")) {
      AceitaTermos = true;
    } else if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
      Quieto = true;
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      Ajuda = true;
    } else if (a == QLatin1String("--version")) {
      Versao = true;
    } else if (a == QLatin1String("--port") || a.startsWith(QLatin1String("--port="))) {
      if (a.startsWith(QLatin1String("--port="))) {
        Porta = a.mid(7);
      } else if (i + 1 < argumentos.size()) {
        Porta = argumentos[++i];
      } else {
        erro = QStringLiteral("--port needs a port (e.g. /dev/ttyACM0)");
        return false;
      }
      if (Porta.isEmpty()) {
        erro = QStringLiteral("--port needs a port (e.g. /dev/ttyACM0)");
        return false;
      }
    } else if (a.startsWith(QLatin1Char('-'))) {
      erro = QStringLiteral("unknown option: ") + a.left(80);
      return false;
    } else if (Comando.isEmpty() && comandos.contains(a)) {
      Comando = a;
    } else {
      erro = QStringLiteral("unknown command: ") + a.left(80);
      return false;
    }
  }
  if (Ajuda || Versao) return true;
  if (Comando.isEmpty()) {
    erro = QStringLiteral("a command is needed: list, update, logs or status");
    return false;
  }
  if (!Porta.isEmpty() && Comando != QLatin1String("update") && Comando != QLatin1String("logs")) {
    erro = QStringLiteral("--port goes with update and logs");
    return false;
  }
  return true;
}

QString TCliOpcoes::Uso() {
  return QStringLiteral(
      "usage: ventraide-cli <command> [options]\n"
      "Ventra IDE from a terminal: the same startup, update and log steps as the window.\n"
      "commands:\n"
      "  list                  the scanners connected now and whether each is up to date\n"
      "  update [--port PORT]  brings the scanner up to date (as F6 in the window)\n"
      "  logs [--port PORT]    collects the scanner's logs and sends them to the maker\n"
      "  status                this program, its folder, its servers and the last updates\n"
      "options:\n"
      "  --json           one JSON document on standard output\n"
      "  --yes            answers the questions of an update as an unattended run does\n"
      "  --accept-terms   accepts the terms of use when they are asked\n"
      "  --quiet          no progress and no messages on standard error\n"
      "  --help, --version\n"
      "exit codes: 0 done, 1 failed, 2 nothing to do, 3 no scanner, 4 servers unreachable,\n"
      "            5 a question needed an answer, 130 interrupted. See ventraide-cli(1).\n");
}
