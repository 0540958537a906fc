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
  bool GetArquivoNovoComando(const QString &fileName, bool &arquivoNaoExiste);
  // Same, refusing files of 4194304 bytes or more (true with the too-large flag set).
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
  // Reads the file's content as bytes; the public forms convert or save it.
  void ObterConteudo(const QString &fileName, bool limitado, bool &arquivoNaoExiste, QByteArray &conteudo, bool &falha,
                     bool &arquivoMuitoGrande);
  bool LerBlocoArquivo(const QString &fileName, uint32_t offset, uint32_t tamanho, QByteArray &bloco);
  bool ConfereBloco(uint32_t tamanho, QByteArray &bloco);
  void DrenaLinha();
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
  std::optional<TClassFrameVentra> FFrameRecebidoConfirmado;
  TClassFrameVentra FUltFrameEnviado;
  QString FFolderArquivos;
  bool FAguardandoArquivo = false;
  bool FUsbIn = false;
  QElapsedTimer FUltimoRecebimento;  // when FBuffer last grew
  // Reply keys of waits that ended without their reply: such a reply arriving later is dropped.
  QStringList FRespostasAtrasadas;
};
