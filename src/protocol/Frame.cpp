/*
 * Builds the byte frames sent to the device and reads the frames it answers. A frame is a LEN
 * byte, the command and its payload, then a two-byte big-endian checksum over all the bytes before
 * it. Build lays out the payload for each command from the object's fields. Parse copies a
 * received buffer into a fixed work area and fills the fields that the answering command carries.
 */
#include "protocol/Frame.h"

#include <array>
#include <cstring>

#include "base/VentraError.h"
#include "protocol/FrameLayout.h"

using namespace FrameLayout;

namespace {

// The low byte is written first. For example, Folder 0x0102 gives 02 01.
void appendLE(QByteArray &f, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.append(char((v >> (8 * i)) & 0xFF));
}

// Names are sent as Latin-1 followed by a terminating zero byte.
void appendName(QByteArray &f, const QString &name) {
  f.append(name.toLatin1());
  f.append('\0');
}

// The high byte is read first, as the serial number and the file CRC use.
uint64_t readBE(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A byte is printed as two upper-case hex digits, so a BCD byte 0x25 reads "25".
QString bcdText(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

void TFrame::setSerie(uint32_t value) {
  // Only 1 to 800000 are accepted; anything else raises and leaves the current serial number
  // unchanged.
  if (value == 0 || value > 800000)
    throw VentraError(QStringLiteral("Número de série inválido: ") + QString::number(value));
  serie_ = value;
}

// A negative size gives an empty buffer.
void TFrame::setFrameSize(int size) { Frame = QByteArray(std::max(size, 0), '\0'); }

bool TFrame::Build() {
  Ack = false;
  overflowed_ = false;
  QByteArray f;
  // The placeholder byte is overwritten with LEN once the payload is known.
  f.append('\0');
  f.append(char(cmd));
  bool known = true;
  switch (cmd) {
    case Cmd::SerialNumber:
    case Cmd::Identification:
    case Cmd::Presence:
      break;
    case Cmd::SetClock:
      // Up to six bytes are taken from the first twelve hex characters, two characters per byte; a
      // trailing odd character is ignored.
      for (int i = 0; i + 1 < Dados.size() && i < 12; i += 2) f.append(char(Dados.mid(i, 2).toUInt(nullptr, 16)));
      break;
    case Cmd::SubCommand:
      f.append(char(SubComandoAF));
      break;
    case Cmd::WriteFile:
      appendLE(f, Folder, 2);
      appendLE(f, FileSize, 4);
      appendName(f, FileName);
      break;
    case Cmd::FileCrc:
      appendLE(f, Folder, 2);
      appendName(f, FileName);
      // The CRC is reset when the request is built, so a stale value is not read as the new
      // answer.
      CRC = 0;
      break;
    case Cmd::SetLanguage:
      f.append(char(Idioma));
      break;
    case Cmd::DeleteFile:
    case Cmd::FileSize:
      appendLE(f, Folder, 2);
      appendName(f, FileName);
      break;
    case Cmd::ReadBlock:
      appendLE(f, PosInicialFile, 4);
      appendLE(f, FileSize, 4);
      appendName(f, FileName);
      break;
    // An unknown command is still framed with no payload, but Build returns false.
    default:
      known = false;
      break;
  }
  // LEN counts the bytes after itself and must fit kMaxLen. When it does not, Frame is emptied
  // instead of being cut short.
  if (size_t(f.size()) - 1 > kMaxLen) {
    // A name this long cannot be framed; never hand out a truncated request.
    overflowed_ = true;
    Frame.clear();
    return false;
  }
  // For example, Presence gives LEN 1, and the checksum makes the frame four bytes long.
  f[0] = char(f.size() - 1);
  Frame = f;
  Cks();
  return known;
}

void TFrame::Cks() {
  const uint16_t c = checksum(reinterpret_cast<const uint8_t *>(Frame.constData()), size_t(Frame.size()));
  Frame.append(char(c >> 8));
  Frame.append(char(c & 0xFF));
}

bool TFrame::Parse() { return Parse(Frame, int(Frame.size())); }

bool TFrame::Parse(const QByteArray &buf, int size) {
  size = std::clamp(size, 0, int(buf.size()));
  return Parse(reinterpret_cast<const uint8_t *>(buf.constData()), size_t(size));
}

bool TFrame::Parse(const uint8_t *buf, size_t size) {
  ParseError = 0;
  // A zero-filled work area bounds every read below, whatever LEN says.
  std::array<uint8_t, 261> w{};
  // Input beyond 261 bytes is dropped, and a null or empty buffer leaves the area all zero.
  if (buf && size) std::memcpy(w.data(), buf, std::min(size, w.size()));
  const size_t len = w[0];
  const uint16_t expected = checksum(w.data(), len + 1);
  if (w[len + 1] != (expected >> 8) || w[len + 2] != (expected & 0xFF)) {
    ParseError = kChecksumMismatch;
    // With ValidaFrame off, a checksum mismatch is recorded in ParseError, but the fields are
    // still read.
    if (ValidaFrame) return false;
  }
  cmd = w[1];
  Ack = false;
  switch (cmd) {
    case Cmd::Ack:
      Ack = true;
      // An acknowledgement reports the acknowledged command in cmd, not the Ack code itself.
      cmd = w[2];
      break;
    case Cmd::SerialNumber:
      serie_ = uint32_t(readBE(&w[2], 4));
      break;
    case Cmd::Identification: {
      VersaoFirmware = uint16_t(readBE(&w[Id72::Firmware], 2));
      TipoEquipamento = w[Id72::Type];
      ServicePack = uint16_t(readBE(&w[Id72::ServicePack], 2));
      Idioma = w[Id72::Language];
      // Only firmware newer than FsCheckedFromFirmware reports file-system integrity; older
      // firmware is taken as intact.
      FSIntegrity = VersaoFirmware > Id72::FsCheckedFromFirmware ? w[Id72::FileSystem] == 1 : true;
      Empresa = w[Id72::Company];
      uint64_t uuid = 0;
      // The eight UUID bytes are read low byte first.
      for (int i = 7; i >= 0; --i) uuid = (uuid << 8) | w[Id72::Uuid + size_t(i)];
      UUID = uuid;
      if (EquipmentInfo(TipoEquipamentoFromCode(TipoEquipamento)).dataNoId72) {
        const size_t d = Id72::UpdateDate, c = Id72::Clock;
        // The update date is printed as byte d+2, d+1, then d. The clock's date follows the same
        // order, then hour, minute and second.
        DataUltAtualizacao = bcdText(w[d + 2]) + "/" + bcdText(w[d + 1]) + "/" + bcdText(w[d]);
        DataHoraV4 = bcdText(w[c + 2]) + "/" + bcdText(w[c + 1]) + "/" + bcdText(w[c]) + " " + bcdText(w[c + 3]) + ":" +
                     bcdText(w[c + 4]) + ":" + bcdText(w[c + 5]);
      }
      break;
    }
    case Cmd::SubCommand:
      if (w[2] == SubCmd::ExtendedIdentification) {
        ServicePack = uint16_t(readBE(&w[3], 2));
        VersaoSW = w[5];
      }
      break;
    case Cmd::FileCrc:
      CRC = readBE(&w[2], 8);
      break;
    case Cmd::FileSize:
      // The file size is read low byte first, unlike the serial number and the CRC.
      FileSizeToRead = uint32_t(w[2]) | uint32_t(w[3]) << 8 | uint32_t(w[4]) << 16 | uint32_t(w[5]) << 24;
      break;
    default:
      break;
  }
  return true;
}

// Each byte is printed as two decimal digits. For example, 0x0312 gives "03" and "18", so "0318".
QString TFrame::VersaoFirmwareS() const {
  return QStringLiteral("%1%2")
      .arg(VersaoFirmware >> 8, 2, 10, QLatin1Char('0'))
      .arg(VersaoFirmware & 0xFF, 2, 10, QLatin1Char('0'));
}

QString TFrame::FrameToString() const { return QString::fromLatin1(Frame); }

QString TFrame::FrameToHex() const {
  if (Frame.isEmpty()) return {};
  // LEN + 3 counts the LEN byte, the payload and the two checksum bytes, capped at the buffer's
  // real size.
  const int n = std::min<int>(uint8_t(Frame[0]) + 3, int(Frame.size()));
  QString out;
  out.reserve(qsizetype(n) * 3);
  for (int i = 0; i < n; ++i) out += QStringLiteral("%1 ").arg(uint8_t(Frame[i]), 2, 16, QLatin1Char('0')).toUpper();
  return out;
}
