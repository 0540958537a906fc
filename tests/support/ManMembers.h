#pragma once
// The JSON members the man page of ventraide-cli promises for each command, and a check of a
// report against them: every member the report carries is listed, every unbracketed one is there.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>

namespace ManMembers {

struct Members {
  QSet<QString> required, optional;
};

// "update", "update.scanner", "list.scanners[]", "(usage, busy, unexpected)" -> its members.
inline QMap<QString, Members> table(const QString &manPage) {
  QFile f(manPage);
  QMap<QString, Members> t;
  if (!f.open(QIODevice::ReadOnly)) return t;
  const QString man = QString::fromUtf8(f.readAll());
  const qsizetype from = man.indexOf(QStringLiteral(".SS Members"));
  const qsizetype nf = man.indexOf(QStringLiteral("\n.nf\n"), from);
  const qsizetype fi = man.indexOf(QStringLiteral("\n.fi\n"), nf);
  if (from < 0 || nf < 0 || fi < 0) return t;
  QString key;
  for (const QString &line : man.mid(nf + 5, fi - nf - 5).split('\n')) {
    if (line.startsWith('.')) continue;
    QString rest = line;
    if (!line.startsWith(' ')) {
      const qsizetype colon = line.indexOf(QStringLiteral(": "));
      if (colon < 0) continue;
      key = line.left(colon);
      rest = line.mid(colon + 2);
    }
    for (const QString &w : rest.split(' ', Qt::SkipEmptyParts)) {
      if (w.startsWith('[') && w.endsWith(']'))
        t[key].optional << w.mid(1, w.size() - 2);
      else
        t[key].required << w;
    }
  }
  return t;
}

inline void checkObject(const QMap<QString, Members> &t, const QString &key, const nlohmann::json &o) {
  if (!o.is_object()) return;
  ASSERT_TRUE(t.contains(key)) << "the man page has no member line for " << key.toStdString();
  const Members &m = t[key];
  QSet<QString> seen;
  for (const auto &[name, value] : o.items()) {
    const QString n = QString::fromStdString(name);
    seen << n;
    EXPECT_TRUE(m.required.contains(n) || m.optional.contains(n))
        << key.toStdString() << " carries " << name << ", which the man page does not list: " << o.dump();
    if (t.contains(key + '.' + n)) checkObject(t, key + '.' + n, value);
    if (value.is_array() && t.contains(key + '.' + n + "[]"))
      for (const auto &e : value) checkObject(t, key + '.' + n + "[]", e);
  }
  for (const QString &r : m.required)
    EXPECT_TRUE(seen.contains(r)) << key.toStdString() << " lacks " << r.toStdString() << ": " << o.dump();
}

// A whole report of ventraide-cli against the man page's table.
inline void check(const QString &manPage, const nlohmann::json &report) {
  if (!report.is_object()) return;
  static const QMap<QString, Members> t = table(manPage);
  ASSERT_FALSE(t.isEmpty()) << "no member table in " << manPage.toStdString();
  const auto c = report.find("command");
  const bool ran = c != report.end() && c->is_string() &&
                   (report.contains("result") || report.contains("scanners") || report.contains("servers"));
  if (!ran) {
    checkObject(t, QStringLiteral("(usage, busy, unexpected)"), report);
    return;
  }
  const QString command = QString::fromStdString(c->get<std::string>());
  if (command != QLatin1String("list") && report.contains("scanners")) {
    // a bench: its own members, and one report per scanner as the command gives for one
    checkObject(t, command + QStringLiteral(" (bench)"), report);
    for (const auto &one : report["scanners"]) checkObject(t, command, one);
    return;
  }
  checkObject(t, command, report);
}

}  // namespace ManMembers
