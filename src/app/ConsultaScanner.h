#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/EquipmentType.h"
#include "update/UpdateIo.h"

class TClassVersionManager;
class TVersionInfo;

// Why a port gave no scanner.
enum class TFalhaConsulta {
  Nenhuma,
  Abertura,        // the port could not be opened (held by another program, gone)
  SemNumeroSerie,  // nothing answered the serial-number request
  TipoInvalido,    // the identification named no known model
  SemResposta,     // the exchange ended without a report
  Interrompida,    // a quit or a cancel came while it ran
};

// What one port said when asked, without anything changed anywhere.
struct TScannerConsultado {
  QString Porta;
  TFalhaConsulta Falha = TFalhaConsulta::Nenhuma;
  QString Erro;  // the failure in words; empty when the scanner was identified
  QString Modelo;
  QString NrSerie;
  QString Firmware;
  QString ServicePack;
  QString Idioma;  // "pt", "es", "en"; empty for a model without a language choice
  // The verdict against what this release offers; empty when the download server gave no
  // version record, and Nota says why.
  std::optional<bool> FirmwareAtualizado;
  std::optional<bool> ServicePackAtualizado;
  QString Nota;

  bool Identificado() const { return Falha == TFalhaConsulta::Nenhuma; }
};

// A look-up of the connected scanners: each port that discovery finds is opened in turn, the
// scanner identified as the startup identifies it (serial number, then model, firmware, service
// pack and language), and its port closed again. Nothing is asked of the back office, nothing is
// reported and nothing is asked of the person: it reads. The verdict comes from the download
// server's signed version record, fetched once per look-up and only when a scanner answered.
//
// The look-up owns the process's device session while it runs and ends it after each port (the
// session holds on to the first serial number it met): no other user of the session may be
// active meanwhile.
class TConsultaScanner {
 public:
  using TLogEvent = std::function<void(const QString &)>;

  explicit TConsultaScanner(QString pastaBase);
  ~TConsultaScanner();
  TConsultaScanner(const TConsultaScanner &) = delete;
  TConsultaScanner &operator=(const TConsultaScanner &) = delete;

  void SetOnLog(TLogEvent ev) { FOnLog = std::move(ev); }
  void SetDownloader(UpdateIo::TDownloadFn fn) { FDownload = std::move(fn); }

  // The ports that hold a scanner now, as discovery lists them.
  static QStringList Portas();
  // Every port of Portas, in order; stops after a port that was interrupted.
  std::vector<TScannerConsultado> Consulta();
  // One port.
  TScannerConsultado ConsultaPorta(const QString &porta);

  // The firmware version this release offers for a model; empty for a model the record has no
  // firmware entry for. The startup reads the record the same way.
  static std::optional<QString> FirmwareOferecido(const TVersionInfo &info, TType_Equipamento tipo);
  // Whether a scanner's service pack is the one this release offers (a Checkline also needs its
  // software version 2).
  static bool ServicePackEmDia(TType_Equipamento tipo, int servicePack, int versaoSW, const QString &servicePackIde);
  // The scanner's service pack as shown: the number, or "sp.sw" for a Checkline.
  static QString TextoServicePack(TType_Equipamento tipo, int servicePack, int versaoSW);

 private:
  void Trace(const QString &t) const {
    if (FOnLog) FOnLog(t);
  }
  // Opens the port and waits for the session's identification chain; the failure when it ends
  // without a scanner.
  TScannerConsultado Identifica(const QString &porta);
  void Veredito(TScannerConsultado &s, TType_Equipamento tipo, int servicePack, int versaoSW);
  // The version record, fetched on the first call.
  const TVersionInfo *Versoes();

  QString FPastaBase;
  TLogEvent FOnLog;
  UpdateIo::TDownloadFn FDownload;
  std::unique_ptr<TClassVersionManager> FVersionManager;
  bool FVersoesLidas = false;
  QString FNota;  // why there is no version record
};
