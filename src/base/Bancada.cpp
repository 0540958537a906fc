/*
 * Helpers for a bench of workers sharing one base folder: the bench's id and the worker's post
 * come from the environment, TTrava holds an exclusive flock on a lock file or on a folder, and a
 * marker file tells the workers of one bench that a signed list was already taken. The lock lives
 * in fd_ and is dropped by Libera, by the destructor or by a move over it; a failed attempt leaves
 * fd_ at -1, which Obtida reports.
 */
#include "base/Bancada.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <cerrno>

#include "base/Parada.h"

namespace Bancada {

namespace {
constexpr int kEsperaMs = 20;
constexpr qint64 kMarcaMax = 256;
const char *const kMarca = ".bancada";
}  // namespace

// Capped at 64 characters; the marker functions compare and write this same value.
QString Id() { return qEnvironmentVariable(kVarId).left(64); }

QString Posto() { return PostoDaPorta(qEnvironmentVariable(kVarPosto)); }

// Runs of other characters, '_' included, become one '_'; leading ones are dropped and a trailing
// '_' is chopped, so "/dev/ttyACM0" gives "dev", one '_', then "ttyACM0".
QString PostoDaPorta(const QString &porta) {
  QString p;
  for (const QChar c : porta) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
    if (ok)
      p += c;
    else if (!p.isEmpty() && !p.endsWith(u'_'))
      p += u'_';
  }
  while (p.endsWith(u'_')) p.chop(1);
  return p.left(60);
}

QString Pasta(const QString &baseFolder) { return baseFolder + QStringLiteral("bancada/"); }

QString TravaDe(const QString &arquivo) {
  const QFileInfo fi(arquivo);
  // "/b/conf.ini" gives "/b/.conf.ini.lock", a hidden file beside the one it guards.
  return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".lock");
}

TTrava::TTrava(const QString &caminho, TModo modo) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  // O_NOFOLLOW: a link planted in the base folder never makes us create a file elsewhere
  const int fd = ::open(QFile::encodeName(caminho).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file that cannot be opened leaves the object without a lock.
  if (fd < 0) return;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    // Only contention or an interrupted call is retried; any other flock error gives up.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // EsperaSempre never breaks here and polls every 20 ms until the lock is free.
    if (modo == TModo::SemEsperar || (modo == TModo::Espera && Parada::Pedida())) break;
    QThread::msleep(kEsperaMs);
  }
  ::close(fd);
}

TTrava TTrava::DaPasta(const QString &pasta) {
  TTrava t;
  const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return t;
  // Blocking flock; only EINTR retries, and any other error returns an unobtained lock.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return t;
    }
  }
  t.fd_ = fd;
  return t;
}

TTrava::~TTrava() { Libera(); }

// The source gives up its descriptor, so only one object ever releases it.
TTrava::TTrava(TTrava &&outra) noexcept : fd_(outra.fd_) { outra.fd_ = -1; }

TTrava &TTrava::operator=(TTrava &&outra) noexcept {
  if (this != &outra) {
    Libera();
    fd_ = outra.fd_;
    outra.fd_ = -1;
  }
  return *this;
}

void TTrava::Libera() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

bool ListaJaTomada(const QString &pasta) {
  const QString id = Id();
  if (id.isEmpty()) return false;
  QFile f(pasta + QLatin1String(kMarca));
  if (QFileInfo(f.fileName()).isSymLink() || !f.open(QIODevice::ReadOnly)) return false;
  // At most 256 bytes are read, and trimming drops the newline MarcaListaTomada writes.
  return QString::fromUtf8(f.read(kMarcaMax)).trimmed() == id;
}

void MarcaListaTomada(const QString &pasta) {
  const QString id = Id();
  if (id.isEmpty()) return;
  // QSaveFile writes aside and renames on commit, so a reader sees the old marker or the whole new
  // one.
  QSaveFile f(pasta + QLatin1String(kMarca));
  if (f.open(QIODevice::WriteOnly)) {
    f.write(id.toUtf8() + '\n');
    f.commit();
  }
}

}  // namespace Bancada
