#pragma once
#include <QString>
#include <functional>

#include "base/CurlHandle.h"

// The most a downloaded file of each kind may be: a server that announces or sends more is cut
// off at once, before the body fills the disk.
namespace LimitesDownload {
inline constexpr qint64 kAssinatura = qint64(16) * 1024;          // a ".minisig"
inline constexpr qint64 kListaJson = qint64(1) << 20;             // a JSON list or record
inline constexpr qint64 kImagem = qint64(16) << 20;               // a carousel picture, a logo
inline constexpr qint64 kArquivoSemRegistro = qint64(512) << 20;  // an archive no list gives a size for
// What a ZIP holding one file of a listed size may add to it: headers, the central directory and
// deflate's worst case on data that does not compress.
inline constexpr qint64 kFolgaZip = qint64(64) * 1024;
// A transfer may take this long plus the time its size needs at kTaxaMinima.
inline constexpr int kPrazoBaseMs = 60000;
inline constexpr qint64 kTaxaMinima = qint64(32) * 1024;  // bytes per second
// No byte for this long ends a transfer, whatever the read time-out says.
inline constexpr int kSemProgressoMaxMs = 30000;

// The bound of a file by its kind, told by its name.
qint64 PorNome(const QString &fileName);
// The bound of a ZIP that holds exactly one file of the listed size.
qint64 ArquivoZip(qint64 tamanhoListado);
// The overall deadline of a transfer of that many bytes.
qint64 PrazoMs(qint64 bytes, int prazoBaseMs = kPrazoBaseMs);
}  // namespace LimitesDownload

// The download server's HTTP helper: file size by HEAD and a file fetched into a temporary file
// private to this process beside the destination, which replaces the destination by one rename
// only when it arrived whole; a failure leaves the previous copy as it was and no partial file.
// Transfers stream to disk and block the calling (main) thread; the progress events let window
// messages run, so a click on "Cancelar" can call Cancelar. Every transfer also ends within a
// second of the program's stop flag (Parada).
class TClassHttpLib {
 public:
  TClassHttpLib();
  ~TClassHttpLib();
  TClassHttpLib(const TClassHttpLib &) = delete;
  TClassHttpLib &operator=(const TClassHttpLib &) = delete;

  // serverFolderUrl ends with "/"; an empty destName means originName. True when the file arrived
  // complete: the announced size when the server gives one, else at least one byte. knownSize > 0
  // is the size a HEAD of the caller's just gave: no second HEAD is sent. maxBytes bounds the file
  // (0: the bound of its kind, LimitesDownload::PorNome).
  bool GetFile(const QString &serverFolderUrl, const QString &localFolder, const QString &destName,
               const QString &originName, qint64 knownSize = 0, qint64 maxBytes = 0);
  // GET of a full address into destPath the same way (temporary file, rename when whole), without
  // a HEAD first: complete when the announced length arrived, or at least one byte without one.
  bool BaixaUrl(const QString &url, const QString &destPath, qint64 maxBytes);
  // Content length from a HEAD request; 0 when the server gives none or on any error.
  qint64 GetFileSize(const QString &serverFolderUrl, const QString &fileName);
  void Cancelar() { FCancelado = true; }
  bool Cancelado() const { return FCancelado; }
  // Why the last transfer failed, in words for a trace or a message; empty after a success.
  const QString &UltimoErro() const { return FUltimoErro; }
  // Percentage of the transfer in progress, 0 while no total is known.
  int GetPorcentagemBaixada() const { return Porcentagem(FBytesBaixados, FTotalBytes); }
  qint64 TotalBytes() const { return FTotalBytes; }
  qint64 BytesBaixados() const { return FBytesBaixados; }

  // Defaults: 10000 ms to connect, 10000 ms without data before a transfer is given up (at most
  // LimitesDownload::kSemProgressoMaxMs).
  void SetTimeouts(int connectMs, int readMs);
  // The fixed part of the overall deadline (LimitesDownload::kPrazoBaseMs by default).
  void SetPrazoBase(int ms) { FPrazoBaseMs = ms; }

  // bytes * 100 / total rounded to the nearest integer, halves to the even one; 0 without total.
  static int Porcentagem(qint64 bytes, qint64 total);
  // "a.zip" -> "a_new.zip", "a" -> "a_new".
  static QString TempFileName(const QString &fileName);
  // The temporary file of this process for destName: TempFileName plus ".<pid>-<n>.part".
  static QString PrivateTempFileName(const QString &destName);

  std::function<void(qint64 total)> OnStartWork;  // transfer began; total 0 when unknown
  std::function<void(qint64 received)> OnWork;    // progress, at most every 50 ms and at the end
  std::function<void()> OnEndWork;                // transfer ended, whatever the outcome

 private:
  friend struct HttpLibTransfer;
  // GET url into fileName; expected > 0 is the size the file must have; maxBytes its bound.
  bool download(const QByteArray &url, const QString &fileName, qint64 expected, qint64 maxBytes);
  // Downloads into a private temporary file in folder and renames it to destPath when whole.
  bool fetchInto(const QByteArray &url, const QString &folder, const QString &destPath, qint64 expected,
                 qint64 maxBytes);
  void falha(const QString &why);

  CurlEasy FHttp;
  qint64 FTotalBytes = 0;
  qint64 FBytesBaixados = 0;
  bool FCancelado = false;
  int FConnectTimeoutMs = 10000;
  int FReadTimeoutMs = 10000;
  int FPrazoBaseMs = LimitesDownload::kPrazoBaseMs;
  QString FUltimoErro;
};
