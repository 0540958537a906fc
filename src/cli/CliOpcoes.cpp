/*
 * Parses ventraide-cli's arguments into TCliOpcoes and builds its usage and help texts, all driven
 * by the kOpcoes table. Le walks the arguments once, reading long options (with =VALUE or the next
 * argument), clustered short letters and a single command word. Checks that depend on the command
 * run only after the walk, because options may come before it. Unknown options and commands get a
 * suggestion chosen by edit distance, and UsoDe derives each command's usage line from the same
 * rows that Le uses.
 */
#include "cli/CliOpcoes.h"

#include <algorithm>
#include <vector>

namespace {

// One row of the option table: Le looks rows up by long name or by letter, and UsoDe prints the
// same rows in table order.
struct TOpcao {
  const char *Longa;
  char Curta;            // 0: none
  const char *Valor;     // the value it takes (the next argument, or =VALUE), named for the usage; null: none
  const char *Comandos;  // the commands that take it, blank-separated; empty: every one
  bool NoUso = true;     // shown in a command's usage line
};

// Which option each command takes, in the order of the usage lines: the man page's table follows
// this one.
constexpr TOpcao kOpcoes[] = {
    {"--port", 0, "PORTA", "update logs"},
    {"--all", 0, nullptr, "update logs"},
    {"--yes", 'y', nullptr, "update"},
    {"--force", 0, nullptr, "update"},
    {"--wait-replug", 0, "SEGUNDOS", "update"},
    {"--accept-terms", 0, nullptr, "update logs"},
    {"--json", 0, nullptr, ""},
    {"--quiet", 'q', nullptr, ""},
    {"--help", 'h', nullptr, "", false},
    {"--version", 'V', nullptr, "", false},
    {"--worker", 0, nullptr, "update logs", false},
};

// The command words, which are also the candidates for a typo's suggestion; as a function-local
// static, the list is built once, on first use.
const QStringList &comandos() {
  static const QStringList c{QStringLiteral("list"), QStringLiteral("update"), QStringLiteral("logs"),
                             QStringLiteral("status")};
  return c;
}

// Matches the whole long name only, so an abbreviation such as --po is an unknown option.
const TOpcao *porNome(const QString &nome) {
  for (const auto &o : kOpcoes)
    if (nome == QLatin1String(o.Longa)) return &o;
  return nullptr;
}

// Rows without a letter are skipped; every lettered row takes no value, so a short letter never
// consumes the next argument.
const TOpcao *porLetra(QChar c) {
  for (const auto &o : kOpcoes)
    if (o.Curta != 0 && c == QLatin1Char(o.Curta)) return &o;
  return nullptr;
}

// An empty Comandos makes the option valid for every command; otherwise the command must be one of
// its words, so "update logs" accepts update and logs but refuses list.
bool valePara(const TOpcao &o, const QString &comando) {
  const QString lista = QLatin1String(o.Comandos);
  return lista.isEmpty() || lista.split(QLatin1Char(' ')).contains(comando);
}

// Edit distance (insertions, deletions, substitutions) kept in a single row, where diagonal holds
// the previous row's value at j-1 before it is overwritten; "updte" and "update" are 1 apart.
int distancia(const QString &a, const QString &b) {
  std::vector<int> linha(size_t(b.size()) + 1);
  for (size_t j = 0; j < linha.size(); ++j) linha[j] = int(j);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    int diagonal = linha[0];
    linha[0] = int(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const int acima = linha[size_t(j)];
      const int custo = a[i - 1] == b[j - 1] ? 0 : 1;
      linha[size_t(j)] = std::min({acima + 1, linha[size_t(j - 1)] + 1, diagonal + custo});
      diagonal = acima;
    }
  }
  return linha.back();
}

// The known word nearest to a typo, when it is near enough to be what was meant.
QString sugestao(const QString &digitado, const QStringList &conhecidos) {
  QString melhor;
  // Starting at 3 means only a word within two edits, or a prefix match, is offered; the strict
  // comparison keeps the earlier word on a tie.
  int menor = 3;
  for (const auto &k : conhecidos) {
    int d = distancia(digitado, k);
    // A typed prefix of three or more letters counts as distance 1: "upd" is 3 edits from
    // "update", too far on its own, but is suggested through this rule.
    if (digitado.size() >= 3 && k.startsWith(digitado)) d = std::min(d, 1);
    if (d < menor) {
      menor = d;
      melhor = k;
    }
  }
  return melhor.isEmpty() ? QString() : QStringLiteral(" (quis dizer \"%1\"?)").arg(melhor);
}

// The options a person may be told about: the coordinator's own --worker is no suggestion.
QStringList nomesLongos() {
  QStringList n;
  for (const auto &o : kOpcoes)
    if (QLatin1String(o.Longa) != QLatin1String("--worker")) n << QLatin1String(o.Longa);
  return n;
}

// Echoed arguments are cut to 80 characters, so one long stray argument cannot flood the error
// line.
QString curto(const QString &s) { return s.left(80); }

}  // namespace

// A plain scan for the exact word, independent of Le, so it answers even when the rest of the line
// would not parse; "--json=x" does not count.
bool TCliOpcoes::PedeJson(const QStringList &argumentos) {
  return std::any_of(argumentos.begin(), argumentos.end(),
                     [](const QString &a) { return a == QLatin1String("--json"); });
}

bool TCliOpcoes::Le(const QStringList &argumentos, QString &erro) {
  std::vector<const TOpcao *> dadas;
  // Records the option for the command check after the loop and sets its field; repeating a flag
  // changes nothing, and a repeated port is kept once in Portas while Porta stays the first one
  // given.
  auto aplica = [&](const TOpcao &o, const QString &valor) {
    dadas.push_back(&o);
    const QString nome = QLatin1String(o.Longa);
    if (nome == QLatin1String("--port")) {
      if (Porta.isEmpty()) Porta = valor;
      if (!Portas.contains(valor)) Portas << valor;
    }
    if (nome == QLatin1String("--all")) Todos = true;
    if (nome == QLatin1String("--worker")) Trabalhador = true;
    // The value was already checked as a non-negative integer before aplica is called.
    if (nome == QLatin1String("--wait-replug")) EsperaReplug = valor.toInt();
    if (nome == QLatin1String("--json")) Json = true;
    if (nome == QLatin1String("--yes")) Sim = true;
    if (nome == QLatin1String("--force")) Forca = true;
    if (nome == QLatin1String("--accept-terms")) AceitaTermos = true;
    if (nome == QLatin1String("--quiet")) Quieto = true;
    if (nome == QLatin1String("--help")) Ajuda = true;
    if (nome == QLatin1String("--version")) Versao = true;
  };
  for (int i = 0; i < argumentos.size(); ++i) {
    const QString &a = argumentos[i];
    // A long option takes its value after '=' or from the next argument, so "--port=/dev/ttyACM0"
    // and "--port /dev/ttyACM0" give the same result.
    if (a.startsWith(QLatin1String("--"))) {
      const qsizetype igual = a.indexOf(QLatin1Char('='));
      const QString nome = igual < 0 ? a : a.left(igual);
      const TOpcao *o = porNome(nome);
      if (!o) {
        erro = QStringLiteral("opção desconhecida: ") + curto(nome) + sugestao(nome, nomesLongos());
        return false;
      }
      QString valor;
      if (o->Valor) {
        if (igual >= 0)
          valor = a.mid(igual + 1);
        else if (i + 1 < argumentos.size())
          valor = argumentos[++i];
        // Empty covers both a value missing at the end of the line and an explicit "--port="; only
        // --port and --wait-replug take values, hence the two messages.
        if (valor.isEmpty()) {
          erro = nome == QLatin1String("--port")
                     ? QStringLiteral("--port precisa de um valor (por exemplo /dev/ttyACM0)")
                     : QStringLiteral("%1 precisa de um valor (segundos)").arg(nome);
          return false;
        }
        bool numero = true;
        // toInt fails on non-digits, and the sign check refuses "-5"; 0 passes.
        if (nome == QLatin1String("--wait-replug") && (valor.toInt(&numero) < 0 || !numero)) {
          erro = QStringLiteral("--wait-replug precisa de um número de segundos: ") + curto(valor);
          return false;
        }
      } else if (igual >= 0) {
        erro = QStringLiteral("%1 não recebe valor").arg(nome);
        return false;
      }
      aplica(*o, valor);
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      // short options may be combined: -yq
      for (qsizetype k = 1; k < a.size(); ++k) {
        const TOpcao *o = porLetra(a[k]);
        if (!o) {
          erro = QStringLiteral("opção desconhecida: -") + a[k] + QStringLiteral(" (em ") + curto(a) + QLatin1Char(')');
          return false;
        }
        aplica(*o, QString());
      }
    } else if (Comando.isEmpty() && comandos().contains(a)) {
      Comando = a;
    } else if (!Comando.isEmpty()) {
      erro = QStringLiteral("argumento a mais: ") + curto(a);
      return false;
    } else {
      erro = QStringLiteral("comando desconhecido: ") + curto(a) + sugestao(a, comandos());
      return false;
    }
  }
  // Help and version skip every later check, so "ventraide-cli --help --all" succeeds without a
  // command.
  if (Ajuda || Versao) return true;
  if (Comando.isEmpty()) {
    erro = QStringLiteral("falta o comando: list, update, logs ou status");
    return false;
  }
  // Checked only now because options may precede the command: in "--yes list" the flag is read
  // before list is known, then refused here.
  for (const TOpcao *o : dadas) {
    if (!valePara(*o, Comando)) {
      erro = QStringLiteral("%1 não vale para %2").arg(QLatin1String(o->Longa), Comando);
      return false;
    }
  }
  if (Todos && !Portas.isEmpty()) {
    erro = QStringLiteral("--all e --port não se combinam: --all já inclui todas as portas");
    return false;
  }
  // Portas holds distinct ports, so "--port a --port a" leaves one entry and passes, while two
  // different ports fail.
  if (Trabalhador && (Todos || Portas.size() != 1)) {
    erro = QStringLiteral("--worker trabalha numa só porta (--port)");
    return false;
  }
  return true;
}

// For update this gives "uso: ventraide-cli update [--port PORTA] [--all] [-y] [--force]
// [--wait-replug SEGUNDOS] [--accept-terms] [--json] [-q]"; for list only "[--json] [-q]".
QString TCliOpcoes::UsoDe(const QString &comando) {
  if (!comandos().contains(comando))
    return QStringLiteral("uso: ventraide-cli list|update|logs|status [opções] (ventraide-cli --help: a ajuda)\n");
  QString linha = QStringLiteral("uso: ventraide-cli ") + comando;
  for (const auto &o : kOpcoes) {
    if (!o.NoUso || !valePara(o, comando)) continue;
    // A lettered option is shown by its letter only, so --yes appears as [-y].
    if (o.Curta) {
      linha += QStringLiteral(" [-%1]").arg(QLatin1Char(o.Curta));
      continue;
    }
    linha += QStringLiteral(" [") + QLatin1String(o.Longa);
    if (o.Valor) linha += QLatin1Char(' ') + QLatin1String(o.Valor);
    linha += QLatin1Char(']');
  }
  return linha + QLatin1Char('\n');
}

QString TCliOpcoes::Uso() {
  QString s = QStringLiteral(
      "uso: ventraide-cli <comando> [opções]\n"
      "O Ventra IDE num terminal: a mesma inicialização, atualização e coleta de logs da janela.\n"
      "comandos:\n"
      "  list             os scanners conectados agora e se cada um está atualizado\n"
      "  update           atualiza o scanner (como F6 na janela)\n"
      "  logs             coleta os logs do scanner e os envia ao fabricante\n"
      "  status           este programa, sua pasta, seus servidores e as últimas atualizações\n"
      "opções:\n"
      "  --port PORTA     a porta serial do scanner, p. ex. /dev/ttyACM0 (update, logs); dada\n"
      "                   mais de uma vez, trabalha em todas essas portas ao mesmo tempo\n"
      "  --all            todos os scanners conectados, ao mesmo tempo, cada um isolado dos\n"
      "                   outros (update, logs); o código de saída é 0 só quando cada um terminou\n"
      "                   feito ou nada a fazer, senão o mais grave deles (veja ventraide-cli(1))\n"
      "  --json           um documento JSON na saída padrão\n"
      "  -y, --yes        responde as perguntas da atualização como uma execução sem operador (update)\n"
      "  --force          confere de novo no scanner cada arquivo de um scanner já atualizado\n"
      "                   e grava os que diferem (update)\n"
      "  --wait-replug SEGUNDOS\n"
      "                   quanto esperar por um scanner desconectado no meio da atualização; sem\n"
      "                   a opção, sem limite num terminal e 600 s fora dele (update)\n"
      "  --accept-terms   aceita os termos de uso e privacidade quando pedidos (update, logs);\n"
      "                   leia-os antes na janela do Ventra IDE\n"
      "  -q, --quiet      nada de progresso nem mensagens na saída de erro\n"
      "  -h, --help       esta ajuda\n"
      "  -V, --version    a versão do programa\n"
      "códigos de saída:\n");
  // Each exit code is right-aligned in three columns and followed by its description, decoded from
  // UTF-8.
  for (const auto &c : CliSaida::Codigos)
    s += QStringLiteral("  %1  %2\n").arg(c.Codigo, 3).arg(QString::fromUtf8(c.Descricao));
  s += QStringLiteral(
      "Com --all ou mais de uma --port: 0 quando cada scanner terminou feito ou nada a fazer, senão o\n"
      "mais grave dos códigos deles, nesta ordem:");
  // The codes are appended in the order of GravidadeNaBancada, which the sentence above calls the
  // order of severity.
  for (const int c : CliSaida::GravidadeNaBancada) s += QStringLiteral(" %1").arg(c);
  s += QStringLiteral(".\nVeja ventraide-cli(1).\n");
  return s;
}
