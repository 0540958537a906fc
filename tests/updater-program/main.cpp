// A small program in the place of Ventra IDE for the updater's tests. Its version is a text in its
// own bytes, so a test makes any version of it by patching a copy (Version below): it answers
// --version with "tinyapp <version>" (a version "broken!" answers nothing and fails), notes each
// start in the file $TINYAPP_MARKER, and with "--hand-over FILE UPDATER" starts the updater as
// Ventra IDE does, prints the updater's process id (and its wait status when it ended at once)
// and ends.
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ExeAutoUpdate.h"

namespace {
// "@@VERSION:" + seven characters + "@@"; read through volatile so that the bytes in the file are
// the ones used
volatile const char kVersion[] = "@@VERSION:2.0.0.0@@";

QByteArray version() {
  QByteArray v;
  for (int i = 10; i < 17; ++i) v += kVersion[i];
  return v;
}
}  // namespace

int main(int argc, char **argv) {
  const QByteArray v = version();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    if (v == "broken!") {
      std::puts("broken");
      return 3;
    }
    std::printf("tinyapp %s\n", v.constData());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--hand-over") == 0) {
    qint64 pid = 0;
    int status = -1;
    const QString error = IniciaAtualizador(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]),
                                            QDir::currentPath(), &pid, 20000, &status);
    // the updater's id, and its wait status when it ended without answering (collected here)
    std::printf("%lld %d\n", static_cast<long long>(pid), status);
    std::fflush(stdout);
    if (!error.isEmpty()) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    return 0;
  }
  if (const char *marker = std::getenv("TINYAPP_MARKER")) {
    if (std::FILE *f = std::fopen(marker, "a")) {
      std::fprintf(f, "%s\n", v.constData());
      std::fclose(f);
    }
  }
  return 0;
}
