#pragma once
#include <QString>

// Destination of the frame trace lines (the frame trace window in the program, a recorder in
// tests). TSerial writes to the installed sink only when its Debug flag is on.
class IFrameTrace {
 public:
  virtual ~IFrameTrace() = default;
  virtual void AddInLine(const QString &s) = 0;
  virtual void AddOutLine(const QString &s) = 0;
  virtual void AddLine(const QString &s) = 0;
  // Routes a line of another component (cut to FrameTrace::kMaxCaracteresLinha): "<<< " lines in, ">>> " lines out,
  // anything else plain.
  void AddConstLine(const QString &s);
};

namespace FrameTrace {
IFrameTrace *sink();
void setSink(IFrameTrace *sink);  // nullptr: no window
// Local time as hh:nn:ss.zzz.
QString timeStamp();
// A trace line is at most this long: a block of bytes shown whole would make one line of tens of
// thousands of characters, and the windows' line caps would then hold gigabytes.
inline constexpr qsizetype kMaxCaracteresLinha = 2000;
// The line as it is when short enough; else its start and how much was left out.
QString Limita(const QString &line, qsizetype max = kMaxCaracteresLinha);
// True when an in/out line must be hidden: the two characters after the line's first blank
// (the command byte of a frame line) occur in the filter box text.
bool isFiltered(const QString &line, const QString &filterText);
}  // namespace FrameTrace
