// The session's file transfer: sizes, CRCs, writes, block reads and deletes on the scanner.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/Crc64.h"
#include "base/Parada.h"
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
    if (Parada::Pedida()) {
      DoLog(QStringLiteral("Envio do arquivo interrompido"));
      aborted = true;
      break;
    }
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
      if (Parada::Pedida()) {
        aborted = true;
        break;
      }
      if (linkUp()) {
        downFor.invalidate();
        DoLog(QStringLiteral("Falha ao enviar bytes. Tentativa: ") + QString::number(retries));
        if (retries < 1) {
          DoLog(QStringLiteral("Estorou a quantidade de tentativas de escrever arquivo!"));
          aborted = true;
          break;
        }
        for (int espera = 0; espera < 1000 && !Parada::Pedida(); espera += Parada::kFatiaMs) sleepMs(Parada::kFatiaMs);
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
  const qsizetype esperado = qsizetype(len) + qsizetype(BlockTrailer::Size);
  const QByteArray bytes = FSerial->NewReadFrame(int(esperado), kBlockTimeoutMs, e);
  if (!e.isEmpty()) {
    DoLog(QStringLiteral("Erro: ") + e);
    why = e;  // "Timeout", "Dispositivo desconectado" or an interrupted wait
    return false;
  }
  const qsizetype n = bytes.size();
  if (n < esperado) {
    // the refusal trailer alone, or a reply cut short
    why = QStringLiteral("resposta curta: ") + QString::number(n) + QStringLiteral(" bytes");
    return false;
  }
  if (n > esperado) {
    // more than was asked: the block and its trailer cannot be told apart, nothing of it is kept
    why = QStringLiteral("resposta longa demais: ") + QString::number(n) + QStringLiteral(" bytes");
    FSerial->Purge();
    return false;
  }
  why = ConfereTrailer(reinterpret_cast<const uint8_t *>(bytes.constData()) + len, pos, len);
  if (!why.isEmpty()) return false;
  const QByteArrayView data(bytes.constData(), qsizetype(len));
  uint64_t expected = 0;  // sent most significant byte first
  for (size_t i = 0; i < BlockTrailer::CrcSize; ++i)
    expected = (expected << 8) | uint8_t(bytes[qsizetype(len) + qsizetype(BlockTrailer::Crc + i)]);
  if (CalcCRC64Buffer(reinterpret_cast<const uint8_t *>(data.data()), size_t(data.size())) != expected) {
    why = QStringLiteral("CRC do bloco não confere");
    return false;
  }
  // appended in place: joining copies would make a large file's read quadratic
  content.append(data);
  return true;
}

QString TClass_VentraLib::ConfereTrailer(const uint8_t *t, uint32_t pos, uint32_t len) {
  auto le32 = [t](size_t off) {
    return uint32_t(t[off]) | uint32_t(t[off + 1]) << 8 | uint32_t(t[off + 2]) << 16 | uint32_t(t[off + 3]) << 24;
  };
  if (t[0] != BlockTrailer::Len) return QStringLiteral("trailer com tamanho errado");
  if (t[1] != Cmd::ReadBlock) return QStringLiteral("trailer com comando errado");
  if (le32(BlockTrailer::Pos) != pos) return QStringLiteral("trailer com posição errada");
  if (le32(BlockTrailer::Length) != len) return QStringLiteral("trailer com comprimento errado");
  const uint16_t cks = checksum(t, BlockTrailer::Checked);
  if (t[BlockTrailer::Checked] != (cks >> 8) || t[BlockTrailer::Checked + 1] != (cks & 0xFF))
    return QStringLiteral("checksum do trailer inválido");
  return {};
}

uint32_t TClass_VentraLib::TamanhoMaximoControle(uint32_t qtdArquivos) {
  return kControleCabecalho + std::min(qtdArquivos, kMaxArquivosServicePack) * kControlePorArquivo;
}

bool TClass_VentraLib::GetFileToFolder(const QString &path, const QString &fileName, QString &error,
                                       uint32_t tamanhoMaximo) {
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
  if (size > tamanhoMaximo) {
    // refused before a byte is asked for: the scanner does not decide how much memory we take
    error = QStringLiteral("Tamanho anunciado acima do limite: ") + QString::number(size) + QStringLiteral(" > ") +
            QString::number(tamanhoMaximo);
    DoLog(error + QStringLiteral(" (") + fileName + QStringLiteral(")"));
    return false;
  }
  if (OnStartProgress) OnStartProgress(size);
  QByteArray content;
  content.reserve(qsizetype(size));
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
        if (Parada::Pedida() || !portOpen()) {
          // a quit, a cancel or a pulled cable: retrying the block cannot help
          if (Parada::Pedida()) DoLog(QStringLiteral("Leitura interrompida: ") + fileName);
          error = QStringLiteral("Falha ao ler bytes");
          break;
        }
        if (errors >= 3) {
          // only a block whose every attempt failed fails the read
          error = QStringLiteral("Falha ao ler bytes");
          break;
        }
        ++errors;
      }
    }
  }
  if (error.isEmpty() && content.size() != qsizetype(size)) {
    // the blocks do not add up to the size the scanner announced: not the file it holds
    error = QStringLiteral("Tamanho recebido difere do anunciado: ") + QString::number(content.size()) +
            QStringLiteral(" <> ") + QString::number(size);
    DoLog(error);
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
