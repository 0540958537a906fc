#include "support/Signing.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>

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
QString DescriptorComment(const QString &version, qint64 timestamp) {
  return FileVersion(QStringLiteral("autoupdate.json"), version) + QStringLiteral(" timestamp:") +
         QString::number(timestamp ? timestamp : QDateTime::currentSecsSinceEpoch());
}
QString ListComment(qint64 timestamp) {
  return QStringLiteral("file:update_vtide2.json timestamp:") + QString::number(timestamp);
}
}  // namespace Signing

void ServeSignedVersionList(ServerProcess &srv, const QByteArray &list, qint64 timestamp) {
  srv.putFile(QStringLiteral("exe/update_vtide2.json"), list);
  const qint64 t = timestamp ? timestamp : QDateTime::currentSecsSinceEpoch();
  Signing::Sign(srv.filesRoot() + QStringLiteral("/exe/update_vtide2.json"), Signing::ListComment(t));
}
