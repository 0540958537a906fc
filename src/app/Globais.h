#pragma once
#include "base/Globais.h"

// The main window's own process-wide values, beside the shared ones of base/.
namespace Globais {
inline QString UUIDScanner;         // scanner UUID as unsigned decimal text
inline int ServicePackScanner = 0;  // the scanner's service-pack number

// Run flags of the main window.
inline bool IdeOnlineEnviado = false;      // program-online report sent
inline bool BaixandoLogs = false;          // the log window holds the scanner
inline bool FormPrincipalExibido = false;  // main window shown (download window centres on it)
}  // namespace Globais
