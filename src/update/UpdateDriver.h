#pragma once
#include <QObject>
#include <QString>
#include <cstdint>

#include "update/DesfechoAtualizacao.h"
#include "update/UpdateHost.h"
#include "update/UpdateState.h"

class TClassConfLocal;
class TClassServicePackManager;
class TClassFileCrcControlVtValue;
class TClassFileCrcControlManagerVT;
class TClass_VentraLib;
class TFileCrcInfo;

// The scanner update: firmware, extra files and service-pack files, one file per step of the
// main window's step runner. Progress and counters live in the section ATUALIZACAO of the local
// configuration, so a pulled cable or a reset resumes the loop when the scanner comes back.
// The window that runs it is its host (IUpdateHost) and hands it its update steps.
class TClassUpdateDriver : public QObject {
 public:
  explicit TClassUpdateDriver(IUpdateHost &host, QObject *parent = nullptr);

  // Button actions (the main window has checked visibility and the model).
  void IniciaAtualizacao();
  void IniciaMapaCRC();
  // Runs an update step; false for steps that are not the update's.
  bool ExecutaPasso(TTimerControlPrincipalEnum step);

  // The steps.
  void AtualizaFirmware();
  void FinalizaFirmware();
  void VerificaArquivosExtras();
  void AtualizaFileExtra();
  void FinalizaArquivosExtras();
  void BaixarLogs();
  void VerificaEquipAtualizado();
  void AtualizaMnu();
  void MontaMapaCRC();
  void Atual_GetFileSize();
  void Atual_UpdateFile();
  void FinalizaMnu();
  void InterrompeAtualizacao();
  // The terminal stopped waiting for a scanner that was pulled: the run ends resumable, recorded
  // as scanner-gone.
  void ScannerNaoVoltou();

  // Writes one firmware image; the attempt index of the verified write, kFirmwareFalhou when
  // every attempt failed. Raises "Arquivo não encontrado: " / "Não foi possível fazer download
  // do arquivo: " + local name.
  int GravaFirmware(const QString &localName, const QString &scannerName);
  static constexpr int kFirmwareTentativas = 3;
  static constexpr int kFirmwareFalhou = 3;
  static constexpr int kFirmwarePedaco = 16;
  static constexpr uint32_t kTamanhoInvalido = 0x80000000u;  // 2^31: a size the scanner cannot hold

  // How the last update of this run ended (or that it still runs).
  const TDesfechoAtualizacao &Desfecho() const { return FDesfecho; }
  // A step of a running update failed outside the chain's own checks (an exception reached the
  // step runner): the run ends as failed with the reason.
  void RegistraFalha(const QString &motivo);

  bool AtualizacaoInterrompida();
  // The link is gone under the run, whether or not the session has reported it yet.
  bool LinkPerdido();
  // arquivoEmMaos: called where the file in hand was just set, so the text may name it
  void AtualizaProgresso(bool arquivoEmMaos = false);
  void SalvaCrcNoScanner(int n);

 private:
  TClassConfLocal &Conf();
  TClassServicePackManager &SP();
  TClass_VentraLib &VT();
  TClassFileCrcControlManagerVT &CrcVT();
  QString LocalCrcCopy();
  bool LocalCrcCopyExists();
  // Deletes the local copy of the scanner's control file, saying why in the trace.
  void DescartaCopiaLocal(const QString &porque);
  TClassFileCrcControlVtValue *RegistroDe(const QString &name);
  bool CopiaCrcDoScanner();
  bool EscreveCopiaNoScanner();
  void CarregaCopiaLocal();  // writes the local copy onto the scanner and deletes it
  void IniciaLoop(int qtdArquivos);
  void RegistraSucessoArquivo(TClassFileCrcControlVtValue *rec, uint32_t size, const QString &crc);
  void RegistraFalhaArquivo(TClassFileCrcControlVtValue *rec, const QString &reason);
  // Writes bytes onto the scanner as name from a private copy, so what is sent is what was checked.
  bool GravaConferido(const QString &name, const QByteArray &bytes);
  void PreparaBarras(bool mostraPercentual);
  bool SemInternet();
  void AguardaReconexao();
  void NovaExecucao();
  // The run's end: the outcome, and the scanner's record in the base folder.
  void Termina(TResultadoAtualizacao resultado);
  void AnotaGravado(const QString &nome);

  // The run state in the local configuration, typed.
  TUpdateState Estado();
  // Saves the local CRC copy now; MarcaCopiaLocal leaves a change that only adds a written file
  // for the next save, which comes before any write of the copy onto the scanner.
  void GravaCopiaLocal();
  void MarcaCopiaLocal() { FCopiaLocalPendente = true; }

  void Trace(const QString &t);
  void Render();
  void Pump();

  IUpdateHost &FHost;
  // The service-pack list of this run (a press of the update button and the resumes after it)
  // was prepared by this run; only then can its end report the scanner as up to date.
  bool FListaDestaExecucao = false;
  bool FCopiaLocalPendente = false;
  TDesfechoAtualizacao FDesfecho;
  unsigned long FFalhasRedeNoInicio = 0;  // network failures counted before this run
  // the run stops because the scanner holds every file already and no new write was wanted
  bool FNadaAFazer = false;
  // the scanner of this run, for its record when the run ends with the scanner gone
  uint32_t FSerieDaExecucao = 0;
  QString FFirmwareDaExecucao;
};
