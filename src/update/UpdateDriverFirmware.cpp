// The update's firmware steps: the images written and verified, then the restart.
#include "update/UpdateDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/Globais.h"
#include "base/Log.h"
#include "base/Manifesto.h"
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

// Writes every firmware image listed for this scanner type, in order, and stops at the first image
// whose attempts all fail. When all images succeed, V6 and V6S scanners go on to the extra files
// at once. Other scanners are physically reset, and the reconnection marker is set first so that
// the return of the scanner leads to FinalizaFirmware.
void TClassUpdateDriver::AtualizaFirmware() {
  Trace(QStringLiteral("Scanner Update 01 - AtualizaFirmware"));
  auto &t = FHost.TelaAtualizacao();
  PreparaBarras(false);
  t.ProgressoTexto.clear();
  t.TempoDecorrido.clear();
  Render();
  ShellUi::Informa(QStringLiteral("Atenção, não desconecte o equipamento !"));

  auto *vm = FHost.VersionManager();
  if (!vm || !vm->VersionInfo()) throw VentraError(QStringLiteral("Não foi possível obter a versão do Service Pack"));
  auto &vt = VT();
  const auto tipo = vt.TipoEquipamentoEnum();
  int resultado = 0;
  for (const auto &img : FirmwareImagesFor(*vm->VersionInfo(), tipo)) {
    // GravaFirmware returns 0 to 2 for the attempt that verified and kFirmwareFalhou (3)
    // otherwise, so a failed image skips the rest; resultado starts at 0, so an empty image list
    // counts as success.
    if (resultado >= kFirmwareFalhou) break;
    try {
      resultado = GravaFirmware(img.localName, img.scannerName);
      if (resultado < kFirmwareFalhou) AnotaGravado(img.scannerName);
    } catch (const TRecusaAssinatura &e) {
      // nothing of this image was sent: the scanner keeps its firmware and the update can be
      // started again once the server publishes what the maker signed
      Trace(e.text());
      // A signature refusal is handled here rather than passed on: the run ends failed and the
      // update button is shown again.
      FDesfecho.Erros << e.text();
      Termina(TResultadoAtualizacao::Falhou);
      ShellUi::Erro(e.text());
      t.bitAtualizarVisible = true;
      t.bitCancelaAtualizacaoVisible = false;
      Render();
      return;
    } catch (const VentraError &e) {
      // Other errors go on to the step runner with the image name added.
      throw ComContexto(e, QStringLiteral("AtualizaFirmware, imagem ") + img.scannerName);
    }
  }
  // Example: image A verified on attempt 1 and image B on attempt 0 leave resultado 0, so the run
  // continues.
  if (resultado < kFirmwareFalhou) {
    if (tipo == TType_Equipamento::VentraV6 || tipo == TType_Equipamento::VentraV6S) {
      FHost.ScheduleStep(S::cpVerificaArquivosExtras);
    } else {
      FHost.AfterReconnection() = AR::arFinalizaFirmware;
      vt.ResetFisico();
    }
    return;
  }
  FDesfecho.Erros << QStringLiteral("Atenção, não foi possivel a atualização do firmware !");
  Termina(TResultadoAtualizacao::Falhou);
  ShellUi::Informa(QStringLiteral("Atenção, não foi possivel a atualização do firmware !"));
  t.bitAtualizarVisible = true;
  t.bitCancelaAtualizacaoVisible = false;
  Render();
}

// Before anything is sent, the image must download, appear in the signed manifest, and, read again
// from disk, pass ConfereImagem and match the list's CRC64. Each attempt then announces the file
// with WriteFile, streams it in 16-byte pieces, waits for the acknowledgement and asks the scanner
// for the file's CRC; a matching CRC returns the attempt index.
int TClassUpdateDriver::GravaFirmware(const QString &localName, const QString &scannerName) {
  auto *vm = FHost.VersionManager();
  const TFileCrcInfo *entry = vm ? vm->GetFwFile(localName) : nullptr;
  if (!entry) throw VentraError(QStringLiteral("Arquivo não encontrado: ") + localName);
  if (!vm->DownloadFw(*entry)) {
    // A non-empty refusal text marks a signature refusal, which AtualizaFirmware handles itself,
    // as opposed to a plain download failure.
    if (!vm->RecusaImagem().isEmpty()) throw TRecusaAssinatura(vm->RecusaImagem());
    throw VentraError(QStringLiteral("Não foi possível fazer download do arquivo: ") + localName);
  }
  const TManifestoArquivo *assinado = vm->Manifesto() ? vm->Manifesto()->Arquivo(localName) : nullptr;
  if (!assinado)
    throw TRecusaAssinatura(QStringLiteral("Arquivo ") + localName +
                            QStringLiteral(" recusado: não consta da lista assinada de ") + vm->Place());
  // the image is opened again by path: what is sent is these bytes, checked once more
  const auto lido = TClassManifesto::LeArquivo(vm->PathFilesFWLocal() + localName, *assinado);
  if (!lido || !vm->ConfereImagem(localName, *lido) || QString::number(CalcCRC64Bytes(*lido)) != entry->Crc()) {
    // The rejected copy is deleted so that the next run downloads it again.
    QFile::remove(vm->PathFilesFWLocal() + localName);
    throw TRecusaAssinatura(QStringLiteral("Arquivo ") + localName +
                            QStringLiteral(" recusado: não confere com a lista assinada de ") + vm->Place());
  }
  const QByteArray &image = *lido;
  const qint64 size = image.size();

  auto &vt = VT();
  auto &t = FHost.TelaAtualizacao();
  // Progress is redrawn only when pos is an exact multiple of a fifth of the size. Example: size
  // 1000 gives passo 200; with 16-byte pieces pos hits 400, 800 and, after a last 8-byte piece,
  // 1000. Images under 5 bytes give passo 0 and no redraw.
  const qint64 passo = size / 5;
  int k = -1;
  while (k < kFirmwareTentativas - 1) {
    ++k;
    Trace(QString::number(k) + QStringLiteral("ª interação"));
    TFrame *frame = vt.Frame();
    if (!frame || !vt.SerialObj()) throw VentraError(QStringLiteral("Objeto Ventra não existe"));

    // every exchange goes through the session: a frame that does not answer the request (a late
    // acknowledgement, one sent ahead of a reply) is dropped, never read as this reply
    frame->cmd = FrameLayout::Cmd::WriteFile;
    frame->FileName = scannerName;
    frame->Folder = 0;
    frame->FileSize = uint32_t(size);
    vt.sendRequest();
    vt.readReply(10000);

    t.ProgressoTexto = scannerName;
    t.PBK21 = TProgressBarState{0, 1, 0, t.PBK21.ShowPercentage};
    t.PBK22 = TProgressBarState{0, int(size), 0, t.PBK22.ShowPercentage};
    Render();
    Pump();

    for (qint64 pos = 0; pos < size;) {
      const int n = int(std::min<qint64>(kFirmwarePedaco, size - pos));
      TSerial *serial = vt.SerialObj();
      if (!serial || !serial->WriteEx(image.constData() + pos, n)) break;  // the attempt fails on its CRC
      pos += n;
      if (passo > 0 && pos % passo == 0) {
        t.PBK22.Position = int(pos);
        Render();
        Pump();
      }
    }
    frame = vt.Frame();
    if (!frame || !vt.SerialObj()) throw VentraError(QStringLiteral("Objeto Ventra não existe"));
    vt.readReply(10000);  // the acknowledgement of the whole image
    t.ProgressoTexto.clear();
    t.PBK21 = TProgressBarState{0, 0, 0, t.PBK21.ShowPercentage};
    t.PBK22 = TProgressBarState{0, 0, 0, t.PBK22.ShowPercentage};
    Render();

    frame->cmd = FrameLayout::Cmd::FileCrc;
    frame->FileName = scannerName;
    frame->Folder = 0;
    vt.sendRequest();  // clears CRC: no reply leaves it 0
    vt.readReply(10000);
    const QString crcVT = QString::number(frame->CRC);
    // The scanner's CRC, as decimal text, must equal the list's; otherwise the next attempt sends
    // the whole image again.
    if (crcVT == entry->Crc()) {
      // Only the Checkline control firmware cklctrl also gets the FirmwareWritten subcommand, with
      // a shorter wait (3000 against 10000).
      if (vt.TipoEquipamentoEnum() == TType_Equipamento::Checkline && scannerName == QLatin1String("cklctrl")) {
        frame->cmd = FrameLayout::Cmd::SubCommand;
        frame->SubComandoAF = FrameLayout::SubCmd::FirmwareWritten;
        vt.sendRequest();
        vt.readReply(3000);
      }
      return k;
    }
  }
  return kFirmwareFalhou;
}

// Runs after the scanner returns from the reset: the frame's FSIntegrity flag decides between
// going on to the extra files and ending through the interrupt step with the error recorded.
void TClassUpdateDriver::FinalizaFirmware() {
  Trace(QStringLiteral("Scanner Update 02 - FinalizaFirmware"));
  auto &vt = VT();
  if (vt.Frame() && vt.Frame()->FSIntegrity) {
    FHost.MostraFirmware();
    FHost.ScheduleStep(S::cpVerificaArquivosExtras);
    return;
  }
  FDesfecho.Erros << QStringLiteral("Integridade do firmware não confirmada");
  ShellUi::Informa(
      QStringLiteral("Atenção: não foi possível confirmar a integridade da atualização de firmware. Por favor, "
                     "entre em contato com o suporte!"));
  FHost.ScheduleStep(S::cpInterrompeAtualizacao);
}
