/*
 * Keeps one process-wide log whose lines for the current run live in memory, and rewrites the
 * whole file on every SaveLog. Inicializa must run first: it sets the file path, creates the log
 * folder and moves a non-empty previous file to a backup. It also remembers any byte-order-mark
 * encoding so later writes keep it. Trace lines go separately to whatever sink was set and are
 * dropped when none is.
 */
#include "base/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <memory>
#include <optional>

#include "base/Erros.h"
#include "base/FrameTrace.h"
#include "base/VentraError.h"

namespace {
std::unique_ptr<TClass_Log> g_log;
Trace::Sink g_sink;

QString unixPath(QString p) { return p.replace(QLatin1Char('\\'), QLatin1Char('/')); }
}  // namespace

TClass_Log &TClass_Log::GetInstance() {
  if (!g_log) g_log = std::make_unique<TClass_Log>();
  return *g_log;
}

void TClass_Log::FreeInstance() { g_log.reset(); }

void TClass_Log::Inicializa(const QString &ExePath, const QString &LogDir, const QString &LogFileName,
                            const QString &LogExt) {
  // Parts are joined without separators, so ExePath and LogDir must end in one: /opt/v/, Logs/,
  // app and .log give /opt/v/Logs/app.log.
  pFullPathAndFileName = unixPath(ExePath + LogDir + LogFileName + LogExt);
  pListaLog.clear();
  pBomEncoding.reset();

  const QString dir = unixPath(ExePath + LogDir);
  // QDir::mkdir creates only the last folder, so ExePath must already exist; this error is raised
  // outside the try below and keeps its own message.
  if (!dir.isEmpty() && !QFileInfo(dir).isDir() && !QDir().mkdir(dir))
    throw VentraError(QStringLiteral("Falha ao criar diretório do Log."));

  try {
    QFile f(pFullPathAndFileName);
    if (f.exists()) {
      if (!f.open(QIODevice::ReadOnly)) throw VentraError(f.errorString());
      const QByteArray data = f.readAll();
      QString text;
      // Only a byte-order mark is detected; without one the text is read as UTF-8, and later files
      // are written as UTF-8 without a mark.
      if (const auto enc = QStringConverter::encodingForData(data)) {
        pBomEncoding = *enc;
        QStringDecoder dec(*enc, QStringConverter::Flag::ConvertInitialBom);
        text = dec(data);
        if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
      } else {
        text = QString::fromUtf8(data);
      }
      text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
      pListaLog = text.split(QLatin1Char('\n'));
      if (!pListaLog.isEmpty() && pListaLog.last().isEmpty()) pListaLog.removeLast();
    }
    if (!pListaLog.isEmpty()) {
      const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd__HH_mm_ss"));
      const QString base = unixPath(ExePath + LogDir + LogFileName + QLatin1Char('_') + stamp);
      QString backup = base + LogExt;
      // two starts within one second must not overwrite the earlier backup
      for (int n = 2; QFileInfo::exists(backup); ++n) backup = base + QLatin1Char('_') + QString::number(n) + LogExt;
      writeFile(backup, pListaLog);
      pListaLog.clear();
      // The first line of the new log names the backup, and writing it replaces the old file's
      // contents.
      SaveLog(QStringLiteral("Backup: ") + backup);
    }
  } catch (const std::exception &e) {
    throw VentraError(QStringLiteral("Falha ao ler arquivo de log: ") + TextoDe(e));
  }
}

void TClass_Log::SaveLog(const QString &LogInfo) {
  const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  try {
    pListaLog.append(now + QStringLiteral(": ") + LogInfo);
  } catch (const std::exception &e) {
    pListaLog.append(now + QStringLiteral(": Erro ") + QString::fromLocal8Bit(e.what()));
  }
  // Each call writes every line kept so far, so the file always holds the whole run.
  writeFile(pFullPathAndFileName, pListaLog);
}

void TClass_Log::writeFile(const QString &fileName, const QStringList &lines) const {
  QString text;
  for (const QString &l : lines) {
    text += l;
    text += QLatin1String("\r\n");
  }
  QByteArray data;
  if (pBomEncoding) {
    QStringEncoder enc(*pBomEncoding, QStringConverter::Flag::WriteBom);
    data = enc(text);
  } else {
    data = text.toUtf8();
  }
  QSaveFile f(fileName);
  // QSaveFile writes to a temporary and commit replaces the file, so a failed write leaves the
  // previous log in place.
  if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
    throw VentraError(QStringLiteral("Falha ao gravar arquivo de log: ") + fileName + " (" + f.errorString() + ")");
}

void EscreveTrace(const QString &texto) {
  if (!g_sink) return;
  // Without a sink the line is never built.
  g_sink(Trace::timeStamp() + QStringLiteral(": ") + FrameTrace::Limita(texto));
}

namespace Trace {
void setSink(Sink sink) { g_sink = std::move(sink); }
bool hasSink() { return static_cast<bool>(g_sink); }
QString timeStamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")); }
}  // namespace Trace
