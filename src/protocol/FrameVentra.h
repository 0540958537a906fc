#pragma once
#include <QString>

#include "base/HexaString.h"

// A frame of the second device stack as four HexaString fields: [Qtd][Comando][Dados][CKS].
class TClassFrameVentra {
 public:
  HexaString CKS, Dados, Qtd, Comando;

  // "Qtd Comando[ Dados] CKS"; an empty CKS leaves a trailing blank.
  QString FrameToString() const;
  // Comando, or "Comando Dados" when there is data.
  QString ComandoDados() const;
  void Copy(const TClassFrameVentra &other) { *this = other; }

  // Builds a frame: Qtd = command bytes + data bytes, CKS = 16-bit two's complement of the sum
  // of every byte before it, high byte first.
  static TClassFrameVentra MontaFrame(const HexaString &comando, const HexaString &dados);
  // Splits a frame's text by its own length byte; the checksum is stored, not checked.
  static TClassFrameVentra HexaToFrame(const HexaString &texto);
  // Whether CKS matches the bytes before it.
  bool ChecksumValido() const;
  // Checksum of the bytes of a HexaString, as "HH LL".
  static HexaString Checksum(const HexaString &bytes);
};
