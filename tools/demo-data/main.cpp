// ventra-demo-data: builds the download server's files folder for tests and the demo: a service
// pack ("sp/sp<N>/": "FileCrcControl.json" + one zip per file stem) and the firmware folders
// ("fw/oficial/", "fw/homolog/": "info_fw.json", "FileCrcControl.json", the images) and the
// self-update folder ("exe/", ExeFolder.h) and the advertising list ("mkt/": "mkt.json" and its
// pictures). The content is generated from a seed, so the same options always give the same bytes.
#include <zip.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Carousel.h"
#include "ExeFolder.h"
#include "base/BuildConfig.h"
#include "base/Crc64.h"
#include "base/Manifesto.h"
#include "update/FileCrcControl.h"
#include "update/MnuManager.h"
#include "update/VersionManager.h"

namespace {

// Command-line options; main rejects an empty out, a negative servicePack, an imageSize under 16
// and a seed of 0.
struct Options {
  QString out;
  QString content;  // optional: the plain service-pack files as well
  int servicePack = 41;
  uint32_t seed = 20240305;
  int imageSize = 4096;
  // Only the v3 to v6s firmware entries follow it. versionRecord parses it with toInt, so text
  // that is not a number counts as 0.
  QString fwVersion;  // overrides every family's firmware version
  // Also carries signKey and listTimestamp, which signFolder uses for the sp and fw folders too.
  ExeFolderOptions exe;
};

void usage(std::FILE *to) {
  std::fputs(
      "usage: ventra-demo-data --out FILES_DIR [--sp N] [--seed N] [--content DIR]\n"
      "                        [--image-size BYTES] [--fw-version TEXT] [--app-version V]\n"
      "                        [--updater-version V] [--program FILE] [--updater FILE] [--logo FILE]\n"
      "  writes FILES_DIR/sp/sp<N>/  FileCrcControl.json and <stem>.zip per file (default N 41)\n"
      "         FILES_DIR/fw/oficial/ and fw/homolog/  info_fw.json, FileCrcControl.json, images\n"
      "         each of these folders with manifest.json (every file's SHA-256) and its .minisig\n"
      "         FILES_DIR/mkt/  mkt.json and its pictures\n"
      "  --content DIR      also writes the service pack's plain files into DIR\n"
      "  --image-size BYTES size of each firmware image (default 4096)\n"
      "  --fw-version TEXT  firmware version of every family in fw/oficial (homolog gets TEXT+1)\n"
      "  writes FILES_DIR/exe/  update_vtide2.json, autoupdate.json and their archives, each signed\n"
      "                        (.minisig beside it) and pinned by its SHA-256\n"
      "  --app-version V    program version the list names for the demo serials (default: this build's)\n"
      "  --updater-version V  version of autoupdate.json (default: this build's)\n"
      "  --program FILE     packed as the program (default: a small stand-in script)\n"
      "  --updater FILE     packed as the updater (default: a small stand-in script)\n"
      "  --logo FILE        packed into the program's archive and served as exe/logo_ide.png\n"
      "  --sign-key FILE    minisign secret key (without password) that signs exe/ and the signed\n"
      "                     list (manifest.json) of sp/sp<N>/ and of each firmware folder (default:\n"
      "                     the demo key, tools/demo-data/demo-key/minisign.key, whose public key\n"
      "                     the default build carries)\n"
      "  --list-timestamp S the signed timestamp of the version list, of autoupdate.json and of the\n"
      "                     folders' lists, in Unix seconds (default: now; the program refuses lists\n"
      "                     older than its release or older than their lifetime)\n"
      "  serve FILES_DIR with: ventra-maker-server --root FILES_DIR\n",
      to);
}

// xorshift32: small, fast and the same everywhere
struct Rng {
  // A state of 0 stays 0 forever, since shifts and xors of zero give zero; nameSeed maps 0 to 1.
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// Mixes the seed into the starting value, then for each UTF-16 unit xors it in and multiplies,
// modulo 2^32. A result of 0 becomes 1 so Rng can run, and the same name and seed always give the
// same stream.
uint32_t nameSeed(uint32_t seed, const QString &name) {
  uint32_t h = seed ^ 2166136261u;
  for (QChar c : name) h = (h ^ c.unicode()) * 16777619u;
  return h ? h : 1;
}

// Plausible bytes for a content file: a small header naming the file, then seeded data.
QByteArray contentOf(const QString &name, uint32_t seed, int size) {
  Rng rng{nameSeed(seed, name)};
  // The header is the fixed word, the name and a space, for example 14 bytes for "OBD.V6". Random
  // bytes follow, one per next() from its low 8 bits, and if size is below the header's length the
  // header itself is cut.
  QByteArray data = "VENTRA " + name.toLatin1() + " ";
  while (data.size() < size) data.append(char(rng.next() & 0xFF));
  data.truncate(size);
  return data;
}

// Names come out in a fixed order: hand-written names first, then every menu TClassMnuManager
// prepares for two families in three languages, each once in first-seen order, then more fixed
// names.
QStringList servicePackNames() {
  QStringList names;
  names << "AJUDA.V6"
        << "OBD.V6";
  for (const char *lang : {"PT", "ES", "EN"})
    for (const char *base : {"TEXTOS", "TECLADO", "AJUDA"}) names << QString("%1_%2.BIN").arg(base, lang);
  for (int d = 0; d < 3; ++d) names << QString("DIAG_%1.SMK").arg(d) << QString("OBD_%1.SMK").arg(d);
  // every menu either family needs in any of the three languages, then menus no list requires
  QSet<QString> seen;
  // A fresh manager for each of the six combinations; PrepareList runs after the family and
  // language are set.
  for (auto family : {TScannerFamily::tfV3_V4, TScannerFamily::tfV5_V6})
    for (auto lang : {TMnuLanguage::mnuPT, TMnuLanguage::mnuES, TMnuLanguage::mnuEN}) {
      TClassMnuManager m;
      m.SetScannerFamily(family);
      m.SetLanguage(lang);
      m.PrepareList();
      for (const auto &f : m.Files())
        if (!seen.contains(f->FileName())) {
          seen.insert(f->FileName());
          names << f->FileName();
        }
    }
  names << "M9270.MNU"
        << "M9280.MNU"
        << "M590.MNU";
  for (const char *img :
       {"IM000400", "IM001060", "IM002022", "IM016020", "IM025001", "IM025002", "IM026020", "IM029000", "IM035001",
        "IM035002", "IM039000", "IM040000", "IM090007", "IM090008", "IM090013", "IM090016", "IM090017", "IM090018",
        "IM090024", "IM090025", "IM090026", "IM090027", "IM090031", "IM090032", "START",    "STARTV5",  "STARTV5X"})
    names << QString(img) + ".BMP";
  // Five zero-padded digits after IM6: i=7 gives IM600007.BMP, and i from 0 to 20 gives 21 names.
  for (int i = 0; i <= 20; ++i) names << QString("IM6%1.BMP").arg(i, 5, 10, QChar('0'));
  names << "STARTV6.BMP"
        << "STARTV6S.BMP"
        << "IM050000.BMP"
        << "IM050001.BMP"
        << "IM080001.BMP";
  names << "FLASH.FLX"
        << "ECU01.FLX"
        << "OBD.FLX";
  names << "M000.MNU";
  return names;
}

// Xoring the seed with a constant gives a stream apart from contentOf's for the same name. Sizes:
// .BMP 1200 to 3999 bytes, .MNU 300 to 1999, anything else 500 to 3999.
int sizeFor(const QString &name, uint32_t seed) {
  Rng rng{nameSeed(seed ^ 0x5A5A5A5Au, name)};
  if (name.endsWith(".BMP")) return 1200 + int(rng.next() % 2800);
  if (name.endsWith(".MNU")) return 300 + int(rng.next() % 1700);
  return 500 + int(rng.next() % 3500);
}

// Discards an unfinished archive on an early return.
struct ZipCloser {
  void operator()(zip_t *z) const {
    if (z) zip_discard(z);
  }
};

// Writes one archive holding the given files; fixed time stamps keep it byte-for-byte reproducible.
bool writeZip(const QString &path, const QMap<QString, QByteArray> &files, QString &error) {
  QFile::remove(path);
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    error = "cannot create " + path;
    return false;
  }
  // QMap iterates in key order, so entries go in sorted by name, which keeps the bytes
  // reproducible. Unlike the exe/ archives, no Unix mode is set here.
  for (auto it = files.begin(); it != files.end(); ++it) {
    // The buffer is read only at zip_close, and files still holds it until then.
    zip_source_t *src = zip_source_buffer(z.get(), it.value().constData(), zip_uint64_t(it.value().size()), 0);
    const QByteArray entry = it.key().toUtf8();
    const zip_int64_t idx = src ? zip_file_add(z.get(), entry.constData(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      error = "cannot add " + it.key() + " to " + path;
      return false;
    }
    zip_set_file_compression(z.get(), zip_uint64_t(idx), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(z.get(), zip_uint64_t(idx), 1704067200, 0);  // 2024-01-01
  }
  if (zip_close(z.get()) != 0) {
    error = "cannot write " + path + ": " + QString::fromUtf8(zip_strerror(z.get()));
    return false;
  }
  (void)z.release();  // zip_close has freed it
  return true;
}

bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Fails if an existing folder cannot be removed; on success the folder is empty.
bool freshFolder(const QString &path) {
  QDir dir(path);
  if (dir.exists() && !dir.removeRecursively()) return false;
  return QDir().mkpath(path);
}

// The folder's signed list: every file with its SHA-256 (an archive's unpacked files too), one
// signature bound to the folder's place on the server.
int signFolder(const Options &o, const QString &folder, const QString &place) {
  // Must run after every other file of the folder is written, since the manifest is taken from the
  // folder as it stands. The signature's comment binds place and the timestamp from
  // --list-timestamp or the current time, signed with the same key as exe/.
  QString error;
  const auto manifest = TClassManifesto::DaPasta(folder, place, error);
  // Returns 1 on the first failure, printing error, so callers can chain it with if (int rc =
  // ...).
  if (!manifest || !writeFile(folder + TClassManifesto::NomeArquivo(), manifest->ToJsonText()) ||
      !SignWithMinisign(DemoSignKey(o.exe.signKey), folder + TClassManifesto::NomeArquivo(),
                        TClassManifesto::Comentario(place, DemoTimestamp(o.exe.listTimestamp)), error)) {
    std::fprintf(stderr, "cannot sign %s: %s\n", qPrintable(folder), qPrintable(error));
    return 1;
  }
  return 0;
}

int buildServicePack(const Options &o) {
  // For example, --sp 41 gives OUT/sp/sp41/.
  const QString folder = o.out + QString("/sp/sp%1/").arg(o.servicePack);
  if (!freshFolder(folder)) {
    std::fprintf(stderr, "cannot prepare %s\n", qPrintable(folder));
    return 1;
  }
  if (!o.content.isEmpty() && !QDir().mkpath(o.content)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(o.content));
    return 1;
  }
  TClassFileCrcControlManager list(folder, "FileCrcControl.json");
  QMap<QString, QMap<QString, QByteArray>> archives;  // archive name -> files it holds
  for (const QString &name : servicePackNames()) {
    // Content and size both come from the name and the seed, so every run gives the same bytes;
    // the CRC64 enters the list as a decimal string.
    const QByteArray data = contentOf(name, o.seed, sizeFor(name, o.seed));
    list.Add(uint32_t(data.size()), name, QString::number(CalcCRC64Bytes(data)));
    const qsizetype dot = name.indexOf('.');
    // Files share an archive by the stem before the first dot: OBD.V6 and OBD.FLX both go into
    // OBD.zip, while a name without a dot keeps its whole name.
    archives[(dot < 0 ? name : name.left(dot)) + ".zip"].insert(name, data);
    if (!o.content.isEmpty() && !writeFile(o.content + "/" + name, data)) {
      std::fprintf(stderr, "cannot write %s/%s\n", qPrintable(o.content), qPrintable(name));
      return 1;
    }
  }
  // Archives are written only after all names are grouped, since one archive may collect files
  // from anywhere in the list.
  for (auto it = archives.begin(); it != archives.end(); ++it) {
    QString error;
    if (!writeZip(folder + it.key(), it.value(), error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
  }
  // Saved before signFolder, so the list is in the folder when the manifest is made.
  list.SaveToLocal();
  // The place is spN, for example sp41.
  if (int rc = signFolder(o, folder, QString("sp%1").arg(o.servicePack))) return rc;
  std::printf("service pack %d: %zu files in %lld archives -> %s\n", o.servicePack, list.Lista().size(),
              (long long)archives.size(), qPrintable(folder));
  return 0;
}

TVersionInfo versionRecord(const Options &o, int bump) {
  // v adds bump to a base: oficial (bump 0) gets the bases, and homolog (bump 1) gets each plus
  // one.
  auto v = [&](int base) { return QString::number(base + bump); };
  // With --fw-version 700, v3 to v6s get 700 in oficial and 701 in homolog; the other fields keep
  // their own bases.
  auto fw = [&](int base) { return o.fwVersion.isEmpty() ? v(base) : QString::number(o.fwVersion.toInt() + bump); };
  TVersionInfo info;
  info.SetServicePack(o.servicePack);
  info.Setfw_checkline(v(2));
  info.Setfw_v2(v(210));
  info.Setfw_v3(fw(330));
  info.Setfw_v4(fw(450));
  info.Setfw_v5(fw(519));
  info.Setfw_v6(fw(612));
  info.Setfw_v6s(fw(615));
  info.Setfw_sniffer(v(105));
  info.Setmlo_v3(v(12));
  info.Setmlo_v4(v(14));
  info.Setmlo_v5(v(21));
  info.Setmlo_v6(v(30));
  info.Setmlo_v6s(v(31));
  return info;
}

int buildFirmware(const Options &o, const QString &kind, int bump) {
  const QString folder = o.out + "/fw/" + kind + "/";
  if (!freshFolder(folder)) {
    std::fprintf(stderr, "cannot prepare %s\n", qPrintable(folder));
    return 1;
  }
  const TVersionInfo info = versionRecord(o, bump);
  TClassFileCrcControlManager list(folder, "FileCrcControl.json");
  // Walks every equipment code from 2 to 15. Images that several codes share are written once,
  // because GetInfoCrc finds them already listed.
  for (int code = 2; code <= 15; ++code) {
    for (const TFirmwareImage &img : FirmwareImagesFor(info, TType_Equipamento(code))) {
      if (list.GetInfoCrc(img.localName)) continue;
      // Every image is exactly imageSize bytes, seeded by its local name.
      const QByteArray data = contentOf(img.localName, o.seed, o.imageSize);
      if (!writeFile(folder + img.localName, data)) {
        std::fprintf(stderr, "cannot write %s%s\n", qPrintable(folder), qPrintable(img.localName));
        return 1;
      }
      list.Add(uint32_t(data.size()), img.localName, QString::number(CalcCRC64Bytes(data)));
    }
  }
  list.SaveToLocal();
  // Written after the image list and before signFolder, so both files are in the manifest.
  if (!writeFile(folder + "info_fw.json", info.ToJsonText())) return 1;
  if (int rc = signFolder(o, folder, "fw/" + kind)) return rc;
  std::printf("firmware %s: %zu images -> %s\n", qPrintable(kind), list.Lista().size(), qPrintable(folder));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  Options o;
  const QStringList args = app.arguments();
  // Each option that takes a value reads it through next(), which ends the program with code 2
  // when the value is missing.
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    auto next = [&]() -> QString {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "%s needs a value\n", qPrintable(a));
        std::exit(2);
      }
      return args[++i];
    };
    // The numeric conversions clear ok when the text is not a valid number; other options leave it
    // true.
    bool ok = true;
    if (a == "--out")
      o.out = next();
    else if (a == "--content")
      o.content = next();
    else if (a == "--sp")
      o.servicePack = next().toInt(&ok);
    else if (a == "--seed")
      o.seed = next().toUInt(&ok);
    else if (a == "--image-size")
      o.imageSize = next().toInt(&ok);
    else if (a == "--fw-version")
      o.fwVersion = next();
    else if (a == "--app-version")
      o.exe.appVersion = next();
    else if (a == "--updater-version")
      o.exe.updaterVersion = next();
    else if (a == "--program")
      o.exe.program = next();
    else if (a == "--updater")
      o.exe.updater = next();
    else if (a == "--logo")
      o.exe.logo = next();
    else if (a == "--sign-key")
      o.exe.signKey = next();
    else if (a == "--list-timestamp")
      o.exe.listTimestamp = next().toLongLong(&ok);
    else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
      usage(stderr);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "bad number for %s\n", qPrintable(a));
      return 2;
    }
  }
  // Checked after parsing, so a missing --out or an out-of-range number prints the usage and exits
  // with 2.
  if (o.out.isEmpty() || o.servicePack < 0 || o.imageSize < 16 || o.seed == 0) {
    usage(stderr);
    return 2;
  }
  // Builds in a fixed order and stops at the first non-zero code: service pack, oficial and
  // homolog firmware, exe/, then the advertising list.
  if (int rc = buildServicePack(o)) return rc;
  if (int rc = buildFirmware(o, "oficial", 0)) return rc;
  if (int rc = buildFirmware(o, "homolog", 1)) return rc;
  // The version defaults are filled only now, and only buildExeFolder reads them.
  if (o.exe.appVersion.isEmpty()) o.exe.appVersion = BuildConfig::programVersion();
  if (o.exe.updaterVersion.isEmpty()) o.exe.updaterVersion = BuildConfig::programVersion();
  if (int rc = buildExeFolder(o.out, o.exe)) return rc;
  return BuildCarousel(o.out, o.seed);
}
