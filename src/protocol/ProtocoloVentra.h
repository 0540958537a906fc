#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "base/HexaString.h"
#include "base/VentraError.h"
#include "protocol/BrixConexao.h"
#include "protocol/EquipmentType.h"
#include "protocol/FrameVentra.h"

// Names and limits of the command protocol.
namespace ProtocoloVentra {
inline constexpr const char *kPids = "2001;2015;0033;2010";
inline constexpr const char *kVids = "2956;0461";
inline constexpr uint32_t kBaudRate = 57600;
inline constexpr const char *kIndiceDotLog = "LOG_SW.LOG";
inline constexpr const char *kIndiceDotNV4 = "LOG_SW.NV4";
inline constexpr const char *kLogMode = "LOG_MODE.LOG";
inline constexpr const char *kPastaLogs = "TempLogs";
inline constexpr int kPartesPorArquivo = 4;
inline constexpr uint32_t kTamanhoMaximo = 4194304;
inline constexpr int kBlocoSilencioMs = 5000;
inline constexpr int kTentativasBloco = 3;
// What a file read from the scanner may be: a larger announced size is refused before any
// block is asked for. An index holds at most kMaxRegistrosIndice records; a .NV4 log is bound
// far above any real one; a .LOG stays under kTamanhoMaximo.
inline constexpr uint32_t kMaxRegistrosIndice = 65536;
inline constexpr uint32_t kRegistroIndiceLog = 92;
inline constexpr uint32_t kRegistroIndiceNV4 = 112;
inline constexpr uint32_t kTamanhoMaximoNV4 = 128u * 1024 * 1024;
// Bytes a block may bring beyond its trailer that are still held (a ping's reply).
inline constexpr qsizetype kFolgaBloco = 64;
// The largest size accepted for this file by its name (index, .NV4, .LOG; anything else as a .NV4).
uint32_t TamanhoMaximoDe(const QString &fileName);
// Overall deadline of a request that carries this many bytes: the line time with a margin, never
// less than the command's own time-out.
qint64 PrazoMs(qint64 bytes, int minimoMs);
// The block trailer the scanner sends alone when it refuses a block, as HexaString.
HexaString RecusaBloco();
inline constexpr const char *kErroPing = "Inicializar a comunicação antes de solicitar qualquer função.";
inline constexpr const char *kErroNomeVazio = "Nome do arquivo em branco. TClassProtocoloVentra.GetArquivoNovoComando";
}  // namespace ProtocoloVentra

// A local copy could not be written or read back (a full disk, a folder that cannot be made):
// the scanner and its link are not at fault.
class ErroDiscoLocal : public VentraError {
 public:
  using VentraError::VentraError;
};

// The scanner stopped answering its serial number, or answers another one: the work of the
// session (and its logs) belongs to the serial it started with, so it ends here.
class ErroSerieScanner : public VentraError {
 public:
  using VentraError::VentraError;
  static constexpr const char *kSemResposta = "O scanner não respondeu o número de série";
  static constexpr const char *kMudou = "Número de série do scanner mudou durante a sessão: ";
};

// The command layer of the second device stack: cuts the received stream into frames, sends a
// command and waits for its reply while the event loop keeps running, finds the scanner on the
// USB-serial ports, and reads files block by block with a CRC-64 check per block.
class TClassProtocoloVentra {
 public:
  using TOnTexto = std::function<void(const QString &)>;

  // path: working folder (created when missing) where read files are saved.
  explicit TClassProtocoloVentra(const QString &path);
  virtual ~TClassProtocoloVentra();
  TClassProtocoloVentra(const TClassProtocoloVentra &) = delete;
  TClassProtocoloVentra &operator=(const TClassProtocoloVentra &) = delete;

  bool Conectado() const;
  bool LocalizaVentra();
  // Whether a present device's port is exactly this one. erroLoad: the device list could not be had.
  bool ScannerConectadoNaPortaCOM(const QString &comPort, bool &erroLoad);
  bool VentraResponde(uint16_t timeoutMs);
  int32_t GetNrSerie();
  TType_Equipamento GetTipoEquipamento();
  QString GetVersaoFirmware();
  HexaString GetFileCRC(const QString &fileName);
  bool GetLogEnabled();
  uint32_t GetTamanhoArquivo(const QString &fileName);
  // The size as answered; false when the query got no answer (never "absent").
  bool GetTamanhoArquivo(const QString &fileName, uint32_t &tamanho);
  bool ApagarArquivo(const QString &fileName);
  bool ApagarIndiceLogsDotLog();
  bool ApagarIndiceLogsDotNV4();
  // Reads a file and saves it in the working folder; an absent file gives true with the flag set.
  // A size above the file's bound (TamanhoMaximoDe) is a failed read, refused before any block.
  bool GetArquivoNovoComando(const QString &fileName, bool &arquivoNaoExiste);
  // Same, refusing files of 4194304 bytes or more, or above their bound (true with the too-large
  // flag set).
  bool GetArquivoNovoComando(const QString &fileName, bool &arquivoNaoExiste, bool &arquivoMuitoGrande);
  void ObterArquivo(const QString &fileName, bool &arquivoNaoExiste, HexaString &conteudo, bool &falha);
  void ObterArquivoLimitado(const QString &fileName, bool &arquivoNaoExiste, HexaString &conteudo, bool &falha,
                            bool &arquivoMuitoGrande);
  QString GetPortaUSBConectada() const;
  void Desconectar();
  // Sends Comando + Dados and waits for the reply whose key is Esperado. Verificar pings first.
  bool EnviaComando(const HexaString &comando, const HexaString &dados, const HexaString &esperado, uint16_t timeoutMs,
                    bool verificar);

  // The facade's receive handler: appends a chunk and cuts frames.
  void BufferRecebido(const HexaString &chunk);

  std::function<void(const TClassFrameVentra &)> OnFrameEnviado;
  std::function<void(const TClassFrameVentra &)> OnFrameRecebido;
  std::function<void(double total, double recebidos)> OnProgressoDownload;
  std::function<void()> OnUsbIn, OnUsbOut;
  TOnTexto OnLog;

  // Moves the working folder (created when missing): the log workflow keeps one per scanner.
  void SetFolderArquivos(const QString &path);

  // State, for the workflow and the tests.
  const QString &FolderArquivos() const { return FFolderArquivos; }
  bool AguardandoArquivo() const { return FAguardandoArquivo; }
  bool UsbIn() const { return FUsbIn; }
  const HexaString &Buffer() const { return FBuffer; }
  // Received frames not yet consumed, newest first.
  const std::deque<TClassFrameVentra> &FramesRecebidos() const { return FListaFramesRecebidos; }
  const std::optional<TClassFrameVentra> &FrameConfirmado() const { return FFrameRecebidoConfirmado; }
  const TClassFrameVentra &UltFrameEnviado() const { return FUltFrameEnviado; }
  TClassBrixConexao &Conexao() { return *FConexao; }
  // The log mode from the CRC reply of its switch file: on unless empty or exactly 1.
  static bool LogModeAtivo(const HexaString &crc);
  // Block plan of a file of this size: (offset, length) of each part.
  static std::vector<std::pair<uint32_t, uint32_t>> PlanoDeBlocos(uint32_t tamanho);
  // Name data of a file command: 00 00, the name, 00.
  static HexaString DadosNome(const QString &fileName);

 protected:
  void Log(const QString &texto) const {
    if (OnLog) OnLog(texto);
  }
  bool AguardaResposta(const HexaString &esperado, uint16_t timeoutMs);
  // Reads the file's content as bytes; the public forms convert or save it. A size above maximo
  // sets the too-large flag without reading.
  void ObterConteudo(const QString &fileName, uint32_t maximo, bool &arquivoNaoExiste, QByteArray &conteudo,
                     bool &falha, bool &arquivoMuitoGrande);
  // Reads one block and appends it to conteudo when its trailer and CRC check out.
  bool LerBlocoArquivo(const QString &fileName, uint32_t offset, uint32_t tamanho, QByteArray &conteudo);
  bool ConfereBloco(uint32_t offset, uint32_t tamanho, QByteArray &conteudo);
  void IniciaBloco(qsizetype esperado);
  // Waits for the line to fall quiet after a failed block; false when it never did.
  bool DrenaLinha();
  void SalvarArquivo(const QString &fileName, const QByteArray &conteudo);
  void ExtraiFrames();
  void Ressincroniza(const QString &motivo);
  void FrameRecebido(const TClassFrameVentra &frame);
  void DescartaFrameIncompleto();
  void DescartaFramesAntigos();
  bool AguardadoPorAlguem(const TClassFrameVentra &frame) const;
  // Position of the late-reply key this frame answers, or -1.
  int ChaveAtrasada(const TClassFrameVentra &frame) const;

  std::deque<TClassFrameVentra> FListaFramesRecebidos;
  QStringList FListaFramesAguardResp;
  std::unique_ptr<TClassBrixConexao> FConexao;
  HexaString FBuffer;
  // The block being received, as bytes: at most FBlocoLimite are held, FBlocoRecebidos counts all.
  QByteArray FBloco;
  qsizetype FBlocoRecebidos = 0;
  qsizetype FBlocoLimite = 0;
  bool FPrazoEsgotado = false;
  std::optional<TClassFrameVentra> FFrameRecebidoConfirmado;
  TClassFrameVentra FUltFrameEnviado;
  QString FFolderArquivos;
  bool FAguardandoArquivo = false;
  bool FUsbIn = false;
  QElapsedTimer FUltimoRecebimento;  // when FBuffer last grew
  // Reply keys of waits that ended without their reply: such a reply arriving later is dropped.
  QStringList FRespostasAtrasadas;
};
