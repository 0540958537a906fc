// The session's file transfer: sizes, CRCs, writes, block reads and deletes on the scanner.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/Crc64.h"
#include "protocol/FrameLayout.h"
#include "protocol/VentraLib.h"

using namespace FrameLayout;

uint32_t TClass_VentraLib::GetFileSize(const QString &fileName) {
  if (!FFrame || !portOpen()) return 0;
  FFrame->FileSizeToRead = 0;
  FFrame->cmd = Cmd::FileSize;
  FFrame->FileName = fileName;
  FFrame->Folder = 0;
  if (!sendRequest()) return 0;
  readReply(3000);
  return FFrame->FileSizeToRead;
}

int TClass_VentraLib::CrcTimeoutFor(qint64 fileSize) {
  if (fileSize > 1048576) return 60000;
  if (fileSize > 131072) return int(fileSize / 10);
  return 10000;
}

uint64_t TClass_VentraLib::GetCrcFromFile(const QString &fileName, qint64 fileSize) {
  if (!FFrame || !portOpen()) return 0;
  FFrame->cmd = Cmd::FileCrc;
  FFrame->FileName = fileName;
  FFrame->Folder = 0;
  if (!sendRequest()) return 0;  // Build has already cleared CRC
  readReply(CrcTimeoutFor(fileSize));
  return FFrame->CRC;
}

bool TClass_VentraLib::GravaArquivo(const QString &path, const QString &fileName) {
  DoLog(QStringLiteral("GravaArquivo: ") + fileName);
  if (!portOpen() || !FlagConnected() || !FFrame) {
    DoLog(QStringLiteral("Serial desconectada"));
    return false;
  }
  const QString local = QDir(path).filePath(fileName);
  QFile file(local);
  if (!QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly)) {
    DoLog(QStringLiteral("Arquivo não encontrado: ") + fileName);
    return false;
  }
  DoLog(QStringLiteral("Arquivo encontrado: ") + fileName);
  int retries = kWriteRetries;
  const qint64 size = file.size();

  FFrame->cmd = Cmd::WriteFile;
  FFrame->FileName = fileName;
  FFrame->Folder = 0;
  FFrame->FileSize = uint32_t(size);
  DoLog(QStringLiteral("Arquivo encontrado: ") + fileName + QStringLiteral(" - FileSize: ") + QString::number(size));
  if (!sendRequest()) return false;
  readReply(10000);  // not examined

  qint64 sent = 0;
  bool aborted = false;
  QByteArray piece(kPieceSize, '\0');
  auto progress = [&](int r) {
    sent += r;
    if (sent % kProgressStep == 0 || sent == size) {
      if (OnProgress) OnProgress(sent);
      sleepMs(10);
    }
  };
  while (!file.atEnd() && !aborted) {
    const qint64 r = file.read(piece.data(), kPieceSize);
    if (r < 1) {
      DoLog(QStringLiteral("nenhum byte lido para enviar!"));
      break;
    }
    // the progress handler may have run events that closed the port: look it up every time
    int written = 0;
    if (FSerial && FSerial->WriteEx(piece.constData(), int(r), written)) {
      progress(int(r));
      retries = kWriteRetries;
      continue;
    }
    // what the port took is on its way to the scanner: a retry sends only the rest
    int done = written;
    QElapsedTimer downFor;
    for (;;) {
      if (linkUp()) {
        downFor.invalidate();
        DoLog(QStringLiteral("Falha ao enviar bytes. Tentativa: ") + QString::number(retries));
        if (retries < 1) {
          DoLog(QStringLiteral("Estorou a quantidade de tentativas de escrever arquivo!"));
          aborted = true;
          break;
        }
        sleepMs(1000);
        if (FSerial && FSerial->WriteEx(piece.constData() + done, int(r) - done, written)) {
          progress(int(r));
          retries = kWriteRetries;
          break;
        }
        done += written;
        --retries;
      } else {
        // nothing here pumps events, so a link reported down stays down: bounded wait, then give up
        DoLog(QStringLiteral("Serial desconectada 2"));
        if (!downFor.isValid()) downFor.start();
        if (downFor.elapsed() >= kLinkDownWaitMs) {
          aborted = true;
          break;
        }
        sleepMs(250);
      }
    }
  }
  DoLog(QStringLiteral("Fim do envio do arquivo"));
  file.close();

  bool result = !aborted && portOpen() && FlagConnected() && sent == size && FFrame;
  if (result) {
    DoLog(QStringLiteral("Aguardando Ack"));
    readReply(10000);
    if (FSerial->DeviceGone()) {
      // the content may still have been in transit: the scanner never confirmed it
      DoLog(QStringLiteral("Conexão perdida antes do Ack"));
      result = false;
    } else {
      sleepMs(500);
      DoLog(QStringLiteral("Ack - OK"));
    }
  }
  return result;
}

bool TClass_VentraLib::readBlock(const QString &fileName, uint32_t pos, uint32_t len, QByteArray &content,
                                 QString &why) {
  why.clear();
  if (!FFrame || !portOpen()) {
    why = QStringLiteral("sem conexão");
    return false;
  }
  DoLog(QStringLiteral("Solicitando ") + QString::number(len) + QStringLiteral(" BYTES") +
        QStringLiteral(" a partir da posição: ") + QString::number(pos) + QStringLiteral(" do arquivo: ") + fileName);
  FFrame->cmd = Cmd::ReadBlock;
  FFrame->PosInicialFile = pos;
  FFrame->FileSize = len;
  FFrame->FileName = fileName;
  if (!sendRequest()) {
    why = QStringLiteral("pedido não enviado");
    return false;
  }

  QString e;
  const QByteArray bytes = FSerial->NewReadFrame(int(len + BlockTrailer::Size), kBlockTimeoutMs, e);
  if (!e.isEmpty()) {
    DoLog(QStringLiteral("Erro: ") + e);
    why = e;  // "Timeout" or "Dispositivo desconectado"
    return false;
  }
  const qsizetype n = bytes.size();
  if (n < qsizetype(len) + qsizetype(BlockTrailer::Size)) {
    // the refusal trailer alone, or a reply cut short
    why = QStringLiteral("resposta curta: ") + QString::number(n) + QStringLiteral(" bytes");
    return false;
  }
  const qsizetype trailer = n - qsizetype(BlockTrailer::Size);
  const QByteArray data = bytes.left(trailer);
  uint64_t expected = 0;  // sent most significant byte first
  for (size_t i = 0; i < BlockTrailer::CrcSize; ++i)
    expected = (expected << 8) | uint8_t(bytes[trailer + qsizetype(BlockTrailer::Crc + i)]);
  if (CalcCRC64Bytes(data) != expected) {
    why = QStringLiteral("CRC do bloco não confere");
    return false;
  }
  content = TClassBufferHelper::ConcatBuffer(content, data);
  return true;
}

bool TClass_VentraLib::GetFileToFolder(const QString &path, const QString &fileName, QString &error) {
  error.clear();
  bool result = false;
  int errors = 0;
  if (!FFrame || !portOpen()) {
    error = QStringLiteral("Sem conexão");
    return false;
  }
  const uint32_t size = GetFileSize(fileName);
  if (size == 0) {
    error = QStringLiteral("Arquivo não existe");
    return false;
  }
  if (OnStartProgress) OnStartProgress(size);
  QByteArray content;
  QString why;
  auto falhou = [&](uint32_t pos) {
    DoLog(QStringLiteral("Falha ao ler o bloco na posição ") + QString::number(pos) + QStringLiteral(" de ") +
          fileName + QStringLiteral(": ") + why);
  };
  if (size < uint32_t(kBlockSize)) {
    if (readBlock(fileName, 0, size, content, why)) {
      if (OnProgress) OnProgress(0);
    } else {
      falhou(0);
      error = QStringLiteral("Falha ao ler bytes");
    }
  } else {
    uint32_t pos = 0;
    qint64 remaining = size;
    while (remaining > 0) {
      const uint32_t len = remaining > kBlockSize ? uint32_t(kBlockSize) : uint32_t(remaining);
      if (readBlock(fileName, pos, len, content, why)) {
        // a block read after failed attempts is as good as one read first time: it was verified
        errors = 0;
        if (remaining <= kBlockSize) {
          if (OnProgress) OnProgress(0);
          remaining = 0;
        } else {
          pos += kBlockSize;
          remaining -= kBlockSize;
          if (OnProgress) OnProgress(pos);
        }
      } else {
        falhou(pos);
        if (errors >= 3) {
          // only a block whose every attempt failed fails the read
          error = QStringLiteral("Falha ao ler bytes");
          break;
        }
        ++errors;
      }
    }
  }
  if (error.isEmpty()) {
    // written aside and renamed: a failure leaves neither a partial nor a replaced file
    // callers pass a folder with its separator; one without it still means the folder
    const QString target = (path.isEmpty() || path.endsWith('/') ? path : path + '/') + fileName;
    QSaveFile out(target);
    if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.commit()) {
      DoLog(QStringLiteral("Arquivo obtido com sucesso: ") + target);
      result = true;
    } else {
      error = out.errorString();
    }
  }
  return result;
}

void TClass_VentraLib::ApagarArquivo(const QString &fileName) {
  if (!FFrame || !portOpen()) return;
  if (TipoEquipamentoEnum() == TType_Equipamento::VentraV2) return;
  FFrame->cmd = Cmd::DeleteFile;
  FFrame->FileName = fileName;
  FFrame->Folder = 0;
  if (!sendRequest()) return;
  readReply(10000);
  sleepMs(100);
}
