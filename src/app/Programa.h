#pragma once
#include <QLockFile>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

#include "logs/LogsView.h"

class IShellUi;

class TfrmPrincipal;

// What every shell of the program does around the main window's logic, in one copy: the
// single-instance lock, the base folder as the current folder, the shell's windows installed for
// the workflows, and the order in which the process-wide single instances end.
namespace Programa {

// The base folder's lock that one program (window or terminal) holds while it runs; the updater
// takes it too while it swaps the program's files. A lock left by a crashed instance is taken
// over: QLockFile checks the owner's process.
class TInstanciaUnica {
 public:
  TInstanciaUnica();
  // False when another instance holds the lock.
  bool Obtem();

 private:
  QLockFile FLock;
};

// The application log opens relative to the current folder; a packaged program started from a
// menu or a terminal runs wherever it was started, so it works in its own base folder.
void EntraNaPastaBase();

// Installs the shell's message boxes and its log window for the workflows while alive; the
// silent defaults come back at its end.
class TShellInstalado {
 public:
  TShellInstalado(IShellUi &ui, LogsUi::TFabrica fabricaLogs);
  ~TShellInstalado();
  TShellInstalado(const TShellInstalado &) = delete;
  TShellInstalado &operator=(const TShellInstalado &) = delete;
};

// SIGTERM, SIGINT and SIGHUP reach the event loop through a socket pair: the handler only writes
// the signal's number (async-signal-safe), the main thread reads it and calls quando with it.
std::unique_ptr<QSocketNotifier> InstalaSinaisDeEncerramento(std::function<void(int sinal)> quando);
// The default handlers again (before the notifier ends).
void RestauraSinais();

// Ends what belongs to the scanner met so far (the device session, which refuses any other serial
// number, and the back-office login made for its serial number), so that the next one is met as
// at a start of the program (the terminal's list opens each port in turn).
void EncerraSessaoDoScanner();

// Ends the process-wide single instances of the core in the order they depend on each other
// (the carousel and the device session trace through the log, which ends last). A shell ends its
// own single instances first.
void EncerraInstancias();

}  // namespace Programa

// The states of the main window that a script or a shell waits for, read from what the window
// shows and from the step runner: one reading for every shell.
namespace EstadoPrincipal {
// No step pending and the update button back (no update running).
bool Ocioso(const TfrmPrincipal &frm);
// Idle with a scanner identified on the scanner page and the update button enabled.
bool Identificado(const TfrmPrincipal &frm);
// An update runs (its cancel button is up).
bool Atualizando(const TfrmPrincipal &frm);
}  // namespace EstadoPrincipal
