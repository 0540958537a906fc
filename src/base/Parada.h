#pragma once

// The one stop signal every wait on the outside world checks (the scanner's link, downloads,
// FTP): a read that blocks the main thread never sees the event loop, so a quit or a cancel
// must reach it as a flag. Two kinds:
//  - the end of the program (a signal, the window closing, the autopilot's quit): sticky;
//  - the user's cancel of the work in progress: cleared when new work starts.
// PedeEncerramento is async-signal-safe; everything here may be called from any thread.
namespace Parada {

void PedeEncerramento();
void PedeCancelamento();
void LimpaCancelamento();
// For tests: both kinds cleared.
void Reinicia();

bool Encerramento();
bool Cancelamento();
// Either kind: what every inner wait checks, returning within a second of it.
bool Pedida();

// The longest a wait may sleep between two looks at the flag.
inline constexpr int kFatiaMs = 200;

}  // namespace Parada
