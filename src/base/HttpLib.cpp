#include "base/HttpLib.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "base/FalhaRede.h"
#include "base/Log.h"
#include "base/Parada.h"

namespace LimitesDownload {

qint64 PorNome(const QString &fileName) {
  const QString n = fileName.toLower();
  if (n.endsWith(QLatin1String(".minisig"))) return kAssinatura;
  if (n.endsWith(QLatin1String(".json"))) return kListaJson;
  for (const char *ext : {".png", ".jpg", ".jpeg", ".bmp", ".gif"})
    if (n.endsWith(QLatin1String(ext))) return kImagem;
  return kArquivoSemRegistro;
}

qint64 ArquivoZip(qint64 tamanhoListado) {
  const qint64 t = std::max<qint64>(0, tamanhoListado);
  return t + t / 1024 + kFolgaZip;
}

qint64 PrazoMs(qint64 bytes, int prazoBaseMs) {
  return qint64(prazoBaseMs) + std::max<qint64>(0, bytes) / kTaxaMinima * 1000;
}

}  // namespace LimitesDownload

namespace {
QString withSlash(const QString &folder) {
  return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The server folder as given, then the file name with each of its path segments escaped: a
// blank, '#', '?' or '%' in a name is part of the name, not URL syntax.
QByteArray fileUrl(const QString &serverFolderUrl, const QString &fileName) {
  QByteArray url = QUrl(serverFolderUrl, QUrl::TolerantMode).toEncoded();
  const QStringList segments = fileName.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < segments.size(); ++i) {
    if (i > 0) url += '/';
    url += QUrl::toPercentEncoding(segments[i]);
  }
  return url;
}

int semProgressoMs(int readMs) { return std::clamp(readMs, 1000, LimitesDownload::kSemProgressoMaxMs); }

// read time-out as libcurl knows it: less than one byte per second for that long
void applyTimeouts(CURL *c, int connectMs, int readMs) {
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long((semProgressoMs(readMs) + 999) / 1000));
}

// a HEAD has nothing to report: it only obeys the stop flag
int headProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept { return Parada::Pedida() ? 1 : 0; }

QString motivoParada() {
  return Parada::Encerramento() ? QStringLiteral("encerramento pedido") : QStringLiteral("cancelado");
}

// Partial files of this destination left by a process that no longer runs; ours may still be in
// use by a transfer further up the stack (a download started while a window pumped messages).
void apagaTemporariosOrfaos(const QString &folder, const QString &destName) {
  const QString prefix = TClassHttpLib::TempFileName(destName);
  const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                              QStringLiteral("\\.(\\d+)-\\d+\\.part$"));
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString &n : names) {
    const auto m = re.match(n);
    if (!m.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = m.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid_t(pid) == ::getpid()) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    const QString path = withSlash(folder) + n;
    EscreveTrace(QStringLiteral("Arquivo já existia (apagando): ") + path);
    QFile::remove(path);
    if (QFileInfo::exists(path)) EscreveTrace(QStringLiteral("Arquivo já existia (não conseguiu apagar): ") + path);
  }
}
}  // namespace

// State of one GET while libcurl runs it. No callback throws: a failure is kept and libcurl is told
// to stop by its failure value.
struct HttpLibTransfer {
  HttpLibTransfer(TClassHttpLib &l, CURL *c, int f, QString dir, qint64 expectedSize, qint64 bound)
      : lib(l), curl(c), fd(f), folder(std::move(dir)), expected(expectedSize), maxBytes(bound) {
    limit = expected > 0 ? std::min(expected, maxBytes) : maxBytes;
    prazoMs = LimitesDownload::PrazoMs(expected > 0 ? expected : 0, l.FPrazoBaseMs) + l.FConnectTimeoutMs;
    semDadosMs = semProgressoMs(l.FReadTimeoutMs);
    clock.start();
    lastData.start();
  }
  TClassHttpLib &lib;
  CURL *curl;
  int fd;
  QString folder;
  qint64 expected;
  qint64 maxBytes;
  qint64 limit;
  qint64 prazoMs;
  int semDadosMs;
  QElapsedTimer clock;
  QElapsedTimer lastData;  // libcurl's own low-speed check averages over seconds: this one is exact
  bool started = false;
  bool writeFailed = false;
  int writeErrno = 0;
  QString motivo;            // why this side stopped the transfer
  bool semResposta = false;  // the server went quiet or ran out of time: it is out of reach
  // what a handler raised inside a libcurl callback; raised again once libcurl has returned
  std::exception_ptr failure;
  QElapsedTimer sinceEvent;
  qint64 lastReported = -1;

  // false: the announced body must not be taken
  bool start() {
    if (started) return true;
    started = true;
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    const qint64 announced = len > 0 ? qint64(len) : 0;
    if (announced > maxBytes) {
      motivo = QStringLiteral("tamanho anunciado de %1 bytes excede o limite de %2 bytes").arg(announced).arg(maxBytes);
      return false;
    }
    if (expected > 0 && announced > 0 && announced != expected) {
      motivo = QStringLiteral("tamanho anunciado de %1 bytes difere dos %2 bytes informados antes")
                   .arg(announced)
                   .arg(expected);
      return false;
    }
    if (announced > 0) limit = std::min(limit, announced);
    const qint64 need = announced > 0 ? announced : expected;
    if (need > 0) {
      prazoMs = clock.elapsed() + LimitesDownload::PrazoMs(need, lib.FPrazoBaseMs);
      const qint64 livre = QStorageInfo(folder).bytesAvailable();
      if (livre >= 0 && need > livre) {
        motivo = QStringLiteral("espaço insuficiente em disco: %1 bytes livres, %2 necessários").arg(livre).arg(need);
        return false;
      }
    } else {
      // no size told: the bound of the file's kind sets the deadline
      prazoMs = clock.elapsed() + LimitesDownload::PrazoMs(maxBytes, lib.FPrazoBaseMs);
    }
    lib.FTotalBytes = announced;
    if (lib.OnStartWork) lib.OnStartWork(lib.FTotalBytes);
    sinceEvent.start();
    return true;
  }

  static size_t onData(char *data, size_t size, size_t n, void *self) noexcept {
    auto *t = static_cast<HttpLibTransfer *>(self);
    try {
      if (!t->start()) return 0;
    } catch (...) {
      t->failure = std::current_exception();
      return 0;
    }
    const size_t total = size * n;
    if (t->lib.FBytesBaixados + qint64(total) > t->limit) {
      // cut off at once: nothing past the bound reaches the disk
      t->motivo = t->limit < t->maxBytes ? QStringLiteral("recebidos mais bytes do que os %1 anunciados").arg(t->limit)
                                         : QStringLiteral("arquivo excede o limite de %1 bytes").arg(t->maxBytes);
      return 0;
    }
    size_t done = 0;
    while (done < total) {
      const ssize_t w = ::write(t->fd, data + done, total - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t->writeFailed = true;
        t->writeErrno = w < 0 ? errno : ENOSPC;
        return 0;  // makes libcurl stop with a write error
      }
      done += size_t(w);
    }
    t->lib.FBytesBaixados += qint64(total);
    if (total > 0) t->lastData.restart();
    return total;
  }

  // libcurl calls this at least once a second, also while nothing arrives
  static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto *t = static_cast<HttpLibTransfer *>(self);
    try {
      if (t->started && t->lib.OnWork && t->sinceEvent.elapsed() >= 50) {
        t->sinceEvent.restart();
        t->lastReported = t->lib.FBytesBaixados;
        t->lib.OnWork(t->lib.FBytesBaixados);  // the window lets its messages run here
      }
    } catch (...) {
      t->failure = std::current_exception();
      return 1;
    }
    if (t->lib.FCancelado) return 1;
    if (Parada::Pedida()) {
      t->motivo = motivoParada();
      return 1;
    }
    if (t->started && t->lastData.elapsed() > t->semDadosMs) {
      t->motivo = QStringLiteral("nenhum dado por %1 s").arg(t->semDadosMs / 1000);
      t->semResposta = true;
      return 1;
    }
    if (t->clock.elapsed() > t->prazoMs) {
      t->motivo = QStringLiteral("prazo de %1 s esgotado").arg((t->prazoMs + 999) / 1000);
      t->semResposta = true;
      return 1;
    }
    return 0;
  }
};

TClassHttpLib::TClassHttpLib() : FHttp(makeCurlEasy()) {}
TClassHttpLib::~TClassHttpLib() = default;

void TClassHttpLib::SetTimeouts(int connectMs, int readMs) {
  FConnectTimeoutMs = connectMs;
  FReadTimeoutMs = readMs;
}

int TClassHttpLib::Porcentagem(qint64 bytes, qint64 total) {
  if (total <= 0) return 0;
  const double p = std::nearbyint(double(bytes) * 100.0 / double(total));  // ties to even
  return int(std::clamp(p, 0.0, 100.0));
}

QString TClassHttpLib::TempFileName(const QString &fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= slash) return fileName + QStringLiteral("_new");
  return fileName.left(dot) + QStringLiteral("_new") + fileName.mid(dot);
}

QString TClassHttpLib::PrivateTempFileName(const QString &destName) {
  static quint64 counter = 0;
  return TempFileName(destName) + QStringLiteral(".%1-%2.part").arg(qint64(::getpid())).arg(++counter);
}

void TClassHttpLib::falha(const QString &why) {
  FUltimoErro = why;
  EscreveTrace(QStringLiteral("falha ao baixar arquivo: ") + why);
}

qint64 TClassHttpLib::GetFileSize(const QString &serverFolderUrl, const QString &fileName) {
  if (Parada::Pedida()) {
    FUltimoErro = motivoParada();
    return 0;
  }
  CURL *c = FHttp.get();
  curl_easy_reset(c);
  const QByteArray url = fileUrl(serverFolderUrl, fileName);
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &headProgress);
  applyTimeouts(c, FConnectTimeoutMs, FReadTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(FConnectTimeoutMs + FReadTimeoutMs));
  FUltimoErro.clear();
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    FUltimoErro = QStringLiteral("o servidor respondeu HTTP %1").arg(code);
    FalhaRede::Registra(FalhaRede::DeCurl(rc, code), FUltimoErro);
  } else if (rc != CURLE_OK) {
    FUltimoErro = Parada::Pedida() ? motivoParada() : QString::fromUtf8(curl_easy_strerror(rc));
    if (!Parada::Pedida()) FalhaRede::Registra(FalhaRede::DeCurl(rc, 0), FUltimoErro);
  }
  if (rc != CURLE_OK) return 0;
  curl_off_t len = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK || len < 0) return 0;
  return qint64(len);
}

bool TClassHttpLib::download(const QByteArray &url, const QString &fileName, qint64 expected, qint64 maxBytes) {
  const QByteArray path = QFile::encodeName(fileName);
  // O_EXCL: the name is ours alone; anything already there is not written through
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    falha(QStringLiteral("falha ao criar ") + fileName + QStringLiteral(": ") +
          QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  FTotalBytes = 0;
  FBytesBaixados = 0;
  CURL *c = FHttp.get();
  curl_easy_reset(c);
  HttpLibTransfer t(*this, c, fd, QFileInfo(fileName).absolutePath(), expected, maxBytes);
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpLibTransfer::onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpLibTransfer::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  applyTimeouts(c, FConnectTimeoutMs, FReadTimeoutMs);
  const CURLcode rc = curl_easy_perform(c);
  // the data reaches the disk before the name does (the rename that follows)
  const bool synced = rc != CURLE_OK || ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (t.failure) std::rethrow_exception(t.failure);
  // an empty body still has a start, and its announced length is checked too
  if (rc == CURLE_OK) (void)t.start();
  if (t.started && OnWork && t.lastReported != FBytesBaixados) OnWork(FBytesBaixados);
  if (OnEndWork) OnEndWork();
  if (!t.motivo.isEmpty()) {
    falha(t.motivo);
    // a stop asked for is nobody's failure; a reply past its bound is the server's refusal
    if (!Parada::Pedida())
      FalhaRede::Registra(t.semResposta ? FalhaRede::TTipo::Inacessivel : FalhaRede::TTipo::Recusada, t.motivo);
    return false;
  }
  if (rc != CURLE_OK) {
    if (FCancelado) {
      falha(QStringLiteral("cancelado"));
    } else if (t.writeFailed) {
      falha(QStringLiteral("falha ao gravar ") + fileName + QStringLiteral(": ") +
            QString::fromLocal8Bit(strerror(t.writeErrno)));
    } else if (rc == CURLE_HTTP_RETURNED_ERROR) {
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      falha(QStringLiteral("o servidor respondeu HTTP %1").arg(code));
      FalhaRede::Registra(FalhaRede::DeCurl(rc, code), FUltimoErro);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      falha(QStringLiteral("nenhum dado por %1 s").arg(semProgressoMs(FReadTimeoutMs) / 1000));
      FalhaRede::Registra(FalhaRede::TTipo::Inacessivel, FUltimoErro);
    } else {
      falha(QString::fromUtf8(curl_easy_strerror(rc)));
      FalhaRede::Registra(FalhaRede::DeCurl(rc, 0), FUltimoErro);
    }
    return false;
  }
  if (!synced || !closed) {
    falha(QStringLiteral("falha ao gravar ") + fileName);
    return false;
  }
  return true;
}

bool TClassHttpLib::fetchInto(const QByteArray &url, const QString &folder, const QString &destPath, qint64 expected,
                              qint64 maxBytes) {
  FUltimoErro.clear();
  const QString destName = QFileInfo(destPath).fileName();
  apagaTemporariosOrfaos(folder, destName);
  // a name of this process left by an earlier run that had the same pid is passed over
  QString newPath = withSlash(folder) + PrivateTempFileName(destName);
  for (int i = 0; i < 1000 && QFileInfo::exists(newPath); ++i)
    newPath = withSlash(folder) + PrivateTempFileName(destName);
  EscreveTrace(QStringLiteral("baixando arquivo"));
  bool ok = false;
  try {
    ok = download(url, newPath, expected, maxBytes);
  } catch (...) {
    QFile::remove(newPath);  // a progress handler's exception leaves no part behind either
    throw;
  }
  if (!ok) {
    QFile::remove(newPath);
    return false;
  }
  EscreveTrace(QStringLiteral("arquivo baixado"));
  const qint64 d = QFileInfo(newPath).size();
  EscreveTrace(QStringLiteral("conseguiu baixar"));
  const bool complete = expected > 0 ? d == expected : d > 0;
  if (expected > 0 && d == expected) EscreveTrace(QStringLiteral("tamanho do arquivo confere"));
  if (!complete) {
    // an incomplete file never replaces the destination
    QFile::remove(newPath);
    falha(QStringLiteral("tamanho do arquivo não confere: ") + QString::number(d));
    FalhaRede::Registra(FalhaRede::TTipo::Inacessivel, FUltimoErro);  // the transfer broke off
    return false;
  }
  EscreveTrace(QStringLiteral("copiando arquivo novo com nome do velho"));
  // one rename: whoever reads the destination sees the old file or the new one, never a part
  if (std::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(destPath).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(strerror(errno));
    QFile::remove(newPath);
    EscreveTrace(QStringLiteral("falha ao copiar"));
    falha(QStringLiteral("falha ao renomear para ") + destPath + QStringLiteral(": ") + why);
    return false;
  }
  EscreveTrace(QStringLiteral("copiado com sucesso"));
  return true;
}

bool TClassHttpLib::GetFile(const QString &serverFolderUrl, const QString &localFolder, const QString &destName,
                            const QString &originName, qint64 knownSize, qint64 maxBytes) {
  FCancelado = false;
  FUltimoErro.clear();
  const QString dest = destName.isEmpty() ? originName : destName;
  const QString folder = withSlash(localFolder);
  const qint64 limite = maxBytes > 0 ? maxBytes : LimitesDownload::PorNome(dest);
  EscreveTrace(QStringLiteral("FTPFolder: ") + serverFolderUrl);
  EscreveTrace(QStringLiteral("DestFolder: ") + localFolder);
  EscreveTrace(QStringLiteral("FileNameOrigem: ") + originName);
  EscreveTrace(QStringLiteral("FileNameDestino: ") + dest);
  EscreveTrace(QStringLiteral("NewFileName: ") + TempFileName(dest));

  if (QFileInfo(localFolder).isDir()) {
    EscreveTrace(QStringLiteral("Diretorio ja existia: ") + localFolder);
  } else {
    EscreveTrace(QStringLiteral("Diretorio não existia: ") + localFolder);
    QDir().mkpath(localFolder);
    if (!QFileInfo(localFolder).isDir()) EscreveTrace(QStringLiteral("Não conseguiu criar diretorio: ") + localFolder);
  }
  // the fixed "_new" name of older releases is nobody's any more
  const QString oldTemp = folder + TempFileName(dest);
  if (QFileInfo::exists(oldTemp)) {
    EscreveTrace(QStringLiteral("Arquivo já existia (apagando): ") + oldTemp);
    QFile::remove(oldTemp);
    if (QFileInfo::exists(oldTemp))
      EscreveTrace(QStringLiteral("Arquivo já existia (não conseguiu apagar): ") + oldTemp);
  }

  EscreveTrace(QStringLiteral("Obtendo tamanho do arquivo"));
  const qint64 s = knownSize > 0 ? knownSize : GetFileSize(serverFolderUrl, originName);
  if (s == 0) EscreveTrace(QStringLiteral("falha ao obter tamanho do arquivo"));
  EscreveTrace(QStringLiteral("tamanho do arquivo: ") + QString::number(s));
  if (s > limite) {
    // refused before a byte of the body is asked for
    falha(QStringLiteral("tamanho anunciado de %1 bytes excede o limite de %2 bytes").arg(s).arg(limite));
    FalhaRede::Registra(FalhaRede::TTipo::Recusada, FUltimoErro);
    return false;
  }
  if (const qint64 livre = QStorageInfo(localFolder).bytesAvailable(); s > 0 && livre >= 0 && s > livre) {
    falha(QStringLiteral("espaço insuficiente em disco: %1 bytes livres, %2 necessários").arg(livre).arg(s));
    return false;
  }
  if (Parada::Pedida()) {
    falha(motivoParada());
    return false;
  }
  return fetchInto(fileUrl(serverFolderUrl, originName), folder, folder + dest, s, limite);
}

bool TClassHttpLib::BaixaUrl(const QString &url, const QString &destPath, qint64 maxBytes) {
  FCancelado = false;
  FUltimoErro.clear();
  const QFileInfo fi(destPath);
  QDir().mkpath(fi.absolutePath());
  if (Parada::Pedida()) {
    falha(motivoParada());
    return false;
  }
  const QByteArray encoded = QUrl(url, QUrl::TolerantMode).toEncoded();
  return fetchInto(encoded, fi.absolutePath(), fi.absoluteFilePath(), 0,
                   maxBytes > 0 ? maxBytes : LimitesDownload::PorNome(fi.fileName()));
}
