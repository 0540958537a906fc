#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// Signatures in the minisign format (Ed25519 over the BLAKE2b-512 of a file, the "ED" algorithm),
// checked with libsodium. The maker signs each release file with the standard minisign tool; the
// program and its updater check them against a public key compiled in.
//
// A .minisig has exactly four lines: an untrusted comment; base64 of algorithm[2] ‖ key id[8] ‖
// signature[64]; "trusted comment: " and its text; base64 of the global signature[64], made over
// signature[64] ‖ the trusted comment's text. The trusted comment says what the file is.
namespace Minisign {
struct TPublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

// The key of a minisign.pub's second line: base64 of "Ed" ‖ key id[8] ‖ key[32].
std::optional<TPublicKey> ParsePublicKey(const QString &base64);
// The releases' key built into this program; nullopt only when the build was given a bad one.
const std::optional<TPublicKey> &ReleaseKey();

struct TResult {
  bool ok = false;
  QString trustedComment;  // set only when both signatures hold
  QString error;           // why not (Portuguese, without the file's name)
};
// Checks file against its signature file and key: the file signature, then the global signature
// over the trusted comment. Never throws; a .minisig larger than a few KiB is refused unread.
TResult VerifyFile(const QString &file, const QString &signatureFile, const TPublicKey &key);

// The trusted comment that vouches for an archive or the updater descriptor.
QString FileVersionComment(const QString &fileName, const QString &version);
// The list's timestamp when comment is exactly "file:<fileName> timestamp:<unix seconds>".
std::optional<qint64> ListTimestamp(const QString &comment, const QString &fileName);

// VerifyFile with the built-in key: the trusted comment, or nullopt with a message naming the file.
std::optional<QString> VerifiedComment(const QString &file, const QString &signatureFile, QString &error);
// VerifyFile with the built-in key, then the trusted comment must be expected exactly. On
// failure error holds a message that names the file.
bool VerifyRelease(const QString &file, const QString &signatureFile, const QString &expectedComment, QString &error);
// The signature file's name beside a file on the server and locally.
inline QString SignatureName(const QString &fileName) { return fileName + QStringLiteral(".minisig"); }
}  // namespace Minisign
