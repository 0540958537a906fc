// Trace lines have a bounded length: a received block rendered as text must not make one line of
// tens of thousands of characters (the trace windows cap their line count, not their bytes).
#include <gtest/gtest.h>

#include <QStringList>

#include "base/FrameTrace.h"
#include "base/Log.h"

namespace {

struct Recorder : IFrameTrace {
  QStringList in, out, plain;
  void AddInLine(const QString &s) override { in << s; }
  void AddOutLine(const QString &s) override { out << s; }
  void AddLine(const QString &s) override { plain << s; }
};

TEST(TraceLinha, LongLinesAreCutWithWhatWasLeftOut) {
  struct Case {
    qsizetype size;
    qsizetype kept;  // characters of the line kept
    QString tail;    // what ends the traced line
  };
  const qsizetype max = FrameTrace::kMaxCaracteresLinha;
  const Case cases[] = {
      {0, 0, {}},
      {max, max, {}},
      {max + 1, max, " … (+1 caracteres)"},
      {49000, max, QString(" … (+%1 caracteres)").arg(49000 - max)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const QString line(c.size, QLatin1Char('A'));
    const QString cut = FrameTrace::Limita(line);
    EXPECT_EQ(cut.left(c.kept), line.left(c.kept));
    EXPECT_EQ(cut.mid(c.kept), c.tail);
    EXPECT_LE(cut.size(), max + 40);

    // the routes other components use: the frame trace's line router and the trace of the log
    Recorder r;
    r.AddConstLine(QStringLiteral("<<< ") + line);
    ASSERT_EQ(r.in.size(), 1);
    EXPECT_LE(r.in[0].size(), max + 40);
    QStringList traced;
    Trace::setSink([&](const QString &l) { traced << l; });
    EscreveTrace(line);
    Trace::setSink({});
    ASSERT_EQ(traced.size(), 1);
    EXPECT_TRUE(traced[0].endsWith(cut)) << traced[0].right(60).toStdString();
    EXPECT_LE(traced[0].size(), max + 60);
  }
}

}  // namespace
