// The scanner update's chain of steps (each one schedules the next through the host):
//
//   button ........................ -> AtualizaFirmware (firmware not current) | VerificaArquivosExtras
//   AtualizaFirmware .............. -> reset, FinalizaFirmware on reconnection | VerificaArquivosExtras (V6)
//   FinalizaFirmware .............. -> VerificaArquivosExtras | InterrompeAtualizacao (integrity not confirmed)
//   VerificaArquivosExtras ........ -> AtualizaFileExtra (loop) | FinalizaArquivosExtras | BaixarLogs
//   AtualizaFileExtra ............. -> itself | reset, FinalizaArquivosExtras on reconnection
//   FinalizaArquivosExtras ........ -> BaixarLogs | InterrompeAtualizacao (cancelled)
//   BaixarLogs .................... -> the log window, VerificaEquipAtualizado on reconnection
//   VerificaEquipAtualizado ....... -> AtualizaMnu
//   AtualizaMnu, MontaMapaCRC ..... -> Atual_GetFileSize | InterrompeAtualizacao
//   Atual_GetFileSize ............. -> Atual_UpdateFile | itself (next file) | FinalizaMnu (list done)
//   Atual_UpdateFile .............. -> Atual_GetFileSize
//   FinalizaMnu ................... -> InterrompeAtualizacao (the end of every run)
//
// A pulled cable stops the chain where it is; the reconnection resumes it (TUpdateState::Retoma).
#include "update/UpdateDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/FalhaRede.h"
#include "base/Globais.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "protocol/FrameLayout.h"
#include "protocol/VentraLib.h"
#include "server/PortalDLL.h"
#include "update/ServicePackManager.h"
#include "update/UpdateState.h"
#include "update/VersionManager.h"

using S = TTimerControlPrincipalEnum;
using AR = TAfterReconnectionEnum;
using namespace UpdateState;

TClassUpdateDriver::TClassUpdateDriver(IUpdateHost &host, QObject *parent) : QObject(parent), FHost(host) {
  setObjectName(QStringLiteral("UpdateDriver"));
  // the transfer progress also refreshes the progress lines while a run is on (the window sets
  // the bar itself); the elapsed-time line changing lets pending messages run during a write
  auto &vt = *TClass_VentraLib::GetInstance();
  vt.OnProgress = [this, janela = std::move(vt.OnProgress)](qint64 done) {
    if (janela) janela(done);
    if (!FHost.TelaAtualizacao().bitCancelaAtualizacaoVisible || !FHost.ConfLocal() || !FHost.SPManager()) return;
    try {
      AtualizaProgresso();
    } catch (const std::exception &e) {
      Trace(TextoDetalhado(e));
    }
  };
}

// ---------------------------------------------------------------- helpers

TClassConfLocal &TClassUpdateDriver::Conf() {
  if (!FHost.ConfLocal()) throw VentraError(QStringLiteral("Configuração local não carregada"));
  return *FHost.ConfLocal();
}

TClassServicePackManager &TClassUpdateDriver::SP() {
  if (!FHost.SPManager()) throw VentraError(QStringLiteral("Service Pack não carregado"));
  return *FHost.SPManager();
}

TClass_VentraLib &TClassUpdateDriver::VT() { return *TClass_VentraLib::GetInstance(); }
TClassFileCrcControlManagerVT &TClassUpdateDriver::CrcVT() { return SP().CrcManagerVT(); }
QString TClassUpdateDriver::LocalCrcCopy() { return CrcVT().Path() + CrcVT().FileName(); }
bool TClassUpdateDriver::LocalCrcCopyExists() { return QFileInfo(LocalCrcCopy()).isFile(); }

TUpdateState TClassUpdateDriver::Estado() { return TUpdateState(Conf()); }

void TClassUpdateDriver::GravaCopiaLocal() {
  CrcVT().SaveToLocal();
  FCopiaLocalPendente = false;
}

void TClassUpdateDriver::Trace(const QString &t) { FHost.EscreveTrace(t); }
void TClassUpdateDriver::Render() { FHost.Render(); }
void TClassUpdateDriver::Pump() { QCoreApplication::processEvents(); }

TClassFileCrcControlVtValue *TClassUpdateDriver::RegistroDe(const QString &name) {
  auto *rec = CrcVT().GetInfoCrc(name);
  if (!rec) rec = CrcVT().Add(0, name, QString());
  return rec;
}

void TClassUpdateDriver::PreparaBarras(bool mostraPercentual) {
  auto &t = FHost.TelaAtualizacao();
  for (TProgressBarState *b : {&t.PBK21, &t.PBK22}) {
    b->Min = 0;
    b->Max = 100;
    b->Position = 0;
    b->ShowPercentage = mostraPercentual;
  }
  Render();
}

bool TClassUpdateDriver::SemInternet() {
  if (VerificaInternet()) return false;
  Trace(QStringLiteral("Sem internet"));
  FDesfecho.Erros << QStringLiteral("Atenção: não foi possível acessar a internet!");
  ShellUi::Informa(QStringLiteral("Atenção: não foi possível acessar a internet!"));
  FHost.ScheduleStep(S::cpInterrompeAtualizacao);
  return true;
}

// A pulled cable shows first as a hung-up port; the session reports it later. Until then every
// device operation fails at once, and a loop that took those failures for the files' own would
// run on to its end with nothing written.
bool TClassUpdateDriver::LinkPerdido() {
  auto &vt = VT();
  const TSerial *serial = vt.SerialObj();
  return !serial || serial->DeviceGone() || !vt.Connected() || !vt.FlagConnected();
}

// The step leaves the file where it is: the resume on reconnection takes the loop up again.
void TClassUpdateDriver::AguardaReconexao() {
  Trace(QStringLiteral("TClass_VentraLib - Desconectado"));
  Estado().MarcaDesconectado();
  if (FCopiaLocalPendente) GravaCopiaLocal();
}

// A press of the button starts a run of its own: a loop that an earlier run left behind (a
// cancel, a failed step) is not continued, its list belongs to that run.
void TClassUpdateDriver::NovaExecucao() {
  auto &ar = FHost.AfterReconnection();
  if (ar == AR::arRetomarAtualizacao || ar == AR::arRetomarFileExtra) {
    Trace(QStringLiteral("FAfterReconnection: ") + AfterReconnectionName(ar) + QStringLiteral(" - nova atualização"));
    ar = AR::arNone;
  }
  FListaDestaExecucao = false;
  FDesfecho = TDesfechoAtualizacao{TResultadoAtualizacao::EmAndamento, {}, {}};
  FFalhasRedeNoInicio = FalhaRede::Contagem();
  FNadaAFazer = false;
  FSerieDaExecucao = VT().NrSerieReduzido();
  FFirmwareDaExecucao = VT().FirmwareVT();
}

void TClassUpdateDriver::ScannerNaoVoltou() { Termina(TResultadoAtualizacao::ScannerAusente); }

void TClassUpdateDriver::AnotaGravado(const QString &nome) {
  if (FDesfecho.Resultado == TResultadoAtualizacao::Nenhum) FDesfecho.Resultado = TResultadoAtualizacao::EmAndamento;
  FDesfecho.ArquivosGravados << nome;
}

void TClassUpdateDriver::RegistraFalha(const QString &motivo) {
  if (FDesfecho.Resultado != TResultadoAtualizacao::EmAndamento) return;
  FDesfecho.Erros << motivo;
  Termina(TResultadoAtualizacao::Falhou);
}

void TClassUpdateDriver::Termina(TResultadoAtualizacao resultado) {
  // one end per run; a stop with no run of this program behind it (the log step's failure) is none
  if (FDesfecho.Resultado != TResultadoAtualizacao::EmAndamento) return;
  FDesfecho.Resultado = resultado;
  FDesfecho.ServidorInacessivel =
      (resultado == TResultadoAtualizacao::Falhou || resultado == TResultadoAtualizacao::ConcluidaComErros) &&
      FalhaRede::Contagem() != FFalhasRedeNoInicio && FalhaRede::Ultima() == FalhaRede::TTipo::Inacessivel;
  Trace(QStringLiteral("Fim da atualização: ") + TDesfechoAtualizacao::Nome(resultado));
  auto &vt = VT();
  // a pulled scanner is no longer identified: the run's own scanner is
  const bool conectado = vt.NrSerieReduzido() != 0;
  const uint32_t serie = conectado ? vt.NrSerieReduzido() : FSerieDaExecucao;
  if (serie == 0) return;  // a scanner never identified has no record of its own
  RegistroAtualizacoes::TRegistro r;
  r.Serie = QString::number(serie);
  r.Quando = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  r.Resultado = resultado;
  r.Firmware = conectado ? vt.FirmwareVT() : FFirmwareDaExecucao;
  // as the window shows it (the end of a complete run names the pack just written)
  r.ServicePack = FHost.TelaAtualizacao().ServicePackValor;
  if (r.ServicePack.isEmpty() && vt.Frame()) r.ServicePack = QString::number(vt.Frame()->ServicePack);
  r.Gravados = int(FDesfecho.ArquivosGravados.size());
  r.Erros = FDesfecho.Erros;
  RegistroAtualizacoes::Grava(r);
}

// Copies the scanner's CRC control file into the scanner folder when the scanner has one. False
// when the link went down meanwhile: a missing file or a failed read then says nothing.
bool TClassUpdateDriver::CopiaCrcDoScanner() {
  auto &vt = VT();
  const QString name = CrcVT().FileName();
  if (vt.GetFileSize(name) == 0) {
    if (LinkPerdido()) return false;
    // no control file on the scanner (emptied, replaced, or never finished): a local copy left by
    // an earlier run describes nothing there, so every listed file is compared on the scanner
    DescartaCopiaLocal(QStringLiteral("Scanner sem arquivo de crc"));
    return true;
  }
  ShellUi::get().StatusShowMsg(QStringLiteral("Obtendo informações. Aguarde..."));
  QDir().mkpath(CrcVT().Path());
  QString error;
  const bool lido = vt.GetFileToFolder(CrcVT().Path(), name, error);
  if (!lido) Trace(error.isEmpty() ? QStringLiteral("Erro ao obter arquivo") : error);
  ShellUi::get().StatusClose();
  if (LinkPerdido()) return false;
  // a copy from an earlier run is not what the scanner holds now: compare every file instead
  if (!lido) DescartaCopiaLocal(QStringLiteral("Arquivo de crc do scanner ilegível"));
  return true;
}

void TClassUpdateDriver::DescartaCopiaLocal(const QString &porque) {
  if (!LocalCrcCopyExists()) return;
  Trace(porque + QStringLiteral(": cópia local descartada"));
  QFile::remove(LocalCrcCopy());
}

// A control file cut short on the scanner (a pull or a crash while it was being written) reads as
// no records: every listed file is then compared on the scanner, as with no file at all.
void TClassUpdateDriver::CarregaCopiaLocal() {
  if (!LocalCrcCopyExists()) {
    CrcVT().Clear();
    return;
  }
  try {
    CrcVT().LoadCrcFileContent();
  } catch (const std::exception &e) {
    Trace(TextoDetalhado(e));
    QFile::remove(LocalCrcCopy());
    CrcVT().Clear();
  }
}

bool TClassUpdateDriver::EscreveCopiaNoScanner() {
  if (!LocalCrcCopyExists()) return false;
  if (VT().GravaArquivo(CrcVT().Path(), CrcVT().FileName())) {
    QFile::remove(LocalCrcCopy());
    return true;
  }
  Trace(QStringLiteral("Falha ao gravar arquivo de crc do vt"));
  return false;
}

// ---------------------------------------------------------------- entry points

void TClassUpdateDriver::IniciaAtualizacao() {
  auto &t = FHost.TelaAtualizacao();
  t.bitAtualizarVisible = false;
  t.bitCancelaAtualizacaoVisible = true;
  NovaExecucao();
  Estado().SetBool(Key::Cancelado, false);
  Estado().SetBool(Key::SoMapa, false);
  Estado().Salva();
  PreparaBarras(true);
  FHost.ScheduleStep(VT().FirmwareAtualizado() ? S::cpVerificaArquivosExtras : S::cpAtualizaFirmware);
}

void TClassUpdateDriver::IniciaMapaCRC() {
  auto &t = FHost.TelaAtualizacao();
  if (!t.bitAtualizarVisible || !t.bitAtualizarEnabled) return;
  const int tipo = int(VT().TipoEquipamentoEnum());
  if (tipo < int(TType_Equipamento::Checkline) || tipo > int(TType_Equipamento::VentraV6S)) return;
  t.bitAtualizarVisible = false;
  t.bitCancelaAtualizacaoVisible = true;
  NovaExecucao();
  Estado().SetBool(Key::Cancelado, false);
  Estado().SetBool(Key::SoMapa, true);
  Estado().Salva();
  PreparaBarras(true);
  FHost.ScheduleStep(S::cpMontaMapaCRC);
}

bool TClassUpdateDriver::ExecutaPasso(TTimerControlPrincipalEnum step) {
  switch (step) {
    case S::cpAtualizaFirmware:
      AtualizaFirmware();
      return true;
    case S::cpFinalizaFirmware:
      FinalizaFirmware();
      return true;
    case S::cpVerificaArquivosExtras:
      VerificaArquivosExtras();
      return true;
    case S::cpAtualizaFileExtra:
      AtualizaFileExtra();
      return true;
    case S::cpFinalizaArquivosExtras:
      FinalizaArquivosExtras();
      return true;
    case S::cpBaixarLogs:
      BaixarLogs();
      return true;
    case S::cpVerificaEquipAtualizado:
      VerificaEquipAtualizado();
      return true;
    case S::cpAtualizaMnu:
      AtualizaMnu();
      return true;
    case S::cpMontaMapaCRC:
      MontaMapaCRC();
      return true;
    case S::cpAtual_GetFileSize:
      Atual_GetFileSize();
      return true;
    case S::cpAtual_UpdateFile:
      Atual_UpdateFile();
      return true;
    case S::cpFinalizaMnu:
      FinalizaMnu();
      return true;
    case S::cpInterrompeAtualizacao:
      InterrompeAtualizacao();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- shared per-file rules

bool TClassUpdateDriver::AtualizacaoInterrompida() {
  if (Estado().Desconectado()) {
    Trace(QStringLiteral("Conf Local - Ventra desconectado"));
    return true;  // the resume on reconnection picks the loop up again
  }
  if (Estado().Cancelado()) {
    Trace(QStringLiteral("Conf Local - Atualizacao Cancelada"));
    FHost.ScheduleStep(S::cpInterrompeAtualizacao);
    return true;
  }
  if (!LinkPerdido()) return false;
  Trace(QStringLiteral("TClass_VentraLib - Desconectado"));
  return true;
}

void TClassUpdateDriver::SalvaCrcNoScanner(int n) {
  const int count = Estado().Int(Key::UpdateCrcCount);
  if (count <= 0 || count % n != 0) return;
  if (FCopiaLocalPendente) GravaCopiaLocal();
  if (!LocalCrcCopyExists()) return;
  if (VT().GravaArquivo(CrcVT().Path(), CrcVT().FileName())) {
    Estado().RegistraCrcSalvo();
    Estado().Salva();
  } else {
    Trace(QStringLiteral("Falha ao gravar arquivo de crc do vt"));
  }
}

void TClassUpdateDriver::RegistraSucessoArquivo(TClassFileCrcControlVtValue *rec, uint32_t size, const QString &crc) {
  Trace(QStringLiteral("Arquivo atualizado com sucesso: ") + rec->Fn());
  AnotaGravado(rec->Fn());
  Estado().Incrementa(Key::LastIndex);
  Estado().Incrementa(Key::UpdateCrcCount);
  Estado().Incrementa(Key::SuccessCount);
  rec->SetSz(size);
  rec->SetCrc(crc);
  rec->SetDT_Write(CrcControlTimeStamp());
  rec->SetErro(QString());
  // a copy on disk that lacks this file only makes a later run write it again: saved with the
  // next file's reset, which precedes that file's write, or before the copy goes to the scanner
  MarcaCopiaLocal();
  SalvaCrcNoScanner(10);
}

void TClassUpdateDriver::RegistraFalhaArquivo(TClassFileCrcControlVtValue *rec, const QString &reason) {
  Trace(reason + QStringLiteral(": ") + rec->Fn() + QStringLiteral(" - Qtd Erros: ") +
        QString::number(Estado().Int(Key::ErrorCount) + 1) + QStringLiteral(" - Pular para o próximo arquivo"));
  Estado().Incrementa(Key::LastIndex);
  Estado().Incrementa(Key::ErrorCount);
  Estado().Incrementa(Key::UpdateCrcCount);
  rec->SetErro(reason);
  FDesfecho.Erros << rec->Fn() + QStringLiteral(": ") + reason;
  GravaCopiaLocal();
  SalvaCrcNoScanner(10);
}

void TClassUpdateDriver::AtualizaProgresso(bool arquivoEmMaos) {
  auto &t = FHost.TelaAtualizacao();
  bool mudou = false;
  // The text names the file in hand only where index and name are set together (the per-file
  // steps): from a transfer's progress the index may already be the next file's while the name is
  // still the last one's (the control file's writes), and the first file has index 0 as the bar.
  const int idx = Estado().Int(Key::LastIndex);
  const int n = FHost.SPManager() ? int(FHost.SPManager()->FilesToUpdate().size()) : 0;
  if (arquivoEmMaos && idx < n) {
    const QString texto = QString::number(idx + 1) + u'/' + QString::number(n) + u' ' + Estado().Str(Key::FileName) +
                          QStringLiteral(" (") + QString::number(Estado().Int(Key::FileSize) / 1024) +
                          QStringLiteral(" KB)");
    if (idx != t.PBK21.Position || texto != t.ProgressoTexto) {
      t.PBK21.Position = idx;
      t.ProgressoTexto = texto;
      mudou = true;
    }
  }
  const QTime inicio = QTime::fromString(Estado().Str(Key::StartDt), QStringLiteral("hh:mm:ss"));
  if (inicio.isValid()) {
    int secs = inicio.secsTo(QTime::currentTime());
    if (secs < 0) secs += 24 * 3600;  // a run across midnight
    const QString decorrido = QTime(0, 0).addSecs(secs).toString(FHost.IDS(36));
    if (decorrido != t.TempoDecorrido) {
      t.TempoDecorrido = decorrido;
      mudou = true;
    }
  }
  if (mudou) {
    Render();
    Pump();
  }
}

void TClassUpdateDriver::IniciaLoop(int qtdArquivos) {
  FHost.IniciaInfoAtualizacao(QStringLiteral("MNU"));
  FHost.ZeraContadores();
  Estado().Salva();
  FHost.TelaAtualizacao().PBK21.Max = qtdArquivos - 1;
  Render();
  FHost.AfterReconnection() = AR::arRetomarAtualizacao;
  FListaDestaExecucao = true;
  FHost.ScheduleStep(S::cpAtual_GetFileSize);
}

// ---------------------------------------------------------------- extra files

void TClassUpdateDriver::VerificaArquivosExtras() {
  Trace(QStringLiteral("Scanner Update 03 - VerificaArquivosExtras"));
  if (FHost.AfterReconnection() == AR::arRetomarFileExtra) {
    FHost.ScheduleStep(S::cpAtualizaFileExtra);
    return;
  }
  const QString pasta = SP().PathExtras();
  if (QDir(pasta).entryList(QDir::Files).isEmpty()) {
    FHost.ScheduleStep(S::cpFinalizaArquivosExtras);
    return;
  }
  if (ShellUi::Pergunta(TPerguntaId::ArquivosExtras, FHost.IDS(101)) != TMsgResult::Yes) {
    FHost.ScheduleStep(S::cpFinalizaArquivosExtras);
    return;
  }
  FHost.TelaAtualizacao().ProgressoTexto = FHost.IDS(27);
  PreparaBarras(FHost.TelaAtualizacao().PBK21.ShowPercentage);
  CopiaCrcDoScanner();
  if (LocalCrcCopyExists()) CarregaCopiaLocal();

  SP().PrepareExtrasToUpdate();
  const int n = int(SP().FilesToUpdate().size());
  if (n == 0) {
    if (ShellUi::Pergunta(
            TPerguntaId::ExtrasAtualizadosInterrompe,
            QStringLiteral("Todos os arquivos extras estão atualizados. \rDeseja interromper atualização?")) ==
        TMsgResult::Yes) {
      FHost.CancelaAtualizacao();
      FHost.ScheduleStep(S::cpInterrompeAtualizacao);
    } else {
      FHost.ScheduleStep(S::cpBaixarLogs);
    }
    return;
  }
  FHost.IniciaInfoAtualizacao(QStringLiteral("EXTRA"));
  FHost.ZeraContadores();
  Estado().Salva();
  FHost.TelaAtualizacao().PBK21.Max = n - 1;
  Render();
  FHost.AfterReconnection() = AR::arRetomarFileExtra;
  FHost.ScheduleStep(S::cpAtualizaFileExtra);
}

void TClassUpdateDriver::AtualizaFileExtra() {
  if (AtualizacaoInterrompida()) return;
  const int i = Estado().Int(Key::LastIndex);
  Trace(QStringLiteral("Index: ") + QString::number(i));
  if (i % 10 == 0) Pump();
  const auto &lista = SP().FilesToUpdate();
  auto &t = FHost.TelaAtualizacao();
  if (i < int(lista.size())) {
    t.PBK22.Position = 0;
    const auto &entry = *lista[size_t(i)];
    Estado().SetStr(Key::FileName, entry.Fn());
    Estado().SetInt(Key::FileSize, int(entry.Sz()));
    AtualizaProgresso(true);
    auto &vt = VT();
    const uint32_t tamVT = vt.GetFileSize(entry.Fn());
    const QString crcVT = QString::number(vt.GetCrcFromFile(entry.Fn(), entry.Sz()));
    if (LinkPerdido()) return AguardaReconexao();
    auto *rec = RegistroDe(entry.Fn());
    rec->SetDT_Check(CrcControlTimeStamp());
    if (crcVT != entry.Crc() || tamVT >= kTamanhoInvalido || tamVT != entry.Sz()) {
      rec->SetLastSz(tamVT);
      rec->SetLastCrc(crcVT);
      if (vt.GravaArquivo(SP().PathExtras(), entry.Fn()))
        RegistraSucessoArquivo(rec, entry.Sz(), entry.Crc());
      else if (LinkPerdido())
        return AguardaReconexao();  // not the file's failure: written again after the resume
      else
        RegistraFalhaArquivo(rec, QStringLiteral("Falha de gravação"));
    } else {
      if (rec->Crc() != crcVT || rec->Sz() != tamVT) {
        rec->SetCrc(crcVT);
        rec->SetSz(tamVT);
        GravaCopiaLocal();
        Estado().Incrementa(Key::UpdateCrcCount);
      }
      Estado().Incrementa(Key::LastIndex);
      Estado().Salva();
    }
    FHost.ScheduleStep(S::cpAtualizaFileExtra);
    return;
  }
  Trace(QStringLiteral("Acabou os arquivos"));
  t.PBK22.Position = 0;
  Estado().SetInt(Key::LastIndex, 0);
  Estado().Salva();
  GravaCopiaLocal();
  // the scanner's control file must reach it before the reset; a pull here resumes the loop
  if (!EscreveCopiaNoScanner() && LinkPerdido()) return AguardaReconexao();
  FHost.AfterReconnection() = AR::arFinalizaArquivosExtras;
  Render();
  VT().ResetFisico();
}

void TClassUpdateDriver::FinalizaArquivosExtras() {
  auto &t = FHost.TelaAtualizacao();
  for (TProgressBarState *b : {&t.PBK21, &t.PBK22}) {
    b->Position = 0;
    b->ShowPercentage = false;
  }
  t.ProgressoTexto.clear();
  t.TempoDecorrido.clear();
  Render();
  const bool temLista = FHost.SPManager() && !FHost.SPManager()->FilesToUpdate().empty();
  if (temLista && Estado().Str(Key::Origem) == QLatin1String("EXTRA")) {
    const QString msg = QStringLiteral("Foram gravados ") + QString::number(Estado().Int(Key::SuccessCount)) +
                        QStringLiteral(" arquivos com sucesso e") + QStringLiteral("\r") + QStringLiteral("houve ") +
                        QString::number(Estado().Int(Key::ErrorCount)) + QStringLiteral(" erros de gravação. ") +
                        QStringLiteral("\r") + QStringLiteral("Deseja interromper atualização?");
    if (ShellUi::Pergunta(TPerguntaId::ErrosExtrasInterrompe, msg) == TMsgResult::Yes) {
      FHost.CancelaAtualizacao();
      FHost.ScheduleStep(S::cpInterrompeAtualizacao);
    } else {
      FHost.ScheduleStep(S::cpBaixarLogs);
    }
    return;
  }
  FHost.ScheduleStep(Estado().Cancelado() ? S::cpInterrompeAtualizacao : S::cpBaixarLogs);
}

// The log step of the chain: collecting and uploading the scanner's logs plugs in here (it
// ends by scheduling cpVerificaEquipAtualizado, through the reconnection after the log window).
// Until then the chain goes straight on.
void TClassUpdateDriver::BaixarLogs() {
  Trace(QStringLiteral("Scanner Update 04 - BaixarLogs"));
  FHost.BaixarLogs();
}
