/*
 * Serialises the updater's hand-over record and the failure record as JSON, makes a private copy
 * of a downloaded file for checking, and spawns the updater. The hand-over fields come from one
 * table of keys and member pointers, so ToJson and FromJson use the same keys in the same order.
 * Each value passes through Escapa on the way out and TrocaCharEspecFromJson on the way in.
 * TCopiaPrivada::Faz opens the source once, sweeps stale check folders beside it, creates a fresh
 * one and copies through the open descriptor. IniciaAtualizador gives the child a pipe's write end
 * at a fixed descriptor, named in its environment, and waits on the read end for a one-byte
 * answer.
 */
#include "base/ExeAutoUpdate.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "base/JsonLib.h"
#include "base/Parada.h"
#include "base/VentraError.h"

namespace {
// Pairs a JSON key with the member it fills; the pointer to member lets one loop serve both
// reading and writing.
struct Member {
  const char *name;
  QString TClassExeAutoUpdate::*field;
};
// The order here is the key order ToJson writes, since ordered_json keeps insertion order; the
// keys must match existing files exactly as spelled.
constexpr Member kMembers[] = {
    {"serverZip", &TClassExeAutoUpdate::FServerZip},           {"versaoNova", &TClassExeAutoUpdate::FVersaoNova},
    {"serverLogo", &TClassExeAutoUpdate::FServerLogo},         {"nomeApp", &TClassExeAutoUpdate::FNomeApp},
    {"nomeExetutavel", &TClassExeAutoUpdate::FNomeExetutavel}, {"versaoAtual", &TClassExeAutoUpdate::FVersaoAtual},
    {"pathServidor", &TClassExeAutoUpdate::FPathServidor},
};
// Kept out of the table because it is optional: written only when set, read only when present.
constexpr const char *kSha256 = "sha256";
constexpr qsizetype kMaxMotivo = 2000;  // shown in a dialog: a bounded text

// A hex digit's value 0..15 in either case, -1 for anything else, so one bad digit voids the
// escape.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// The key must exist and hold a string (a number or null counts as missing); the error names the
// key.
QString text(const nlohmann::ordered_json &json, const char *name) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string())
    throw VentraError(QStringLiteral("info_autoupdate.json sem o campo ") + QLatin1String(name));
  return TClassExeAutoUpdate::TrocaCharEspecFromJson(QString::fromStdString(it->get<std::string>()));
}
}  // namespace

// Doubling '%' first keeps literal escapes intact: "a%2Fb" is written "a%252Fb", which decodes
// back to "a%2Fb", because the decoder turns "%25" into '%' and then copies "2Fb".
QString TClassExeAutoUpdate::Escapa(const QString &value) {
  QString s = value;
  s.replace(QLatin1Char('%'), QLatin1String("%25"));
  return TJsonLib::TrocaCharEspecToJson(s);
}

QString TClassExeAutoUpdate::TrocaCharEspecFromJson(const QString &value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    // Both digits must exist; a '%' in either of the last two positions is copied as is.
    if (value[i] == QLatin1Char('%') && i + 2 < value.size()) {
      const int hi = hexValue(value[i + 1]), lo = hexValue(value[i + 2]);
      const int code = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
      // Only these six codes are decoded; "%41" or "%zz" (code -1) stays literally in the output.
      if (code == '%' || code == ':' || code == '/' || code == ' ' || code == '.' || code == '\\') {
        out += QChar(code);
        // Skipping the digits makes it a single pass: "%2525" gives "%25", not "%".
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

nlohmann::ordered_json TClassExeAutoUpdate::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto &m : kMembers) j[m.name] = Escapa(this->*m.field).toStdString();
  if (!FSha256.isEmpty()) j[kSha256] = Escapa(FSha256).toStdString();
  return j;
}

void TClassExeAutoUpdate::SaveToFile(const QString &fileName) const { TJsonLib::SaveJsonToFile(ToJson(), fileName); }

TClassExeAutoUpdate TClassExeAutoUpdate::FromJson(const nlohmann::ordered_json &json) {
  if (!json.is_object()) throw VentraError(QStringLiteral("info_autoupdate.json não é um objeto JSON"));
  TClassExeAutoUpdate r;
  // Any missing or non-string field throws out of the loop, so no partly filled object is
  // returned.
  for (const auto &m : kMembers) r.*m.field = text(json, m.name);
  if (json.contains(kSha256)) r.FSha256 = text(json, kSha256);
  return r;
}

// An unreadable or unparsable file comes back as an empty optional and becomes a VentraError
// naming the path.
TClassExeAutoUpdate TClassExeAutoUpdate::LoadFromFile(const QString &fileName) {
  const auto json = TJsonLib::LoadFileToJson(fileName);
  if (!json) throw VentraError(QStringLiteral("info_autoupdate.json ilegível: ") + fileName);
  return FromJson(*json);
}

// With a failure at 10000: agora 13600 gives 3600 ≥ 3600, true; agora 12000 gives false both ways;
// agora 6000 (clock set back) gives 4000 ≥ 3600, true.
bool TClassFalhaAutoUpdate::PodeTentarDeNovo(qint64 agora) const {
  return agora - FQuando >= kIntervaloSegundos || FQuando - agora >= kIntervaloSegundos;
}

void TClassFalhaAutoUpdate::SaveToFile(const QString &fileName) const {
  nlohmann::ordered_json j;
  j["versao"] = FVersao.toStdString();
  j["quando"] = FQuando;
  // Truncated on write as on read, so the record never carries more than kMaxMotivo characters.
  j["motivo"] = FMotivo.left(kMaxMotivo).toStdString();
  j["avisado"] = FAvisado;
  TJsonLib::SaveJsonToFile(j, fileName);
}

std::optional<TClassFalhaAutoUpdate> TClassFalhaAutoUpdate::LoadFromFile(const QString &fileName) {
  try {
    // Missing paths, directories and files over 64 KiB are refused before parsing.
    if (!QFileInfo(fileName).isFile() || QFileInfo(fileName).size() > qint64(64) * 1024) return std::nullopt;
    const auto j = TJsonLib::LoadFileToJson(fileName);
    if (!j) return std::nullopt;
    const auto versao = j->find("versao"), quando = j->find("quando"), motivo = j->find("motivo"),
               avisado = j->find("avisado");
    // All four keys must exist with exactly these types; a timestamp stored as a floating-point
    // number fails is_number_integer.
    if (versao == j->end() || !versao->is_string() || quando == j->end() || !quando->is_number_integer() ||
        motivo == j->end() || !motivo->is_string() || avisado == j->end() || !avisado->is_boolean())
      return std::nullopt;
    TClassFalhaAutoUpdate f;
    f.FVersao = QString::fromStdString(versao->get<std::string>());
    f.FQuando = quando->get<qint64>();
    f.FMotivo = QString::fromStdString(motivo->get<std::string>()).left(kMaxMotivo);
    f.FAvisado = avisado->get<bool>();
    return f;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

TCopiaPrivada::TCopiaPrivada() = default;
TCopiaPrivada::~TCopiaPrivada() = default;

void TCopiaPrivada::RemoveCopiasAbandonadas(const QString &pasta) {
  // another process's check takes seconds: a folder an hour old was left by one that was killed
  const QDateTime limite = QDateTime::currentDateTimeUtc().addSecs(-kAbandonoS);
  // Matches the folders Faz creates; Hidden is needed for the dot-prefixed names, and NoSymLinks
  // keeps a link from leading the removal elsewhere.
  const QFileInfoList velhas = QDir(pasta).entryInfoList(
      {QStringLiteral(".verifica-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  // Age is judged by the folder's last modification in UTC against now minus kAbandonoS.
  for (const QFileInfo &v : velhas)
    if (v.lastModified().toUTC() < limite) QDir(v.absoluteFilePath()).removeRecursively();
}

// Empty until Faz has created the folder.
QString TCopiaPrivada::Pasta() const { return pasta_ ? pasta_->path() + QLatin1Char('/') : QString(); }

bool TCopiaPrivada::Faz(const QString &arquivo, QString &erro) {
  const QFileInfo origem(arquivo);
  const QString nome = origem.fileName();
  // one descriptor, opened without following a link: the bytes copied are the bytes of that file
  const int fd = ::open(QFile::encodeName(arquivo).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  // fstat on the same descriptor checks the file actually opened; a directory, device or pipe is
  // reported as not found.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    erro = QStringLiteral("Arquivo não encontrado: ") + nome;
    return false;
  }
  QFile entrada;
  // With AutoCloseHandle the QFile owns the descriptor on success; only a failed open leaves it
  // for this branch to close.
  if (!entrada.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    erro = QStringLiteral("Arquivo ilegível: ") + nome;
    return false;
  }
  RemoveCopiasAbandonadas(origem.absolutePath());
  // QTemporaryDir fills in the X's with random characters and creates the folder for the owner
  // only; assigning drops any earlier folder from a previous call.
  pasta_ = std::make_unique<QTemporaryDir>(origem.absolutePath() + QStringLiteral("/.verifica-XXXXXX"));
  if (!pasta_->isValid()) {
    erro = QStringLiteral("Não foi possível criar a pasta de verificação para ") + nome;
    pasta_.reset();
    return false;
  }
  caminho_ = pasta_->path() + QLatin1Char('/') + nome;
  QFile saida(caminho_);
  // NewOnly fails if something already exists at that path, so the copy is never written into an
  // existing file.
  if (!saida.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    erro = QStringLiteral("Não foi possível copiar ") + nome;
    return false;
  }
  QByteArray buffer(qsizetype(64) * 1024, Qt::Uninitialized);
  // read gives 0 at the end and -1 on error; a short write also counts as failure.
  for (;;) {
    const qint64 n = entrada.read(buffer.data(), buffer.size());
    if (n < 0 || (n > 0 && saida.write(buffer.constData(), n) != n)) {
      erro = QStringLiteral("Não foi possível copiar ") + nome;
      return false;
    }
    if (n == 0) break;
  }
  // Pushes Qt's buffered bytes to the file so a write error surfaces here; the file is closed when
  // saida leaves scope.
  if (!saida.flush()) {
    erro = QStringLiteral("Não foi possível copiar ") + nome;
    return false;
  }
  return true;
}

extern char **environ;  // NOLINT(readability-redundant-declaration): posix_spawn takes it

QString IniciaAtualizador(const QString &atualizador, const QString &handOver, const QString &pastaTrabalho,
                          qint64 *pid, int esperaMs, int *statusFim) {
  // Stays -1 unless a wait status is collected below.
  if (statusFim) *statusFim = -1;
  const QString nome = QFileInfo(atualizador).fileName();
  int canal[2];
  // Close-on-exec on both ends keeps them out of the child except through the explicit dup2.
  if (::pipe2(canal, O_CLOEXEC) != 0) return QStringLiteral("Não foi possível iniciar o atualizador: ") + nome;
  // Each guard holds a reference to its array slot, so it closes whatever descriptor the slot
  // holds at return and skips a slot set to -1.
  struct Fecha {
    int &fd;
    ~Fecha() {
      if (fd >= 0) ::close(fd);
    }
  } fechaLeitura{canal[0]}, fechaEscrita{canal[1]};
  // dup2 onto the same number would keep the close-on-exec flag: move it away first
  if (canal[1] == kUpdaterReadyFd) {
    // F_DUPFD_CLOEXEC takes the lowest free number above kUpdaterReadyFd, such as 4, and keeps
    // close-on-exec set.
    const int outro = ::fcntl(canal[1], F_DUPFD_CLOEXEC, kUpdaterReadyFd + 1);
    ::close(canal[1]);
    canal[1] = outro;
    if (outro < 0) return QStringLiteral("Não foi possível iniciar o atualizador: ") + nome;
  }
  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t atributos;
  ::posix_spawn_file_actions_init(&acoes);
  ::posix_spawnattr_init(&atributos);
  ::posix_spawn_file_actions_adddup2(&acoes, canal[1], kUpdaterReadyFd);
  const QByteArray pasta = QFile::encodeName(pastaTrabalho);
  // Without a folder the child inherits this process's working directory.
  if (!pastaTrabalho.isEmpty()) ::posix_spawn_file_actions_addchdir_np(&acoes, pasta.constData());
  // its own session: a Ctrl-C or a hang-up meant for the program does not reach the updater
  ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);

  const QByteArray programa = QFile::encodeName(atualizador), argumento = QFile::encodeName(handOver);
  std::vector<QByteArray> ambiente;
  // Any inherited copy of the variable is dropped, so the child sees exactly one, naming
  // kUpdaterReadyFd.
  const QByteArray prefixo = QByteArray(kUpdaterReadyFdVariable) + '=';
  for (char **e = environ; e && *e; ++e)
    if (!QByteArray(*e).startsWith(prefixo)) ambiente.emplace_back(*e);
  ambiente.push_back(prefixo + QByteArray::number(kUpdaterReadyFd));
  std::vector<char *> envp;
  envp.reserve(ambiente.size() + 1);
  // envp points into ambiente's buffers, which must stay alive until posix_spawn returns.
  for (QByteArray &a : ambiente) envp.push_back(a.data());
  envp.push_back(nullptr);
  char *argv[] = {const_cast<char *>(programa.constData()), const_cast<char *>(argumento.constData()), nullptr};
  pid_t filho = 0;
  const int r = ::posix_spawn(&filho, programa.constData(), &acoes, &atributos, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&acoes);
  ::posix_spawnattr_destroy(&atributos);
  // posix_spawn returns its error number instead of setting errno.
  if (r != 0)
    return QStringLiteral("Não foi possível iniciar o atualizador: ") + nome + QStringLiteral(" (") +
           QString::fromLocal8Bit(std::strerror(r)) + QLatin1Char(')');
  ::close(canal[1]);
  // With the parent's write end closed, the read below sees end of file if the child exits without
  // answering; -1 stops the guard closing it again.
  canal[1] = -1;
  if (pid) *pid = filho;

  // the updater answers once it has read which program started it
  QElapsedTimer relogio;
  relogio.start();
  char resposta = 0;
  for (;;) {
    if (Parada::Pedida()) return QStringLiteral("Atualização interrompida");
    const qint64 resta = esperaMs - relogio.elapsed();
    if (resta <= 0) return QStringLiteral("O atualizador não respondeu: ") + nome;
    pollfd p{canal[0], POLLIN, 0};
    // Each poll waits at most Parada::kFatiaMs, so a stop request is seen between slices.
    const int n = ::poll(&p, 1, int(std::min<qint64>(resta, Parada::kFatiaMs)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return QStringLiteral("O atualizador não respondeu: ") + nome;
    // A slice that timed out loops back to recheck the stop request and the deadline.
    if (n == 0) continue;
    // A read of 0 (the child closed its end) or an error other than EINTR leaves resposta at 0.
    const ssize_t lidos = ::read(canal[0], &resposta, 1);
    if (lidos < 0 && errno == EINTR) continue;
    break;
  }
  if (resposta != '1') {
    // it ended without starting: take it back now rather than leave it to the end of the program
    int status = 0;
    // Up to ten non-blocking waits 100 ms apart, about one second; a child still running after
    // that is left as it is.
    for (int i = 0; i < 10; ++i) {
      if (::waitpid(filho, &status, WNOHANG) == filho) {
        if (statusFim) *statusFim = status;
        break;
      }
      ::usleep(100 * 1000);
    }
    return QStringLiteral("O atualizador terminou sem iniciar a atualização: ") + nome;
  }
  return {};
}
