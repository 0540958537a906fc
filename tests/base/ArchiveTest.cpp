/*
 * Exercises the project's folder and zip helpers against real temporary folders. Files are written
 * with the helpers below, and archives are made either by the packing functions or directly
 * through libzip with raw names. Results are checked by listing the tree and reading files back.
 * Most zip tests run one archive through the unzip class and compare the error text it throws, its
 * progress events and what it left on disk. Every test, and every case inside a loop, makes its
 * own temporary folder, so no test depends on another's files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "base/ArchiveHelpers.h"
#include "base/BrixmontZip.h"
#include "base/VentraError.h"

namespace {
// Creates any missing parent folders first, so callers can write deep paths in one call. A failed
// ASSERT here only leaves this helper; the calling test keeps running but is marked failed.
void writeFile(const QString &path, const QByteArray &data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

QByteArray readFile(const QString &name) {
  QFile f(name);
  // A file that cannot be opened reads as an empty array, the same as an empty file.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Runs the call and returns the text of the project's error if one is thrown, or an empty string
// if none is. Any other exception type passes through and fails the test.
QString errorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const VentraError &e) {
    return e.text();
  }
  return {};
}

// One archive entry: data is the stored content, or the link target when symlink is set.
struct Entry {
  QByteArray name;
  QByteArray data;
  bool symlink = false;
};

// Writes an archive with libzip, names exactly as given.
void makeZip(const QString &path, const std::vector<Entry> &entries) {
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const Entry &e : entries) {
    // With the free flag at 0, libzip does not take ownership of the buffer. Each entry's data
    // must stay alive until zip_close below, which is when libzip reads it; the entries vector
    // outlives that call.
    zip_source_t *src = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
    // ZIP_FL_ENC_RAW stores the name bytes unconverted, which lets tests put backslashes, drive
    // letters and parent references into names.
    const zip_int64_t idx = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << zip_strerror(z);
    // The upper 16 bits of the external attributes hold the Unix mode. S_IFLNK with 0777 makes an
    // extractor that honours Unix attributes treat the entry as a symbolic link whose target is
    // the data.
    if (e.symlink) zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Returns every entry below root as a relative path, sorted by name within each folder and
// including hidden and system entries. Symbolic links to folders are listed but not entered, so a
// link shows up as one name whatever it points to.
QStringList tree(const QString &root) {
  QStringList out;
  QDir dir(root);
  for (const QFileInfo &f :
       dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
    out << f.fileName();
    if (f.isDir() && !f.isSymLink())
      for (const QString &sub : tree(f.absoluteFilePath())) out << f.fileName() + "/" + sub;
  }
  return out;
}
}  // namespace

TEST(FolderHelpersTest, EmptyingAFolder) {
  QTemporaryDir tmp;
  const QString dir = tmp.filePath("logs");
  writeFile(dir + "/a.log", "a");
  writeFile(dir + "/b.log", "b");
  writeFile(dir + "/sub/c.log", "c");
  // with a sub-folder present only sub-folders go
  ApagarArquivosPasta(dir);
  EXPECT_EQ(tree(dir), QStringList({"a.log", "b.log"}));
  // With no sub-folder left, this second call removes the files.
  ApagarArquivosPasta(dir);
  EXPECT_TRUE(tree(dir).isEmpty());

  // links are removed, never followed
  writeFile(tmp.filePath("outside/keep.txt"), "keep");
  // One link points at a folder and one at a file, both outside the folder being emptied.
  ASSERT_TRUE(QFile::link(tmp.filePath("outside"), dir + "/link"));
  ASSERT_TRUE(QFile::link(tmp.filePath("outside/keep.txt"), dir + "/filelink"));
  ApagarArquivosPasta(dir);
  EXPECT_TRUE(tree(dir).isEmpty());
  // The link targets must be intact after emptying, which shows the links were deleted as links.
  EXPECT_EQ(readFile(tmp.filePath("outside/keep.txt")), "keep");

  // Error texts join their parts with a carriage return.
  EXPECT_EQ(errorOf([] { ApagarArquivosPasta(""); }),
            "Pasta não passada como parâmetro.\rSystem.FilesLib.ApagarArquivosPasta");
  EXPECT_EQ(errorOf([&] { ApagarArquivosPasta(tmp.filePath("none")); }),
            "Diretório não existe: \r" + tmp.filePath("none"));
}

TEST(FolderHelpersTest, FileSizes) {
  QTemporaryDir tmp;
  writeFile(tmp.filePath("x.bin"), QByteArray(1234, 'x'));
  EXPECT_EQ(TamanhoArquivoPasta(tmp.path(), "x.bin"), 1234);
  // A trailing slash on the folder must give the same result as no slash.
  EXPECT_EQ(TamanhoArquivoPasta(tmp.path() + "/", "x.bin"), 1234);
  EXPECT_EQ(TamanhoArquivo(tmp.filePath("x.bin")), 1234);
  // The folder form's error names only the file, while the single-path form below names the full
  // path.
  EXPECT_EQ(errorOf([&] { TamanhoArquivoPasta(tmp.path(), "y.bin"); }), "Arquivo não encontrado: y.bin");
  EXPECT_EQ(errorOf([&] { TamanhoArquivo(tmp.filePath("y.bin")); }),
            "Arquivo não encontrado: " + tmp.filePath("y.bin"));
}

TEST(ZipTest, PackAndUnpackWithTheEventSequence) {
  QTemporaryDir tmp;
  const QString work = tmp.filePath("TempLogs");
  writeFile(work + "/LOG0001.LOG", QByteArray(70000, 'a'));
  writeFile(work + "/LOG0002.LOG", "second");
  writeFile(work + "/old.zip", "an older archive is packed too");
  writeFile(work + "/sub/ignored.txt", "sub-folders are not packed");
  // A file that already has the archive's own name is left out of the archive being made, as the
  // name list below shows.
  writeFile(work + "/300123_240307140509.zip", "stale copy of the archive being made");
  CompactarPasta(work, "300123_240307140509.zip");
  // Neither an empty folder nor an empty archive name may throw: an uncaught exception here would
  // fail the test.
  CompactarPasta("", "x.zip");  // nothing happens
  CompactarPasta(work, "");

  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(work + "/300123_240307140509.zip").constData(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  QStringList names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    names << QString::fromUtf8(st.name);
    // Every entry must be deflated, not stored.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  }
  zip_discard(z);
  // Names come in sorted order and include the older zip. Neither the sub-folder's file nor the
  // stale copy appears.
  EXPECT_EQ(names, QStringList({"LOG0001.LOG", "LOG0002.LOG", "old.zip"}));

  std::vector<QString> events;
  TClassBrixmontZip unzip;
  // The start event carries the entry count and the archive name. One progress event per entry
  // counts up from 1, and the end event comes last.
  unzip.FEvent_OnStartProgress = [&](qint32 total, const QString &name) {
    events.push_back(QString("start %1 %2").arg(total).arg(name));
  };
  unzip.FEvent_OnProgress = [&](qint32 v) { events.push_back(QString("progress %1").arg(v)); };
  unzip.FEvent_OnEndProgress = [&] { events.push_back("end"); };
  const QString dest = tmp.filePath("out/deep");
  // The destination out/deep does not exist yet, so the unzip must create the missing folders.
  unzip.UnzipFileTo(work, "300123_240307140509.zip", dest, false);
  EXPECT_EQ(events,
            std::vector<QString>({"start 3 300123_240307140509.zip", "progress 1", "progress 2", "progress 3", "end"}));
  // After an unzip, the object keeps the joined folder and archive name.
  EXPECT_EQ(unzip.FolderPlusFileName(), work + "/300123_240307140509.zip");
  EXPECT_EQ(readFile(dest + "/LOG0001.LOG"), QByteArray(70000, 'a'));
  EXPECT_EQ(readFile(dest + "/old.zip"), "an older archive is packed too");

  // deleting before: the destination's files go first
  writeFile(dest + "/stale.txt", "x");
  // With the last argument true, the destination is emptied before extracting: stale.txt goes and
  // only the three entries remain.
  unzip.UnzipFileTo(work, "300123_240307140509.zip", dest, true);
  EXPECT_FALSE(QFile::exists(dest + "/stale.txt"));
  EXPECT_EQ(tree(dest).size(), 3);

  // A missing archive gives an error naming only the archive, not its folder.
  EXPECT_EQ(errorOf([&] { unzip.UnzipFileTo(work, "none.zip", dest, false); }),
            "O arquivo ZIP não foi encontrado: none.zip");
}

TEST(ZipTest, NamedFilesArePackedUnderTheirPathsAndALinkIsRefused) {
  QTemporaryDir tmp;
  const QString work = tmp.filePath("TempLogs");
  writeFile(work + "/00000000.LOG", "log zero");
  writeFile(work + "/00000001.LOG", "not named, not packed");
  writeFile(work + "/Pendentes/512345_261212101010/00000000.LOG", "an older log zero");
  // Named files are given relative to the work folder and keep that relative path inside the
  // archive, so two files called 00000000.LOG can sit side by side.
  CompactarArquivos(work, "a.zip", {"00000000.LOG", "Pendentes/512345_261212101010/00000000.LOG"});
  TClassBrixmontZip().UnzipFileTo(work, "a.zip", tmp.filePath("out"), false);
  // 00000001.LOG was not named, so it must not appear.
  EXPECT_EQ(tree(tmp.filePath("out")), QStringList({"00000000.LOG", "Pendentes", "Pendentes/512345_261212101010",
                                                    "Pendentes/512345_261212101010/00000000.LOG"}));
  EXPECT_EQ(readFile(tmp.filePath("out/Pendentes/512345_261212101010/00000000.LOG")), "an older log zero");

  // a link (here to a device that never ends) and a missing name fail the packing, no archive is left
  ASSERT_TRUE(QFile::link("/dev/zero", work + "/00000002.LOG"));
  EXPECT_TRUE(errorOf([&] {
                CompactarArquivos(work, "b.zip", {"00000000.LOG", "00000002.LOG"});
              }).endsWith("00000002.LOG: não é um arquivo comum"));
  // A failed packing removes the archive it had started; a name that does not exist fails it the
  // same way.
  EXPECT_FALSE(QFile::exists(work + "/b.zip"));
  EXPECT_FALSE(errorOf([&] { CompactarArquivos(work, "c.zip", {"nada.LOG"}); }).isEmpty());
  EXPECT_FALSE(QFile::exists(work + "/c.zip"));
}

TEST(ZipTest, SubFoldersAndWindowsSeparatorsAreRecreatedInside) {
  QTemporaryDir tmp;
  const QString archive = tmp.filePath("sp.zip");
  // "menus/" is a folder entry with no data, and "img\\logo.png" uses a Windows separator.
  // "a..b.txt" has two dots inside one name, which is not a parent reference and must be accepted.
  makeZip(archive, {{"menus/", ""}, {"menus/pt/MENU.BIN", "menu"}, {"img\\logo.png", "png"}, {"a..b.txt", "dots"}});
  TClassBrixmontZip unzip;
  unzip.UnzipFileTo(tmp.path(), "sp.zip", tmp.filePath("vt"), false);
  EXPECT_EQ(readFile(tmp.filePath("vt/menus/pt/MENU.BIN")), "menu");
  EXPECT_EQ(readFile(tmp.filePath("vt/img/logo.png")), "png");
  EXPECT_EQ(readFile(tmp.filePath("vt/a..b.txt")), "dots");
}

TEST(ZipTest, HostileEntriesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char *what;
    Entry entry;
  };
  // Each name would place a file outside the destination, or the entry is a link; the last case
  // gets its NUL byte below.
  const std::vector<Case> cases{
      {"parent folder", {"../evil.txt", "x"}},
      {"deep parent", {"ok/../../evil.txt", "x"}},
      {"windows parent", {"ok\\..\\..\\evil.txt", "x"}},
      {"absolute", {"/tmp/evil.txt", "x"}},
      {"backslash root", {"\\evil.txt", "x"}},
      {"drive", {"C:evil.txt", "x"}},
      {"drive root", {"c:/evil.txt", "x"}},
      {"symbolic link", {"link", "/etc/passwd", true}},
      {"NUL in the name", {"evil.txtXpng", "x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    const QString archive = tmp.filePath("bad.zip");
    // A harmless entry comes first, so the checks below show the whole archive is checked before
    // any entry is written.
    makeZip(archive, {{"first.txt", "harmless"}, c.entry});
    // libzip takes names as C strings, so a NUL cannot be passed in. The archive is written with
    // the 12-byte name evil.txtXpng, and every copy of it in the raw file is then overwritten with
    // 12 bytes holding a NUL, which keeps all header lengths and offsets valid.
    if (QByteArray(c.what) == "NUL in the name") {
      QByteArray raw = readFile(archive);
      raw.replace("evil.txtXpng", QByteArray("evil.txt\0png", 12));  // local and central names
      writeFile(archive, raw);
    }
    int events = 0;
    TClassBrixmontZip unzip;
    unzip.FEvent_OnEndProgress = [&] { ++events; };
    // Any progress event means some entry was extracted, which fails the case.
    unzip.FEvent_OnProgress = [&](qint32) { ADD_FAILURE() << "entry extracted"; };
    const QString dest = tmp.filePath("a/b/dest");
    const QString err = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "bad.zip", dest, false); });
    EXPECT_TRUE(err.startsWith("Entrada inválida no arquivo ZIP bad.zip")) << err.toStdString();
    EXPECT_EQ(events, 1);  // the end event comes also after an error
    // The destination folders exist afterwards but stay empty, and nothing was written anywhere
    // else under the temporary folder.
    EXPECT_TRUE(tree(dest).isEmpty());
    EXPECT_EQ(tree(tmp.path()), QStringList({"a", "a/b", "a/b/dest", "bad.zip"}));
  }
}

TEST(ZipTest, ALinkInTheDestinationDoesNotLeadOutside) {
  struct Case {
    const char *what;
    QByteArray entry;
    const char *link;    // name of the link in the destination
    const char *target;  // where it points, below the temporary folder
  };
  // In each case the destination holds a symbolic link named link whose target lies below the
  // temporary folder, and the entry's path passes through that link.
  const Case cases[] = {
      {"file through the link", "logs/x.txt", "logs", "outside"},
      {"folders through the link", "logs/sub/deeper/x.txt", "logs", "outside"},
      {"folder entry through the link", "logs/sub/", "logs", "outside"},
      {"deeper link", "a/b/c/x.txt", "a", "outside"},
      {"dangling link", "gone/sub/x.txt", "gone", "nowhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("dest"));
    // outside/b exists so that, in the deeper link case, a/b resolves to a real folder outside;
    // the refusal must still happen.
    QDir().mkpath(tmp.filePath("outside/b"));
    // The link exists before extraction, so the unzip must resolve links already present in the
    // destination, not just check the names in the archive.
    ASSERT_TRUE(QFile::link(tmp.filePath(c.target), tmp.filePath("dest/") + c.link));
    // a harmless entry first: nothing at all is written when a later one would leave
    makeZip(tmp.filePath("a.zip"), {{"first/ok.txt", "ok"}, {c.entry, "x"}});
    TClassBrixmontZip unzip;
    const QString err = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "a.zip", tmp.filePath("dest"), false); });
    EXPECT_TRUE(err.contains("fora do destino")) << err.toStdString();
    EXPECT_EQ(tree(tmp.filePath("outside")), QStringList{"b"});
    // For the dangling link, making the entry's folders must not create the missing target.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("nowhere")));
    // Only the link itself remains in the destination; first/ok.txt was not written either.
    EXPECT_EQ(tree(tmp.filePath("dest")), QStringList{c.link});
  }
}

TEST(ZipTest, ALinkThatStaysInsideTheDestinationIsFollowed) {
  QTemporaryDir tmp;
  QDir().mkpath(tmp.filePath("dest/real"));
  // The alias points at a folder inside the destination, so paths through it stay inside and are
  // allowed.
  ASSERT_TRUE(QFile::link(tmp.filePath("dest/real"), tmp.filePath("dest/alias")));
  makeZip(tmp.filePath("a.zip"), {{"alias/sub/x.txt", "x"}});
  TClassBrixmontZip unzip;
  unzip.UnzipFileTo(tmp.path(), "a.zip", tmp.filePath("dest"), false);
  EXPECT_EQ(readFile(tmp.filePath("dest/real/sub/x.txt")), "x");
}

TEST(ZipTest, AnArchiveInflatingPastTheCapIsRefused) {
  QTemporaryDir tmp;
  // 8 MiB of zeros deflates to well under 64 KiB, as asserted below, yet unpacks to 8388608 bytes.
  const QByteArray zeros(8 * 1024 * 1024, '\0');
  makeZip(tmp.filePath("bomb.zip"), {{"small.txt", "ok"}, {"zeros.bin", zeros}});
  ASSERT_LT(QFileInfo(tmp.filePath("bomb.zip")).size(), 64 * 1024);
  TClassBrixmontZip unzip;
  // With a cap of 1048576 bytes, the 8 MiB entry goes over, and the error states the cap in bytes.
  unzip.SetMaxUnpackedBytes(1024 * 1024);
  const QString err = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "bomb.zip", tmp.filePath("out"), false); });
  EXPECT_TRUE(err.startsWith("Arquivo ZIP excede o limite de 1048576 bytes")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(tmp.filePath("out/zeros.bin")));  // the partial file is removed
  // the same archive under the default cap unpacks
  TClassBrixmontZip fine;
  // Without SetMaxUnpackedBytes, the default cap admits the 8 MiB entry.
  fine.UnzipFileTo(tmp.path(), "bomb.zip", tmp.filePath("out"), false);
  EXPECT_EQ(QFileInfo(tmp.filePath("out/zeros.bin")).size(), zeros.size());
}

TEST(ZipTest, ABrokenArchiveGivesAClearError) {
  QTemporaryDir tmp;
  // The bytes start like a zip local header but the rest is not an archive. Opening must fail with
  // a message naming the file, and the end event still fires once.
  writeFile(tmp.filePath("broken.zip"), "PK\x03\x04 this is not really a zip");
  TClassBrixmontZip unzip;
  int ends = 0;
  unzip.FEvent_OnEndProgress = [&] { ++ends; };
  const QString err = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "broken.zip", tmp.filePath("out"), false); });
  EXPECT_TRUE(err.startsWith("Arquivo ZIP inválido: broken.zip")) << err.toStdString();
  EXPECT_EQ(ends, 1);
}

// The scanner's file system does not tell names apart by case: an archive holding two names that
// differ only in case (or one name twice) would write one file twice, and is refused whole.
TEST(ZipTest, NamesThatDifferOnlyInCaseAreRefused) {
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    QString error;  // the start of the refusal
  };
  // A refusal starts with the archive name followed by the second of the two clashing names.
  const QString refused = "Entrada inválida no arquivo ZIP case.zip: ";
  const std::vector<Case> cases{
      {"two files", {{"M9020.MNU", "a"}, {"m9020.mnu", "b"}}, refused + "m9020.mnu (nome repetido"},
      {"two folders", {{"Sub/a.bin", "a"}, {"sub/b.bin", "b"}}, refused + "sub/b.bin (nome repetido"},
      {"a file and a folder", {{"X", "a"}, {"x/y.bin", "b"}}, refused + "x/y.bin (nome repetido"},
      // the very same name twice: libzip itself refuses such an archive
      {"the same name twice", {{"a.bin", "a"}, {"z.bin", "b"}}, "Arquivo ZIP inválido: case.zip"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    const QString archive = tmp.filePath("case.zip");
    makeZip(archive, c.entries);
    // The second entry's 5-byte name z.bin is overwritten in place with a.bin. The equal length
    // keeps the file readable apart from the duplicate, which libzip rejects on open.
    if (QByteArray(c.what) == "the same name twice") {
      QByteArray raw = readFile(archive);
      raw.replace("z.bin", "a.bin");  // local and central names
      writeFile(archive, raw);
    }
    TClassBrixmontZip unzip;
    const QString msg = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "case.zip", tmp.filePath("dest"), false); });
    EXPECT_TRUE(msg.startsWith(c.error)) << msg.toStdString();
    // A refused archive writes nothing, not even the first name of the clashing pair.
    EXPECT_TRUE(tree(tmp.filePath("dest")).isEmpty());
  }
}

// A service-pack archive is for the files its name stands for: the file asked for, and besides it
// only the listed files of the same stem, each by its exact name and of its listed size.
TEST(ZipTest, AServicePackArchiveHoldsOnlyTheListedFilesOfItsStem) {
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    QString error;  // empty: accepted
  };
  // Maps each file of the stem to its expected size in bytes.
  const QHash<QString, qint64> listed{{"OBD.V6", 5}, {"OBD.FLX", 3}};
  const std::vector<Case> cases{
      {"the file", {{"OBD.V6", "12345"}}, ""},
      {"the file and its listed sibling", {{"OBD.V6", "12345"}, {"OBD.FLX", "abc"}}, ""},
      {"another size", {{"OBD.V6", "123456"}}, "O arquivo ZIP a.zip anuncia OBD.V6 com 6 bytes; esperado 5"},
      {"the control file besides",
       {{"OBD.V6", "12345"}, {"FileCrcControl.json", "[]"}},
       "O arquivo ZIP a.zip contém FileCrcControl.json, que não é arquivo dele"},
      {"the name in another case", {{"obd.v6", "12345"}}, "O arquivo ZIP a.zip contém obd.v6, que não é arquivo dele"},
      {"only the sibling", {{"OBD.FLX", "abc"}}, "O arquivo ZIP a.zip não contém OBD.V6"},
      {"no entry", {}, "O arquivo ZIP a.zip não contém OBD.V6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    if (c.entries.empty()) {
      // libzip writes no file for an empty archive: the end record alone
      writeFile(tmp.filePath("a.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    } else {
      makeZip(tmp.filePath("a.zip"), c.entries);
    }
    // The check is static and returns the error text, empty when the archive is accepted. Sizes
    // come from the headers, so "123456" is reported as 6 bytes against the listed 5.
    EXPECT_EQ(TClassBrixmontZip::ConfereArquivoDoPacote(tmp.filePath("a.zip"), "OBD.V6", listed), c.error);
  }
}

// An entry that inflates to more than its header announces is cut off there: the announced sizes
// are what the free-space check and the service pack's size check rely on.
TEST(ZipTest, AnEntryLongerThanItAnnouncesIsRefused) {
  QTemporaryDir tmp;
  // 64 KiB of 'a' is the real content, far beyond the 256 bytes the patched headers will announce.
  const QByteArray data(qsizetype{64} * 1024, 'a');
  makeZip(tmp.filePath("lie.zip"), {{"a.bin", data}});
  QByteArray raw = readFile(tmp.filePath("lie.zip"));
  // the uncompressed size in the local header (offset 22) and in the central one (offset 24)
  const auto patch = [&](qsizetype at) {
    // Zip sizes are little-endian, so bytes 00 01 00 00 read as 0x100.
    raw[at] = char(0x00);
    raw[at + 1] = char(0x01);  // 256 bytes
    raw[at + 2] = 0;
    raw[at + 3] = 0;
  };
  patch(22);
  // The central header is found by its signature; its size field lies 24 bytes in.
  patch(raw.indexOf(QByteArray("PK\x01\x02", 4)) + 24);
  writeFile(tmp.filePath("lie.zip"), raw);
  QDir().mkpath(tmp.filePath("dest"));
  writeFile(tmp.filePath("dest/a.bin"), "previous");
  TClassBrixmontZip unzip;
  const QString msg = errorOf([&] { unzip.UnzipFileTo(tmp.path(), "lie.zip", tmp.filePath("dest"), false); });
  EXPECT_FALSE(msg.isEmpty());
  // Either a refusal for passing the announced size or a read failure is accepted, depending on
  // where the reader stops.
  EXPECT_TRUE(msg.startsWith("Entrada inválida no arquivo ZIP lie.zip: a.bin (maior que os 256 bytes anunciados)") ||
              msg.startsWith("Falha ao ler a.bin em lie.zip"))
      << msg.toStdString();
  // the file that was there stays, and no part of the new one is left
  EXPECT_EQ(readFile(tmp.filePath("dest/a.bin")), "previous");
  // The earlier a.bin must keep its content and no other file may be left, so new content may
  // replace it only after the entry is read in full.
  EXPECT_EQ(tree(tmp.filePath("dest")), QStringList{"a.bin"});
}
