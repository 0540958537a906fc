#pragma once
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/MainView.h"
#include "base/Idiomas.h"
#include "base/Steps.h"
#include "protocol/EquipmentType.h"
#include "transport/UsbWatcher.h"
#include "update/UpdateIo.h"

class TClassConfLocal;
class TClassServicePackManager;
class TClassVersionManager;
class TClassUpdateDriver;
class TClassJsonAppVersions;
class TClassJsonApp;
class TCopiaPrivada;
struct TEmpresaWithTelsViewModel;
struct TGerClienteWithTelsViewModel;
class TfrmLogsVentra;

// The main window's logic without widgets: the step runner, the startup sequence, the device
// event handlers and the state of every component the window shows (TMainScreen). A view draws
// that state; tests run it under QCoreApplication with no view at all.
class TfrmPrincipal : public QObject, public IUpdateHost {
  Q_OBJECT
 public:
  explicit TfrmPrincipal(IMainView *view = nullptr, QObject *parent = nullptr);
  ~TfrmPrincipal() override;

  // Window life: creation, show (false: the program must end, the reason was shown), close.
  void FormCreate();
  bool FormShow();
  void FormClose();

  // The program is asked to end (SIGTERM, end of the desktop session, a close of the main
  // window): no further step runs, a step waiting on the user stops asking, and the view closes.
  void PedeEncerramento();
  bool EncerramentoPedido() const { return FEncerramentoPedido; }

  // Step runner.
  void ScheduleStep(TTimerControlPrincipalEnum step) override;
  TTimerControlPrincipalEnum TimerEnum() const { return FTimerEnum; }
  bool StepPending() const { return tmrControl.isActive(); }
  // A step is running now (a long one lets events run inside it).
  bool StepRunning() const { return FEmPasso; }
  void EscreveTrace(const QString &text) override;
  // Called as the runner fires, before the step runs; a handler that returns true takes the
  // step over (diagnostics and tests watch the chain this way).
  std::function<bool(TTimerControlPrincipalEnum)> OnAntesDoPasso;

  // Operations the update, log and server steps use.
  void ShowMessageToUser();
  void MostraFirmware() override;
  void CancelaAtualizacao() override;
  bool AtualizacaoCancelada();
  void LimpaInfoScanner(bool limpaIdioma);
  void PreparaTelaInicial();
  void AplicaIdioma();
  void IniciaInfoAtualizacao(const QString &origem) override;
  void ZeraContadores() override;
  void ZeraInfoAtualizacao();
  void Render() override;  // hands the screen state to the view

  // User actions and keys.
  void KeyDown(int key);  // Qt::Key_F2, F5, F6, F7, F8
  void acBtnScanner();
  void acBtnMeuVentra();
  void acBtnAtualizar();
  void acCancelaAtualizacao();
  void acnTermoUso();
  // F7 after a login that could not reach the server: the login and the steps after it again.
  void acTentarNovamente();
  void acnCriaNovoCRC();
  void acnObterErrosCRC();
  void cbIdiomaSelect(int index);
  void imgLogoBrixClick(bool rightCtrlHeld, bool rHeld, bool fHeld);
  void imgNextClick();
  void imgBackClick();
  void imgPropagandaClick();
  // Service window: copies the scanner's CRC control file into folder and lists its written
  // records ("write time: name"); the returned text is the message to show.
  QString ObtemArquivoCRC(const QString &folder, QStringList &linhas);

  // Device-change message seen by the window on its way to the session (udev or the
  // virtual-device folder).
  void WMDeviceChange(TDeviceChangeMsg &msg);
  // Replaces the file download of the version record, the service pack and the carousel list
  // (default: the program's download window).
  void SetDownloader(UpdateIo::TDownloadFn fn) { downloader_ = std::move(fn); }

  // State.
  TMainScreen &Tela() { return tela_; }
  const TMainScreen &Tela() const { return tela_; }
  TsiLang siLang;
  TAfterReconnectionEnum FAfterReconnection = TAfterReconnectionEnum::arNone;
  QString FMessageToUser;
  bool FVersaoAppVerificada = false;
  bool FVerificouEmpresa = false;
  // The run's registration records: the customer and the company with their telephones, as the
  // registration check loaded them (the my-device window edits the company).
  std::unique_ptr<TGerClienteWithTelsViewModel> FClienteComTels;
  std::unique_ptr<TEmpresaWithTelsViewModel> FEmpresaComTels;
  TClassConfLocal *ConfLocal() const override { return FConfLocal; }
  TClassServicePackManager *SPManager() const override { return FSPManager.get(); }
  TClassVersionManager *VersionManager() const override { return FVersionManager.get(); }
  // The update driver of this window, created on first use.
  TClassUpdateDriver &UpdateDriver();

  // The rest of the update driver's host.
  TAfterReconnectionEnum &AfterReconnection() override { return FAfterReconnection; }
  TUpdateScreen &TelaAtualizacao() override { return tela_; }
  QString IDS(int id) const override { return siLang.IDS(id); }
  void BaixarLogs() override;  // cpBaixarLogs (FrmPrincipalLogs.cpp)
  // End of the log window's run (raised more than once for some runs): the window closes and the
  // scanner is looked for again when the session has no connection.
  void FimLogs();
  TfrmLogsVentra *JanelaLogs() const { return FLogsVentra; }
  bool DevelopmentUnit() const;  // serial 10..99
  int CarrosselIndex() const { return carrosselIndex_; }
  bool CarrosselAtivo() const { return tmrCarrossel.isActive(); }

  // Shells that cannot hand over to the self-update's updater (the terminal) turn it off: a
  // version the maker assigns is then only recorded (VersaoAtribuida) and the startup goes on.
  void PermiteAtualizador(bool permite) { FAtualizadorPermitido = permite; }
  // The program version the maker's list assigns to the scanner when it is not this one.
  const QString &VersaoAtribuida() const { return FVersaoAtribuida; }
  // The startup stopped because the maker's servers could not be reached or their version list
  // could not be read.
  bool FalhaServidores() const { return FFalhaServidores; }
  // The scanner that came back answered another serial number (or none): the session's work
  // ended there, everything kept; a shell without a person ends the command on it.
  bool SerieDivergente() const { return FSerieDivergente; }

  // The chain's log step on its own (the terminal's logs command): the logs are collected and
  // sent with the same consent and gating as in an update, and the run ends where the update
  // would go on. The scanner must be identified.
  enum class TFimLogs {
    Nenhum,
    EmAndamento,
    Concluido,
    NaoHabilitado,
    ServidorInacessivel,
    Falhou,
    ConsentimentoRecusado
  };
  void ColetaLogs();
  TFimLogs FimColetaLogs() const { return FFimLogs; }

  // Model label for a type ("Tipo inválido N  (contacte suporte técnico)" outside the table).
  static QString NomeModelo(int tipo, bool *valido = nullptr);

 signals:
  // The view closes itself and the program ends.
  void EncerrarAplicacao();

 private:
  void tmrControlTimer();
  void RunStep(TTimerControlPrincipalEnum step);
  // startup steps
  void CheckConfLocal();
  void ApagaPastasAntigas();
  void SearchDevices();
  void CheckApkAtualizado();
  void GetInfoVentra();
  void CarregaCarrossel();
  void LiberaBotoes();
  bool ConfereIntegridadeFS();
  void GetTipoEquip();
  bool ConfereNrSerie();
  void GetInfoIdioma();
  void GetInfoSP();
  void GetInfoFW();
  void GravaInfoEquip();
  void MostraTelaScannerInfo();
  void CriaSPManager();
  void RetomaAtualizacao(TTimerControlPrincipalEnum next);
  void CarregaImagem(int index, bool forward = true);
  // device events
  void DeviceListReady();
  void DeviceConnected();
  void DeviceDisconnected();
  void DeviceOpened();
  void ConnectionError();
  void NrSerieDivergente();
  void SerialInvalido();
  void StartProgress(qint64 total);
  void Progress(qint64 done);

  // Server steps (FrmPrincipalServidor.cpp).
  bool LoginServidor();      // 03: back-office login
  void ConfereLogAtivado();  // 06: log switch, terms of use
  void EnviaIdeOnline();     // 07: program-online report, registration
  void ConferePoliticaDeUso(bool mostraJanela);
  void VerificaCadastro();
  // True when every call of the company check succeeded.
  bool VerificaCadastroSmart();
  // The new-telephone dialog until a telephone is saved (true); false when the server refused it
  // three times or could not be reached, or the program is ending. fabricante tells that the
  // maker's own number was typed.
  bool PedeTelefone(bool &fabricante);
  enum class TTelefone { Feito, Pendente, Recusado, Inacessivel };
  // One pass of the new-telephone dialog.
  TTelefone NovoTelefone(bool &fabricante);
  // The connect page after a login that could not reach the server, with the retry button.
  void MostraServidorInacessivel();

  // Steps and service bodies, each defined in the FrmPrincipal*.cpp file of its concern.
  void CheckAplicativoAtualizado();  // 02: self-update check (FrmPrincipalAutoUpdate.cpp)
  void DownloadAtualizacao(const TClassJsonAppVersions &versao);
  QString BaixaArquivoExe(const QString &fileName);  // from the server's "exe/" folder
  // fileName's signature fetched from "exe/" and checked over a private copy of the file in the
  // self-update folder (copia, which is then the one to read or unpack): the trusted comment, or
  // nullopt with the reason in erro.
  std::optional<QString> ComentarioAssinadoExe(const QString &fileName, TCopiaPrivada &copia, QString &erro);
  // The update is refused: traced, told, and the program goes on as this version.
  void RecusaAtualizacao(const QString &erro);
  // The check could not be made (a download, an unreadable list, an error): traced, told, and
  // the program goes on as this version.
  void SegueSemAtualizar(const QString &erro);
  // The updater from its verified archive, unpacked afresh into the self-update folder; empty
  // after a refusal or failure, which has been told.
  QString PreparaAtualizador(const TClassJsonApp &descritor);
  // The updater could not install this version lately: tell it once, wait for a later start.
  bool AtualizacaoAdiada(const TClassJsonAppVersions &versao);
  void IniciaAtualizacao();                                       // body of acBtnAtualizar (update driver)
  void IniciaMapaCRC();                                           // body of acnCriaNovoCRC
  void ObterErrosCRC();                                           // body of acnObterErrosCRC
  void ClickPropaganda(const QString &imagem);                    // portal report of a carousel click
  bool ExecutaPassoAtualizacao(TTimerControlPrincipalEnum step);  // firmware, update, log steps
  void PreparaJanelaLogs();

  IMainView *view_;
  std::unique_ptr<IMainView> nullView_;
  TMainScreen tela_;
  QTimer tmrControl;
  QTimer tmrCarrossel;
  TTimerControlPrincipalEnum FTimerEnum = TTimerControlPrincipalEnum::cpCarregaConfLocal;
  TClassConfLocal *FConfLocal = nullptr;
  std::unique_ptr<TClassServicePackManager> FSPManager;
  std::unique_ptr<TClassVersionManager> FVersionManager;
  UpdateIo::TDownloadFn downloader_;
  int carrosselIndex_ = 0;
  TClassUpdateDriver *updateDriver_ = nullptr;  // child of this object
  TfrmLogsVentra *FLogsVentra = nullptr;        // child of this object; one per log run
  bool FEncerramentoPedido = false;
  bool FAtualizadorPermitido = true;
  bool FEmPasso = false;
  bool FSoLogs = false;
  TFimLogs FFimLogs = TFimLogs::Nenhum;
  // The end of a log step: recorded for the logs' own run.
  void AnotaFimLogs(TFimLogs fim);
  // The log window's own outcome, which the end of the chain must not turn into "done"; its counts
  // go to the main window's log line.
  void AnotaResultadoJanelaLogs();
  void MostraResumoLogs(const QString &texto);
  QString FVersaoAtribuida;
  bool FFalhaServidores = false;
  bool FSerieDivergente = false;
  // Messages of the registration check shown in this run: each is shown once, though the check
  // runs again at every connection until it completes.
  QSet<QString> FMensagensCadastro;
};
