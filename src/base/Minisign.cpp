/*
 * Implements minisign verification with libsodium. Key and signature lines are decoded from base64
 * to exact sizes, the file is hashed with BLAKE2b-512 in chunks, and the Ed25519 signature is
 * checked over that digest. Only after that does the global signature over signature ‖ comment
 * vouch for the trusted comment. VerifiedComment and VerifyRelease add the built-in key and an
 * exact comment match on top of VerifyFile. FileVersionComment and ListTimestamp build and parse
 * the comment forms.
 */
#include "base/Minisign.h"

#include <sodium.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <exception>

#include "ReleaseKey.h"

namespace {
// VerifyFile refuses anything larger than this, and reads at most one byte more.
constexpr qint64 kMaxSignatureBytes = qint64(16) * 1024;  // minisign caps the trusted comment at 8 KiB
constexpr qint64 kChunk = qint64(64) * 1024;
const QByteArray kUntrusted = "untrusted comment: ";
const QByteArray kTrusted = "trusted comment: ";

// sodium_init runs once, guarded by the static local's thread-safe initialization; a negative
// result makes every caller refuse.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Exactly `size` bytes from a whole line of original-variant base64.
bool decodeExact(const QByteArray &line, unsigned char *out, size_t size) {
  size_t length = 0;
  const char *end = nullptr;
  if (sodium_base642bin(out, size, line.constData(), size_t(line.size()), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return length == size && end == line.constData() + line.size();
}

// An unkeyed hash of crypto_generichash_BYTES_MAX (64) bytes; this digest, not the file, is what
// the "ED" signature covers.
bool hashFile(const QString &fileName, unsigned char (&digest)[crypto_generichash_BYTES_MAX]) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, sizeof digest) != 0) return false;
  QByteArray buffer(kChunk, Qt::Uninitialized);
  for (;;) {
    const qint64 n = f.read(buffer.data(), kChunk);
    if (n < 0) return false;
    if (n == 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()),
                              static_cast<unsigned long long>(n));
  }
  return crypto_generichash_final(&state, digest, sizeof digest) == 0;
}

Minisign::TResult failed(const QString &why) { return {false, QString(), why}; }
}  // namespace

namespace Minisign {

// Decoded layout: 2 algorithm bytes, then an 8-byte key id, then a 32-byte key.
std::optional<TPublicKey> ParsePublicKey(const QString &base64) {
  if (!sodiumReady()) return std::nullopt;
  unsigned char raw[2 + 8 + 32];
  if (!decodeExact(base64.trimmed().toLatin1(), raw, sizeof raw)) return std::nullopt;
  if (raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  TPublicKey k;
  std::copy(raw + 2, raw + 10, k.keyId.begin());
  std::copy(raw + 10, raw + 42, k.key.begin());
  return k;
}

// Parsed once on first call; later calls return the same result, including nullopt.
const std::optional<TPublicKey> &ReleaseKey() {
  static const std::optional<TPublicKey> key = ParsePublicKey(QStringLiteral(VENTRA_RELEASE_PUBLIC_KEY));
  return key;
}

TResult VerifyFile(const QString &file, const QString &signatureFile, const TPublicKey &key) {
  try {
    if (!sodiumReady()) return failed(QStringLiteral("biblioteca de criptografia indisponível"));
    QFile s(signatureFile);
    if (!QFileInfo(signatureFile).isFile() || !s.open(QIODevice::ReadOnly))
      return failed(QStringLiteral("assinatura ausente"));
    if (s.size() > kMaxSignatureBytes) return failed(QStringLiteral("assinatura ilegível (grande demais)"));
    QByteArray text = s.read(kMaxSignatureBytes + 1);
    // Only one trailing newline is dropped, so a file with an extra blank line splits into five
    // parts and is refused.
    if (text.endsWith('\n')) text.chop(1);
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() != 4) return failed(QStringLiteral("assinatura ilegível (não tem quatro linhas)"));
    // Accepts CRLF line endings.
    for (QByteArray &l : lines)
      if (l.endsWith('\r')) l.chop(1);
    if (!lines[0].startsWith(kUntrusted) || !lines[2].startsWith(kTrusted))
      return failed(QStringLiteral("assinatura ilegível (comentários)"));

    unsigned char sig[2 + 8 + crypto_sign_BYTES];
    if (!decodeExact(lines[1], sig, sizeof sig)) return failed(QStringLiteral("assinatura ilegível"));
    // The older "Ed" algorithm gets its own message before the generic unknown-algorithm refusal.
    if (sig[0] == 'E' && sig[1] == 'd') return failed(QStringLiteral("assinatura no formato antigo (Ed), não aceito"));
    if (sig[0] != 'E' || sig[1] != 'D') return failed(QStringLiteral("algoritmo de assinatura desconhecido"));
    // The key id is compared before any hashing, so a signature made with another key fails fast.
    if (!std::equal(key.keyId.begin(), key.keyId.end(), sig + 2))
      return failed(QStringLiteral("assinada por outra chave"));
    const unsigned char *signature = sig + 10;

    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (!hashFile(file, digest)) return failed(QStringLiteral("arquivo ilegível"));
    if (crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) != 0)
      return failed(QStringLiteral("a assinatura não confere com o arquivo"));

    // the comment is believed only once the global signature holds over it
    const QByteArray comment = lines[2].mid(kTrusted.size());
    unsigned char global[crypto_sign_BYTES];
    if (!decodeExact(lines[3], global, sizeof global)) return failed(QStringLiteral("assinatura ilegível"));
    // The global signature covers the 64 signature bytes followed by the comment text, exactly as
    // the header describes.
    QByteArray signedText(reinterpret_cast<const char *>(signature), crypto_sign_BYTES);
    signedText += comment;
    if (crypto_sign_verify_detached(global, reinterpret_cast<const unsigned char *>(signedText.constData()),
                                    static_cast<unsigned long long>(signedText.size()), key.key.data()) != 0)
      return failed(QStringLiteral("comentário confiável adulterado"));
    return {true, QString::fromUtf8(comment), QString()};
  } catch (const std::exception &e) {
    return failed(QString::fromUtf8(e.what()));
  }
}

QString FileVersionComment(const QString &fileName, const QString &version) {
  return QStringLiteral("file:") + fileName + QStringLiteral(" version:") + version;
}

// Same 1–18 digit rule as Carrega, so the value fits in qint64.
std::optional<qint64> ListTimestamp(const QString &comment, const QString &fileName) {
  const QString prefix = QStringLiteral("file:") + fileName + QStringLiteral(" timestamp:");
  if (!comment.startsWith(prefix)) return std::nullopt;
  const QString digits = comment.mid(prefix.size());
  static const QRegularExpression number(QStringLiteral("^[0-9]{1,18}$"));
  if (!number.match(digits).hasMatch()) return std::nullopt;
  return digits.toLongLong();
}

std::optional<QString> VerifiedComment(const QString &file, const QString &signatureFile, QString &error) {
  const QString name = QFileInfo(file).fileName();
  const auto &key = ReleaseKey();
  if (!key) {
    error =
        QStringLiteral("Chave pública de assinatura inválida nesta compilação: ") + name + QStringLiteral(" recusado");
    return std::nullopt;
  }
  const TResult r = VerifyFile(file, signatureFile, *key);
  if (!r.ok) {
    error = QStringLiteral("Assinatura de ") + name + QStringLiteral(" recusada: ") + r.error;
    return std::nullopt;
  }
  return r.trustedComment;
}

bool VerifyRelease(const QString &file, const QString &signatureFile, const QString &expectedComment, QString &error) {
  const auto comment = VerifiedComment(file, signatureFile, error);
  if (!comment) return false;
  // Exact, case-sensitive comparison; the error quotes at most 200 characters of the comment that
  // was found.
  if (*comment != expectedComment) {
    error = QStringLiteral("Assinatura de ") + QFileInfo(file).fileName() +
            QStringLiteral(" recusada: ela vale para \"") + comment->left(200) + QStringLiteral("\", não para \"") +
            expectedComment + QStringLiteral("\"");
    return false;
  }
  return true;
}
}  // namespace Minisign
