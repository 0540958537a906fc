#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "transport/PosixTty.h"

enum class TStopbits { sbOne, sbTwo };
enum class TParity { paNone, paOdd, paEven };
enum class TDatabits { db8, db9 };

// The serial port of the device session: a tty opened exclusively in raw mode at 57600 8N1.
// Reads wait with poll(2) against a deadline; a hung-up port (pulled cable) fails every
// read and write at once instead of spinning.
class TSerial {
 public:
  TSerial();
  ~TSerial();
  TSerial(const TSerial &) = delete;
  TSerial &operator=(const TSerial &) = delete;

  int Baudrate = 57600;
  TStopbits Stopbits = TStopbits::sbOne;
  TParity Parity = TParity::paNone;
  TDatabits Databits = TDatabits::db8;
  bool Debug = false;
  int ReadIntervalTimeout = 500;
  int ReadTotalTimeoutMultiplier = 100;
  int ReadTotalTimeoutConstant = 100;
  int WriteTotalTimeoutMultiplier = 150;
  int WriteTotalTimeoutConstant = 1000;
  // Largest count handed to one write(2); 0 = the whole buffer. A USB serial driver whose buffer
  // is nearly full takes a write in parts; a pseudo-terminal never splits a 128-byte piece, so
  // tests set this to stage that.
  int MaxBytesPerWrite = 0;

  int Handle() const { return tty_.Fd(); }
  const QString &PortaConectada() const { return portaConectada_; }
  // Open and not hung up: a port whose device went away never counts as connected.
  bool Connected() const;
  // A descriptor is held (possibly of a device that has gone); Close releases it.
  bool IsOpen() const { return tty_.IsOpen(); }
  // The device hung up (cable pulled, simulator gone) since it was opened.
  bool DeviceGone() const { return gone_; }

  // Opens a terminal only: anything that is not a tty, or whose settings cannot be read and
  // applied, is closed again and reported as a failure.
  bool Open(const QString &porta);
  // errno of the last Open that failed (ENOTTY for a node that is no terminal); 0 after success.
  int UltimoErro() const { return lastError_; }
  void Close();
  void Purge();
  void PurgeAll();
  bool Write(const QByteArray &b);
  bool WriteEx(const QByteArray &b, int size);
  bool WriteEx(const char *data, int size);
  // As WriteEx; written receives how many bytes the port took, also when it fails part-way.
  bool WriteEx(const char *data, int size, int &written);
  // Reads one frame: LEN, then LEN + 2 bytes. buf is resized to hold at least the frame.
  bool ReadFrame(QByteArray &buf, int timeout);
  bool ReadFrame(QByteArray &buf, int timeout, int timeout2);
  // Same result as ReadFrame, the rest of the frame taken byte by byte; bounded by timeout.
  bool Read(QByteArray &b, int timeout);
  // Collects at least qtdBytes bytes within timeout ms; on failure returns empty with an error
  // ("Timeout", "Dispositivo desconectado", or kInterrompido after a quit or a cancel).
  QByteArray NewReadFrame(int qtdBytes, int timeout, QString &error);
  static constexpr const char *kInterrompido = "Leitura interrompida";

  // Bytes received and not yet consumed (the input queue).
  int BytesWaiting();

 private:
  enum class Wait { Ok, Timeout, Gone, Stopped };
  Wait waitFor(int count, qint64 deadlineMs);
  bool fillOnce(int pollMs);  // false when the device is gone
  void markGone();
  bool writeAll(const char *data, int size, int *written = nullptr);
  void failOpen(const QString &porta, int err);
  void traceIn(const QByteArray &frame);
  void traceOut(const QString &prefix, const QByteArray &frame);
  void traceLine(const QString &s);
  static QString frameHex(const QByteArray &b);

  int fd() const { return tty_.Fd(); }

  TPosixTty tty_;
  int lastError_ = 0;
  mutable bool gone_ = false;  // also learnt by Connected()'s look at the descriptor
  QString portaConectada_;
  QByteArray rx_;  // bytes read from the driver and not yet handed out
};
