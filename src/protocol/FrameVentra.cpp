/*
 * Builds, splits and checks second-stack frames held as HexaString text, using FrameLayout's
 * checksum so both stacks compute it the same way. MontaFrame derives Qtd and CKS from the command
 * and data. HexaToFrame cuts received text by its own length byte. ChecksumValido recomputes the
 * checksum over Qtd, Comando and Dados and compares it with the stored CKS.
 */
#include "protocol/FrameVentra.h"

#include "protocol/FrameLayout.h"

QString TClassFrameVentra::FrameToString() const {
  QString s = Qtd + QLatin1Char(' ') + Comando;
  if (!Dados.isEmpty()) s += QLatin1Char(' ') + Dados;
  s += QLatin1Char(' ') + CKS;
  return s;
}

QString TClassFrameVentra::ComandoDados() const {
  return Dados.isEmpty() ? Comando : Comando + QLatin1Char(' ') + Dados;
}

HexaString TClassFrameVentra::Checksum(const HexaString &bytes) {
  const QByteArray b = HexaToBytes(bytes);
  const uint16_t c = FrameLayout::checksum(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size()));
  HexaString out;
  HexaAddByte(out, uint8_t(c >> 8));
  HexaAddByte(out, uint8_t(c & 0xFF));
  return out;
}

TClassFrameVentra TClassFrameVentra::MontaFrame(const HexaString &comando, const HexaString &dados) {
  TClassFrameVentra f;
  const int n = HexaCount(comando) + (dados.isEmpty() ? 0 : HexaCount(dados));
  // Qtd is masked to one byte and written as two upper-case hex digits: a one-byte command with no
  // data gives "01".
  f.Qtd = QStringLiteral("%1").arg(n & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
  f.Comando = comando;
  f.Dados = dados;
  HexaString all = f.Qtd;
  HexaAdd(all, comando);
  if (!dados.isEmpty()) HexaAdd(all, dados);
  f.CKS = Checksum(all);
  return f;
}

TClassFrameVentra TClassFrameVentra::HexaToFrame(const HexaString &texto) {
  TClassFrameVentra f;
  f.Qtd = HexaByte(texto, 0);
  f.Comando = HexaByte(texto, 1);
  const int qtd = int(HexaToInt(f.Qtd));
  // Only a length above 1 carries data: with Qtd 03 the data is bytes 2..3 and the checksum bytes
  // 4..5.
  if (qtd > 1) f.Dados = HexaRange(texto, 2, qtd);
  f.CKS = HexaRange(texto, qtd + 1, qtd + 2);
  return f;
}

bool TClassFrameVentra::ChecksumValido() const {
  // A checksum of any width other than two bytes is rejected before anything is summed.
  if (HexaCount(CKS) != 2) return false;
  HexaString all = Qtd;
  HexaAdd(all, Comando);
  if (!Dados.isEmpty()) HexaAdd(all, Dados);
  // CKS is upper-cased first, so received lower-case hex still matches.
  return Checksum(all) == CKS.toUpper();
}
