/*
 * Shows the terms text in a modal view and records exactly one answer per call on the portal, for
 * the given serial. F3 in the window records acceptance. Any other result opens a confirmation
 * question, where F3 also records acceptance. Otherwise a closing message is shown and a refusal
 * is recorded.
 */
#include "app/FrmPrivacidade.h"

#include <QFile>

#include "base/Log.h"
#include "server/PortalDLL.h"

QString TfrmPrivacidade::Texto() {
  QFile f(QStringLiteral(":/app/termo_uso_privacidade.txt"));
  // An unreadable resource gives an empty text, and the window still opens.
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

void TfrmPrivacidade::Open(const QString &serial) {
  auto &portal = TClass_PortalDLL::GetInstance();
  // Any answer other than trF3 leads to the confirmation question rather than an immediate
  // refusal.
  if (FView.ShowModal(QString::fromUtf8(kTitulo), Texto()) == TTypeResposta::trF3) {
    EscreveTrace(QStringLiteral("Termo de uso aceito"));
    portal.GravaTermoUsoAceito(serial, true);
    return;
  }
  auto &ui = ShellUi::get();
  const TTypeResposta r = ui.Escolhe(
      TPerguntaId::TermoUsoConfirmaRecusa,
      QStringLiteral("O não aceite impedirá o acesso a futuras estatísticas e relatórios relativos aos diagnósticos "
                     "realizados com o seu scanner Ventra.\rDeseja participar das estatísticas e relatórios, aceitando "
                     "a Política de Uso e Privacidade do Software Ventra IDE?"),
      QStringLiteral("NÃO"), QStringLiteral("SIM"), 300, 700, 18, true, false);
  if (r == TTypeResposta::trF3) {
    EscreveTrace(QStringLiteral("Termo de uso aceito"));
    portal.GravaTermoUsoAceito(serial, true);
    return;
  }
  ui.ShowMessageForm(QStringLiteral("Certo. Respeitamos a sua opinião e privacidade.\r\rSe desejar participar das "
                                    "estatísticas e relatórios de diagnósticos no futuro, basta aceitar a Política "
                                    "de Uso e Privacidade disponível no botão \"F8 - Termo de Uso\"."),
                     QStringLiteral("OK"), QString(), 280, 780, 16, true, false);
  // The refusal is recorded only after the closing message returns.
  EscreveTrace(QStringLiteral("Termo de uso recusado"));
  portal.GravaTermoUsoAceito(serial, false);
}
