#include "protocol/ProtocoloVentra.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "base/BuildConfig.h"
#include "base/Crc64.h"
#include "base/EventWait.h"
#include "base/VentraError.h"
#include "protocol/FrameLayout.h"
#include "transport/UsbInfo.h"

using namespace ProtocoloVentra;
namespace BlockTrailer = FrameLayout::BlockTrailer;
namespace Cmd = FrameLayout::Cmd;

namespace {

// This stack moves bytes as HexaString; its command codes still come from the one table.
HexaString CmdHexa(uint8_t cmd) { return QStringLiteral("%1").arg(cmd, 2, 16, QLatin1Char('0')).toUpper(); }
HexaString AckHexa(uint8_t cmd) { return CmdHexa(Cmd::Ack) + QLatin1Char(' ') + CmdHexa(cmd); }
// A partial frame that has not grown for this long is garbage: its first byte is dropped so
// the frames behind it can be cut.
constexpr int kFrameParadoMs = 500;
// After a failed block the rest of it may still be on its way; the next request waits for quiet.
constexpr int kLinhaQuietaMs = 250;
constexpr int kDrenoMaximoMs = 10000;
constexpr int kRespostasAtrasadasMax = 8;
}  // namespace

TClassProtocoloVentra::TClassProtocoloVentra(const QString &path) : FConexao(std::make_unique<TClassBrixConexao>()) {
  FFolderArquivos = path;
  if (!FFolderArquivos.isEmpty() && !FFolderArquivos.endsWith(QLatin1Char('/'))) FFolderArquivos += QLatin1Char('/');
  if (!FFolderArquivos.isEmpty()) QDir().mkpath(FFolderArquivos);
  FUltimoRecebimento.start();
  FConexao->OnUsbIn = [this] {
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
    FUltFrameEnviado = frame;
    if (OnFrameEnviado) OnFrameEnviado(frame);
  };
}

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
  const HexaString limpo = chunk.trimmed();
  if (limpo.isEmpty()) return;
  HexaAdd(FBuffer, limpo);
  FUltimoRecebimento.restart();
  if (!FAguardandoArquivo) ExtraiFrames();
}

namespace {
// Whether h holds a whole frame with a valid checksum starting at byte i.
bool frameValidoEm(const HexaString &h, int i, int total) {
  bool ok = false;
  const int qtd = int(HexaToInt(HexaByte(h, i), &ok));
  if (!ok || qtd == 0 || i + qtd + 3 > total) return false;
  return TClassFrameVentra::HexaToFrame(HexaRange(h, i, i + qtd + 2)).ChecksumValido();
}
}  // namespace

void TClassProtocoloVentra::Ressincroniza(const QString &motivo) {
  // skip to the next whole frame with a valid checksum; without one, drop a single byte
  const int total = HexaCount(FBuffer);
  int salto = 1;
  for (int i = 1; i < total; ++i) {
    if (frameValidoEm(FBuffer, i, total)) {
      salto = i;
      break;
    }
  }
  Log(motivo + HexaRange(FBuffer, 0, salto - 1));
  HexaCut(FBuffer, 0, salto - 1);
}

void TClassProtocoloVentra::ExtraiFrames() {
  while (!FAguardandoArquivo) {
    const int total = HexaCount(FBuffer);
    if (total == 0) return;
    bool ok = false;
    const int qtd = int(HexaToInt(HexaByte(FBuffer, 0), &ok));
    if (!ok || qtd == 0) {
      // no frame starts with a zero length
      Ressincroniza(QStringLiteral("Bytes descartados: "));
      continue;
    }
    if (total < qtd + 3) return;
    if (!frameValidoEm(FBuffer, 0, total)) {
      // a damaged or misaligned frame
      Ressincroniza(QStringLiteral("Checksum inválido, bytes descartados: "));
      continue;
    }
    FrameRecebido(TClassFrameVentra::HexaToFrame(HexaCut(FBuffer, 0, qtd + 2)));
  }
}

void TClassProtocoloVentra::FrameRecebido(const TClassFrameVentra &frame) {
  if (frame.Comando == CmdHexa(Cmd::Busy)) return;
  FListaFramesRecebidos.push_front(frame);
  if (OnFrameRecebido) OnFrameRecebido(frame);
}

void TClassProtocoloVentra::DescartaFramesAntigos() {
  // a frame that came before this request cannot be its reply; an outer wait's reply stays
  for (auto it = FListaFramesRecebidos.begin(); it != FListaFramesRecebidos.end();) {
    if (AguardadoPorAlguem(*it)) {
      ++it;
      continue;
    }
    Log(QStringLiteral("Comando desconhecido: ") + it->FrameToString());
    it = FListaFramesRecebidos.erase(it);
  }
}

void TClassProtocoloVentra::DescartaFrameIncompleto() {
  if (FAguardandoArquivo || FBuffer.isEmpty() || FUltimoRecebimento.elapsed() < kFrameParadoMs) return;
  Ressincroniza(QStringLiteral("Frame incompleto, bytes descartados: "));
  FUltimoRecebimento.restart();
  ExtraiFrames();
}

// ---- send and wait ----

bool TClassProtocoloVentra::EnviaComando(const HexaString &comando, const HexaString &dados, const HexaString &esperado,
                                         uint16_t timeoutMs, bool verificar) {
  if (verificar && !VentraResponde(1000)) throw VentraError(QString::fromUtf8(kErroPing));
  FFrameRecebidoConfirmado.reset();  // only a reply of this exchange counts
  if (FListaFramesAguardResp.contains(esperado)) return false;
  if (!FConexao->Conectado()) return false;
  try {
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
    const QString chave = HexaCount(k) == 1 ? frame.Comando : frame.ComandoDados();
    if (chave == k) return true;
  }
  return false;
}

bool TClassProtocoloVentra::AguardaResposta(const HexaString &esperado, uint16_t timeoutMs) {
  FListaFramesAguardResp.append(esperado);
  struct Remove {
    QStringList &l;
    QString k;
    ~Remove() { l.removeOne(k); }
  } remove{FListaFramesAguardResp, esperado};
  QElapsedTimer sw;
  sw.start();
  TEventWait espera;
  while (sw.elapsed() < timeoutMs && FUsbIn) {
    while (!FListaFramesRecebidos.empty()) {
      const TClassFrameVentra frame = FListaFramesRecebidos.front();
      const QString chave = HexaCount(esperado) == 1 ? frame.Comando : frame.ComandoDados();
      if (chave == esperado) {
        FFrameRecebidoConfirmado = frame;
        FListaFramesRecebidos.pop_front();
        return true;
      }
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
        FFrameRecebidoConfirmado = frame;
        FListaFramesRecebidos.pop_front();
        return true;
      }
      // nobody waits for it (an unsolicited frame): trace it and let it go, so it cannot fail
      // this wait and every later one
      Log(QStringLiteral("Comando desconhecido: ") + frame.FrameToString());
      FListaFramesRecebidos.pop_front();
    }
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
    if ((HexaCount(k) == 1 ? frame.Comando : frame.ComandoDados()) == k) return i;
  }
  return -1;
}

// ---- commands ----

HexaString ProtocoloVentra::RecusaBloco() {
  uint8_t t[BlockTrailer::Size] = {BlockTrailer::Len, Cmd::ReadBlock};
  for (size_t i = 0; i < 8; ++i) t[BlockTrailer::Pos + i] = 0xFF;  // position and length; the CRC stays 0
  const uint16_t c = FrameLayout::checksum(t, BlockTrailer::Checked);
  t[BlockTrailer::Checked] = uint8_t(c >> 8);
  t[BlockTrailer::Checked + 1] = uint8_t(c & 0xFF);
  return BytesToHexa(reinterpret_cast<const char *>(t), sizeof t);
}

HexaString TClassProtocoloVentra::DadosNome(const QString &fileName) {
  HexaString d = QStringLiteral("00 00");
  if (!fileName.isEmpty()) HexaAdd(d, TextToHexa(fileName));
  HexaAdd(d, QStringLiteral("00"));
  return d;
}

bool TClassProtocoloVentra::VentraResponde(uint16_t timeoutMs) {
  Log(QStringLiteral("VentraResponde"));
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
  const uint64_t v = HexaToInt(FFrameRecebidoConfirmado->Dados, &ok);
  return ok && !FFrameRecebidoConfirmado->Dados.isEmpty() ? int32_t(uint32_t(v)) : -1;
}

TType_Equipamento TClassProtocoloVentra::GetTipoEquipamento() {
  if (!EnviaComando(CmdHexa(Cmd::Identification), {}, CmdHexa(Cmd::Identification), 1000, true))
    return TType_Equipamento::VersaoDesc;
  bool ok = false;
  const int code = int(HexaToInt(HexaByte(FFrameRecebidoConfirmado->Dados, 2), &ok));
  return ok ? TipoEquipamentoFromCode(code) : TType_Equipamento::VersaoDesc;
}

QString TClassProtocoloVentra::GetVersaoFirmware() {
  if (!EnviaComando(CmdHexa(Cmd::Identification), {}, CmdHexa(Cmd::Identification), 1000, true)) return {};
  const HexaString &d = FFrameRecebidoConfirmado->Dados;
  if (HexaCount(d) < 2) return {};
  return QString::asprintf("%.2d%.2d", int(HexaToInt(HexaByte(d, 0))), int(HexaToInt(HexaByte(d, 1))));
}

HexaString TClassProtocoloVentra::GetFileCRC(const QString &fileName) {
  if (!EnviaComando(CmdHexa(Cmd::FileCrc), DadosNome(fileName), CmdHexa(Cmd::FileCrc), 1000, true)) return {};
  return FFrameRecebidoConfirmado->Dados;
}

bool TClassProtocoloVentra::LogModeAtivo(const HexaString &crc) {
  return !crc.isEmpty() && crc != QLatin1String("00 00 00 00 00 00 00 01");
}

bool TClassProtocoloVentra::GetLogEnabled() { return LogModeAtivo(GetFileCRC(QString::fromLatin1(kLogMode))); }

uint32_t TClassProtocoloVentra::GetTamanhoArquivo(const QString &fileName) {
  uint32_t tamanho = 0;
  return GetTamanhoArquivo(fileName, tamanho) ? tamanho : 0;
}

bool TClassProtocoloVentra::GetTamanhoArquivo(const QString &fileName, uint32_t &tamanho) {
  tamanho = 0;
  if (!EnviaComando(CmdHexa(Cmd::FileSize), DadosNome(fileName), CmdHexa(Cmd::FileSize), 1000, true)) return false;
  tamanho = uint32_t(HexaToIntLE(FFrameRecebidoConfirmado->Dados));
  return true;
}

bool TClassProtocoloVentra::ApagarArquivo(const QString &fileName) {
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
  if (tamanho == 0) return plano;
  if (tamanho < uint32_t(kPartesPorArquivo)) {
    plano.emplace_back(0, tamanho);
    return plano;
  }
  const uint32_t parte = tamanho / kPartesPorArquivo;
  uint32_t offset = 0;
  for (int i = 0; i < kPartesPorArquivo; ++i) {
    const uint32_t len = i == kPartesPorArquivo - 1 ? parte + tamanho % kPartesPorArquivo : parte;
    plano.emplace_back(offset, len);
    offset += len;
  }
  return plano;
}

void TClassProtocoloVentra::ObterConteudo(const QString &fileName, bool limitado, bool &arquivoNaoExiste,
                                          QByteArray &conteudo, bool &falha, bool &arquivoMuitoGrande) {
  arquivoNaoExiste = falha = arquivoMuitoGrande = false;
  conteudo.clear();
  if (fileName.isEmpty()) throw VentraError(QString::fromUtf8(kErroNomeVazio));
  // an unanswered size query is a failed read, tried again like a block: only an answered 0
  // means the file is not there
  uint32_t tamanho = 0;
  for (int tentativa = 1; !GetTamanhoArquivo(fileName, tamanho); ++tentativa) {
    if (tentativa >= kTentativasBloco || !FConexao->Conectado()) {
      Log(QStringLiteral("Falha ao obter o tamanho de ") + fileName);
      falha = true;
      return;
    }
  }
  if (tamanho == 0) {
    arquivoNaoExiste = true;
    return;
  }
  if (limitado && tamanho >= kTamanhoMaximo) {
    arquivoMuitoGrande = true;
    return;
  }
  FAguardandoArquivo = true;
  struct Fim {
    TClassProtocoloVentra *p;
    ~Fim() {
      p->FAguardandoArquivo = false;
      p->FBuffer.clear();
    }
  } fim{this};
  // the content grows as blocks arrive: the claimed size is not reserved up front
  if (OnProgressoDownload) OnProgressoDownload(double(tamanho), 0);
  int falhas = 0;
  for (const auto &[offset, len] : PlanoDeBlocos(tamanho)) {
    bool lido = false;
    while (!lido) {
      if (!FConexao->Conectado()) {
        FBuffer.clear();
        falha = true;
        return;
      }
      QByteArray bloco;
      lido = LerBlocoArquivo(fileName, offset, len, bloco);
      FBuffer.clear();
      if (lido) {
        conteudo += bloco;
        falhas = 0;
        if (OnProgressoDownload) OnProgressoDownload(double(tamanho), double(conteudo.size()));
      } else if (++falhas >= kTentativasBloco) {
        Log(QStringLiteral("Falha ao ler bloco de ") + fileName);
        falha = true;
        return;
      } else {
        DrenaLinha();
      }
    }
  }
  if (conteudo.isEmpty()) falha = true;
}

bool TClassProtocoloVentra::LerBlocoArquivo(const QString &fileName, uint32_t offset, uint32_t tamanho,
                                            QByteArray &bloco) {
  HexaString dados = IntToHexaLE(offset, 8);
  HexaAdd(dados, IntToHexaLE(tamanho, 8));
  HexaAdd(dados, TextToHexa(fileName));
  HexaAdd(dados, QStringLiteral("00"));
  FBuffer.clear();
  if (!FConexao->EnviaFrame(TClassFrameVentra::MontaFrame(CmdHexa(Cmd::ReadBlock), dados))) return false;
  const int esperado = int(tamanho + BlockTrailer::Size);
  // the budget is for silence: it starts again whenever bytes arrive, so a block streaming at
  // the line rate is never cut off, however long it is
  QElapsedTimer silencio;
  silencio.start();
  int visto = 0;
  TEventWait espera;
  for (;;) {
    espera.Passo();
    if (!FConexao->Conectado()) return false;
    const int n = HexaCount(FBuffer);
    if (n == int(BlockTrailer::Size) && FBuffer == RecusaBloco()) {
      Log(QStringLiteral("Bloco recusado: ") + fileName);
      return false;
    }
    if (n == esperado) return ConfereBloco(tamanho, bloco);
    if (n > esperado) return false;
    if (n != visto) {
      visto = n;
      silencio.restart();
      continue;
    }
    if (silencio.elapsed() <= kBlocoSilencioMs) continue;
    VentraResponde(1000);
    if (HexaCount(FBuffer) == esperado + 5) return ConfereBloco(tamanho, bloco);
    return false;
  }
}

bool TClassProtocoloVentra::ConfereBloco(uint32_t tamanho, QByteArray &bloco) {
  const int t = int(tamanho);
  bloco = HexaToBytes(HexaRange(FBuffer, 0, t - 1));
  const int crc0 = t + int(BlockTrailer::Crc);
  const QString crcRecebido = HexaNoBlanks(HexaRange(FBuffer, crc0, crc0 + int(BlockTrailer::CrcSize) - 1));
  FBuffer.clear();
  const QString crc = QStringLiteral("%1").arg(CalcCRC64Bytes(bloco), 16, 16, QLatin1Char('0')).toUpper();
  if (crc == crcRecebido.toUpper()) return true;
  Log(QStringLiteral("CRC do bloco não confere: ") + crc + QStringLiteral(" <> ") + crcRecebido);
  bloco.clear();
  return false;
}

void TClassProtocoloVentra::DrenaLinha() {
  QElapsedTimer total, quieto;
  total.start();
  quieto.start();
  int visto = HexaCount(FBuffer);
  TEventWait espera;
  while (FConexao->Conectado() && quieto.elapsed() < kLinhaQuietaMs && total.elapsed() < kDrenoMaximoMs) {
    espera.Passo();
    const int n = HexaCount(FBuffer);
    if (n != visto) {
      visto = n;
      quieto.restart();
    }
  }
  FBuffer.clear();
}

void TClassProtocoloVentra::SalvarArquivo(const QString &fileName, const QByteArray &conteudo) {
  // a copy is a regular file of the working folder: a link there is not written through
  const QString caminho = FFolderArquivos + fileName;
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
  ObterConteudo(fileName, false, arquivoNaoExiste, bytes, falha, muitoGrande);
  conteudo = falha ? HexaString() : BytesToHexa(bytes);
}

void TClassProtocoloVentra::ObterArquivoLimitado(const QString &fileName, bool &arquivoNaoExiste, HexaString &conteudo,
                                                 bool &falha, bool &arquivoMuitoGrande) {
  QByteArray bytes;
  ObterConteudo(fileName, true, arquivoNaoExiste, bytes, falha, arquivoMuitoGrande);
  conteudo = falha ? HexaString() : BytesToHexa(bytes);
}

namespace {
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
  ObterConteudo(fileName, false, arquivoNaoExiste, bytes, falha, muitoGrande);
  if (falha) return false;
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
  ObterConteudo(fileName, true, arquivoNaoExiste, bytes, falha, arquivoMuitoGrande);
  if (falha) return false;
  if (!arquivoNaoExiste && !arquivoMuitoGrande) SalvarArquivo(fileName, bytes);
  return true;
}

// ---- search and disconnect ----

bool TClassProtocoloVentra::ScannerConectadoNaPortaCOM(const QString &comPort, bool &erroLoad) {
  erroLoad = false;
  const QString porta = comPort.toUpper();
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
  if (FConexao->Conectado()) return VentraResponde(5000);
  if (FConexao->TipoConexao == TTypeConexao::tcNone) FConexao->TipoConexao = TTypeConexao::tcUSB;
  if (!FConexao->USBCriada()) FConexao->CriaUSB(QString::fromLatin1(kPids), QString::fromLatin1(kVids));
  for (int rodada = 0; rodada < 5; ++rodada) {
    const QStringList portas = FConexao->ListaPortasUSB();
    for (const QString &porta : portas) {
      if (FConexao->Conectado()) FConexao->Desconecta();
      bool erroLoad = false;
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
      for (int i = 0; i < 10 && !FConexao->Conectado(); ++i) espera.Passo();
      if (!FConexao->Conectado()) continue;
      Log(QStringLiteral("FVT - Conectado..."));
      FUsbIn = true;
      FRespostasAtrasadas.clear();
      if (VentraResponde(4000)) return true;
    }
  }
  if (FConexao->Conectado()) FConexao->Desconecta();
  return false;
}

void TClassProtocoloVentra::Desconectar() {
  FListaFramesRecebidos.clear();
  FListaFramesAguardResp.clear();
  FRespostasAtrasadas.clear();
  FBuffer.clear();
  FAguardandoArquivo = false;
  if (FConexao->Conectado()) FConexao->Desconecta();
}
