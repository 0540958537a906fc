#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Release signatures made by the real minisign program, as the maker makes them: with the demo
// key that this build carries (tools/demo-data/demo-key/), or with a key pair made for a test.
namespace Signing {
// The demo secret key (made with minisign -G -W, no password).
QString DemoSecretKey();
// Makes a key pair in folder with "minisign -G -W"; returns the secret key's path (empty on
// failure) and sets publicKey to the public key's base64 line.
QString MakeKeyPair(const QString &folder, QString *publicKey = nullptr);
// Signs file into signature (default file + ".minisig") with the trusted comment; legacy makes
// the old "Ed" kind (minisign -l). False when minisign failed.
bool Sign(const QString &file, const QString &trustedComment, const QString &secretKey = DemoSecretKey(),
          const QString &signature = {}, bool legacy = false);
// "file:<name> version:<version>" and "file:update_vtide2.json timestamp:<seconds>".
QString FileVersion(const QString &name, const QString &version);
QString ListComment(qint64 timestamp);
// "file:autoupdate.json version:<version> timestamp:<seconds>" (now when 0).
QString DescriptorComment(const QString &version, qint64 timestamp = 0);
// Writes the signed list of a download folder (manifest.json: every file's SHA-256, an archive's
// unpacked files too) and signs it for place ("sp41", "fw/oficial"), as the maker publishes one.
bool SignFolder(const QString &folder, const QString &place, const QString &secretKey = DemoSecretKey());
// tampered (at least 8 bytes) with its last 8 bytes changed so that its CRC-64 equals the CRC-64
// of original, of the same size: what an attacker does to pass a CRC check. Empty when tampered
// is too short or the sizes differ.
QByteArray WithSameCrc64(const QByteArray &original, QByteArray tampered);
}  // namespace Signing

class ServerProcess;
// Serves "exe/update_vtide2.json" with its signature (demo key, the given timestamp; now when 0).
void ServeSignedVersionList(ServerProcess &srv, const QByteArray &list, qint64 timestamp = 0);
// Signs every service-pack folder (sp/sp<N>/) and firmware folder (fw/oficial/, fw/homolog/) that
// the stand-in serves, each for its own place. False when one could not be signed.
bool SignServedFolders(ServerProcess &srv);
