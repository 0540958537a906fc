#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Bytes held as text: two upper-case hex digits per byte, one blank between bytes ("0A FF 01").
// Byte i occupies characters 3i and 3i+1. The second device stack and the log index parser pass
// bytes in this form.
using HexaString = QString;

// Number of bytes: (length + 1) div 3.
int HexaCount(const HexaString &h);
// The two-digit text of byte i; empty when i is out of range.
HexaString HexaByte(const HexaString &h, int i);
// Bytes a to b inclusive (clamped to what the text holds).
HexaString HexaRange(const HexaString &h, int a, int b);
// Returns bytes a to b and leaves only the bytes after b in h.
HexaString HexaCut(HexaString &h, int a, int b);
// The bytes as one big-endian / little-endian number; 0 when a digit is not hexadecimal.
// Numbers wider than 64 bits keep their low 64 bits.
uint64_t HexaToInt(const HexaString &h, bool *ok = nullptr);
uint64_t HexaToIntLE(const HexaString &h, bool *ok = nullptr);
// value as `digits` hex digits, written least significant byte first (8 digits give 4 bytes).
HexaString IntToHexaLE(uint64_t value, int digits);
// Appends text after one blank (h is right-trimmed first); an empty h becomes the text.
void HexaAdd(HexaString &h, const HexaString &text);
void HexaAddByte(HexaString &h, uint8_t b);
HexaString HexaReverse(const HexaString &h);
QString HexaNoBlanks(const HexaString &h);
HexaString BytesToHexa(const QByteArray &bytes);
HexaString BytesToHexa(const char *data, qsizetype size);
// A pair that is not hexadecimal gives 0 for that byte and clears *ok.
QByteArray HexaToBytes(const HexaString &h, bool *ok = nullptr);
// Characters with the byte values, up to the first 00 byte.
QString HexaToText(const HexaString &h);
// Each character's code (Latin-1) as two hex digits, blank-separated.
HexaString TextToHexa(const QString &text);
