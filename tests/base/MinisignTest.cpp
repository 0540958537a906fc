// Release signatures: files signed by the real minisign program (keys made with minisign -G -W in
// a temporary folder, and the demo key this build carries), checked by the libsodium verifier.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "base/Minisign.h"
#include "support/QtPrinters.h"
#include "support/Signing.h"

namespace {

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on after
  // a failure here.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The signature file's lines, changed by edit, written back.
void editLines(const QString &sig, const std::function<void(QList<QByteArray> &)> &edit) {
  QList<QByteArray> lines = readFile(sig).split('\n');
  edit(lines);
  writeFile(sig, lines.join('\n'));
}

class MinisignTest : public ::testing::Test {
 public:  // the case table reaches into the fixture
  QTemporaryDir tmp;
  QString key, pub, file, sig;
  std::optional<Minisign::TPublicKey> publicKey;

  // Makes a key pair in the temporary folder and parses its public key. It then writes a
  // 200000-byte file, with the path its .minisig signature will take. The table test calls this
  // again per case, so each case starts from a fresh key and file.
  void SetUp() override {
    key = Signing::MakeKeyPair(tmp.path(), &pub);
    ASSERT_FALSE(key.isEmpty());
    publicKey = Minisign::ParsePublicKey(pub);
    ASSERT_TRUE(publicKey.has_value()) << pub.toStdString();
    file = tmp.filePath("ventraide_2.0.0.1.zip");
    sig = file + ".minisig";
    // bigger than one read of the verifier, so the hash is streamed over several
    QByteArray bytes;
    // char(i * 7) wraps around, which gives a repeating pattern of varied bytes rather than one
    // constant byte.
    for (int i = 0; i < 200000; ++i) bytes += char(i * 7);
    writeFile(file, bytes);
  }
};

TEST_F(MinisignTest, ASignatureMadeByMinisignHoldsAndGivesItsTrustedComment) {
  // VerifyFile returns the trusted comment only when both signatures hold.
  ASSERT_TRUE(Signing::Sign(file, "file:ventraide_2.0.0.1.zip version:2.0.0.1", key));
  const auto r = Minisign::VerifyFile(file, sig, *publicKey);
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.trustedComment, "file:ventraide_2.0.0.1.zip version:2.0.0.1");
  EXPECT_TRUE(r.error.isEmpty());
}

TEST_F(MinisignTest, EverythingElseIsRefusedWithItsReason) {
  QTemporaryDir other;
  // A second key in its own folder gives a signature from a key the verifier does not expect.
  const QString otherKey = Signing::MakeKeyPair(other.path());
  ASSERT_FALSE(otherKey.isEmpty());
  struct Case {
    const char *name;
    std::function<void(MinisignTest &)> arrange;
    const char *error;
  } cases[] = {
      {"no signature file", [](MinisignTest &t) { QFile::remove(t.sig); }, "assinatura ausente"},
      {"signed by another key", [&](MinisignTest &t) { Signing::Sign(t.file, "c", otherKey); },
       "assinada por outra chave"},
      {"legacy Ed signature", [](MinisignTest &t) { Signing::Sign(t.file, "c", t.key, {}, true); },
       "formato antigo (Ed)"},
      {"file changed after signing",
       [](MinisignTest &t) {
         QFile f(t.file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // One byte at offset 150000, well inside the file, is changed after signing.
         f.seek(150000);
         f.write("x");
       },
       "não confere com o arquivo"},
      {"trusted comment changed",
       [](MinisignTest &t) {
         // The trusted comment is replaced while the global signature, which covers it, stays as
         // it was, so the two no longer match.
         editLines(t.sig,
                   [](QList<QByteArray> &l) { l[2] = "trusted comment: file:ventraide_9.0.0.0.zip version:9.0.0.0"; });
       },
       "comentário confiável adulterado"},
      {"global signature of another comment",
       [](MinisignTest &t) {
         // The good signature and comment are kept, but the global signature is taken from a
         // signing made with a different comment.
         const QByteArray good = readFile(t.sig);
         Signing::Sign(t.file, "another", t.key);
         QList<QByteArray> lines = good.split('\n');
         lines[3] = readFile(t.sig).split('\n')[3];
         writeFile(t.sig, lines.join('\n'));
       },
       "comentário confiável adulterado"},
      {"three lines", [](MinisignTest &t) { editLines(t.sig, [](QList<QByteArray> &l) { l.removeAt(3); }); },
       "não tem quatro linhas"},
      {"five lines", [](MinisignTest &t) { editLines(t.sig, [](QList<QByteArray> &l) { l.insert(4, "extra"); }); },
       "não tem quatro linhas"},
      {"signature line not base64",
       [](MinisignTest &t) { editLines(t.sig, [](QList<QByteArray> &l) { l[1] = "RUQ*not-base64*"; }); },
       "assinatura ilegível"},
      {"signature line too short",
       [](MinisignTest &t) { editLines(t.sig, [](QList<QByteArray> &l) { l[1] = l[1].left(40); }); },
       "assinatura ilegível"},
      {"no trusted comment prefix",
       [](MinisignTest &t) { editLines(t.sig, [](QList<QByteArray> &l) { l[2] = l[2].mid(8); }); },
       "assinatura ilegível (comentários)"},
      {"a huge file in its place", [](MinisignTest &t) { writeFile(t.sig, QByteArray(1 << 20, 'A')); },
       "grande demais"},
      {"signed file missing", [](MinisignTest &t) { QFile::remove(t.file); }, "arquivo ilegível"},
  };
  // Each case starts from a fresh key, a fresh file and a valid signature, then breaks one thing.
  // Each refusal must leave the trusted comment empty and give an error containing the case's
  // text.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(Signing::Sign(file, "file:ventraide_2.0.0.1.zip version:2.0.0.1", key));
    c.arrange(*this);
    const auto r = Minisign::VerifyFile(file, sig, *publicKey);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.trustedComment.isEmpty());
    EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
  }
}

TEST(Minisign, PublicKeysAreReadOnlyInTheirOwnShape) {
  QTemporaryDir tmp;
  QString pub;
  ASSERT_FALSE(Signing::MakeKeyPair(tmp.path(), &pub).isEmpty());
  EXPECT_TRUE(Minisign::ParsePublicKey(pub).has_value());
  // Shortening the key or replacing its first two characters makes it unreadable, and so does
  // empty text.
  EXPECT_FALSE(Minisign::ParsePublicKey(pub.left(pub.size() - 4)).has_value());
  EXPECT_FALSE(Minisign::ParsePublicKey("").has_value());
  EXPECT_FALSE(Minisign::ParsePublicKey(QString(pub).replace(0, 2, "RU")).has_value());  // not "Ed"
  // the build carries the demo public key unless a maker sets its own
  const QList<QByteArray> demo = readFile(VENTRA_SOURCE_DIR "/tools/demo-data/demo-key/minisign.pub").split('\n');
  const auto built = Minisign::ReleaseKey();
  ASSERT_TRUE(built.has_value());
  const auto expected = Minisign::ParsePublicKey(QString::fromLatin1(demo.value(1)));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(built->keyId, expected->keyId);
  EXPECT_EQ(built->key, expected->key);
}

TEST(Minisign, ReleaseFilesMustSayWhatTheyAre) {
  QTemporaryDir tmp;
  const QString file = tmp.filePath("autoupdate.json");
  writeFile(file, R"({"fileName":"ventraide-updater_2.0.0.1.zip","versao":"2.0.0.1"})");
  // Sign without a key argument produces a signature that VerifyRelease accepts, unlike the test
  // key below.
  ASSERT_TRUE(Signing::Sign(file, "file:autoupdate.json version:2.0.0.1"));
  QString error;
  EXPECT_TRUE(Minisign::VerifyRelease(file, file + ".minisig", "file:autoupdate.json version:2.0.0.1", error))
      << error.toStdString();
  // VerifyRelease compares the whole trusted comment exactly, so another version, another file
  // name or one trailing blank is refused.
  for (const char *other : {"file:autoupdate.json version:2.0.0.2", "file:update_vtide2.json version:2.0.0.1",
                            "file:autoupdate.json version:2.0.0.1 "}) {
    SCOPED_TRACE(other);
    error.clear();
    EXPECT_FALSE(Minisign::VerifyRelease(file, file + ".minisig", other, error));
    EXPECT_TRUE(error.startsWith("Assinatura de autoupdate.json recusada")) << error.toStdString();
  }
  // a key made for the test is not the built-in one
  const QString testKey = Signing::MakeKeyPair(tmp.path());
  ASSERT_TRUE(Signing::Sign(file, "file:autoupdate.json version:2.0.0.1", testKey));
  EXPECT_FALSE(Minisign::VerifyRelease(file, file + ".minisig", "file:autoupdate.json version:2.0.0.1", error));
  EXPECT_TRUE(error.contains("assinada por outra chave")) << error.toStdString();
  // FileVersionComment builds the same "file:NAME version:V" form used in the comments above.
  EXPECT_EQ(Minisign::FileVersionComment("a.zip", "1.2.3.4"), "file:a.zip version:1.2.3.4");
}

// ListTimestamp accepts only "file:NAME timestamp:N", with the given name first and N a
// non-negative decimal that fits qint64. A missing value, a sign, a blank, extra text, another
// file name, or a value above 9223372036854775807 gives nothing.
TEST(Minisign, TheListTimestampIsReadOnlyFromTheExactComment) {
  struct Case {
    const char *comment;
    std::optional<qint64> expected;
  } cases[] = {
      {"file:update_vtide2.json timestamp:1765500000", 1765500000},
      {"file:update_vtide2.json timestamp:0", 0},
      {"file:update_vtide2.json timestamp:", std::nullopt},
      {"file:update_vtide2.json timestamp:-5", std::nullopt},
      {"file:update_vtide2.json timestamp:17655 00000", std::nullopt},
      {"file:update_vtide2.json timestamp:1765500000 ", std::nullopt},
      {"file:update_vtide2.json timestamp:9999999999999999999", std::nullopt},
      {"file:autoupdate.json timestamp:1765500000", std::nullopt},
      {"timestamp:1765500000 file:update_vtide2.json", std::nullopt},
      {"file:update_vtide2.json version:2.0.0.1", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(Minisign::ListTimestamp(c.comment, "update_vtide2.json"), c.expected);
  }
}

}  // namespace
