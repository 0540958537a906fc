// Startup steps: local configuration, old folders, device search and the scanner's details.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/ConsultaScanner.h"
#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Erros.h"
#include "base/Mensagens.h"
#include "update/VersionManager.h"

namespace {
using namespace FrmPrincipalInterno;
using S = TTimerControlPrincipalEnum;

// Format("%d.%.*d", [a, 2, b])
QString formatoSoftware(int a, int b) { return QStringLiteral("%1.%2").arg(a).arg(b, 2, 10, QLatin1Char('0')); }
}  // namespace

// Binds the local configuration singleton once and sends its log lines to the trace. If
// GetInstance throws, FConfLocal stays null, the exception is traced, and startup goes on.
// GravaInfoEquip then skips saving because of that null check.
void TfrmPrincipal::CheckConfLocal() {
  EscreveTrace(QStringLiteral("00 - CheckConfLocal"));
  try {
    if (!FConfLocal) {
      FConfLocal = &TClassConfLocal::GetInstance();
      FConfLocal->SetOnLog([this](const QString &t) { EscreveTrace(t); });
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("Exeção ao carregar Conf Local. Ex: ") + TextoDetalhado(e));
  }
  // This runs whether or not the configuration loaded, so the chain always moves on to the
  // old-folder cleanup.
  ZeraInfoAtualizacao();
  ScheduleStep(S::cpApagaPastasAntigas);
}

// Deletes only direct children of the program folder named SP plus digits, or SP plus digits plus
// .zip, in any letter case, whose number differs from ServicePackIDE. The comparison is on text,
// so leading zeros count. Example with ServicePackIDE "112": SP108 and sp108.zip are removed,
// SP112 stays, SP0112 is removed because "0112" is not "112", and SPX does not match at all.
void TfrmPrincipal::ApagaPastasAntigas() {
  EscreveTrace(QStringLiteral("01 - ApagaPastasAntigas"));
  ShellUi::get().StatusShowMsg(QStringLiteral("Apagando arquivos desnecessários. Aguarde..."));
  // Only what other releases of this program left: folders "SP" + digits and archives "SP" +
  // digits + ".zip". The base folder may be shared with other things (a home folder).
  static const QRegularExpression pastaSP(QStringLiteral("^SP([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression arquivoSP(QStringLiteral("^SP([0-9]+)\\.ZIP$"),
                                            QRegularExpression::CaseInsensitiveOption);
  const QString sp = Globais::ServicePackIDE;
  QDir base(Globais::PathExe);
  // Hidden folders are checked too. NoDotAndDotDot keeps "." and ".." out of removeRecursively,
  // which would otherwise act on the base folder or its parent.
  for (const QFileInfo &fi : base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (fi.isSymLink()) continue;  // never follow a link out of the base folder
    const auto m = pastaSP.match(fi.fileName());
    if (m.hasMatch() && m.captured(1) != sp) QDir(fi.absoluteFilePath()).removeRecursively();
  }
  for (const QFileInfo &fi : base.entryInfoList(QDir::Files | QDir::Hidden)) {
    if (fi.isSymLink()) continue;
    const auto m = arquivoSP.match(fi.fileName());
    // Return values are not checked, so a file that cannot be removed stays and the step still
    // finishes.
    if (m.hasMatch() && m.captured(1) != sp) QFile::remove(fi.absoluteFilePath());
  }
  ShellUi::get().StatusClose();
  ScheduleStep(S::cpeSearchDevices);
}

// Only opens a status message and starts listing serial ports; no step is scheduled here. The
// message stays open until LiberaBotoes or ShowMessageToUser closes it.
void TfrmPrincipal::SearchDevices() {
  ShellUi::get().StatusShowMsg(QStringLiteral("Localizando equipamento. Aguarde..."));
  Ventra().ListarPortasCOM();
}

// Once FVersaoAppVerificada is set, the app check is skipped and the chain goes straight to the
// server login.
void TfrmPrincipal::CheckApkAtualizado() {
  if (FVersaoAppVerificada) {
    EscreveTrace(QStringLiteral("Versão Exe Correta"));
    ScheduleStep(S::cpLoginServidor);
    return;
  }
  CheckAplicativoAtualizado();
}

// Reduced serials 10 to 99 inclusive count as development units. Example: 42 gives true, 9 and 100
// give false. Such units pass ConfereNrSerie, skip the log-activation step and get the update
// button enabled in LiberaBotoes.
bool TfrmPrincipal::DevelopmentUnit() const {
  const auto serie = Ventra().NrSerieReduzido();
  return serie >= 10 && serie <= 99;
}

// The order matters. GetInfo72 fills the frame that every later getter reads. The integrity and
// serial checks end the chain early; both already call ConnectionError. GetTipoEquip,
// GetInfoIdioma and GetInfoSP fill the tela_ fields and globals that GravaInfoEquip then stores.
void TfrmPrincipal::GetInfoVentra() {
  EscreveTrace(QStringLiteral("04 - GetInfoVentra"));
  tela_.bitTermoUsoVisible = false;
  tela_.bitTentarNovamenteVisible = false;
  tela_.lblConecte = QStringLiteral("Iniciando comunicação. Aguarde...");
  Render();
  auto &vt = Ventra();
  // A missing scanner is not a connection error here. It becomes a message step, and the chain
  // stops until something schedules it again.
  if (!vt.Connected()) {
    FMessageToUser = QStringLiteral("Atenção: equipamento não está conectado. Verifique!");
    ScheduleStep(S::cpShowMessageToUser);
    return;
  }
  EscreveTrace(QStringLiteral("Pedir Info 72"));
  vt.GetInfo72();
  if (!ConfereIntegridadeFS()) return;
  GetTipoEquip();
  if (!ConfereNrSerie()) return;
  // The UUID is cast to qulonglong so it prints as unsigned decimal text.
  Globais::UUIDScanner = QString::number(qulonglong(vt.Frame()->UUID));
  EscreveTrace(QStringLiteral("UUID: ") + Globais::UUIDScanner);
  GetInfoIdioma();
  GetInfoSP();
  GetInfoFW();
  GravaInfoEquip();
  MostraTelaScannerInfo();
  // Development units go straight to LiberaBotoes and skip the log-activation check.
  ScheduleStep(DevelopmentUnit() ? S::cpLiberaBotoes : S::cpConfereLogAtivado);
}

// A null frame fails the same way as a false FSIntegrity flag. The user is informed,
// ConnectionError runs, and false tells GetInfoVentra to stop.
bool TfrmPrincipal::ConfereIntegridadeFS() {
  auto *frame = Ventra().Frame();
  if (frame && frame->FSIntegrity) {
    EscreveTrace(QStringLiteral("Ventra.FSIntegrity"));
    return true;
  }
  ShellUi::Informa(QStringLiteral("Atenção, verifique integridade do equipamento."));
  ConnectionError();
  return false;
}

// The type value indexes the table directly, so only 2 to 15 are valid. Example: 8 gives "Ventra
// V4"; 1 or 16 give the "Tipo inválido" text with that number. valido may be null.
QString TfrmPrincipal::NomeModelo(int tipo, bool *valido) {
  static const char *nomes[] = {nullptr,         nullptr,         "Checkline",  "Ventralink V2",
                                "Ventra V3 V3S", "Omnibox 2",     "Ventra RTX", "Ventra Pad",
                                "Ventra V4",     "Ventra Pad 2",  "Ventra V5",  "Ventra Pad 3",
                                "Ventra V5X",    "Ventra Pad 3X", "Ventra V6",  "Ventra V6S"};
  const bool ok = tipo >= 2 && tipo <= 15;
  if (valido) *valido = ok;
  if (ok) return QString::fromUtf8(nomes[tipo]);
  return QStringLiteral("Tipo inválido %1  (contacte suporte técnico)").arg(tipo);
}

void TfrmPrincipal::GetTipoEquip() {
  EscreveTrace(QStringLiteral("GetTipoEquip"));
  bool valido = false;
  tela_.lblTipoVT = NomeModelo(int(Ventra().TipoEquipamentoEnum()), &valido);
  // An invalid type is only flagged for red display; startup continues.
  tela_.lblTipoVTInvalido = !valido;
  Render();
}

// The serial is shown before it is judged, so a rejected number is still visible. Outside
// development units, 300001 to 800000 inclusive is accepted. Example: 300000 is refused, 800000
// accepted.
bool TfrmPrincipal::ConfereNrSerie() {
  const auto serie = Ventra().NrSerieReduzido();
  tela_.NrSerie = QString::number(serie);
  Render();
  if (DevelopmentUnit()) return true;
  if (serie >= 300001 && serie <= 800000) {
    EscreveTrace(QStringLiteral("NrSerieValido"));
    return true;
  }
  ShellUi::Erro(
      QStringLiteral("Atenção, número de série inválido.\rFeche a aplicação, reinicie o Scanner e tente novamente.\r"
                     "Se a falha permanecer contacte o Suporte Técnico."));
  ConnectionError();
  return false;
}

void TfrmPrincipal::GetInfoIdioma() {
  EscreveTrace(QStringLiteral("GetInfoIdioma"));
  // Checkline units get no language selector, and cbIdiomaIndex and IndiceIdioma keep their
  // earlier values.
  if (Ventra().TipoEquipamentoEnum() == TType_Equipamento::Checkline) {
    tela_.IdiomaVisible = false;
  } else {
    tela_.IdiomaVisible = true;
    const int idioma = Ventra().Frame()->Idioma;
    // A language outside 0 to kQtdIdiomas-1 leaves the combo unselected, yet IndiceIdioma still
    // receives the raw value.
    tela_.cbIdiomaIndex = (idioma >= 0 && idioma < kQtdIdiomas) ? idioma : -1;
    Globais::IndiceIdioma = idioma;
  }
  AplicaIdioma();
}

// The service-pack text and its up-to-date verdict come from TConsultaScanner. The verdict uses
// spIde, the IDE value read before any VentraV2 override below.
void TfrmPrincipal::GetInfoSP() {
  EscreveTrace(QStringLiteral("GetInfoSP"));
  auto &vt = Ventra();
  const TFrame *frame = vt.Frame();
  Globais::ServicePackScanner = frame->ServicePack;
  const QString spIde = Globais::ServicePackIDE;
  const TType_Equipamento tipo = vt.TipoEquipamentoEnum();
  tela_.DefineServicePack(TConsultaScanner::TextoServicePack(tipo, frame->ServicePack, frame->VersaoSW),
                          TConsultaScanner::ServicePackEmDia(tipo, frame->ServicePack, frame->VersaoSW, spIde));
  if (tipo == TType_Equipamento::Checkline) {
    tela_.lblSP = tela_.lblSPIDE = QStringLiteral("Software:");
    // The minor number is padded to two digits, so this shows "1.02".
    tela_.SPIDEValue = formatoSoftware(1, 2);
  } else {
    tela_.lblSP = tela_.lblSPIDE = QStringLiteral("Service Pack:");
    // The override changes the process-wide ServicePackIDE, and that value is what GravaInfoEquip
    // stores under APK/SP.
    if (tipo == TType_Equipamento::VentraV2) Globais::ServicePackIDE = QStringLiteral("108");
    tela_.SPIDEValue = Globais::ServicePackIDE;
  }
  Render();
}

// The firmware offered for this model replaces FirmwareIDE only when version info exists and
// offers one. Otherwise the value the scanner object already holds is shown.
void TfrmPrincipal::GetInfoFW() {
  EscreveTrace(QStringLiteral("GetInfoFW"));
  auto &vt = Ventra();
  const auto *vi = FVersionManager ? FVersionManager->VersionInfo() : nullptr;
  if (vi) {
    if (const auto fw = TConsultaScanner::FirmwareOferecido(*vi, vt.TipoEquipamentoEnum())) vt.setFirmwareIDE(*fw);
  }
  tela_.FirmIDEValue = vt.FirmwareIDE();
  MostraFirmware();
}

// Writes the EQUIP section (scanner values) and the APK section (this program's values), then
// saves the file once. Nothing is written without a configuration.
void TfrmPrincipal::GravaInfoEquip() {
  if (!FConfLocal) return;
  auto &vt = Ventra();
  FConfLocal->ConfLocal_AddString("EQUIP", "TIPO", tela_.lblTipoVT);
  FConfLocal->ConfLocal_AddString("EQUIP", "UUID", Globais::UUIDScanner);
  FConfLocal->ConfLocal_AddString("EQUIP", "SP", QString::number(Globais::ServicePackScanner));
  FConfLocal->ConfLocal_AddString("EQUIP", "FW", vt.FirmwareVT());
  FConfLocal->ConfLocal_AddString("EQUIP", "IDIOMA", CodigoIdioma(tela_.cbIdiomaIndex));
  FConfLocal->ConfLocal_AddString("APK", "SP", Globais::ServicePackIDE);
  FConfLocal->ConfLocal_AddString("APK", "FW", vt.FirmwareIDE());
  FConfLocal->SaveConfFile();
}

void TfrmPrincipal::MostraTelaScannerInfo() {
  EscreveTrace(QStringLiteral("Mostrar Tela Scanner Info"));
  tela_.bitScannerVisible = true;
  tela_.tbsConectarVisible = false;
  tela_.tbsScannerVisible = true;
  tela_.ActivePage = TPaginaPrincipal::tbsScanner;
  Render();
}

// The update button is always made visible but is enabled only for development units or after the
// app version is verified; otherwise its enabled state is left unchanged. Development units never
// show the MeuVentra button.
void TfrmPrincipal::LiberaBotoes() {
  EscreveTrace(QStringLiteral("11 - LiberaBotoes"));
  tela_.bitAtualizarVisible = true;
  if (DevelopmentUnit()) {
    tela_.bitAtualizarEnabled = true;
    tela_.bitMeuVentraVisible = false;
  } else if (FVersaoAppVerificada) {
    tela_.bitAtualizarEnabled = true;
    tela_.bitMeuVentraVisible = Ventra().LogTelasHabilitadoApi();
  }
  Render();
  ShellUi::get().StatusClose();
}

void TfrmPrincipal::MostraServidorInacessivel() {
  auto &vt = Ventra();
  // a scanner that is not there or has no serial number gains nothing from a new login
  if (!vt.Connected() || vt.NrSerieReduzido() == 0) return;
  EscreveTrace(QStringLiteral("Servidor inacessível - aguardando F7"));
  // Shown on the connect page together with the F7 button, so the user can retry the login.
  tela_.lblConecte = QStringLiteral(
      "O equipamento está conectado, mas não foi possível acessar o servidor do fabricante.\n"
      "Verifique sua conexão com a internet e pressione \"F7 - Tentar novamente\".");
  tela_.bitTentarNovamenteVisible = true;
  Render();
}

// Closes the status message, then shows FMessageToUser, which GetInfoVentra sets when no scanner
// is connected.
void TfrmPrincipal::ShowMessageToUser() {
  EscreveTrace(QStringLiteral("ShowMessageToUser"));
  ShellUi::get().StatusClose();
  ShellUi::Informa(FMessageToUser);
}
