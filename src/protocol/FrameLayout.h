#pragma once
#include <cstddef>
#include <cstdint>

// Wire layout of the device frame, shared by the codec, the simulator and the tests:
// [LEN][cmd][data...][cks hi][cks lo], LEN = 1 + data length, cks = (0x10000 - sum) mod 0x10000.
namespace FrameLayout {

constexpr size_t kMaxLen = 255;
constexpr size_t kMaxFrame = kMaxLen + 3;  // 258
constexpr size_t kMaxData = kMaxLen - 1;   // 254
constexpr size_t kReplyBuffer = 260;       // what callers size a receive buffer to

namespace Cmd {
constexpr uint8_t Ack = 0x55;
constexpr uint8_t SerialNumber = 0x69;
constexpr uint8_t Identification = 0x72;
constexpr uint8_t Reset = 0x76;
constexpr uint8_t SetClock = 0x77;
constexpr uint8_t Presence = 0x80;
constexpr uint8_t SubCommand = 0xAF;
constexpr uint8_t WriteFile = 0xB0;
constexpr uint8_t FileCrc = 0xB2;
constexpr uint8_t SetLanguage = 0xBB;
constexpr uint8_t DeleteFile = 0xBD;
constexpr uint8_t ReadBlock = 0xBF;
constexpr uint8_t FileSize = 0xC0;
constexpr uint8_t Busy = 0xCC;     // the second stack's "still working" frame, never a reply
constexpr uint8_t Refused = 0xFF;  // the delete's answer for a file the scanner does not hold
}  // namespace Cmd

// Requests answered by a reply carrying their own command and data; every other request is
// answered by an acknowledgement (0x55 + the request's command).
constexpr bool repliesWithData(uint8_t request) {
  return request == Cmd::SerialNumber || request == Cmd::Identification || request == Cmd::FileCrc ||
         request == Cmd::FileSize;
}

// Whether a received frame (command byte cmd; acked = the byte after an acknowledgement's 0x55)
// answers a request. A subcommand may be answered either way (0xAF/0x72 carries data, 0xAF/0x01
// is acknowledged).
constexpr bool answers(uint8_t request, uint8_t cmd, uint8_t acked) {
  if (cmd == Cmd::Ack) return acked == request && !repliesWithData(request);
  return cmd == request && (repliesWithData(request) || request == Cmd::SubCommand);
}

namespace SubCmd {
constexpr uint8_t ExtendedIdentification = 0x72;  // Checkline's service pack and software version
constexpr uint8_t FirmwareWritten = 0x01;         // Checkline: image written and verified
}  // namespace SubCmd

// Request fields: byte offsets from the frame start.
namespace Req {
constexpr size_t NamedFolder = 2;  // 0xB2, 0xBD, 0xC0: folder (2 bytes, LE), then the name
constexpr size_t NamedName = 4;
constexpr size_t WriteFolder = 2;  // 0xB0: folder (2 bytes), size (4 bytes, LE), name
constexpr size_t WriteSize = 4;
constexpr size_t WriteName = 8;
constexpr size_t BlockPos = 2;  // 0xBF: position (4 bytes, LE), length (4 bytes, LE), name
constexpr size_t BlockLen = 6;
constexpr size_t BlockName = 10;
constexpr size_t Data = 2;  // first data byte of any request
}  // namespace Req

// Block reply (0xBF): the block's bytes, then a trailer that is a frame of its own:
// [0x11][0xBF][position 4 LE][length 4 LE][CRC-64 8 BE][cks 2]. A refused block is the trailer
// alone, FF in position and length and a zero CRC.
namespace BlockTrailer {
constexpr size_t Size = 20;     // bytes after the block's data
constexpr size_t Checked = 18;  // bytes the trailer's checksum covers
constexpr uint8_t Len = 0x11;   // its LEN byte
constexpr size_t Pos = 2;       // offsets inside the trailer
constexpr size_t Length = 6;
constexpr size_t Crc = 10;
constexpr size_t CrcSize = 8;
}  // namespace BlockTrailer

// Identification record (reply 0x72): byte offsets from the frame start.
namespace Id72 {
constexpr size_t Firmware = 2;  // 2 bytes, big-endian
constexpr size_t Type = 4;
constexpr size_t ServicePack = 5;  // 2 bytes, big-endian
constexpr size_t Language = 7;
constexpr size_t FileSystem = 8;
constexpr size_t Company = 9;
constexpr size_t Uuid = 10;        // 8 bytes, least significant first
constexpr size_t UpdateDate = 18;  // BCD year, month, day
constexpr size_t Status = 21;
constexpr size_t Clock = 22;                        // BCD year, month, day, hour, minute, second
constexpr size_t DataLen = 26;                      // data bytes after the command (offsets 2..27)
constexpr uint16_t FsCheckedFromFirmware = 0x010F;  // FS byte meaningful above this word
}  // namespace Id72

// Checksum of len bytes: 16-bit two's complement of their sum.
constexpr uint16_t checksum(const uint8_t *p, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum += p[i];
  return uint16_t((0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
}

}  // namespace FrameLayout
