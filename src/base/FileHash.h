#pragma once
#include <QString>

// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits; empty when it cannot be read.
QString Sha256OfFile(const QString &fileName);
// True when the file's SHA-256 equals the expected hexadecimal text (any case, blanks around it
// ignored). An empty expectation matches nothing.
bool Sha256Matches(const QString &fileName, const QString &expectedHex);
