/*
 * Wraps the minisign program to make test key pairs and signatures, builds the trusted-comment
 * texts the signed files carry, and writes and signs a folder's manifest. runMinisign is the one
 * launch point and adds a test failure carrying minisign's merged output when a run fails.
 * SignFolder stamps each manifest with MaisNovo so every signed list is newer than the one before.
 * WithSameCrc64 builds a same-size buffer whose CRC-64 matches another's, and SignServedFolders
 * and ServeSignedVersionList apply the signing to a ServerProcess's files folder.
 */
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <array>

#include "base/Crc64.h"
#include "base/Manifesto.h"
#include "support/ServerProcess.h"

namespace {
bool runMinisign(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(VENTRA_MINISIGN_PATH), args);
  p.closeWriteChannel();  // a key with a password would wait for it: fail instead
  // A run fails on a 20-second time-out, a crash or any nonzero exit code.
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
  // Key files left in folder by an earlier call are deleted first, so each call makes a fresh
  // pair.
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
  // -m names the file to sign, -t the trusted comment, -x where the signature goes.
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

namespace {
// A list the tests sign is newer than any signed before it, the demo data's of this same second
// included: a folder only ever takes a newer list.
qint64 MaisNovo() {
  static qint64 ultimo = 0;
  // ultimo is shared by every call in the test binary: with the clock at 1000, the first call
  // gives 1001 and a second in the same second gives 1002.
  ultimo = std::max(QDateTime::currentSecsSinceEpoch() + 1, ultimo + 1);
  return ultimo;
}
}  // namespace

bool SignFolder(const QString &folder, const QString &place, const QString &secretKey) {
  // The manifest's path is concatenated onto dir, so dir must end in '/'.
  const QString dir = folder.endsWith('/') ? folder : folder + '/';
  QString error;
  const auto manifest = TClassManifesto::DaPasta(dir, place, error);
  if (!manifest) {
    ADD_FAILURE() << "manifest of " << dir.toStdString() << ": " << error.toStdString();
    return false;
  }
  QFile f(dir + TClassManifesto::NomeArquivo());
  const QByteArray text = manifest->ToJsonText();
  // A short write fails before anything is signed, since minisign signs the file as it stands on
  // disk.
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return false;
  f.close();
  return Sign(dir + TClassManifesto::NomeArquivo(), TClassManifesto::Comentario(place, MaisNovo()), secretKey);
}

QByteArray WithSameCrc64(const QByteArray &original, QByteArray tampered) {
  if (tampered.size() < 8 || tampered.size() != original.size()) return {};
  // with the length fixed, the CRC is affine in the message bits: the effect of flipping each of
  // the last 64 bits is a column of a linear system whose solution turns one CRC into the other
  const uint64_t base = CalcCRC64Bytes(tampered);
  // need is the CRC change the tail bits must cause: XORing it into base gives the original's CRC.
  const uint64_t need = base ^ CalcCRC64Bytes(original);
  const qsizetype tail = tampered.size() - 8;
  std::array<uint64_t, 64> column{};
  for (int bit = 0; bit < 64; ++bit) {
    QByteArray flipped = tampered;
    // Bit numbers run through the last 8 bytes in order: bit 10, for example, flips bit 2 of byte
    // tail + 1.
    flipped[tail + bit / 8] = char(uchar(flipped[tail + bit / 8]) ^ (1u << (bit % 8)));
    // The change in CRC that flipping this one bit causes, which is the same wherever the rest of
    // the message stands.
    column[size_t(bit)] = CalcCRC64Bytes(flipped) ^ base;
  }
  // Gaussian elimination over GF(2): rows are CRC bits, each row's unknowns a 64-bit mask
  std::array<uint64_t, 64> rows{};
  std::array<int, 64> rhs{};
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c)
      if ((column[size_t(c)] >> r) & 1u) rows[size_t(r)] |= uint64_t(1) << c;
    rhs[size_t(r)] = int((need >> r) & 1u);
  }
  std::array<int, 64> pivotRow{};
  pivotRow.fill(-1);
  int row = 0;
  // Gauss-Jordan elimination: each found pivot is swapped up to the next row and cleared from
  // every other row, so a pivot row ends with one pivot unknown plus free ones.
  for (int c = 0; c < 64 && row < 64; ++c) {
    int p = row;
    while (p < 64 && !((rows[size_t(p)] >> c) & 1u)) ++p;
    // No row has this unknown: it stays free and its bit is left unflipped.
    if (p == 64) continue;
    std::swap(rows[size_t(p)], rows[size_t(row)]);
    std::swap(rhs[size_t(p)], rhs[size_t(row)]);
    for (int r = 0; r < 64; ++r)
      if (r != row && ((rows[size_t(r)] >> c) & 1u)) {
        rows[size_t(r)] ^= rows[size_t(row)];
        rhs[size_t(r)] ^= rhs[size_t(row)];
      }
    pivotRow[size_t(c)] = row++;
  }
  // With every free unknown at 0, each pivot unknown equals its row's right-hand side, so those
  // are the bits to flip.
  for (int c = 0; c < 64; ++c)
    if (pivotRow[size_t(c)] >= 0 && rhs[size_t(pivotRow[size_t(c)])])
      tampered[tail + c / 8] = char(uchar(tampered[tail + c / 8]) ^ (1u << (c % 8)));
  // Rechecked: a CRC difference the 64 bits cannot reach leaves a mismatch, and then the result is
  // empty.
  if (CalcCRC64Bytes(tampered) != CalcCRC64Bytes(original)) return {};
  return tampered;
}
}  // namespace Signing

bool SignServedFolders(ServerProcess &srv) {
  bool ok = true;
  const QString root = srv.filesRoot() + QStringLiteral("/");
  for (const QString &sp : QDir(root + QStringLiteral("sp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    ok = Signing::SignFolder(root + QStringLiteral("sp/") + sp, sp) && ok;
  for (const char *kind : {"oficial", "homolog"}) {
    const QString place = QStringLiteral("fw/") + QLatin1String(kind);
    // A firmware folder is signed only when it exists.
    if (QDir(root + place).exists()) ok = Signing::SignFolder(root + place, place) && ok;
  }
  return ok;
}

void ServeSignedVersionList(ServerProcess &srv, const QByteArray &list, qint64 timestamp) {
  srv.putFile(QStringLiteral("exe/update_vtide2.json"), list);
  // This uses the caller's timestamp or the current time, not MaisNovo.
  const qint64 t = timestamp ? timestamp : QDateTime::currentSecsSinceEpoch();
  Signing::Sign(srv.filesRoot() + QStringLiteral("/exe/update_vtide2.json"), Signing::ListComment(t));
}
