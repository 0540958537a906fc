/*
 * Gathers the start and end steps every shell shares: a single-instance lock that records which
 * executable holds it, a move to the base folder, a scoped install of the shell's UI hooks, a
 * route from termination signals to the event loop, and an ordered teardown of the process-wide
 * single instances. The signal handler and the notifier's slot share only the socket pair g_sinal:
 * the handler writes one byte and the main thread reads it. EstadoPrincipal reads the main
 * window's shown state so that scripts and shells agree on idle, identified and updating.
 */
#include "app/Programa.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "base/BuildConfig.h"
#include "base/ConfLocal.h"
#include "base/InstallKind.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "base/ShellUi.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"

namespace {
// Both ends of the socket pair, -1 until the first install creates it; it is then kept for the
// rest of the process.
int g_sinal[2] = {-1, -1};

void aoSinal(int sinal) {
  // errno is saved and put back because the handler may interrupt code that is about to read it,
  // and write can change it.
  const int salvo = errno;
  // a wait that blocks the main thread never reads the socket below: it sees this flag
  Parada::PedeEncerramento();
  // One byte per signal, carrying the signal's number.
  const char b = char(sinal);
  // Both ends are non-blocking, so with a full buffer the byte is dropped instead of blocking
  // inside the handler.
  [[maybe_unused]] const ssize_t n = ::write(g_sinal[1], &b, 1);
  errno = salvo;
}
}  // namespace

namespace Programa {

TInstanciaUnica::TInstanciaUnica() : FLock(InstallKind::InstanceLockPath()) {}

bool TInstanciaUnica::Obtem() {
  // A zero timeout fails at once while another live instance holds the lock, instead of waiting.
  if (!FLock.tryLock(0)) return false;
  InstallKind::RecordLockHolder(FLock.fileName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  return true;
}

void EntraNaPastaBase() {
  if (qEnvironmentVariableIsEmpty("VENTRAIDE_HOME") &&
      !InstallKind::ProgramFolderIsOwn(QCoreApplication::applicationFilePath()))
    QDir::setCurrent(BuildConfig::baseFolder());
}

TShellInstalado::TShellInstalado(IShellUi &ui, LogsUi::TFabrica fabricaLogs) {
  ShellUi::install(&ui);
  LogsUi::InstalaFabrica(std::move(fabricaLogs));
}

TShellInstalado::~TShellInstalado() {
  ShellUi::install(nullptr);
  LogsUi::InstalaFabrica({});
}

std::unique_ptr<QSocketNotifier> InstalaSinaisDeEncerramento(std::function<void(int sinal)> quando) {
  // The pair is created only on the first call; a failure returns nullptr before any handler is
  // installed.
  if (g_sinal[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_sinal) != 0)
    return nullptr;
  auto leitor = std::make_unique<QSocketNotifier>(g_sinal[0], QSocketNotifier::Read);
  QObject::connect(leitor.get(), &QSocketNotifier::activated, [quando = std::move(quando)] {
    unsigned char b[16];
    // The loop below reads until the non-blocking socket is empty, where read returns -1, and
    // keeps only the final byte, so signals that pile up before the slot runs call quando once,
    // with the latest.
    ssize_t n = 0;
    int ultimo = 0;
    while ((n = ::read(g_sinal[0], b, sizeof b)) > 0) ultimo = b[n - 1];
    // Zero means nothing was read, and quando is skipped.
    if (ultimo != 0) quando(ultimo);
  });
  struct sigaction sa {};
  sa.sa_handler = aoSinal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by these signals resume instead of failing with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
  return leitor;
}

void RestauraSinais() {
  // With the default actions back, a later signal ends the process instead of writing to the
  // socket pair.
  for (int sinal : {SIGTERM, SIGINT, SIGHUP}) std::signal(sinal, SIG_DFL);
}

void EncerraSessaoDoScanner() {
  TClass_VentraLib::FreeInstance();
  BackOffice::SetToken(QString());
}

void EncerraInstancias() {
  TClass_Carrossel::FreeInstance();
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  TClass_Log::FreeInstance();
}

}  // namespace Programa

namespace EstadoPrincipal {

bool Ocioso(const TfrmPrincipal &frm) {
  const auto &t = frm.Tela();
  return t.bitAtualizarVisible && !t.bitCancelaAtualizacaoVisible && !frm.StepPending();
}

bool Identificado(const TfrmPrincipal &frm) {
  const auto &t = frm.Tela();
  // Being identified requires being idle as well, so a pending step or a running update hides a
  // known serial number.
  return Ocioso(frm) && t.bitAtualizarEnabled && t.ActivePage == TPaginaPrincipal::tbsScanner && !t.NrSerie.isEmpty();
}

bool Atualizando(const TfrmPrincipal &frm) { return frm.Tela().bitCancelaAtualizacaoVisible; }

}  // namespace EstadoPrincipal
