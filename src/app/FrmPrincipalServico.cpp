// Buttons, keys and the service functions.
#include <QDir>
#include <QFile>

#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/Globais.h"
#include "base/Erros.h"
#include "base/Mensagens.h"
#include "base/Parada.h"
#include "protocol/FrameLayout.h"
#include "update/CrcErrorsReport.h"
#include "update/FileCrcControl.h"
#include "update/ServicePackManager.h"

using namespace FrmPrincipalInterno;

void TfrmPrincipal::KeyDown(int key) {
  Protegido("KeyDown", [&] {
    switch (key) {
      case Qt::Key_F2:
        acBtnScanner();
        break;
      case Qt::Key_F5:
        acBtnMeuVentra();
        break;
      case Qt::Key_F6:
        if (tela_.bitAtualizarVisible)
          acBtnAtualizar();
        else if (tela_.bitCancelaAtualizacaoVisible)
          acCancelaAtualizacao();
        break;
      case Qt::Key_F7:
        acTentarNovamente();
        break;
      case Qt::Key_F8:
        if (tela_.ActivePage != TPaginaPrincipal::tbsScanner) {
          tela_.ActivePage = TPaginaPrincipal::tbsScanner;
          Render();
        }
        acnTermoUso();
        break;
      default:
        break;
    }
  });
}

void TfrmPrincipal::acBtnScanner() {
  Protegido("acBtnScanner", [&] {
    tela_.tbsConectarVisible = false;
    tela_.tbsMeuVentraVisible = false;
    tela_.tbsScannerVisible = true;
    tela_.ActivePage = TPaginaPrincipal::tbsScanner;
    Render();
  });
}

void TfrmPrincipal::acBtnMeuVentra() {
  Protegido("acBtnMeuVentra", [&] {
    if (!tela_.bitMeuVentraVisible) return;
    const auto tipo = Ventra().TipoEquipamentoEnum();
    if (tipo == TType_Equipamento::Checkline || tipo == TType_Equipamento::VentraV2 || DevelopmentUnit()) {
      ShellUi::Erro(QString::fromUtf8(kMsgNaoDisponivel));
      return;
    }
    view_->ShowMeuVentra();
  });
}

void TfrmPrincipal::acBtnAtualizar() {
  const bool iniciou = Protegido("acBtnAtualizar", [&] {
    if (!tela_.bitAtualizarVisible || !tela_.bitAtualizarEnabled) return;
    const int tipo = int(Ventra().TipoEquipamentoEnum());
    if (tipo < int(TType_Equipamento::Checkline) || tipo > int(TType_Equipamento::VentraV6S)) return;
    Parada::LimpaCancelamento();  // new work: an earlier cancel is done with
    IniciaAtualizacao();
  });
  if (iniciou || StepPending()) return;
  // a start that failed half-way must not leave the window showing a run that does not exist
  Protegido("acBtnAtualizar", [&] {
    tela_.bitAtualizarVisible = true;
    tela_.bitCancelaAtualizacaoVisible = false;
    Render();
  });
}

void TfrmPrincipal::acCancelaAtualizacao() {
  Protegido("acCancelaAtualizacao", [&] {
    if (!tela_.bitCancelaAtualizacaoVisible) return;
    // a download or a wait in progress ends within a second; the loop stops before its next file
    Parada::PedeCancelamento();
    CancelaAtualizacao();
  });
}

void TfrmPrincipal::acnTermoUso() {
  Protegido("acnTermoUso", [&] {
    // F8 opens the terms for an identified scanner also while the terms button is hidden (the
    // terms were answered): that is where a workshop changes its mind
    auto &vt = Ventra();
    if (!vt.Connected() || vt.NrSerieReduzido() == 0) return;
    if (DevelopmentUnit()) {
      ShellUi::Erro(QString::fromUtf8(kMsgNaoDisponivel));
      return;
    }
    ConferePoliticaDeUso(true);
  });
}

void TfrmPrincipal::acTentarNovamente() {
  Protegido("acTentarNovamente", [&] {
    // while the failed login's message is still on its way, the chain is not over yet
    if (!tela_.bitTentarNovamenteVisible || StepPending()) return;
    tela_.bitTentarNovamenteVisible = false;
    if (!Ventra().Connected()) {
      PreparaTelaInicial();
      return;
    }
    EscreveTrace(QStringLiteral("Tentar novamente"));
    tela_.lblConecte = QStringLiteral("Iniciando comunicação. Aguarde...");
    Render();
    ScheduleStep(TTimerControlPrincipalEnum::cpLoginServidor);
  });
}

void TfrmPrincipal::acnCriaNovoCRC() {
  Protegido("acnCriaNovoCRC", [&] { IniciaMapaCRC(); });
}

// The errors report deletes the copy it reads, so it works in a folder of its own and leaves the
// update's copy of the scanner's CRC control file (vt/) alone.
void TfrmPrincipal::ObterErrosCRC() {
  auto &vt = Ventra();
  const QString serie = QStringLiteral("%1").arg(vt.NrSerieReduzido(), 6, 10, QLatin1Char('0'));
  TClassFileCrcControlManagerVT relatorio(Globais::PathExe + QStringLiteral("vt/erros/"), QStringLiteral("C"), serie);
  const QString mensagem = ::acnObterErrosCRC(relatorio, vt, [this](const QString &t) { EscreveTrace(t); });
  if (mensagem == QStringLiteral("Arquivo de erros gerado com sucesso!"))
    EscreveTrace(QStringLiteral("Arquivo de erros: ") + relatorio.Path() + relatorio.ErrorFileName());
}

void TfrmPrincipal::acnObterErrosCRC() {
  Protegido("acnObterErrosCRC", [&] { ObterErrosCRC(); });
}

void TfrmPrincipal::cbIdiomaSelect(int index) {
  Protegido("cbIdiomaSelect", [&] {
    auto &vt = Ventra();
    if (vt.NrSerieReduzido() != 0 && vt.Connected()) {
      TFrame *frame = vt.Frame();
      frame->cmd = FrameLayout::Cmd::SetLanguage;
      frame->Idioma = uint8_t(index);
      vt.SerialObj()->PurgeAll();
      vt.sendRequest();
      vt.readReply(10000);
      vt.GetInfo72();
      const int idioma = frame->Idioma;
      tela_.cbIdiomaIndex = idioma;
      Globais::IndiceIdioma = idioma;
      siLang.SetActiveLanguage(idioma);
      ShellUi::Informa(siLang.IDS(64));
    }
    AplicaIdioma();
    LimpaInfoScanner(true);
    EscreveTrace(QStringLiteral("cbIdiomaSelect"));
    vt.ResetFisico();
  });
}

void TfrmPrincipal::imgLogoBrixClick(bool rightCtrlHeld, bool rHeld, bool fHeld) {
  Protegido("imgLogoBrixClick", [&] {
    auto &vt = Ventra();
    if (rightCtrlHeld) {
      view_->ShowPersonaliza();
      tela_.lblConecte = QStringLiteral("Reinicie seu equipamento.");
      Render();
    } else if (rHeld) {
      vt.ResetFisico();
    } else if (fHeld) {
      if (vt.Connected()) {
        TFrame *frame = vt.Frame();
        frame->cmd = FrameLayout::Cmd::SubCommand;
        frame->SubComandoAF = FrameLayout::SubCmd::FirmwareWritten;
        vt.SerialObj()->PurgeAll();
        vt.sendRequest();
        vt.readReply(3000);
      }
    }
  });
}

QString TfrmPrincipal::ObtemArquivoCRC(const QString &folder, QStringList &linhas) {
  try {
    auto &vt = Ventra();
    const QString serie = QStringLiteral("%1").arg(vt.NrSerieReduzido(), 6, 10, QLatin1Char('0'));
    const QString nome = QStringLiteral("C") + serie + QStringLiteral(".BIN");
    QDir().mkpath(folder);
    QString erroTexto;
    if (!vt.GetFileToFolder(folder, nome, erroTexto))
      return erroTexto.isEmpty() ? QStringLiteral("Erro ao obter arquivo") : erroTexto;
    if (QFile::exists(folder + nome)) {
      linhas.clear();
      TClassServicePackManager leitor(Globais::PathExe, folder, Globais::ServicePackIDE, serie);
      leitor.CrcManagerVT().LoadCrcFileContent();
      for (const auto &r : leitor.CrcManagerVT().Lista())
        if (!r->DT_Write().isEmpty()) linhas << r->DT_Write() + QStringLiteral(": ") + r->Fn();
    }
    return QStringLiteral("Obtido com sucesso");
  } catch (const std::exception &e) {
    // the service window shows the returned text: traced here, not shown twice
    linhas.clear();
    const QString motivo = TextoDe(e);
    FalhaNaEntrada("ObtemArquivoCRC", motivo, false);
    return motivo.isEmpty() ? QStringLiteral("Erro ao obter arquivo") : motivo;
  } catch (...) {
    linhas.clear();
    FalhaNaEntrada("ObtemArquivoCRC", QString(), false);
    return QStringLiteral("Erro ao obter arquivo");
  }
}
