/*
 * Drives the second device stack through a TClassBrixConexao. Received hex chunks are gathered in
 * FBuffer and cut into checksum-verified frames, or, during a file read, collected as raw bytes in
 * FBloco. EnviaComando sends a frame, and AguardaResposta matches queued frames against a key that
 * is either one command byte or the command plus its data. Keys of waits that timed out are
 * remembered, so their late replies can be dropped. A file read asks for the size, splits it into
 * blocks, and reads each block with 0xBF, checking its trailer and CRC-64 before appending it.
 */
#include "protocol/ProtocoloVentra.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "base/BuildConfig.h"
#include "base/Crc64.h"
#include "base/EventWait.h"
#include "base/Parada.h"
#include "base/VentraError.h"
#include "protocol/FrameLayout.h"
#include "transport/UsbInfo.h"

using namespace ProtocoloVentra;
namespace BlockTrailer = FrameLayout::BlockTrailer;
namespace Cmd = FrameLayout::Cmd;

namespace {

// This stack moves bytes as HexaString; its command codes still come from the one table.
HexaString CmdHexa(uint8_t cmd) { return QStringLiteral("%1").arg(cmd, 2, 16, QLatin1Char('0')).toUpper(); }
// The key a simple command's acknowledgement is matched by, such as "55 80" for the presence ping;
// being two bytes wide, it is compared with Comando plus Dados.
HexaString AckHexa(uint8_t cmd) { return CmdHexa(Cmd::Ack) + QLatin1Char(' ') + CmdHexa(cmd); }
// A partial frame that has not grown for this long is garbage: its first byte is dropped so
// the frames behind it can be cut.
constexpr int kFrameParadoMs = 500;
// After a failed block the rest of it may still be on its way; the next request waits for quiet.
constexpr int kLinhaQuietaMs = 250;
// Upper bound on how long DrenaLinha waits for the line to go quiet, however long the scanner
// keeps sending.
constexpr int kDrenoMaximoMs = 10000;
// How many keys of timed-out waits are kept; beyond this, the oldest is forgotten.
constexpr int kRespostasAtrasadasMax = 8;
}  // namespace

// The folder gets a trailing slash so SalvarArquivo can append a name directly, and it is created
// when missing.
TClassProtocoloVentra::TClassProtocoloVentra(const QString &path) : FConexao(std::make_unique<TClassBrixConexao>()) {
  FFolderArquivos = path;
  if (!FFolderArquivos.isEmpty() && !FFolderArquivos.endsWith(QLatin1Char('/'))) FFolderArquivos += QLatin1Char('/');
  if (!FFolderArquivos.isEmpty()) QDir().mkpath(FFolderArquivos);
  // Started here so DescartaFrameIncompleto has a reference time before the first chunk arrives.
  FUltimoRecebimento.start();
  FConexao->OnUsbIn = [this] {
    // FUsbIn gates the wait loop in AguardaResposta, so an unplugged device ends every pending
    // wait.
    FUsbIn = true;
    if (OnUsbIn) OnUsbIn();
  };
  FConexao->OnUsbOut = [this] {
    FUsbIn = false;
    if (OnUsbOut) OnUsbOut();
  };
  FConexao->OnLog = [this](const QString &linha) { Log(linha); };
  FConexao->OnBufferRecebido = [this](const QString &chunk) { BufferRecebido(chunk); };
  FConexao->OnFrameEnviado = [this](const TClassFrameVentra &frame) {
    // The last sent frame is kept because AguardaResposta treats replies differently after a ping
    // or a delete.
    FUltFrameEnviado = frame;
    if (OnFrameEnviado) OnFrameEnviado(frame);
  };
}

// Every callback captures this, so all of them are cleared before the members go away, and the
// connection cannot call back into a half-destroyed object.
TClassProtocoloVentra::~TClassProtocoloVentra() {
  FConexao->OnUsbIn = nullptr;
  FConexao->OnUsbOut = nullptr;
  FConexao->OnLog = nullptr;
  FConexao->OnBufferRecebido = nullptr;
  FConexao->OnFrameEnviado = nullptr;
}

bool TClassProtocoloVentra::Conectado() const { return FConexao->Conectado(); }

QString TClassProtocoloVentra::GetPortaUSBConectada() const { return FConexao->PortaUSBConectada(); }

// ---- receiving ----

void TClassProtocoloVentra::BufferRecebido(const HexaString &chunk) {
  // A chunk that is blank after trimming is ignored and does not restart the silence timer.
  const HexaString limpo = chunk.trimmed();
  if (limpo.isEmpty()) return;
  // DescartaFrameIncompleto measures from this moment.
  FUltimoRecebimento.restart();
  if (FAguardandoArquivo) {
    // a block's bytes are held as bytes; past what was asked (and a ping's reply) they are only
    // counted, so a scanner that streams without end cannot take our memory
    const QByteArray bytes = HexaToBytes(limpo);
    // FBlocoRecebidos counts every byte received, while FBloco stores at most FBlocoLimite bytes,
    // so the count can show an overlong block that was never stored.
    FBlocoRecebidos += bytes.size();
    const qsizetype cabe = std::max<qsizetype>(FBlocoLimite - FBloco.size(), 0);
    FBloco.append(bytes.constData(), std::min(cabe, bytes.size()));
    return;
  }
  // Outside a file read, bytes join FBuffer and every whole frame at its front is cut out.
  HexaAdd(FBuffer, limpo);
  ExtraiFrames();
}

namespace {
// Whether h holds a whole frame with a valid checksum starting at byte i.
bool frameValidoEm(const HexaString &h, int i, int total) {
  bool ok = false;
  // A frame needs qtd + 3 bytes (length, qtd bytes, two checksum bytes): Qtd 01 needs 4 bytes.
  const int qtd = int(HexaToInt(HexaByte(h, i), &ok));
  if (!ok || qtd == 0 || i + qtd + 3 > total) return false;
  return TClassFrameVentra::HexaToFrame(HexaRange(h, i, i + qtd + 2)).ChecksumValido();
}
}  // namespace

void TClassProtocoloVentra::Ressincroniza(const QString &motivo) {
  // skip to the next whole frame with a valid checksum; without one, drop a single byte
  const int total = HexaCount(FBuffer);
  // salto stays 1 when no valid frame follows, so exactly one byte is dropped; otherwise every
  // byte before the first valid frame found from offset 1 is dropped. For example, a valid frame
  // at offset 3 drops bytes 0..2.
  int salto = 1;
  for (int i = 1; i < total; ++i) {
    if (frameValidoEm(FBuffer, i, total)) {
      salto = i;
      break;
    }
  }
  // The dropped bytes are logged with the reason before they are cut.
  Log(motivo + HexaRange(FBuffer, 0, salto - 1));
  HexaCut(FBuffer, 0, salto - 1);
}

void TClassProtocoloVentra::ExtraiFrames() {
  // The loop stops once a file read takes over the incoming bytes.
  while (!FAguardandoArquivo) {
    const int total = HexaCount(FBuffer);
    if (total == 0) return;
    bool ok = false;
    const int qtd = int(HexaToInt(HexaByte(FBuffer, 0), &ok));
    // A non-hex or zero length byte cannot begin a frame.
    if (!ok || qtd == 0) {
      // no frame starts with a zero length
      Ressincroniza(QStringLiteral("Bytes descartados: "));
      continue;
    }
    // A frame still incomplete stays in FBuffer for more bytes; DescartaFrameIncompleto removes it
    // if it stalls.
    if (total < qtd + 3) return;
    if (!frameValidoEm(FBuffer, 0, total)) {
      // a damaged or misaligned frame
      Ressincroniza(QStringLiteral("Checksum inválido, bytes descartados: "));
      continue;
    }
    // HexaCut both removes the frame's bytes from FBuffer and returns them for splitting.
    FrameRecebido(TClassFrameVentra::HexaToFrame(HexaCut(FBuffer, 0, qtd + 2)));
  }
}

void TClassProtocoloVentra::FrameRecebido(const TClassFrameVentra &frame) {
  // Busy frames are dropped before queueing, so they neither match a wait nor get logged as
  // unknown.
  if (frame.Comando == CmdHexa(Cmd::Busy)) return;
  // The newest frame goes to the front, and AguardaResposta examines the front first.
  FListaFramesRecebidos.push_front(frame);
  if (OnFrameRecebido) OnFrameRecebido(frame);
}

void TClassProtocoloVentra::DescartaFramesAntigos() {
  // a frame that came before this request cannot be its reply; an outer wait's reply stays
  for (auto it = FListaFramesRecebidos.begin(); it != FListaFramesRecebidos.end();) {
    // Frames matching any active wait are kept; all others are logged and erased.
    if (AguardadoPorAlguem(*it)) {
      ++it;
      continue;
    }
    Log(QStringLiteral("Comando desconhecido: ") + it->FrameToString());
    it = FListaFramesRecebidos.erase(it);
  }
}

void TClassProtocoloVentra::IniciaBloco(qsizetype esperado) {
  FBloco.clear();
  FBlocoRecebidos = 0;
  // The limit is the expected byte count plus the slack kFolgaBloco; reserving it once avoids
  // regrowth while bytes stream in.
  FBlocoLimite = esperado + qsizetype(kFolgaBloco);
  FBloco.reserve(FBlocoLimite);
}

void TClassProtocoloVentra::DescartaFrameIncompleto() {
  // Acts only outside a file read, with bytes pending, after kFrameParadoMs without any chunk.
  if (FAguardandoArquivo || FBuffer.isEmpty() || FUltimoRecebimento.elapsed() < kFrameParadoMs) return;
  Ressincroniza(QStringLiteral("Frame incompleto, bytes descartados: "));
  // Restarting the timer spaces out the drops, one per stalled period. Extraction is then retried
  // on what remains.
  FUltimoRecebimento.restart();
  ExtraiFrames();
}

// ---- send and wait ----

bool TClassProtocoloVentra::EnviaComando(const HexaString &comando, const HexaString &dados, const HexaString &esperado,
                                         uint16_t timeoutMs, bool verificar) {
  // Reset again after the ping, because the ping leaves its own reply in FFrameRecebidoConfirmado.
  FFrameRecebidoConfirmado.reset();    // only a reply of this exchange counts
  if (Parada::Pedida()) return false;  // a quit or a cancel: nothing more is asked
  // When verificar is set, an unanswered ping throws kErroPing instead of returning false; this
  // happens outside the try below, so the error reaches the caller.
  if (verificar && !VentraResponde(1000)) throw VentraError(QString::fromUtf8(kErroPing));
  FFrameRecebidoConfirmado.reset();
  // A key already waited for by an enclosing wait makes this call return false without sending
  // anything.
  if (FListaFramesAguardResp.contains(esperado)) return false;
  if (!FConexao->Conectado()) return false;
  try {
    // Stale frames are cleared before sending, so none of them can be taken as this request's
    // reply.
    DescartaFramesAntigos();
    const TClassFrameVentra frame = TClassFrameVentra::MontaFrame(comando, dados);
    if (!FConexao->EnviaFrame(frame)) return false;
    return AguardaResposta(esperado, timeoutMs);
  } catch (const std::exception &e) {
    Log(QStringLiteral("EnviaComando ") + comando + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    return false;
  }
}

bool TClassProtocoloVentra::AguardadoPorAlguem(const TClassFrameVentra &frame) const {
  // each wait compares with its own key width
  for (const QString &k : FListaFramesAguardResp) {
    // A one-byte key compares the command only; a longer key compares "Comando Dados", such as "55
    // BD".
    const QString chave = HexaCount(k) == 1 ? frame.Comando : frame.ComandoDados();
    if (chave == k) return true;
  }
  return false;
}

bool TClassProtocoloVentra::AguardaResposta(const HexaString &esperado, uint16_t timeoutMs) {
  // The key is registered for the whole wait, and the Remove guard takes one occurrence off on any
  // return or exception, so nested waits with other keys are left alone.
  FListaFramesAguardResp.append(esperado);
  struct Remove {
    QStringList &l;
    QString k;
    ~Remove() { l.removeOne(k); }
  } remove{FListaFramesAguardResp, esperado};
  QElapsedTimer sw;
  sw.start();
  TEventWait espera;
  // Ends on timeout, on USB removal or on a stop request.
  while (sw.elapsed() < timeoutMs && FUsbIn && !Parada::Pedida()) {
    while (!FListaFramesRecebidos.empty()) {
      // The frame is copied because it may be popped below.
      const TClassFrameVentra frame = FListaFramesRecebidos.front();
      const QString chave = HexaCount(esperado) == 1 ? frame.Comando : frame.ComandoDados();
      if (chave == esperado) {
        FFrameRecebidoConfirmado = frame;
        FListaFramesRecebidos.pop_front();
        return true;
      }
      // The frame stays at the front and this wait goes on polling; frames arriving later are
      // pushed in front of it, so they are still examined.
      if (AguardadoPorAlguem(frame)) break;  // an outer wait's reply: it stays for that wait
      // the late reply of a wait that gave up: dropped, it answers nothing asked now
      if (const int atrasada = ChaveAtrasada(frame); atrasada >= 0) {
        Log(QStringLiteral("Resposta atrasada descartada: ") + frame.FrameToString());
        FRespostasAtrasadas.removeAt(atrasada);
        FListaFramesRecebidos.pop_front();
        continue;
      }
      // after a ping any other frame ends it at once (and fails it); a delete may be answered by FF
      const QString ultimo = FUltFrameEnviado.Comando;
      if ((ultimo == CmdHexa(Cmd::DeleteFile) && frame.Comando == CmdHexa(Cmd::Refused)) ||
          ultimo == CmdHexa(Cmd::Presence)) {
        // The frame is handed back as the answer; VentraResponde then checks whether it really is
        // 55 80.
        FFrameRecebidoConfirmado = frame;
        FListaFramesRecebidos.pop_front();
        return true;
      }
      // nobody waits for it (an unsolicited frame): trace it and let it go, so it cannot fail
      // this wait and every later one
      Log(QStringLiteral("Comando desconhecido: ") + frame.FrameToString());
      FListaFramesRecebidos.pop_front();
    }
    // Between polls, a stalled partial frame is dropped so that frames behind it can be cut.
    espera.Passo();
    DescartaFrameIncompleto();
  }
  // its reply may still come; the few latest such keys are remembered
  if (FUsbIn && !FRespostasAtrasadas.contains(esperado)) {
    FRespostasAtrasadas.append(esperado);
    while (FRespostasAtrasadas.size() > kRespostasAtrasadasMax) FRespostasAtrasadas.removeFirst();
  }
  return false;
}

int TClassProtocoloVentra::ChaveAtrasada(const TClassFrameVentra &frame) const {
  for (int i = 0; i < FRespostasAtrasadas.size(); ++i) {
    const QString &k = FRespostasAtrasadas.at(i);
    // Uses the same key-width rule as AguardadoPorAlguem.
    if ((HexaCount(k) == 1 ? frame.Comando : frame.ComandoDados()) == k) return i;
  }
  return -1;
}

// ---- commands ----

HexaString ProtocoloVentra::RecusaBloco() {
  // Aggregate initialisation zeroes the rest of the trailer, which leaves the CRC bytes at 0.
  uint8_t t[BlockTrailer::Size] = {BlockTrailer::Len, Cmd::ReadBlock};
  for (size_t i = 0; i < 8; ++i) t[BlockTrailer::Pos + i] = 0xFF;  // position and length; the CRC stays 0
  // The refusal trailer is 11 BF, eight FF bytes, eight zero bytes, then the checksum of the first
  // 18 bytes, high byte first; LerBlocoArquivo compares a 20-byte reply against it.
  const uint16_t c = FrameLayout::checksum(t, BlockTrailer::Checked);
  t[BlockTrailer::Checked] = uint8_t(c >> 8);
  t[BlockTrailer::Checked + 1] = uint8_t(c & 0xFF);
  return BytesToHexa(reinterpret_cast<const char *>(t), sizeof t);
}

HexaString TClassProtocoloVentra::DadosNome(const QString &fileName) {
  // Folder 0 as two zero bytes, then the name and a terminating 00; an empty name gives "00 00
  // 00".
  HexaString d = QStringLiteral("00 00");
  if (!fileName.isEmpty()) HexaAdd(d, TextToHexa(fileName));
  HexaAdd(d, QStringLiteral("00"));
  return d;
}

bool TClassProtocoloVentra::VentraResponde(uint16_t timeoutMs) {
  Log(QStringLiteral("VentraResponde"));
  // verificar is false so the ping does not ping first; its result is judged below from the frame
  // that ended the wait.
  EnviaComando(CmdHexa(Cmd::Presence), {}, AckHexa(Cmd::Presence), timeoutMs, false);
  if (!FFrameRecebidoConfirmado) {
    Log(QStringLiteral("VentraResponde - not assigned FFrameRecebidoConfirmado"));
    return false;
  }
  const TClassFrameVentra &f = *FFrameRecebidoConfirmado;
  if (f.Comando != CmdHexa(Cmd::Ack) || f.Dados != CmdHexa(Cmd::Presence)) {
    Log(QStringLiteral("VentraResponde - recebido 0x") + f.Comando + QStringLiteral(" 0x") + f.Dados);
    return false;
  }
  Log(QStringLiteral("VentraResponde - recebido 0x55 0x80"));
  return true;
}

int32_t TClassProtocoloVentra::GetNrSerie() {
  if (!EnviaComando(CmdHexa(Cmd::SerialNumber), {}, CmdHexa(Cmd::SerialNumber), 1000, true)) return -1;
  bool ok = false;
  // The whole data field is read as one integer and cut to 32 bits; empty or non-hex data gives
  // -1.
  const uint64_t v = HexaToInt(FFrameRecebidoConfirmado->Dados, &ok);
  return ok && !FFrameRecebidoConfirmado->Dados.isEmpty() ? int32_t(uint32_t(v)) : -1;
}

TType_Equipamento TClassProtocoloVentra::GetTipoEquipamento() {
  if (!EnviaComando(CmdHexa(Cmd::Identification), {}, CmdHexa(Cmd::Identification), 1000, true))
    return TType_Equipamento::VersaoDesc;
  bool ok = false;
  // The type code is data byte 2, which is frame offset 4 (Id72::Type) once LEN and the command
  // are skipped.
  const int code = int(HexaToInt(HexaByte(FFrameRecebidoConfirmado->Dados, 2), &ok));
  return ok ? TipoEquipamentoFromCode(code) : TType_Equipamento::VersaoDesc;
}

QString TClassProtocoloVentra::GetVersaoFirmware() {
  if (!EnviaComando(CmdHexa(Cmd::Identification), {}, CmdHexa(Cmd::Identification), 1000, true)) return {};
  const HexaString &d = FFrameRecebidoConfirmado->Dados;
  if (HexaCount(d) < 2) return {};
  // Each of the first two data bytes is printed as at least two decimal digits: 01 0F gives
  // "0115".
  return QString::asprintf("%.2d%.2d", int(HexaToInt(HexaByte(d, 0))), int(HexaToInt(HexaByte(d, 1))));
}

HexaString TClassProtocoloVentra::GetFileCRC(const QString &fileName) {
  // The CRC is returned as the reply's data text; any failure gives an empty string.
  if (!EnviaComando(CmdHexa(Cmd::FileCrc), DadosNome(fileName), CmdHexa(Cmd::FileCrc), 1000, true)) return {};
  return FFrameRecebidoConfirmado->Dados;
}

bool TClassProtocoloVentra::LogModeAtivo(const HexaString &crc) {
  // An empty CRC or exactly this eight-byte value counts as inactive; any other CRC counts as
  // active.
  return !crc.isEmpty() && crc != QLatin1String("00 00 00 00 00 00 00 01");
}

bool TClassProtocoloVentra::GetLogEnabled() { return LogModeAtivo(GetFileCRC(QString::fromLatin1(kLogMode))); }

uint32_t TClassProtocoloVentra::GetTamanhoArquivo(const QString &fileName) {
  uint32_t tamanho = 0;
  // A failed query and an answered size of 0 both give 0 here; the other overload tells them
  // apart.
  return GetTamanhoArquivo(fileName, tamanho) ? tamanho : 0;
}

bool TClassProtocoloVentra::GetTamanhoArquivo(const QString &fileName, uint32_t &tamanho) {
  tamanho = 0;
  if (!EnviaComando(CmdHexa(Cmd::FileSize), DadosNome(fileName), CmdHexa(Cmd::FileSize), 1000, true)) return false;
  // The size is little-endian; an answered 0 is what ObterConteudo takes to mean the file is
  // absent.
  tamanho = uint32_t(HexaToIntLE(FFrameRecebidoConfirmado->Dados));
  return true;
}

bool TClassProtocoloVentra::ApagarArquivo(const QString &fileName) {
  // A delete waits up to 5 s for its acknowledgement "55 BD".
  return EnviaComando(CmdHexa(Cmd::DeleteFile), DadosNome(fileName), AckHexa(Cmd::DeleteFile), 5000, true);
}

bool TClassProtocoloVentra::ApagarIndiceLogsDotLog() { return ApagarArquivo(QString::fromLatin1(kIndiceDotLog)); }
bool TClassProtocoloVentra::ApagarIndiceLogsDotNV4() { return ApagarArquivo(QString::fromLatin1(kIndiceDotNV4)); }

void TClassProtocoloVentra::SetFolderArquivos(const QString &path) {
  FFolderArquivos = path;
  if (!FFolderArquivos.isEmpty() && !FFolderArquivos.endsWith(QLatin1Char('/'))) FFolderArquivos += QLatin1Char('/');
  if (!FFolderArquivos.isEmpty()) QDir().mkpath(FFolderArquivos);
}

// ---- file read ----

std::vector<std::pair<uint32_t, uint32_t>> TClassProtocoloVentra::PlanoDeBlocos(uint32_t tamanho) {
  std::vector<std::pair<uint32_t, uint32_t>> plano;
  // A size of 0 gives an empty plan, and a size below kPartesPorArquivo gives a single block.
  if (tamanho == 0) return plano;
  if (tamanho < uint32_t(kPartesPorArquivo)) {
    plano.emplace_back(0, tamanho);
    return plano;
  }
  // The remainder goes to the last block: with P parts, a size of 10·P + 3 gives P − 1 blocks of
  // 10 and a last one of 13; the offsets add up to the size.
  const uint32_t parte = tamanho / kPartesPorArquivo;
  uint32_t offset = 0;
  for (int i = 0; i < kPartesPorArquivo; ++i) {
    const uint32_t len = i == kPartesPorArquivo - 1 ? parte + tamanho % kPartesPorArquivo : parte;
    plano.emplace_back(offset, len);
    offset += len;
  }
  return plano;
}

uint32_t ProtocoloVentra::TamanhoMaximoDe(const QString &fileName) {
  // Names are compared upper-case. The two index files are bounded by record count times record
  // size, other names by extension, and an unknown extension gets the .NV4 bound.
  const QString nome = fileName.toUpper();
  if (nome == QLatin1String(kIndiceDotLog)) return kMaxRegistrosIndice * kRegistroIndiceLog;
  if (nome == QLatin1String(kIndiceDotNV4)) return kMaxRegistrosIndice * kRegistroIndiceNV4;
  if (nome.endsWith(QLatin1String(".NV4"))) return kTamanhoMaximoNV4;
  if (nome.endsWith(QLatin1String(".LOG"))) return kTamanhoMaximo - 1;
  return kTamanhoMaximoNV4;
}

// Adds 15000 / kBaudRate ms per byte to the minimum: 1000 bytes add 15,000,000 / kBaudRate ms.
qint64 ProtocoloVentra::PrazoMs(qint64 bytes, int minimoMs) {
  // ten bits a byte on the line, half as much again for a busy scanner
  return minimoMs + bytes * 10 * 1000 * 3 / 2 / qint64(kBaudRate);
}

void TClassProtocoloVentra::ObterConteudo(const QString &fileName, uint32_t maximo, bool &arquivoNaoExiste,
                                          QByteArray &conteudo, bool &falha, bool &arquivoMuitoGrande) {
  // Every output is reset first, so a caller never sees values left from an earlier read.
  arquivoNaoExiste = falha = arquivoMuitoGrande = false;
  conteudo.clear();
  if (fileName.isEmpty()) throw VentraError(QString::fromUtf8(kErroNomeVazio));
  // an unanswered size query is a failed read, tried again like a block: only an answered 0
  // means the file is not there
  uint32_t tamanho = 0;
  // The size query is tried up to kTentativasBloco times; a lost connection or a stop request ends
  // it sooner.
  for (int tentativa = 1; !GetTamanhoArquivo(fileName, tamanho); ++tentativa) {
    if (tentativa >= kTentativasBloco || !FConexao->Conectado() || Parada::Pedida()) {
      Log(QStringLiteral("Falha ao obter o tamanho de ") + fileName);
      falha = true;
      return;
    }
  }
  if (tamanho == 0) {
    arquivoNaoExiste = true;
    return;
  }
  if (tamanho > maximo) {
    // refused before a block is asked for: what the scanner claims never sizes our memory
    Log(QStringLiteral("Tamanho anunciado acima do limite: ") + fileName + QStringLiteral(" ") +
        QString::number(tamanho) + QStringLiteral(" > ") + QString::number(maximo));
    arquivoMuitoGrande = true;
    return;
  }
  // Once this is set, BufferRecebido collects raw bytes into FBloco instead of cutting frames. The
  // Fim guard clears it on every exit, empties FBuffer and releases FBloco's memory.
  FAguardandoArquivo = true;
  struct Fim {
    TClassProtocoloVentra *p;
    ~Fim() {
      p->FAguardandoArquivo = false;
      p->FBuffer.clear();
      p->FBloco = QByteArray();
    }
  } fim{this};
  conteudo.reserve(qsizetype(tamanho));  // within the bound checked above
  // Progress is reported as (total, done), starting at 0.
  if (OnProgressoDownload) OnProgressoDownload(double(tamanho), 0);
  int falhas = 0;
  for (const auto &[offset, len] : PlanoDeBlocos(tamanho)) {
    bool lido = false;
    while (!lido) {
      if (!FConexao->Conectado() || Parada::Pedida()) {
        if (Parada::Pedida()) Log(QStringLiteral("Leitura interrompida: ") + fileName);
        falha = true;
        return;
      }
      // Cleared before each attempt, so only this block's deadline can end the read.
      FPrazoEsgotado = false;
      lido = LerBlocoArquivo(fileName, offset, len, conteudo);
      // Leftover hex from the attempt is dropped, so it cannot start a frame later.
      FBuffer.clear();
      if (lido) {
        // A success resets the count, so kTentativasBloco limits consecutive failures of one
        // block.
        falhas = 0;
        if (OnProgressoDownload) OnProgressoDownload(double(tamanho), double(conteudo.size()));
      } else if (FPrazoEsgotado || Parada::Pedida() || ++falhas >= kTentativasBloco) {
        // a scanner still sending after the block's deadline would only make every retry as long
        Log((Parada::Pedida() ? QStringLiteral("Leitura interrompida: ") : QStringLiteral("Falha ao ler bloco de ")) +
            fileName);
        falha = true;
        return;
      } else if (!DrenaLinha()) {
        Log(QStringLiteral("A linha não silencia, leitura abandonada: ") + fileName);
        falha = true;
        return;
      }
    }
  }
  // Every block can pass its own checks while the total still differs, so the sum is checked last.
  if (conteudo.size() != qsizetype(tamanho)) {
    // the blocks do not add up to the announced size: not the file the scanner holds
    Log(QStringLiteral("Tamanho recebido difere do anunciado: ") + fileName);
    falha = true;
  }
}

bool TClassProtocoloVentra::LerBlocoArquivo(const QString &fileName, uint32_t offset, uint32_t tamanho,
                                            QByteArray &conteudo) {
  // Position and length go little-endian, then the name and a 00, with no folder field.
  HexaString dados = IntToHexaLE(offset, 8);
  HexaAdd(dados, IntToHexaLE(tamanho, 8));
  HexaAdd(dados, TextToHexa(fileName));
  HexaAdd(dados, QStringLiteral("00"));
  FBuffer.clear();
  // The scanner sends the block's bytes and then the 20-byte trailer.
  const qsizetype esperado = qsizetype(tamanho) + qsizetype(BlockTrailer::Size);
  IniciaBloco(esperado);
  if (!FConexao->EnviaFrame(TClassFrameVentra::MontaFrame(CmdHexa(Cmd::ReadBlock), dados))) return false;
  // the silence budget starts again whenever bytes arrive; the deadline does not, so a scanner
  // that trickles cannot hold the read for ever
  const qint64 prazo = PrazoMs(esperado, kBlocoSilencioMs);
  QElapsedTimer total, silencio;
  total.start();
  silencio.start();
  qsizetype visto = 0;
  // Built once and compared as bytes against what FBloco holds.
  static const QByteArray recusa = HexaToBytes(RecusaBloco());
  TEventWait espera;
  for (;;) {
    espera.Passo();
    if (!FConexao->Conectado() || Parada::Pedida()) return false;
    const qsizetype n = FBlocoRecebidos;
    // Exactly 20 bytes equal to the refusal trailer means the scanner refused the block.
    if (n == qsizetype(BlockTrailer::Size) && FBloco == recusa) {
      Log(QStringLiteral("Bloco recusado: ") + fileName);
      return false;
    }
    // An exact count is checked against the trailer and the CRC.
    if (n == esperado) return ConfereBloco(offset, tamanho, conteudo);
    if (n > esperado) {
      Log(QStringLiteral("Bloco longo demais: ") + QString::number(n) + QStringLiteral(" bytes, pedidos ") +
          QString::number(esperado));
      return false;
    }
    // The overall deadline never restarts, unlike the silence timer.
    if (total.elapsed() > prazo) {
      Log(QStringLiteral("Prazo do bloco esgotado: ") + fileName + QStringLiteral(", ") + QString::number(n) +
          QStringLiteral(" de ") + QString::number(esperado) + QStringLiteral(" bytes"));
      FPrazoEsgotado = true;
      return false;
    }
    // Any growth restarts the silence timer and skips the checks below for this pass.
    if (n != visto) {
      visto = n;
      silencio.restart();
      continue;
    }
    if (silencio.elapsed() <= kBlocoSilencioMs) continue;
    // While bytes are diverted, the ping's acknowledgement (02 55 80 plus two checksum bytes, five
    // bytes) is counted into the block. A count of esperado + 5 therefore means the block was
    // complete and the line was alive, and ConfereBloco reads only the first tamanho + 20 bytes.
    VentraResponde(1000);
    if (FBlocoRecebidos == esperado + 5) return ConfereBloco(offset, tamanho, conteudo);
    return false;
  }
}

bool TClassProtocoloVentra::ConfereBloco(uint32_t offset, uint32_t tamanho, QByteArray &conteudo) {
  const auto *b = reinterpret_cast<const uint8_t *>(FBloco.constData());
  // The trailer starts right after the tamanho data bytes.
  const uint8_t *t = b + tamanho;  // the trailer
  auto le32 = [t](size_t off) {
    return uint32_t(t[off]) | uint32_t(t[off + 1]) << 8 | uint32_t(t[off + 2]) << 16 | uint32_t(t[off + 3]) << 24;
  };
  QString erro;
  const uint16_t cks = FrameLayout::checksum(t, BlockTrailer::Checked);
  // Checked in order: LEN and command, then position and length against the request, then the
  // checksum over the first 18 bytes.
  if (t[0] != BlockTrailer::Len || t[1] != Cmd::ReadBlock)
    erro = QStringLiteral("trailer do bloco inválido");
  else if (le32(BlockTrailer::Pos) != offset || le32(BlockTrailer::Length) != tamanho)
    erro = QStringLiteral("trailer de outro bloco");
  else if (t[BlockTrailer::Checked] != (cks >> 8) || t[BlockTrailer::Checked + 1] != (cks & 0xFF))
    erro = QStringLiteral("checksum do trailer inválido");
  if (!erro.isEmpty()) {
    Log(QStringLiteral("Bloco recusado, ") + erro + QStringLiteral(": ") +
        BytesToHexa(reinterpret_cast<const char *>(t), qsizetype(BlockTrailer::Size)));
    return false;
  }
  uint64_t crcRecebido = 0;
  // The CRC is big-endian, unlike position and length.
  for (size_t i = 0; i < BlockTrailer::CrcSize; ++i) crcRecebido = (crcRecebido << 8) | t[BlockTrailer::Crc + i];
  // The CRC-64 covers the block's data only, not the trailer.
  const uint64_t crc = CalcCRC64Buffer(b, tamanho);
  if (crc != crcRecebido) {
    Log(QStringLiteral("CRC do bloco não confere: ") +
        QStringLiteral("%1").arg(crc, 16, 16, QLatin1Char('0')).toUpper() + QStringLiteral(" <> ") +
        QStringLiteral("%1").arg(crcRecebido, 16, 16, QLatin1Char('0')).toUpper());
    return false;
  }
  // Only a block that passed every check is appended to conteudo.
  conteudo.append(FBloco.constData(), qsizetype(tamanho));
  return true;
}

bool TClassProtocoloVentra::DrenaLinha() {
  QElapsedTimer total, quieto;
  total.start();
  quieto.start();
  // Waits until no new byte arrives for kLinhaQuietaMs, giving up after kDrenoMaximoMs or on
  // disconnect or stop; bytes are counted through FBlocoRecebidos, which grows only during a file
  // read.
  qsizetype visto = FBlocoRecebidos;
  TEventWait espera;
  while (FConexao->Conectado() && quieto.elapsed() < kLinhaQuietaMs && total.elapsed() < kDrenoMaximoMs &&
         !Parada::Pedida()) {
    espera.Passo();
    const qsizetype n = FBlocoRecebidos;
    if (n != visto) {
      visto = n;
      quieto.restart();
    }
  }
  // True only if quiet was actually reached. Either way the receive state is cleared for the next
  // request.
  const bool quieta = quieto.elapsed() >= kLinhaQuietaMs;
  FBuffer.clear();
  FBloco.clear();
  FBlocoRecebidos = 0;
  return quieta;
}

void TClassProtocoloVentra::SalvarArquivo(const QString &fileName, const QByteArray &conteudo) {
  // a copy is a regular file of the working folder: a link there is not written through
  const QString caminho = FFolderArquivos + fileName;
  // A symbolic link or an existing non-regular file is refused. QSaveFile writes to a temporary
  // file that commit moves into place, and any failure throws ErroDiscoLocal.
  const QFileInfo destino(caminho);
  QSaveFile f(caminho);
  if (destino.isSymLink() || (destino.exists() && !destino.isFile()) || !f.open(QIODevice::WriteOnly) ||
      f.write(conteudo) != conteudo.size() || !f.commit())
    throw ErroDiscoLocal(QStringLiteral("Falha ao gravar arquivo: ") + fileName);
}

void TClassProtocoloVentra::ObterArquivo(const QString &fileName, bool &arquivoNaoExiste, HexaString &conteudo,
                                         bool &falha) {
  QByteArray bytes;
  bool muitoGrande = false;
  ObterConteudo(fileName, TamanhoMaximoDe(fileName), arquivoNaoExiste, bytes, falha, muitoGrande);
  // This overload has no size flag, so a file over its bound becomes a failure, and a failure
  // always leaves conteudo empty.
  if (muitoGrande) falha = true;
  conteudo = falha ? HexaString() : BytesToHexa(bytes);
}

void TClassProtocoloVentra::ObterArquivoLimitado(const QString &fileName, bool &arquivoNaoExiste, HexaString &conteudo,
                                                 bool &falha, bool &arquivoMuitoGrande) {
  QByteArray bytes;
  // Bounded by the smaller of the name's own limit and kTamanhoMaximo - 1; an oversized file is
  // reported through arquivoMuitoGrande.
  ObterConteudo(fileName, std::min(TamanhoMaximoDe(fileName), kTamanhoMaximo - 1), arquivoNaoExiste, bytes, falha,
                arquivoMuitoGrande);
  conteudo = falha ? HexaString() : BytesToHexa(bytes);
}

namespace {
// The name is appended to FFolderArquivos, so separators and the names "." and ".." are rejected.
bool nomeSeguro(const QString &n) {
  return !n.contains(QLatin1Char('/')) && !n.contains(QLatin1Char('\\')) && n != QLatin1String("..") &&
         n != QLatin1String(".");
}
}  // namespace

bool TClassProtocoloVentra::GetArquivoNovoComando(const QString &fileName, bool &arquivoNaoExiste) {
  bool muitoGrande = false;
  arquivoNaoExiste = false;
  if (!fileName.isEmpty() && !nomeSeguro(fileName))
    throw VentraError(QStringLiteral("Nome de arquivo inválido: ") + fileName);
  QByteArray bytes;
  bool falha = false;
  ObterConteudo(fileName, TamanhoMaximoDe(fileName), arquivoNaoExiste, bytes, falha, muitoGrande);
  // without a flag to say so, a file over its bound is a failed read
  if (falha || muitoGrande) return false;
  // An absent file returns true with arquivoNaoExiste set and nothing written.
  if (!arquivoNaoExiste) SalvarArquivo(fileName, bytes);
  return true;
}

bool TClassProtocoloVentra::GetArquivoNovoComando(const QString &fileName, bool &arquivoNaoExiste,
                                                  bool &arquivoMuitoGrande) {
  arquivoNaoExiste = arquivoMuitoGrande = false;
  if (!fileName.isEmpty() && !nomeSeguro(fileName))
    throw VentraError(QStringLiteral("Nome de arquivo inválido: ") + fileName);
  QByteArray bytes;
  bool falha = false;
  ObterConteudo(fileName, std::min(TamanhoMaximoDe(fileName), kTamanhoMaximo - 1), arquivoNaoExiste, bytes, falha,
                arquivoMuitoGrande);
  if (falha) return false;
  // An oversized file returns true with its flag set and nothing written.
  if (!arquivoNaoExiste && !arquivoMuitoGrande) SalvarArquivo(fileName, bytes);
  return true;
}

// ---- search and disconnect ----

bool TClassProtocoloVentra::ScannerConectadoNaPortaCOM(const QString &comPort, bool &erroLoad) {
  erroLoad = false;
  const QString porta = comPort.toUpper();
  // The device records are read from the build's devices folder on every call.
  for (const TDeviceRecord &d : UsbDiscovery::AllDevices(BuildConfig::devicesFolder())) {
    // the port named in the device's name must be this one exactly: port 1 is not port 10
    if (TClass_UsbInfo::ComNameFrom(d.name).toUpper() == porta) {
      Log(QStringLiteral("FVt - Encontrada Porta: ") + comPort);
      return true;
    }
  }
  return false;
}

bool TClassProtocoloVentra::LocalizaVentra() {
  // When already connected, only a 5 s ping decides the result.
  if (FConexao->Conectado()) return VentraResponde(5000);
  if (FConexao->TipoConexao == TTypeConexao::tcNone) FConexao->TipoConexao = TTypeConexao::tcUSB;
  if (!FConexao->USBCriada()) FConexao->CriaUSB(QString::fromLatin1(kPids), QString::fromLatin1(kVids));
  // Up to five passes over the port list, each pass listing the ports again.
  for (int rodada = 0; rodada < 5 && !Parada::Pedida(); ++rodada) {
    const QStringList portas = FConexao->ListaPortasUSB();
    for (const QString &porta : portas) {
      if (Parada::Pedida()) break;
      // Any earlier connection is dropped before another port is tried.
      if (FConexao->Conectado()) FConexao->Desconecta();
      bool erroLoad = false;
      // Ports with no matching device record are skipped.
      if (!ScannerConectadoNaPortaCOM(porta, erroLoad) && !erroLoad) continue;
      Log(QStringLiteral("FVT - Tentando conectar..."));
      try {
        FConexao->ConectaUSB(porta);
      } catch (const VentraError &e) {
        // taken between the scan and now: try the next port
        Log(e.text() + QStringLiteral(": ") + porta);
        continue;
      }
      TEventWait espera(1);
      // Gives the connection up to ten wait steps to come up.
      for (int i = 0; i < 10 && !FConexao->Conectado(); ++i) espera.Passo();
      if (!FConexao->Conectado()) continue;
      Log(QStringLiteral("FVT - Conectado..."));
      // FUsbIn is set here so AguardaResposta's loop runs for the ping, and late-reply keys from
      // an earlier connection are forgotten.
      FUsbIn = true;
      FRespostasAtrasadas.clear();
      if (VentraResponde(4000)) return true;
    }
  }
  // When no port answered, the connection is left closed.
  if (FConexao->Conectado()) FConexao->Desconecta();
  return false;
}

void TClassProtocoloVentra::Desconectar() {
  // All receive and wait state is cleared, so nothing from this connection is matched after a
  // reconnect.
  FListaFramesRecebidos.clear();
  FListaFramesAguardResp.clear();
  FRespostasAtrasadas.clear();
  FBuffer.clear();
  FBloco = QByteArray();
  FAguardandoArquivo = false;
  if (FConexao->Conectado()) FConexao->Desconecta();
}
