#pragma once
#include <QString>

// Dotted version numbers ("major.minor.release.build").
namespace VersionText {
// Compares part by part from the left as numbers; the first differing part decides and a missing
// part counts as 0. A part's leading digits are its value (none: 0). Parts of any length compare
// without overflow. Returns <0, 0 or >0.
int Compare(const QString &a, const QString &b);
// Four dot-separated numbers, nothing else.
bool IsFourPart(const QString &version);
// The last word of a program's "--version" output that reads as a dotted number ("" when none).
QString FromVersionOutput(const QString &output);
}  // namespace VersionText
