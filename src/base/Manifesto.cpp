/*
 * Builds, loads and checks signed lists of a download folder's files, and unpacks archives against
 * them. Carrega reads the list once into memory, has Minisign check those exact bytes through a
 * temporary copy, requires the trusted comment to name the place, then parses the same bytes with
 * FromJsonText and entryOf. AceitaData then compares the signed timestamp with a per-place mark
 * kept in a JSON state file. DaPasta builds a list from the files on disk, hashing each file and
 * each zip entry, and ToJsonText writes it out. LeArquivo, Confere and Extrai use a list's entries
 * to read files whole and to unpack only listed, matching archive entries.
 */
#include "base/Manifesto.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/JsonRead.h"
#include "base/Minisign.h"
#include "base/ZipHandle.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Read size used when hashing zip entries; the hash never needs the whole entry in memory.
constexpr qint64 kChunk = qint64(64) * 1024;
// AceitaData ignores a state file larger than this and starts from an empty set of marks.
constexpr qint64 kMaxEstado = qint64(64) * 1024;  // the marks of a handful of folders

// Rejects empty names, "." and "..", and any name with a slash, backslash or NUL, so a name from a
// list or an archive can only point directly inside the target folder; "a/b.bin" and "..\x" both
// fail.
bool plainName(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains('/') &&
         !name.contains('\\') && !name.contains(QChar(0));
}

// A member that is present but not a string throws the same "missing" message as an absent one.
QString text(const json &obj, const char *name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) throw std::runtime_error(std::string("member \"") + name + "\" is missing");
  return QString::fromStdString(it->get<std::string>());
}

// Top-level files are parsed with allowUnpacked true, and their nested entries with false, so an
// unpacked entry that has its own "unpacked" throws and archives nest only one level deep.
TManifestoArquivo entryOf(const json &el, bool allowUnpacked) {
  if (!el.is_object()) throw std::runtime_error("a file is not an object");
  TManifestoArquivo a;
  a.fn = text(el, "fn");
  if (!plainName(a.fn)) throw std::runtime_error("a file name leaves its folder");
  auto sz = el.find("sz");
  if (sz == el.end()) throw std::runtime_error("member \"sz\" is missing");
  a.sz = JsonRead::Integer<qint64>(*sz, "sz");
  // Bounding sz here also bounds the sz + 1 byte buffer that Extrai allocates for each entry.
  if (a.sz < 0 || a.sz > TClassManifesto::kMaxArquivo) throw std::runtime_error("a file size is out of range");
  a.sha256 = text(el, "sha256").toLower();
  // The digest is lower-cased before this match, so upper-case hex is accepted and stored in the
  // same form Sha256DeBytes produces.
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  if (!hex.match(a.sha256).hasMatch()) throw std::runtime_error("a SHA-256 is not 64 hexadecimal digits");
  if (auto un = el.find("unpacked"); un != el.end()) {
    if (!allowUnpacked || !un->is_array()) throw std::runtime_error("member \"unpacked\" is misplaced");
    for (const auto &u : *un) a.unpacked.push_back(entryOf(u, false));
  }
  return a;
}

// Inverse of entryOf; ordered_json keeps fn, sz, sha256 in that order, and a file with no unpacked
// entries is written with just those three members.
ordered_json jsonOf(const TManifestoArquivo &a) {
  ordered_json o;
  o["fn"] = a.fn.toStdString();
  o["sz"] = a.sz;
  o["sha256"] = a.sha256.toStdString();
  if (!a.unpacked.empty()) {
    o["unpacked"] = ordered_json::array();
    for (const auto &u : a.unpacked) o["unpacked"].push_back(jsonOf(u));
  }
  return o;
}

// Returns an empty string when the file cannot be opened or read, which DaPasta treats as an
// error; size is set only on success.
QString sha256OfFile(const QString &path, qint64 &size) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!h.addData(&f)) return {};
  size = f.size();
  return QString::fromLatin1(h.result().toHex());
}

// The regular entries of an archive on disk, each with its size and SHA-256.
bool entriesOf(const QString &path, std::vector<TManifestoArquivo> &out, QString &error) {
  int err = 0;
  ZipArchive z(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err));
  if (!z) {
    error = QStringLiteral("cannot open ") + path;
    return false;
  }
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    // Entries whose stat fails or has no name are skipped rather than reported.
    if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const QString name = QString::fromUtf8(st.name);
    if (!plainName(name)) continue;  // folders and names that would leave the folder are never unpacked
    ZipEntryReader f(zip_fopen_index(z.get(), zip_uint64_t(i), 0));
    if (!f) {
      error = QStringLiteral("cannot read ") + name + QStringLiteral(" in ") + path;
      return false;
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Size and hash come from the decompressed bytes read to the end, not from the entry's header;
    // these are what Extrai later checks.
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
      const zip_int64_t r = zip_fread(f.get(), buffer.data(), zip_uint64_t(buffer.size()));
      if (r < 0) {
        error = QStringLiteral("cannot read ") + name + QStringLiteral(" in ") + path;
        return false;
      }
      if (r == 0) break;
      h.addData(QByteArrayView(buffer.constData(), qsizetype(r)));
      total += r;
    }
    // An archive entry never gets entries of its own.
    out.push_back({name, total, QString::fromLatin1(h.result().toHex()), {}});
  }
  return true;
}

}  // namespace

// Same lower-case hex form as sha256OfFile and entriesOf, so Confere can compare the strings
// directly.
QString Sha256DeBytes(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Must produce exactly the prefix that Carrega checks; place "sp41" and timestamp 1700 give
// "file:sp41/manifest.json timestamp:1700".
QString TClassManifesto::Comentario(const QString &place, qint64 timestamp) {
  return QStringLiteral("file:") + place + QStringLiteral("/manifest.json timestamp:") + QString::number(timestamp);
}

std::optional<TClassManifesto> TClassManifesto::Carrega(const QString &folder, const QString &place, QString &error) {
  const QString name = NomeArquivo();
  // Every refusal names the list and place: "Assinatura de manifest.json (sp41) recusada: "
  // followed by the reason.
  auto refuse = [&](const QString &why) {
    error =
        QStringLiteral("Assinatura de ") + name + QStringLiteral(" (") + place + QStringLiteral(") recusada: ") + why;
    return std::nullopt;
  };
  // Catches parse errors thrown by FromJsonText and reports them as "lista ilegível".
  try {
    QFile f(folder + name);
    if (!QFileInfo(folder + name).isFile() || !f.open(QIODevice::ReadOnly))
      return refuse(QStringLiteral("arquivo ausente"));
    if (f.size() > kMaxBytes) return refuse(QStringLiteral("arquivo grande demais"));
    // The size is checked before the read and again after it, because the file can grow between
    // the two; reading one byte past the limit shows that.
    const QByteArray bytes = f.read(kMaxBytes + 1);
    f.close();
    if (bytes.size() > kMaxBytes) return refuse(QStringLiteral("arquivo grande demais"));

    // the signature is checked over a private copy of exactly the bytes that are then parsed
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/ventraide-manifest-XXXXXX"));
    // The flush lets VerifyFile's own open see every byte. Checking this copy means a file changed
    // in the folder after the read cannot be the one verified. The copy is removed when it goes
    // out of scope.
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
      return refuse(QStringLiteral("não foi possível copiar o arquivo"));
    const auto &key = Minisign::ReleaseKey();
    if (!key) return refuse(QStringLiteral("chave pública inválida nesta compilação"));
    const Minisign::TResult r = Minisign::VerifyFile(copy.fileName(), folder + NomeAssinatura(), *key);
    if (!r.ok) return refuse(r.error);

    const QString prefix = QStringLiteral("file:") + place + QStringLiteral("/manifest.json timestamp:");
    // At most 18 digits, so toLongLong cannot overflow qint64; even 18 nines is below its maximum
    // of about 9.22e18.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,18}$"));
    if (!r.trustedComment.startsWith(prefix) || !number.match(r.trustedComment.mid(prefix.size())).hasMatch())
      return refuse(QStringLiteral("ela vale para \"") + r.trustedComment.left(200) + QStringLiteral("\""));

    TClassManifesto m = FromJsonText(bytes);
    // The comment binds the signature to the place; this check also binds the list's content to
    // it.
    if (m.FPlace != place) return refuse(QStringLiteral("a lista é de outra pasta"));
    // The timestamp is taken only from the verified comment, never from the JSON, and AceitaData
    // relies on it.
    m.FTimestamp = r.trustedComment.mid(prefix.size()).toLongLong();
    return m;
  } catch (const std::exception &e) {
    return refuse(QStringLiteral("lista ilegível: ") + QString::fromUtf8(e.what()));
  }
}

TClassManifesto TClassManifesto::FromJsonText(const QByteArray &bytes) {
  const json doc = JsonRead::ParseOrThrow(std::string_view(bytes.constData(), size_t(bytes.size())));
  if (!doc.is_object()) throw std::runtime_error("the top value is not a JSON object");
  TClassManifesto m;
  m.FPlace = text(doc, "place");
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) throw std::runtime_error("member \"files\" is not an array");
  for (const auto &el : *files) m.FArquivos.push_back(entryOf(el, true));
  return m;
}

// FTimestamp is not written because it lives only in the signature's comment; dump(1) indents by
// one space.
QByteArray TClassManifesto::ToJsonText() const {
  ordered_json o;
  o["place"] = FPlace.toStdString();
  o["files"] = ordered_json::array();
  for (const auto &a : FArquivos) o["files"].push_back(jsonOf(a));
  return QByteArray::fromStdString(o.dump(1));
}

// The listing is sorted by name, so the same folder always produces the same list; FTimestamp
// stays 0.
std::optional<TClassManifesto> TClassManifesto::DaPasta(const QString &folder, const QString &place, QString &error) {
  TClassManifesto m;
  m.FPlace = place;
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo &fi : files) {
    const QString name = fi.fileName();
    // Symbolic links are skipped, and so are the list and its signature, which cannot list
    // themselves.
    if (name == NomeArquivo() || name == NomeAssinatura() || fi.isSymLink()) continue;
    TManifestoArquivo a;
    a.fn = name;
    a.sha256 = sha256OfFile(fi.absoluteFilePath(), a.sz);
    if (a.sha256.isEmpty()) {
      error = QStringLiteral("cannot read ") + fi.absoluteFilePath();
      return std::nullopt;
    }
    // The ".zip" check ignores case; an unreadable archive entry stops the whole build, with error
    // already set by entriesOf.
    if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) &&
        !entriesOf(fi.absoluteFilePath(), a.unpacked, error))
      return std::nullopt;
    m.FArquivos.push_back(std::move(a));
  }
  return m;
}

// Linear, case-sensitive search; when names repeat, the first one wins.
const TManifestoArquivo *TClassManifesto::Arquivo(const QString &fn) const {
  for (const auto &a : FArquivos)
    if (a.fn == fn) return &a;
  return nullptr;
}

// Looks only one level down, inside the top-level file named archive.
const TManifestoArquivo *TClassManifesto::Conteudo(const QString &archive, const QString &fn) const {
  const auto *a = Arquivo(archive);
  if (!a) return nullptr;
  for (const auto &u : a->unpacked)
    if (u.fn == fn) return &u;
  return nullptr;
}

// The size is compared first, so a wrong length never gets hashed.
bool TClassManifesto::Confere(const TManifestoArquivo &entry, const QByteArray &bytes) {
  return bytes.size() == entry.sz && Sha256DeBytes(bytes) == entry.sha256;
}

// Checks the size only; callers use Confere to check the bytes. Reading entry.sz + 1 catches a
// file that grew after the size check.
std::optional<QByteArray> TClassManifesto::LeArquivo(const QString &path, const TManifestoArquivo &entry) {
  QFile f(path);
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
  if (f.size() != entry.sz) return std::nullopt;
  QByteArray bytes = f.read(entry.sz + 1);
  if (bytes.size() != entry.sz) return std::nullopt;
  return bytes;
}

bool TClassManifesto::Extrai(const QByteArray &zipBytes, const TManifestoArquivo &archive, const QString &folder,
                             QString &error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // With freep 0 libzip does not take ownership of zipBytes, so zipBytes must outlive z.
  zip_source_t *src = zip_source_buffer_create(zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &zerr);
  if (!src) {
    zip_error_fini(&zerr);
    error = QStringLiteral("Não foi possível abrir ") + archive.fn;
    return false;
  }
  ZipArchive z(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  zip_error_fini(&zerr);
  if (!z) {
    // A source that failed to open is still the caller's to free.
    zip_source_free(src);
    error = QStringLiteral("Não foi possível abrir ") + archive.fn;
    return false;
  }
  if (!QDir().mkpath(folder)) {
    error = QStringLiteral("Não foi possível criar o diretório de destino: ") + folder;
    return false;
  }
  for (const auto &u : archive.unpacked) {
    auto refuse = [&](const QString &why) {
      error =
          QStringLiteral("Arquivo ") + u.fn + QStringLiteral(" de ") + archive.fn + QStringLiteral(" recusado: ") + why;
      return false;
    };
    const QByteArray entryName = u.fn.toUtf8();
    // Exact UTF-8 lookup by listed name; archive entries not in the list are never opened.
    const zip_int64_t idx = zip_name_locate(z.get(), entryName.constData(), ZIP_FL_ENC_UTF_8);
    if (idx < 0) return refuse(QStringLiteral("não está no arquivo compactado"));
    ZipEntryReader f(zip_fopen_index(z.get(), zip_uint64_t(idx), 0));
    if (!f) return refuse(QStringLiteral("ilegível"));
    // one byte past the listed size tells a longer entry, whatever its header says
    QByteArray bytes(qsizetype(u.sz + 1), Qt::Uninitialized);
    qint64 got = 0;
    // Stops at sz + 1 bytes or at the end of the entry. With sz 700 and a 900-byte entry, got
    // reaches 701 and Confere rejects it on size.
    while (got < u.sz + 1) {
      const zip_int64_t r = zip_fread(f.get(), bytes.data() + got, zip_uint64_t(u.sz + 1 - got));
      if (r < 0) return refuse(QStringLiteral("ilegível"));
      if (r == 0) break;
      got += r;
    }
    bytes.truncate(qsizetype(got));
    if (!Confere(u, bytes)) return refuse(QStringLiteral("o conteúdo não confere com a lista assinada"));
    // QSaveFile writes a temporary file and renames it on commit, so a failed write leaves the old
    // file in place. Files written before a later refusal stay written.
    QSaveFile out(QDir(folder).filePath(u.fn));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
      return refuse(QStringLiteral("não foi possível gravá-lo"));
  }
  return true;
}

bool TClassManifesto::AceitaData(const QString &stateFile, QString &error) const {
  json marks = json::object();
  QFile in(stateFile);
  // A state file that is unreadable, too large or not a JSON object leaves marks empty, so kept is
  // 0.
  if (in.open(QIODevice::ReadOnly) && in.size() <= kMaxEstado) {
    auto doc = JsonRead::Parse(in.read(kMaxEstado));
    if (doc && doc->is_object()) marks = std::move(*doc);
  }
  in.close();
  const std::string key = FPlace.toStdString();
  qint64 kept = 0;
  // A mark that is not an integer is ignored.
  if (auto it = marks.find(key); it != marks.end() && it->is_number_integer()) kept = it->get<qint64>();
  // With kept 1700, a list at 1600 is refused, one at 1700 is accepted without a write, and one at
  // 1800 is accepted and its mark saved.
  if (FTimestamp < kept) {
    error = QStringLiteral("Assinatura de ") + NomeArquivo() + QStringLiteral(" (") + FPlace +
            QStringLiteral(") recusada: a lista é mais antiga que a já aceita (") + QString::number(FTimestamp) +
            QStringLiteral(" < ") + QString::number(kept) + QStringLiteral(")");
    return false;
  }
  if (FTimestamp == kept) return true;
  marks[key] = FTimestamp;
  QDir().mkpath(QFileInfo(stateFile).absolutePath());
  QSaveFile out(stateFile);
  const std::string text = marks.dump();
  // the mark is a guard, not the update itself: a failed save leaves the older mark
  if (out.open(QIODevice::WriteOnly)) {
    out.write(text.data(), qint64(text.size()));
    out.commit();
  }
  return true;
}
