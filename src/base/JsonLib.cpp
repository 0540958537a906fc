/*
 * Reads JSON files whole and parses them through JsonRead's depth-limited parser. It saves JSON by
 * writing a temporary file beside the target, flushing it to disk and renaming it over the target.
 * The loaders differ only in what they accept at the top: any value, an object (anything else
 * raises) or an array (anything else gives nullopt). The escaping helpers turn path characters
 * into percent codes in one string, in named QObject properties, or through pointers to fields.
 */
#include "base/JsonLib.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Bancada.h"
#include "base/JsonRead.h"
#include "base/VentraError.h"

namespace {
// Empty unless a test sets it; SaveJsonToFile calls it only when set.
std::function<void(const QString &)> g_beforeReplace;

QByteArray readWhole(const QString &fileName) {
  QFile f(fileName);
  if (!f.exists()) throw VentraError(QStringLiteral("Arquivo não encotrado: \r") + fileName);
  if (!f.open(QIODevice::ReadOnly))
    throw VentraError(QStringLiteral("Falha ao ler arquivo: ") + fileName + " (" + f.errorString() + ")");
  return f.readAll();
}

std::optional<nlohmann::ordered_json> parse(const QByteArray &text) {
  // a leading byte-order mark is skipped by the parser
  return JsonRead::ParseOrdered(text);
}

// write may take only part of the buffer: with 10000 bytes left and 4096 written, p moves on 4096
// and 5904 remain. An interrupted call is retried; any other failure raises.
void writeAll(int fd, const std::string &data, const QString &tempName) {
  const char *p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw VentraError(QStringLiteral("Falha ao gravar arquivo: ") + tempName + " (" + strerror(errno) + ")");
    p += n;
    left -= size_t(n);
  }
}
}  // namespace

std::optional<nlohmann::ordered_json> TJsonLib::LoadFileToJsonValue(const QString &fileName) {
  return parse(readWhole(fileName));
}

std::optional<nlohmann::ordered_json> TJsonLib::LoadFileToJson(const QString &fileName) {
  auto j = parse(readWhole(fileName));
  if (!j) return std::nullopt;
  if (!j->is_object()) throw VentraError(QStringLiteral("Tipo JSON inválido (esperado objeto): ") + fileName);
  return j;
}

std::optional<nlohmann::ordered_json> TJsonLib::LoadFileToJsonArray(const QString &fileName) {
  auto j = parse(readWhole(fileName));
  if (!j || !j->is_array()) return std::nullopt;
  return j;
}

void TJsonLib::SaveJsonToFile(const nlohmann::ordered_json &json, const QString &fileName) {
  const std::string text = json.dump();
  // The temporary name is fixed per target, so every saver of one file uses the same temporary.
  const QString tempName = fileName + QStringLiteral(".tmp");
  // the workers of a bench save the same files: one writer of the temporary file at a time
  const Bancada::TTrava trava = Bancada::TTrava::DaPasta(QFileInfo(fileName).absolutePath());
  const QByteArray tempPath = QFile::encodeName(tempName);
  // O_TRUNC discards a temporary left behind by an earlier failed save.
  const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw VentraError(QStringLiteral("Falha ao gravar arquivo: ") + tempName + " (" + strerror(errno) + ")");
  // On any failure the descriptor is closed and the partial temporary removed before the error
  // goes on, so the target stays as it was.
  try {
    writeAll(fd, text, tempName);
    // the data must be on disk before the rename makes it the file
    if (::fsync(fd) != 0)
      throw VentraError(QStringLiteral("Falha ao gravar arquivo: ") + tempName + " (" + strerror(errno) + ")");
  } catch (...) {
    ::close(fd);
    ::unlink(tempPath.constData());
    throw;
  }
  ::close(fd);
  if (g_beforeReplace) g_beforeReplace(tempName);
  // Renaming within one folder replaces the target in a single step: readers see either the old
  // file or the new one whole.
  if (::rename(tempPath.constData(), QFile::encodeName(fileName).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(strerror(errno));
    ::unlink(tempPath.constData());
    throw VentraError(QStringLiteral("Falha ao gravar arquivo: ") + fileName + " (" + why + ")");
  }
  // the rename itself must survive a power cut too
  const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened skips this flush; the file itself is already in place.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// Example: C:\a b.txt becomes C%3A%5Ca%20b%2Etxt. A % already in the text is left as it is.
QString TJsonLib::TrocaCharEspecToJson(const QString &text) {
  QString s = text;
  s.replace(QLatin1Char(':'), QLatin1String("%3A"));
  s.replace(QLatin1Char('/'), QLatin1String("%2F"));
  s.replace(QLatin1Char(' '), QLatin1String("%20"));
  s.replace(QLatin1Char('.'), QLatin1String("%2E"));
  s.replace(QLatin1Char('\\'), QLatin1String("%5C"));
  return s;
}

void TJsonLib::TrocaCharEspecToJson(QObject &object, const QStringList &properties) {
  for (const QString &name : properties) {
    if (name.isEmpty()) break;
    const QByteArray key = name.toLatin1();
    const QVariant v = object.property(key.constData());
    // Names are passed as Latin-1; a property the object does not have gives an invalid QVariant
    // and is skipped.
    if (!v.isValid()) continue;
    object.setProperty(key.constData(), TrocaCharEspecToJson(v.toString()));
  }
}

void TJsonLib::TrocaCharEspecToJson(const std::vector<QString *> &fields) {
  for (QString *f : fields) {
    if (!f) break;
    *f = TrocaCharEspecToJson(*f);
  }
}

// Passing an empty function removes the hook.
void TJsonLib::SetBeforeReplaceHook(std::function<void(const QString &)> hook) { g_beforeReplace = std::move(hook); }
