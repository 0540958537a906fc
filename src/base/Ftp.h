#pragma once
#include <QString>

// FTP over one process-wide client that exists between Conecta and Desconecta. Every operation
// reports failure as false and never raises. Passive mode; the account never reaches a trace.
class TFTP {
 public:
  // Replaces any existing client by a new one logged in to the server.
  static bool Conecta(const QString &AHostName, const QString &AUserName, const QString &APassword, int APort = 21);
  // Frees the client; true when nothing stays connected.
  static bool Desconecta();
  static bool Conectado();
  // Makes AFTPFolder current (creating it part by part when it is missing), stores the local file
  // under its own name and compares the server's SIZE of it with the local size.
  static bool UploadFile(const QString &AFTPFolder, const QString &AFileNameFull);
  // What proved an upload: the bytes read back from the server (Conteudo), or the server's size
  // alone when the account may not read (Tamanho); Nenhuma: not proven.
  enum class TProva { Nenhuma, Tamanho, Conteudo };
  // UploadFile, then the proof: the stored file is read back (RETR, capped at the local size plus
  // one byte) and compared with the local bytes; a read refused with 550 leaves the size check as
  // the proof. A stored file that fails its proof is deleted from the server again.
  static TProva UploadFileComprovado(const QString &AFTPFolder, const QString &AFileNameFull);
  // SIZE of AFTPFolder/AFileName: 1 present (tamanho set), 0 absent (550), -1 no answer.
  static int TamanhoRemoto(const QString &AFTPFolder, const QString &AFileName, qint64 &tamanho);
  // DELE of AFTPFolder/AFileName.
  static bool ApagaRemoto(const QString &AFTPFolder, const QString &AFileName);
  // Text of the last failure, for the caller's diagnostics (no account data in it).
  static QString UltimoErro();
};

// The log server with the account built into the program (BuildConfig FTP_HOST, FTP_PORT,
// FTP_USER, FTP_PASSWORD).
class TBrixmontFTP : public TFTP {
 public:
  static bool Conecta();
};
