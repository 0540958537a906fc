#pragma once
#include <QString>

// Process-wide values the main window fills at creation and after reading the scanner; the
// update, service-pack and self-update code read them.
namespace Globais {
inline QString PathExe;             // base folder, trailing separator
inline QString NomeAplicativo;      // executable name without extension
inline QString VersaoAplicativo;    // "major.minor.release.build"
inline QString PathAutoUpdate;      // base folder + "autoupdate/"
inline QString PathArquivosExtras;  // base folder + "files/"
inline QString ServicePackIDE;      // this program's service-pack number as decimal text
inline int IndiceIdioma = 0;        // user-interface language: 0 PT, 1 ES, 2 EN
}  // namespace Globais
