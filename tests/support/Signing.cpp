#include "support/Signing.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "base/Manifesto.h"
#include "support/ServerProcess.h"

namespace {
bool runMinisign(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(VENTRA_MINISIGN_PATH), args);
  p.closeWriteChannel();  // a key with a password would wait for it: fail instead
  if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "minisign " << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
    return false;
  }
  return true;
}
}  // namespace

namespace Signing {
QString DemoSecretKey() { return QStringLiteral(VENTRA_SOURCE_DIR "/tools/demo-data/demo-key/minisign.key"); }

QString MakeKeyPair(const QString &folder, QString *publicKey) {
  const QString sk = folder + QStringLiteral("/test.key"), pk = folder + QStringLiteral("/test.pub");
  QFile::remove(sk);
  QFile::remove(pk);
  if (!runMinisign({"-G", "-W", "-s", sk, "-p", pk})) return {};
  if (publicKey) {
    QFile f(pk);
    if (!f.open(QIODevice::ReadOnly)) return {};
    *publicKey = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts).value(1).trimmed();
  }
  return sk;
}

bool Sign(const QString &file, const QString &trustedComment, const QString &secretKey, const QString &signature,
          bool legacy) {
  QStringList args{"-S",           "-s", secretKey,
                   "-m",           file, "-t",
                   trustedComment, "-x", signature.isEmpty() ? file + ".minisig" : signature};
  if (legacy) args << "-l";
  return runMinisign(args);
}

QString FileVersion(const QString &name, const QString &version) {
  return QStringLiteral("file:%1 version:%2").arg(name, version);
}
QString ListComment(qint64 timestamp) {
  return QStringLiteral("file:update_vtide2.json timestamp:") + QString::number(timestamp);
}

bool SignFolder(const QString &folder, const QString &place, const QString &secretKey) {
  const QString dir = folder.endsWith('/') ? folder : folder + '/';
  QString error;
  const auto manifest = TClassManifesto::DaPasta(dir, place, error);
  if (!manifest) {
    ADD_FAILURE() << "manifest of " << dir.toStdString() << ": " << error.toStdString();
    return false;
  }
  QFile f(dir + TClassManifesto::NomeArquivo());
  const QByteArray text = manifest->ToJsonText();
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return false;
  f.close();
  return Sign(dir + TClassManifesto::NomeArquivo(),
              TClassManifesto::Comentario(place, QDateTime::currentSecsSinceEpoch()), secretKey);
}
}  // namespace Signing

bool SignServedFolders(ServerProcess &srv) {
  bool ok = true;
  const QString root = srv.filesRoot() + QStringLiteral("/");
  for (const QString &sp : QDir(root + QStringLiteral("sp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    ok = Signing::SignFolder(root + QStringLiteral("sp/") + sp, sp) && ok;
  for (const char *kind : {"oficial", "homolog"}) {
    const QString place = QStringLiteral("fw/") + QLatin1String(kind);
    if (QDir(root + place).exists()) ok = Signing::SignFolder(root + place, place) && ok;
  }
  return ok;
}

void ServeSignedVersionList(ServerProcess &srv, const QByteArray &list, qint64 timestamp) {
  srv.putFile(QStringLiteral("exe/update_vtide2.json"), list);
  const qint64 t = timestamp ? timestamp : QDateTime::currentSecsSinceEpoch();
  Signing::Sign(srv.filesRoot() + QStringLiteral("/exe/update_vtide2.json"), Signing::ListComment(t));
}
