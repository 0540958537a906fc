// The update's service-pack steps: the up-to-date check, the list, the per-file loop and its end.
#include "update/UpdateDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTime>

#include "base/Bancada.h"
#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Download.h"
#include "base/Globais.h"
#include "base/Log.h"
#include "base/Manifesto.h"
#include "base/Mensagens.h"
#include "base/Parada.h"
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

void TClassUpdateDriver::VerificaEquipAtualizado() {
  Trace(QStringLiteral("Scanner Update 0X - VerificaEquipAtualizado"));
  auto &vt = VT();
  const QString spScanner = vt.Frame() ? QString::number(vt.Frame()->ServicePack) : QString();
  if (spScanner != Globais::ServicePackIDE) {
    FHost.ScheduleStep(S::cpAtualizaMnu);
    return;
  }
  if (vt.TipoEquipamentoEnum() == TType_Equipamento::Checkline && vt.FirmwareVT() != QLatin1String("2")) {
    FHost.ScheduleStep(S::cpAtualizaMnu);
    return;
  }
  if (ShellUi::Pergunta(TPerguntaId::JaAtualizadoContinua, FHost.IDS(18), TMsgKind::Confirmation) == TMsgResult::Yes) {
    FHost.ScheduleStep(S::cpAtualizaMnu);
  } else {
    FNadaAFazer = FDesfecho.ArquivosGravados.isEmpty();
    InterrompeAtualizacao();
  }
}

void TClassUpdateDriver::AtualizaMnu() {
  Trace(QStringLiteral("Scanner Update 0X - AtualizaMnu"));
  Trace(QStringLiteral("FAfterReconnection: ") + AfterReconnectionName(FHost.AfterReconnection()));
  if (FHost.AfterReconnection() == AR::arRetomarAtualizacao) {
    FHost.ScheduleStep(S::cpAtual_GetFileSize);
    return;
  }
  PreparaBarras(FHost.TelaAtualizacao().PBK21.ShowPercentage);
  if (SemInternet()) return;
  if (!CopiaCrcDoScanner()) {
    // a list prepared without the scanner's records would end in a control file without them:
    // the step starts again once the scanner is back, as after the logs
    Trace(QStringLiteral("Conexão perdida ao ler o arquivo de crc do vt"));
    FHost.AfterReconnection() = AR::arFimLogs;
    return AguardaReconexao();
  }
  CarregaCopiaLocal();

  auto &ui = ShellUi::get();
  const auto tipo = VT().TipoEquipamentoEnum();
  ui.StatusShowMsg(QStringLiteral("Verificando arquivos. Aguarde..."));
  SP().PrepareListToUpdate(tipo, Globais::IndiceIdioma);
  ui.StatusClose();
  if (SP().FilesToUpdate().empty()) {
    const QString msg = QStringLiteral("Equipamento atualizado com os arquivos do SP") + Globais::ServicePackIDE +
                        QStringLiteral(". Deseja forçar uma nova atualização?");
    if (ShellUi::Pergunta(TPerguntaId::ForcaAtualizacao, msg, TMsgKind::Confirmation) != TMsgResult::Yes) {
      FNadaAFazer = FDesfecho.ArquivosGravados.isEmpty();
      FHost.CancelaAtualizacao();
      FHost.ScheduleStep(S::cpInterrompeAtualizacao);
      return;
    }
    CrcVT().Clear();
    GravaCopiaLocal();
    VT().ApagarArquivo(CrcVT().FileName());
    ui.StatusShowMsg(QStringLiteral("Verificando arquivos. Aguarde..."));
    SP().PrepareListToUpdate(tipo, Globais::IndiceIdioma);
    ui.StatusClose();
  }
  IniciaLoop(int(SP().FilesToUpdate().size()));
}

void TClassUpdateDriver::MontaMapaCRC() {
  Trace(QStringLiteral("Scanner Update 0X - MontaMapaCRC"));
  Trace(QStringLiteral("FAfterReconnection: ") + AfterReconnectionName(FHost.AfterReconnection()));
  if (FHost.AfterReconnection() == AR::arRetomarAtualizacao) {
    FHost.ScheduleStep(S::cpAtual_GetFileSize);
    return;
  }
  PreparaBarras(FHost.TelaAtualizacao().PBK21.ShowPercentage);
  if (SemInternet()) return;
  SP().PrepareListToUpdate(VT().TipoEquipamentoEnum(), Globais::IndiceIdioma);
  CopiaCrcDoScanner();
  CarregaCopiaLocal();
  // the map is rebuilt from what the scanner holds, not from its old records
  CrcVT().Clear();
  if (SP().FilesToUpdate().empty()) {
    ShellUi::Informa(QStringLiteral("Equipamento está atualizado com os arquivos do SP") + Globais::ServicePackIDE);
    FNadaAFazer = true;
    FHost.CancelaAtualizacao();
    FHost.ScheduleStep(S::cpInterrompeAtualizacao);
    return;
  }
  IniciaLoop(int(SP().FilesToUpdate().size()));
}

void TClassUpdateDriver::Atual_GetFileSize() {
  if (AtualizacaoInterrompida()) return;
  const int i = Estado().Int(Key::LastIndex);
  const bool soMapa = Estado().Bool(Key::SoMapa, false);
  if (i % 100 == 0) Pump();
  const auto &lista = SP().FilesToUpdate();
  auto &t = FHost.TelaAtualizacao();
  auto &vt = VT();
  if (i >= int(lista.size())) {
    Trace(QStringLiteral("Acabou os arquivos"));
    Estado().ZeraContadoresDoLoop();
    Estado().Salva();
    t.PBK22.Position = 0;
    Render();
    GravaCopiaLocal();
    // a pull while the control file goes onto the scanner resumes the loop, which then finds
    // every file in the records and comes back here
    if (!EscreveCopiaNoScanner() && LinkPerdido()) return AguardaReconexao();
    FHost.ScheduleStep(S::cpFinalizaMnu);
    return;
  }
  t.PBK22.Position = 0;
  const auto &entry = *lista[size_t(i)];
  Trace(QStringLiteral("Index: ") + QString::number(i) + QStringLiteral(" - Arq: ") + entry.Fn());
  Estado().SetStr(Key::FileName, entry.Fn());
  Estado().SetStr(Key::FileCrc, entry.Crc());
  Estado().SetInt(Key::FileSize, int(entry.Sz()));
  // not saved here: the file in hand is taken from the list again at every step, and the
  // counters a resume reads are saved with each write of the control file and on a pull
  AtualizaProgresso(true);
  auto *rec = RegistroDe(entry.Fn());
  rec->SetDT_Check(CrcControlTimeStamp());

  if (soMapa) {
    const uint32_t tam = vt.GetFileSize(entry.Fn());
    const QString crc = QString::number(vt.GetCrcFromFile(entry.Fn(), tam));
    if (LinkPerdido()) return AguardaReconexao();
    Estado().Incrementa(Key::LastIndex);
    Estado().Incrementa(Key::UpdateCrcCount);
    rec->SetSz(tam);
    rec->SetCrc(crc);
    SalvaCrcNoScanner(100);
    FHost.ScheduleStep(S::cpAtual_GetFileSize);
    return;
  }

  // a record that already holds values is trusted: the scanner is asked only about unknown files
  const uint32_t tam = rec->Sz() != 0 ? rec->Sz() : vt.GetFileSize(entry.Fn());
  const QString crc = !rec->Crc().isEmpty() ? rec->Crc() : QString::number(vt.GetCrcFromFile(entry.Fn(), tam));
  if ((rec->Sz() == 0 || rec->Crc().isEmpty()) && LinkPerdido()) return AguardaReconexao();
  if (tam >= kTamanhoInvalido || tam != entry.Sz() || crc != entry.Crc()) {
    Trace(QStringLiteral("Crc não bate. VT: ") + crc + QStringLiteral(" - F: ") + entry.Crc());
    rec->SetSz(0);
    rec->SetCrc(QString());
    rec->SetLastSz(tam);
    rec->SetLastCrc(crc);
    GravaCopiaLocal();
    FHost.ScheduleStep(S::cpAtual_UpdateFile);
    return;
  }
  Estado().Incrementa(Key::LastIndex);
  if (rec->Sz() != tam || rec->Crc() != crc) {
    rec->SetSz(tam);
    rec->SetCrc(crc);
    Estado().Incrementa(Key::UpdateCrcCount);
    SalvaCrcNoScanner(100);
  }
  FHost.ScheduleStep(S::cpAtual_GetFileSize);
}

void TClassUpdateDriver::Atual_UpdateFile() {
  Pump();
  if (AtualizacaoInterrompida()) return;
  const QString name = Estado().Str(Key::FileName);
  const uint32_t size = uint32_t(Estado().Int(Key::FileSize));
  const QString crc = Estado().Str(Key::FileCrc);
  auto *rec = RegistroDe(name);
  Estado().Incrementa(Key::UpdateCrcCount);
  FHost.TelaAtualizacao().PBK22.Max = int(size);
  Render();

  auto &sp = SP();
  // only the bytes the signed list vouches for go onto the scanner, and exactly those: a stale,
  // damaged or altered copy is dropped and fetched again
  QString why;
  bool recusado = false;
  // another worker of a bench may be fetching the same archive: wait for it, then take its copy
  Bancada::TTrava trava = sp.TravaDoArquivo(name);
  std::optional<QByteArray> bytes = sp.ArquivoConferido(name, why);
  if (!bytes) {
    try {
      sp.DownloadFileFromSP(name);
      bytes = sp.ArquivoConferido(name, why, &recusado);
    } catch (const TRecusaAssinatura &e) {
      why = e.text();
      recusado = true;
    } catch (const VentraError &e) {
      why = e.text();
    } catch (const std::exception &e) {
      why = QString::fromUtf8(e.what());
    }
    trava.Libera();
    if (!bytes && Parada::Pedida()) {
      // a cancelled download stops the run before the file counts as failed; the next update
      // starts again from what the scanner holds
      Trace(QStringLiteral("Download interrompido: ") + name);
      if (FCopiaLocalPendente) GravaCopiaLocal();
      FHost.CancelaAtualizacao();
      FHost.ScheduleStep(S::cpInterrompeAtualizacao);
      return;
    }
  }
  // what the scanner's records will say must be the content's size and CRC too
  if (bytes && (uint32_t(bytes->size()) != size || QString::number(CalcCRC64Bytes(*bytes)) != crc)) {
    why = QStringLiteral("Arquivo ") + name + QStringLiteral(" recusado: tamanho ou CRC diferente da lista");
    recusado = true;
    bytes.reset();
  }
  if (bytes) {
    if (GravaConferido(name, *bytes))
      RegistraSucessoArquivo(rec, size, crc);
    else if (LinkPerdido())
      return AguardaReconexao();  // not the file's failure: written again after the resume
    else
      RegistraFalhaArquivo(rec, QStringLiteral("Falha de gravação"));
  } else {
    Trace(QStringLiteral("Exceção ao baixar arquivo: ") + name + QStringLiteral(" - ") + why);
    if (recusado) FDesfecho.Erros << why;
    RegistraFalhaArquivo(rec,
                         recusado ? QStringLiteral("Assinatura recusada") : QStringLiteral("Arquivo não localizado"));
  }
  FHost.ScheduleStep(S::cpAtual_GetFileSize);
}

bool TClassUpdateDriver::GravaConferido(const QString &name, const QByteArray &bytes) {
  // the session sends a file by path: a folder of our own (mode 0700) holds the checked bytes
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ventraide-envio-XXXXXX"));
  QSaveFile f(dir.filePath(name));
  if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    Trace(QStringLiteral("Falha ao preparar o envio de ") + name);
    return false;
  }
  return VT().GravaArquivo(dir.path(), name);
}

void TClassUpdateDriver::FinalizaMnu() {
  Trace(QStringLiteral("Scanner Update 0X - FinalizaMnu"));
  FHost.AfterReconnection() = AR::arNone;
  auto &t = FHost.TelaAtualizacao();
  for (TProgressBarState *b : {&t.PBK21, &t.PBK22}) {
    b->Position = 0;
    b->ShowPercentage = false;
  }
  const QString decorrido = t.TempoDecorrido;
  t.ProgressoTexto.clear();
  t.TempoDecorrido.clear();
  t.bitAtualizarVisible = true;
  t.bitCancelaAtualizacaoVisible = false;
  Render();
  auto &vt = VT();
  vt.GetInfo72();
  if (Estado().Cancelado()) {
    FHost.ScheduleStep(S::cpInterrompeAtualizacao);
    return;
  }
  if (!FListaDestaExecucao) {
    // a loop this run did not prepare proves nothing about the scanner
    Trace(QStringLiteral("Lista de arquivos não preparada nesta atualização"));
    FDesfecho.Erros << QStringLiteral("Lista de arquivos não preparada nesta atualização");
    InterrompeAtualizacao();
    return;
  }
  FListaDestaExecucao = false;
  t.DefineServicePack(
      vt.TipoEquipamentoEnum() == TType_Equipamento::Checkline ? QStringLiteral("1.02") : Globais::ServicePackIDE,
      true);
  FHost.MostraFirmware();
  if (vt.FirmwareAtualizado()) {
    const QString sp = vt.Frame() ? QString::number(vt.Frame()->ServicePack) : Globais::ServicePackIDE;
    TClass_PortalDLL::GetInstance().GravaHistoricoAtualizacao(QString::number(vt.NrSerieReduzido()), sp);
  }
  const int erros = Estado().Int(Key::ErrorCount);
  Termina(erros < 1 ? TResultadoAtualizacao::Concluida : TResultadoAtualizacao::ConcluidaComErros);
  if (erros < 1)
    ShellUi::Informa(FHost.IDS(34) + decorrido);
  else
    ShellUi::Informa(QStringLiteral("Atualização finalizada. Houve ") + QString::number(erros) +
                     QStringLiteral(" erros durante a atualização.") + QStringLiteral("\r") +
                     QStringLiteral("Tente novamente ou conctacte o Suporte Técnico!"));
}

void TClassUpdateDriver::InterrompeAtualizacao() {
  Trace(QStringLiteral("Scanner Update 0X - InterrompeAtualizacao"));
  Termina(FNadaAFazer            ? TResultadoAtualizacao::NadaAFazer
          : Estado().Cancelado() ? TResultadoAtualizacao::Cancelada
                                 : TResultadoAtualizacao::Falhou);
  ShellUi::Informa(FHost.IDS(102));
  auto &t = FHost.TelaAtualizacao();
  t.ProgressoTexto.clear();
  t.TempoDecorrido.clear();
  for (TProgressBarState *b : {&t.PBK21, &t.PBK22}) {
    b->Position = 0;
    b->ShowPercentage = false;
  }
  t.bitAtualizarVisible = true;
  if (FHost.SPManager() && LocalCrcCopyExists()) QFile::remove(LocalCrcCopy());
  t.bitCancelaAtualizacaoVisible = false;
  Render();
}
