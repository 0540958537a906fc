/*
 * Holds the main window's logic. The constructor wires a 5 ms single-shot timer that runs one
 * startup step at a time, and a repeating carousel timer. FormCreate sets the program's folders
 * and attaches the device session's handlers to this object; FormShow reads the service pack
 * version, prepares the screen and log, and schedules the first step. ScheduleStep stores the next
 * step and starts the timer, and tmrControlTimer runs that step through RunStep under exception
 * guards, clearing the cancel flag at step boundaries. Steps chain by scheduling their successor.
 * The screen state lives in tela_, and Render pushes it to the view.
 */
#include "app/FrmPrincipal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTime>

#include "app/FrmPrincipalInterno.h"
#include "app/Globais.h"
#include "base/Bancada.h"
#include "base/BuildConfig.h"
#include "base/ConfLocal.h"
#include "base/Erros.h"
#include "base/FalhaRede.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/Parada.h"
#include "server/ClienteRecords.h"
#include "server/EmpresaRecords.h"
#include "server/RestLib.h"
#include "update/ServicePackManager.h"
#include "update/UpdateDriver.h"
#include "update/UpdateState.h"
#include "update/VersionManager.h"

namespace {
using namespace FrmPrincipalInterno;
using S = TTimerControlPrincipalEnum;
using AR = TAfterReconnectionEnum;

// Used when no view is given, so Render always has a target and the logic runs without widgets.
class NullMainView final : public IMainView {
 public:
  void Render(const TMainScreen &) override {}
};

// "major.minor.release.build" from the build's version text.
QString versaoQuatroPartes(const QString &v) {
  QStringList parts = v.split('.', Qt::SkipEmptyParts);
  while (parts.size() < 4) parts << QStringLiteral("0");
  return parts.mid(0, 4).join('.');
}
}  // namespace

// Traces the failure with the entry's name and shows a message only when mostra is set, preferring
// paraUsuario when it is given; nothing thrown here leaves the function.
void FrmPrincipalInterno::FalhaNaEntrada(const char *entrada, const QString &motivo, bool mostra,
                                         const QString &paraUsuario) {
  try {
    const QString texto = motivo.isEmpty() ? QStringLiteral("Erro inesperado") : motivo;
    ::EscreveTrace(QStringLiteral("Exceção em ") + QLatin1String(entrada) + QStringLiteral(". Ex: ") + texto);
    if (mostra) ShellUi::Erro(paraUsuario.isEmpty() ? texto : paraUsuario);
  } catch (...) {
    // reporting failed as well; the event loop must still not see it
  }
}

TfrmPrincipal::TfrmPrincipal(IMainView *view, QObject *parent) : QObject(parent), view_(view) {
  if (!view_) {
    nullView_ = std::make_unique<NullMainView>();
    view_ = nullView_.get();
  }
  // Single-shot with a short delay, so a scheduled step runs from the event loop after the caller
  // returns rather than inside it.
  tmrControl.setSingleShot(true);
  tmrControl.setInterval(5);
  connect(&tmrControl, &QTimer::timeout, this, &TfrmPrincipal::tmrControlTimer);
  tmrCarrossel.setSingleShot(false);
  // Each tick moves to the next picture; a failure there is handled by Protegido, so it cannot
  // reach the event loop.
  connect(&tmrCarrossel, &QTimer::timeout, this, [this] {
    Protegido(
        "tmrCarrosselTimer", [&] { CarregaImagem(carrosselIndex_ + 1); }, false);
  });
}

TfrmPrincipal::~TfrmPrincipal() {
  // Stopping the timers first keeps any step or carousel tick from firing while the object is torn
  // down.
  tmrControl.stop();
  tmrCarrossel.stop();
  // the device session outlives the window: drop the handlers that point here
  auto &vt = Ventra();
  vt.OnDeviceListReady = nullptr;
  vt.OnDeviceConnected = nullptr;
  vt.OnDeviceDisconnected = nullptr;
  vt.OnDeviceOpened = nullptr;
  vt.OnDeviceClosed = nullptr;
  vt.OnConnectionError = nullptr;
  vt.OnNrSerieDivergente = nullptr;
  vt.OnSerialInvalido = nullptr;
  vt.OnLog = nullptr;
  vt.OnStartProgress = nullptr;
  vt.OnProgress = nullptr;
  // A throw from destroying the service pack manager only produces a notice, so the destructor
  // completes.
  try {
    FSPManager.reset();
  } catch (...) {
    ShellUi::Informa(QStringLiteral("FormDestroy"));
  }
}

// ---------------------------------------------------------------- creation and show

void TfrmPrincipal::FormCreate() {
  EscreveTrace(QStringLiteral("FormCreate TfrmPrincipal"));
  // Passing true also resets the language choice to -1.
  LimpaInfoScanner(true);
  TClass_RestLib::GetInstance().SetOnDebug([](const QString &t) { ::EscreveTrace(t); });
  // The per-run flags are reset here, so each creation starts a fresh run.
  FVersaoAppVerificada = false;
  FVerificouEmpresa = false;
  FMensagensCadastro.clear();
  Globais::IdeOnlineEnviado = false;
  Globais::BaixandoLogs = false;
  Globais::FormPrincipalExibido = false;
  FAfterReconnection = AR::arNone;

  Globais::PathExe = BuildConfig::baseFolder();
  Globais::NomeAplicativo = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  Globais::VersaoAplicativo = versaoQuatroPartes(BuildConfig::programVersion());
  Globais::PathAutoUpdate = Globais::PathExe + QStringLiteral("autoupdate/");
  Globais::PathArquivosExtras = Globais::PathExe + QStringLiteral("files/");
  // mkpath creates the whole path and succeeds when the folder already exists.
  QDir().mkpath(Globais::PathAutoUpdate);
  QDir().mkpath(Globais::PathArquivosExtras);

  auto &vt = Ventra();
  vt.OnDeviceListReady = [this] { DeviceListReady(); };
  vt.OnDeviceConnected = [this] { DeviceConnected(); };
  vt.OnDeviceDisconnected = [this] { DeviceDisconnected(); };
  vt.OnDeviceOpened = [this] { DeviceOpened(); };
  vt.OnDeviceClosed = [this] { EscreveTrace(QStringLiteral("DeviceClosed")); };
  vt.OnConnectionError = [this] { ConnectionError(); };
  vt.OnNrSerieDivergente = [this] { NrSerieDivergente(); };
  vt.OnSerialInvalido = [this] { SerialInvalido(); };
  vt.OnLog = [this](const QString &t) { EscreveTrace(t); };
  vt.OnStartProgress = [this](qint64 total) { StartProgress(total); };
  vt.OnProgress = [this](qint64 done) { Progress(done); };
  vt.SetHandle();
  // every device-change message passes through the window on its way to the session
  if (auto *w = vt.VentraWatcher()) w->OnDeviceChange = [this](TDeviceChangeMsg &msg) { WMDeviceChange(msg); };

  // There is no minimum system version to refuse on this platform; the trace stays.
  EscreveTrace(QStringLiteral("Obtendo versão do SO"));
  EscreveTrace(QStringLiteral("Versão do SO: ") + QSysInfo::kernelVersion());
}

bool TfrmPrincipal::FormShow() {
  EscreveTrace(QStringLiteral("FormShow TfrmPrincipal"));
  // The cancel and network-failure marks from earlier work are cleared before the startup begins.
  Parada::LimpaCancelamento();  // the start is new work
  FalhaRede::Limpa();
  const QString base = Globais::PathExe;
  // The presence of a marker file in the base folder opens a debug window; the same applies to
  // debug_serial.txt and homolog.txt below.
  if (QFile::exists(base + QStringLiteral("debug.txt"))) view_->CriaJanelaDebug();
  try {
    // A fresh version manager is made at each show; the custom downloader applies only when one
    // was set.
    FVersionManager = std::make_unique<TClassVersionManager>(base);
    FVersionManager->SetOnLog([](const QString &t) { ::EscreveTrace(t); });
    if (downloader_) FVersionManager->SetDownloader(downloader_);
    Globais::ServicePackIDE = QString::number(FVersionManager->ServicePackIDE());
  } catch (const std::exception &e) {
    ShellUi::Erro(TextoDe(e));
    return false;
  }
  // ServicePackIDE returning -1 arrives here as the text "-1"; the program then ends after telling
  // the reason.
  if (Globais::ServicePackIDE == QStringLiteral("-1")) {
    ShellUi::Erro(QStringLiteral("Não foi possível obter a versão do Service Pack"));
    return false;
  }
  if (QFile::exists(base + QStringLiteral("debug_serial.txt"))) view_->CriaJanelaDebugSerial();

  tela_.Caption = QStringLiteral("Ventra IDE") + siLang.IDS(38) + Globais::VersaoAplicativo + QStringLiteral(" ") +
                  QSysInfo::prettyProductName();
  if (QFile::exists(base + QStringLiteral("homolog.txt"))) tela_.Caption += QStringLiteral(" - Em Homologação");

  PreparaTelaInicial();
  AplicaIdioma();
  try {
    // the application log lives under the current folder, as the installed program expects
    // a bench's worker keeps a log of its own (info_<post>.log): the log is rewritten whole
    const QString posto = Bancada::Posto();
    // A log that cannot be started is only traced; the startup goes on without it.
    TClass_Log::GetInstance().Inicializa(QString(), QStringLiteral("log/"),
                                         posto.isEmpty() ? QStringLiteral("info") : QStringLiteral("info_") + posto,
                                         QStringLiteral(".log"));
  } catch (const std::exception &e) {
    EscreveTrace(TextoDetalhado(e));
  }
  Globais::FormPrincipalExibido = true;
  // The flag is set before the first step is scheduled, and the chain then proceeds from
  // cpCarregaConfLocal.
  ScheduleStep(S::cpCarregaConfLocal);
  return true;
}

void TfrmPrincipal::FormClose() {
  tmrControl.stop();
  tmrCarrossel.stop();
}

// ---------------------------------------------------------------- step runner

void TfrmPrincipal::ScheduleStep(TTimerControlPrincipalEnum step) {
  // The step is stored even when the program is ending, so TimerEnum still reports the last one
  // requested.
  FTimerEnum = step;
  if (FEncerramentoPedido) return;  // the program is ending: nothing more runs
  tmrControl.start();
}

// Runs once: later calls return at once, so the timers are stopped and the signal is emitted a
// single time.
void TfrmPrincipal::PedeEncerramento() {
  if (FEncerramentoPedido) return;
  FEncerramentoPedido = true;
  EscreveTrace(QStringLiteral("Encerramento pedido"));
  FormClose();
  emit EncerrarAplicacao();
}

void TfrmPrincipal::EscreveTrace(const QString &text) { ::EscreveTrace(text); }

void TfrmPrincipal::tmrControlTimer() {
  // The timer is stopped before the step, so StepPending is false while it runs and a ScheduleStep
  // inside it starts the timer afresh.
  tmrControl.stop();
  struct EmPasso {
    bool &f;
    bool antes;
    // The earlier value is restored on exit, so a step run while another lets events run leaves
    // FEmPasso true until the outer step ends.
    explicit EmPasso(bool &flag) : f(flag), antes(flag) { f = true; }
    ~EmPasso() { f = antes; }
  } emPasso(FEmPasso);
  try {
    // A handler that takes the step over also skips the cancel clearing.
    if (OnAntesDoPasso && OnAntesDoPasso(FTimerEnum)) return;
    // each startup step is new work: a download cancelled in the one before made it step aside,
    // and the startup goes on
    const TTimerControlPrincipalEnum passo = FTimerEnum;
    // The test relies on the enum's order: every step up to cpLiberaBotoes, plus the device
    // search, counts as startup work.
    if (passo <= S::cpLiberaBotoes || passo == S::cpeSearchDevices) Parada::LimpaCancelamento();
    RunStep(passo);
    // the run a cancel stopped has ended: what comes next (the carousel's arrows) is not cancelled
    if (passo == S::cpInterrompeAtualizacao || passo == S::cpFinalizaMnu) Parada::LimpaCancelamento();
  } catch (const TPerguntaSemResposta &) {
    EscreveTrace(QStringLiteral("Pergunta sem resposta no TmrControl"));
    // nobody can answer: an update in progress ends as its cancel button ends it, so nothing of
    // it (the local copy of the scanner's control file) is left for the next run to believe
    if (tela_.bitCancelaAtualizacaoVisible && updateDriver_) {
      CancelaAtualizacao();
      updateDriver_->InterrompeAtualizacao();
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("Exceção no TmrControl. Ex: ") + TextoDetalhado(e));
    if (updateDriver_) updateDriver_->RegistraFalha(TextoDetalhado(e));
  } catch (...) {
    EscreveTrace(QStringLiteral("Exceção no TmrControl. Ex: "));
    if (updateDriver_) updateDriver_->RegistraFalha(QStringLiteral("Erro inesperado"));
  }
}

void TfrmPrincipal::RunStep(TTimerControlPrincipalEnum step) {
  switch (step) {
    case S::cpCarregaConfLocal:
      CheckConfLocal();
      break;
    case S::cpApagaPastasAntigas:
      ApagaPastasAntigas();
      break;
    case S::cpCheckApkAtualizado:
      CheckApkAtualizado();
      break;
    case S::cpLoginServidor:
      // A failed login shows the connect page with the retry button, then goes to the message step
      // instead of cpGetInfoVentra.
      if (LoginServidor()) {
        ScheduleStep(S::cpGetInfoVentra);
      } else {
        MostraServidorInacessivel();
        FMessageToUser = QStringLiteral("Atenção: não foi possível acessao o servidor.");
        ScheduleStep(S::cpShowMessageToUser);
      }
      break;
    case S::cpGetInfoVentra:
      GetInfoVentra();
      break;
    case S::cpConfereLogAtivado:
      ConfereLogAtivado();
      break;
    case S::cpEnviaIdeOnline:
      EnviaIdeOnline();
      break;
    case S::cpCarregaCarrossel:
      CarregaCarrossel();
      break;
    case S::cpLiberaBotoes:
      LiberaBotoes();
      break;
    case S::cpeSearchDevices:
      SearchDevices();
      break;
    case S::cpShowMessageToUser:
      ShowMessageToUser();
      break;
    // Every step without its own case here, such as the firmware, update and log steps, goes to
    // the update code.
    default:
      ExecutaPassoAtualizacao(step);
      break;
  }
}

// ---------------------------------------------------------------- window operations

void TfrmPrincipal::Render() { view_->Render(tela_); }

void TfrmPrincipal::MostraFirmware() {
  auto &vt = Ventra();
  // GetInfo72 is called first, so the firmware text and its up-to-date flag are read from a fresh
  // answer.
  vt.GetInfo72();
  tela_.DefineFirmware(vt.FirmwareVT(), vt.FirmwareAtualizado());
  Render();
}

void TfrmPrincipal::CancelaAtualizacao() {
  // Without the local configuration, a cancel does nothing.
  if (FConfLocal) TUpdateState(*FConfLocal).Cancela();
}

// Without the local configuration, the update counts as cancelled.
bool TfrmPrincipal::AtualizacaoCancelada() { return FConfLocal ? TUpdateState(*FConfLocal).Cancelado() : true; }

void TfrmPrincipal::LimpaInfoScanner(bool limpaIdioma) {
  EscreveTrace(QStringLiteral("LimpaInfoScanner"));
  tela_.lblTipoVT.clear();
  tela_.lblTipoVTInvalido = false;
  tela_.NrSerie.clear();
  tela_.LimpaServicePack();
  tela_.Firmware.clear();
  tela_.FirmwareValor.clear();
  tela_.FirmwareAtualizado = false;
  tela_.ProgressoTexto.clear();
  tela_.TempoDecorrido.clear();
  tela_.lblLogs.clear();
  tela_.SPIDEValue.clear();
  tela_.FirmIDEValue.clear();
  // The language choice is kept unless limpaIdioma asks to clear it.
  if (limpaIdioma) tela_.cbIdiomaIndex = -1;
  Render();
}

void TfrmPrincipal::PreparaTelaInicial() {
  EscreveTrace(QStringLiteral("PreparaTelaInicial"));
  tela_.lblConecte =
      QStringLiteral("Conecte agora seu equipamento no computador para ter acesso às funcionalidades do Ventra IDE.");
  tela_.tbsConectarVisible = true;
  tela_.bitScannerVisible = false;
  tela_.tbsScannerVisible = false;
  tela_.bitAtualizarVisible = false;
  tela_.bitAtualizarEnabled = false;
  tela_.bitCancelaAtualizacaoVisible = false;
  tela_.bitMeuVentraVisible = false;
  tela_.tbsMeuVentraVisible = false;
  tela_.bitTentarNovamenteVisible = false;
  tela_.ActivePage = TPaginaPrincipal::tbsConectar;
  LimpaInfoScanner(true);
}

void TfrmPrincipal::AplicaIdioma() {
  const int idx = Globais::IndiceIdioma;
  // An index outside 0 to kQtdIdiomas-1, such as the initial -1, leaves the language and the
  // screen unchanged.
  if (idx < 0 || idx >= kQtdIdiomas) return;
  siLang.SetActiveLanguage(idx);
  tela_.Idioma = idx;
  tela_.cbIdiomaIndex = idx;
  ShellUi::get().AplicaIdioma(idx);
  Render();
}

void TfrmPrincipal::IniciaInfoAtualizacao(const QString &origem) {
  // Without the local configuration, nothing is recorded.
  if (FConfLocal) TUpdateState(*FConfLocal).Inicia(origem);
}

void TfrmPrincipal::ZeraContadores() {
  if (FConfLocal) TUpdateState(*FConfLocal).ZeraContadores();
}

void TfrmPrincipal::ZeraInfoAtualizacao() {
  EscreveTrace(QStringLiteral("ZeraInfoAtualizacao"));
  // An empty origin starts the record anew before the counters are zeroed.
  IniciaInfoAtualizacao(QString());
  ZeraContadores();
}
