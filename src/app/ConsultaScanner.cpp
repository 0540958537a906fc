/*
 * Identifies each connected scanner without changing anything. Consulta walks the discovered
 * ports, and ConsultaPorta asks one port through the process-wide device session, then frees that
 * session. Identifica installs the session's handlers, opens the port, starts the serial check and
 * pumps events until a handler or the stop flag settles the outcome. An identified scanner has its
 * model, serial number, firmware, service pack and language read from the session. Veredito then
 * compares them with the version record that Versoes fetches once per object, keeping in FNota the
 * reason when the record is missing.
 */
#include "app/ConsultaScanner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/FrmPrincipal.h"
#include "base/Erros.h"
#include "base/Idiomas.h"
#include "base/Parada.h"
#include "protocol/VentraLib.h"
#include "update/VersionManager.h"

namespace {
// Fetched at each use rather than held, because ConsultaPorta frees the session after every port
// and a kept reference would outlive it.
TClass_VentraLib &Ventra() { return *TClass_VentraLib::GetInstance(); }

// Format("%d.%.*d", [a, 2, b])
QString formatoSoftware(int a, int b) { return QStringLiteral("%1.%2").arg(a).arg(b, 2, 10, QLatin1Char('0')); }

// Nenhuma gives an empty text, so Erro stays empty for an identified scanner; the final return
// covers a value outside the listed enumerators.
QString textoDaFalha(TFalhaConsulta f) {
  switch (f) {
    case TFalhaConsulta::Nenhuma:
      return {};
    case TFalhaConsulta::Abertura:
      return QStringLiteral("Não foi possível abrir a porta");
    case TFalhaConsulta::SemNumeroSerie:
      return QStringLiteral("Não foi possível ler o número de série do scanner");
    case TFalhaConsulta::TipoInvalido:
      return QStringLiteral("O scanner informou um tipo de equipamento inválido");
    case TFalhaConsulta::SemResposta:
      return QStringLiteral("A identificação do scanner terminou sem resposta");
    case TFalhaConsulta::Interrompida:
      return QStringLiteral("Consulta interrompida");
  }
  return {};
}
}  // namespace

TConsultaScanner::TConsultaScanner(QString pastaBase) : FPastaBase(std::move(pastaBase)) {}

TConsultaScanner::~TConsultaScanner() = default;

QStringList TConsultaScanner::Portas() { return Ventra().PortasEncontradas(); }

std::vector<TScannerConsultado> TConsultaScanner::Consulta() {
  std::vector<TScannerConsultado> lidos;
  // Portas is read once at the start, so a scanner plugged in during the walk is not asked.
  for (const QString &porta : Portas()) {
    lidos.push_back(ConsultaPorta(porta));
    // The interrupted port's entry is kept before the walk ends, so the caller sees where it
    // stopped.
    if (lidos.back().Falha == TFalhaConsulta::Interrompida) break;
  }
  return lidos;
}

TScannerConsultado TConsultaScanner::ConsultaPorta(const QString &porta) {
  Trace(QStringLiteral("Consulta do scanner em ") + porta);
  TScannerConsultado s;
  // A std::exception from Identifica becomes a SemResposta result for this port, with the
  // exception's text appended, so one bad port does not end the walk.
  try {
    s = Identifica(porta);
  } catch (const std::exception &e) {
    s = TScannerConsultado{};
    s.Porta = porta;
    s.Falha = TFalhaConsulta::SemResposta;
    s.Erro = textoDaFalha(s.Falha) + QStringLiteral(": ") + TextoDe(e);
  }
  if (s.Identificado()) {
    auto &vt = Ventra();
    const TFrame *frame = vt.Frame();
    const TType_Equipamento tipo = vt.TipoEquipamentoEnum();
    s.Modelo = TfrmPrincipal::NomeModelo(int(tipo));
    s.NrSerie = QString::number(vt.NrSerieReduzido());
    s.Firmware = vt.FirmwareVT();
    // Without a frame, both the service pack and the software version read as 0.
    const int servicePack = frame ? frame->ServicePack : 0;
    const int versaoSW = frame ? frame->VersaoSW : 0;
    s.ServicePack = TextoServicePack(tipo, servicePack, versaoSW);
    // The language code is lowercased and is filled only for a non-Checkline model that has a
    // frame.
    if (tipo != TType_Equipamento::Checkline && frame) s.Idioma = CodigoIdioma(frame->Idioma).toLower();
    // A stop requested while the identity was read skips the verdict, which could start a
    // download; the port still counts as identified.
    if (Parada::Pedida())
      s.Nota = textoDaFalha(TFalhaConsulta::Interrompida);
    else
      Veredito(s, tipo, servicePack, versaoSW);
  }
  // the session keeps the first serial number it met and refuses any other: the next port is met
  // by a new one
  TClass_VentraLib::FreeInstance();
  return s;
}

TScannerConsultado TConsultaScanner::Identifica(const QString &porta) {
  TScannerConsultado s;
  s.Porta = porta;
  auto &vt = Ventra();
  // Empty while the chain runs; the first handler, stop or dead chain to set it decides the port's
  // outcome.
  std::optional<TFalhaConsulta> fim;
  // the handlers hold this frame's state: they go before it does, whatever happens
  struct Desliga {
    TClass_VentraLib &vt;
    // The handlers capture fim and this by reference, so they are cleared on every exit, including
    // the early return and a thrown exception.
    ~Desliga() {
      vt.OnDeviceOpened = vt.OnConnectionError = vt.OnSerialInvalido = vt.OnNrSerieDivergente = nullptr;
      vt.OnLog = nullptr;
    }
  } desliga{vt};
  vt.OnLog = [this](const QString &t) { Trace(t); };
  vt.OnDeviceOpened = [&fim] { fim = TFalhaConsulta::Nenhuma; };
  // An identification naming no known model arrives as a connection error.
  vt.OnConnectionError = [&fim] { fim = TFalhaConsulta::TipoInvalido; };
  vt.OnSerialInvalido = [&fim] { fim = TFalhaConsulta::SemNumeroSerie; };
  vt.OnNrSerieDivergente = [&fim] { fim = TFalhaConsulta::SemNumeroSerie; };
  vt.SetPortaEscolhida(porta);
  vt.ListarPortasCOM();
  // A failed open returns at once; the session's cause is used when it gives one, otherwise a
  // default text.
  if (!vt.OpenConnection(porta)) {
    s.Falha = TFalhaConsulta::Abertura;
    const QString causa = vt.CausaFalhaAbertura();
    s.Erro = textoDaFalha(s.Falha) + QStringLiteral(". ") +
             (causa.isEmpty() ? QStringLiteral("O scanner não está mais nela.") : causa);
    return s;
  }
  vt.CheckSerial();
  // a beat that wakes the wait below, so a quit is seen even when nothing else happens
  QTimer pulso;
  pulso.start(Parada::kFatiaMs);
  // the session's chain runs from its own timer; it is looked at only between its steps, never
  // from inside one (a step lets events run while it waits for the scanner)
  while (!fim) {
    // The stop flag is checked before the pending-event test, so a quit is reported as
    // Interrompida even when the chain has also died.
    if (Parada::Pedida()) {
      fim = TFalhaConsulta::Interrompida;
      break;
    }
    // a chain that schedules nothing more and reported nothing has ended on an error of its own
    if (!vt.EventoPendente()) {
      fim = TFalhaConsulta::SemResposta;
      break;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // The loop ends only once fim is set, so it holds a value here.
  s.Falha = *fim;
  s.Erro = textoDaFalha(s.Falha);
  return s;
}

void TConsultaScanner::Veredito(TScannerConsultado &s, TType_Equipamento tipo, int servicePack, int versaoSW) {
  const TVersionInfo *vi = Versoes();
  // Without a record, both verdicts stay empty and Nota carries the reason.
  if (!vi) {
    s.Nota = FNota;
    return;
  }
  s.ServicePackAtualizado = ServicePackEmDia(tipo, servicePack, versaoSW, QString::number(vi->ServicePack()));
  auto &vt = Ventra();
  // The offered firmware is handed to the session only when the record has an entry for this
  // model; FirmwareAtualizado is read either way.
  if (const auto fw = FirmwareOferecido(*vi, tipo)) vt.setFirmwareIDE(*fw);
  s.FirmwareAtualizado = vt.FirmwareAtualizado();
}

const TVersionInfo *TConsultaScanner::Versoes() {
  // The flag is set before the fetch, so a failing or throwing fetch is not retried by this
  // object; later calls return null with the same FNota.
  if (!FVersoesLidas) {
    FVersoesLidas = true;
    FVersionManager = std::make_unique<TClassVersionManager>(FPastaBase);
    FVersionManager->SetOnLog([this](const QString &t) { Trace(t); });
    if (FDownload) FVersionManager->SetDownloader(FDownload);
    try {
      // the same signed record the startup reads, fetched afresh: never a copy from an earlier run
      if (FVersionManager->ServicePackIDE() < 0)
        FNota =
            QStringLiteral("Sem veredito: não foi possível obter a versão do Service Pack no servidor de downloads");
    } catch (const std::exception &e) {
      FNota = TextoDe(e);
    }
    if (!FNota.isEmpty()) Trace(FNota);
  }
  return FNota.isEmpty() ? FVersionManager->VersionInfo() : nullptr;
}

std::optional<QString> TConsultaScanner::FirmwareOferecido(const TVersionInfo &info, TType_Equipamento tipo) {
  // Models sharing a firmware line map to the same record field; any other type yields no offer.
  switch (tipo) {
    case TType_Equipamento::Checkline:
      return info.fw_checkline();
    case TType_Equipamento::VentraV2:
      return info.fw_v2();
    case TType_Equipamento::VentraV3:
    case TType_Equipamento::Omnibox2:
    case TType_Equipamento::VentraRTX:
    case TType_Equipamento::VentraPad:
      return info.fw_v3();
    case TType_Equipamento::VentraV4:
    case TType_Equipamento::VentraPad2:
      return info.fw_v4();
    case TType_Equipamento::VentraV5:
    case TType_Equipamento::VentraPad3:
    case TType_Equipamento::VentraV5X:
    case TType_Equipamento::VentraPad3X:
      return info.fw_v5();
    case TType_Equipamento::VentraV6:
      return info.fw_v6();
    case TType_Equipamento::VentraV6S:
      return info.fw_v6s();
    default:
      return std::nullopt;
  }
}

bool TConsultaScanner::ServicePackEmDia(TType_Equipamento tipo, int servicePack, int versaoSW,
                                        const QString &servicePackIde) {
  // the Checkline reports its software version beside the service pack (0xAF / 0x72)
  if (tipo == TType_Equipamento::Checkline)
    return QString::number(servicePack) == servicePackIde && QString::number(versaoSW) == QStringLiteral("2");
  // The comparison is on decimal text: a service pack of 7 against a record of "7" is up to date.
  // A Checkline at 7 with software version 1 is not.
  return QString::number(servicePack) == servicePackIde;
}

QString TConsultaScanner::TextoServicePack(TType_Equipamento tipo, int servicePack, int versaoSW) {
  // For a Checkline the software version is zero-padded to two digits: service pack 3 with
  // software 2 shows "3.02". Other models show only the number, "3".
  if (tipo == TType_Equipamento::Checkline) return formatoSoftware(servicePack, versaoSW);
  return QString::number(servicePack);
}
