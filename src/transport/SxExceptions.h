#pragma once
#include <QString>

#include "base/VentraError.h"

// Failures of the threaded serial link, raised with their fixed codes as text.
namespace sx {

inline constexpr const char *EXCP_USENV_0001 = "EXCP_USENV_0001";  // send: size or allocation
inline constexpr const char *EXCP_USENV_0003 = "EXCP_USENV_0003";  // send: a pair that is not hexadecimal
inline constexpr const char *EXCP_USENV_0004 = "EXCP_USENV_0004";  // send: failure inside the write
inline constexpr const char *EXCP_USRCB_0001 = "EXCP_USRCB_0001";  // read: failure inside the read call
inline constexpr const char *EXCP_USRCB_0003 = "EXCP_USRCB_0003";  // read: failure handing the text back
inline constexpr const char *kErroConectar = "Erro ao conectar serial";

class ESerialError : public VentraError {
 public:
  explicit ESerialError(const char *code) : VentraError(QString::fromLatin1(code)) {}
};

}  // namespace sx
