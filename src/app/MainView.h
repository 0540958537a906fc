#pragma once
#include <QString>
#include <memory>

#include "app/FrmPrivacidade.h"
#include "profile/FrmNewPhone.h"

#include "update/UpdateHost.h"

// What the main window shows, kept by the core (TfrmPrincipal) and drawn by a view. Field names
// follow the window's components; every change ends in IMainView::Render.
enum class TPaginaPrincipal { tbsConectar, tbsScanner, tbsMeuVentra };

struct TMainScreen : TUpdateScreen {
  QString Caption;
  QString lblConecte;
  // pages: which ones are visible and which is active
  bool tbsConectarVisible = true;
  bool tbsScannerVisible = false;
  bool tbsMeuVentraVisible = false;
  TPaginaPrincipal ActivePage = TPaginaPrincipal::tbsConectar;
  // buttons
  bool bitScannerVisible = false;
  bool bitMeuVentraVisible = false;
  bool bitTermoUsoVisible = false;
  // "F7 - Tentar novamente" on the connect page: the scanner is connected but the login could not
  // reach the maker's server
  bool bitTentarNovamenteVisible = false;
  // scanner panel
  QString lblTipoVT;
  bool lblTipoVTInvalido = false;  // drawn in red
  QString NrSerie;
  QString lblSP = QStringLiteral("Service Pack:");
  QString Firmware;  // as shown: the value, then " (atualizado)" or " (desatualizado)"
  QString FirmwareValor;
  bool FirmwareAtualizado = false;
  void DefineFirmware(const QString &valor, bool atualizado) {
    FirmwareValor = valor;
    FirmwareAtualizado = atualizado;
    Firmware = valor + ComVeredito(atualizado);
  }
  bool IdiomaVisible = true;  // lblIdioma and cbIdioma
  int cbIdiomaIndex = -1;     // -1: no selection, empty text
  // this program's service pack and firmware for the model
  QString lblSPIDE = QStringLiteral("Service Pack:");
  QString SPIDEValue;
  QString FirmIDEValue;
  // what the last log run came to (delivered, kept, given up); empty before one ends
  QString lblLogs;
  // carousel
  QString imgPropaganda;  // local picture file, empty for none
  bool SetasVisiveis = false;
  int Idioma = 0;  // active language of the translation table
};

// The window side of the main window: draws the state and offers what only a window can do.
class IMainView {
 public:
  virtual ~IMainView() = default;
  virtual void Render(const TMainScreen &screen) = 0;
  // The trace window ("debug.txt"): created once; it installs itself as the trace sink (Log.h).
  virtual void CriaJanelaDebug() {}
  // The frame trace window ("debug_serial.txt").
  virtual void CriaJanelaDebugSerial() {}
  // Modal windows owned by the view: the workshop profile and the service window.
  virtual void ShowMeuVentra() {}
  virtual void ShowPersonaliza() {}
  // Opens a link with the system's default handler.
  virtual void OpenUrl(const QString &) {}
  // The windows of the startup's server steps: the terms of use and the new-telephone dialog;
  // none where the view has no windows (the step then goes on without asking).
  virtual std::unique_ptr<IPrivacidadeView> CriaPrivacidade() { return nullptr; }
  virtual std::unique_ptr<INewPhoneView> CriaNewPhone() { return nullptr; }
};
