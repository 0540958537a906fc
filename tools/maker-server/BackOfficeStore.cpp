/*
 * The record store: an ordered JSON object of named collections, each mapping a string key to a
 * record. open creates every collection empty. It then reads the SQLite table when a data folder
 * is given, and uses the seed fixture only if no database row was read, writing the seeded records
 * through. put and erase change memory first and then mirror the row. nextId combines a stored
 * counter with the collection's numeric keys. Each thread gets its own database connection, looked
 * up by name.
 */
#include "BackOfficeStore.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {
// open creates each of these collections empty, so lookups find an object even for collections the
// seed never fills.
const char *const kCollections[] = {"customers", "companies", "scanners", "logZips",
                                    "leads",     "history",   "counters", "ceps"};

// Integers become decimal text and strings are used as they are. Anything else gives "", which
// loadSeed rejects as having no key.
std::string keyOf(const BackOfficeStore::json &v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_string()) return v.get<std::string>();
  return {};
}

// One connection per thread: the server's pool threads each open their own.
QSqlDatabase connection(const std::string &file) {
  std::ostringstream name;
  // The thread id in the name gives each thread a connection of its own, because Qt does not allow
  // a connection to be shared across threads.
  name << "backoffice-" << std::this_thread::get_id();
  const QString n = QString::fromStdString(name.str());
  if (QSqlDatabase::contains(n)) return QSqlDatabase::database(n);
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), n);
  db.setDatabaseName(QString::fromStdString(file));
  db.open();
  return db;
}
}  // namespace

bool BackOfficeStore::open(const std::string &seedFile, const std::string &dataDir, std::string &error) {
  // When the data folder is empty, dbFile_ stays empty, persistent() is false, and the records
  // live only in memory.
  for (const char *c : kCollections) data_[c] = json::object();
  bool hadRecords = false;
  if (!dataDir.empty()) {
    if (!QDir().mkpath(QString::fromStdString(dataDir))) {
      error = "cannot create data folder " + dataDir;
      return false;
    }
    dbFile_ = dataDir + "/backoffice.sqlite";
    if (!loadDatabase(hadRecords, error)) return false;
  }
  // A database that already holds rows wins, so later seed changes do not reach an existing data
  // folder.
  if (hadRecords) return true;
  if (!loadSeed(seedFile, error)) return false;
  // Seeded records are written to the database, so the next open finds rows there and skips the
  // seed.
  if (persistent())
    for (const char *c : kCollections)
      for (const auto &[key, record] : data_[c].items()) writeRow(c, key, &record);
  return true;
}

bool BackOfficeStore::loadSeed(const std::string &seedFile, std::string &error) {
  // No seed path means the store starts with every collection empty.
  if (seedFile.empty()) return true;
  std::ifstream in(seedFile);
  json seed = json::parse(in, nullptr, false);
  if (!in.is_open() || seed.is_discarded() || !seed.is_object()) {
    error = "cannot read back-office seed " + seedFile;
    return false;
  }
  // A list the seed lacks is fine, but one that is not an array is an error. Each record must be
  // an object whose key is neither empty nor "0". A duplicate key overwrites the earlier record.
  auto takeList = [&](const char *name, const std::function<std::string(const json &)> &key) {
    if (!seed.contains(name)) return true;
    if (!seed[name].is_array()) {
      error = std::string("seed: ") + name + " must be an array";
      return false;
    }
    for (const auto &r : seed[name]) {
      const std::string k = r.is_object() ? key(r) : std::string();
      if (k.empty() || k == "0") {
        error = std::string("seed: a record of ") + name + " has no key: " + r.dump();
        return false;
      }
      data_[name][k] = r;
    }
    return true;
  };
  // Takes the key from a nested object, so {"empresa":{"iD":12}} is keyed "12".
  auto member = [](const char *outer, const char *inner) {
    return [=](const json &r) {
      return r.contains(outer) && r[outer].is_object() ? keyOf(r[outer].value(inner, json())) : std::string();
    };
  };
  if (!takeList("customers", member("cliente", "cOD_CLIENTE"))) return false;
  if (!takeList("companies", member("empresa", "iD"))) return false;
  if (!takeList("scanners", [](const json &r) { return keyOf(r.value("serial", json())); })) return false;
  if (!takeList("logZips", [](const json &r) { return keyOf(r.value("iD", json())); })) return false;
  // ceps are copied by their own object keys. A ceps member that is not an object is ignored.
  // leads, history and counters are never read from the seed.
  if (seed.contains("ceps") && seed["ceps"].is_object())
    for (const auto &[k, v] : seed["ceps"].items()) data_["ceps"][k] = v;
  return true;
}

bool BackOfficeStore::loadDatabase(bool &hadRecords, std::string &error) {
  QSqlDatabase db = connection(dbFile_);
  if (!db.isOpen()) {
    error = "cannot open " + dbFile_ + ": " + db.lastError().text().toStdString();
    return false;
  }
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS records (collection TEXT NOT NULL, key TEXT NOT NULL, "
                             "doc TEXT NOT NULL, PRIMARY KEY (collection, key))"))) {
    error = "cannot create the records table: " + q.lastError().text().toStdString();
    return false;
  }
  if (!q.exec(QStringLiteral("SELECT collection, key, doc FROM records"))) {
    error = "cannot read the records: " + q.lastError().text().toStdString();
    return false;
  }
  while (q.next()) {
    json doc = json::parse(q.value(2).toString().toStdString(), nullptr, false);
    // hadRecords is set only by rows that parse.
    if (doc.is_discarded()) continue;  // a damaged row is dropped, the rest still serves
    // The collection name comes from the row as stored, so a name outside kCollections creates a
    // new collection.
    data_[q.value(0).toString().toStdString()][q.value(1).toString().toStdString()] = std::move(doc);
    hadRecords = true;
  }
  return true;
}

void BackOfficeStore::writeRow(const char *collection, const std::string &key, const json *record) {
  if (!persistent()) return;
  QSqlDatabase db = connection(dbFile_);
  QSqlQuery q(db);
  // A null record deletes the row. Any other record replaces the stored row.
  if (record) {
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO records (collection, key, doc) VALUES (?, ?, ?)"));
    q.addBindValue(QString::fromLatin1(collection));
    q.addBindValue(QString::fromStdString(key));
    q.addBindValue(QString::fromStdString(record->dump()));
  } else {
    q.prepare(QStringLiteral("DELETE FROM records WHERE collection = ? AND key = ?"));
    q.addBindValue(QString::fromLatin1(collection));
    q.addBindValue(QString::fromStdString(key));
  }
  // The memory change has already happened, so a failed write is only reported and the database
  // falls behind.
  if (!q.exec())
    std::fprintf(stderr, "back office: cannot store %s/%s: %s\n", collection, key.c_str(),
                 q.lastError().text().toUtf8().constData());
}

BackOfficeStore::json *BackOfficeStore::find(const char *collection, const std::string &key) {
  // operator[] creates an empty collection for an unknown name instead of failing.
  auto &c = data_[collection];
  const auto it = c.find(key);
  return it == c.end() ? nullptr : &*it;
}

void BackOfficeStore::put(const char *collection, const std::string &key, const json &record) {
  data_[collection][key] = record;
  writeRow(collection, key, &record);
}

void BackOfficeStore::erase(const char *collection, const std::string &key) {
  data_[collection].erase(key);
  writeRow(collection, key, nullptr);
}

long long BackOfficeStore::nextId(const char *counter, const char *collection) {
  // The counter's stored value is the starting point. It is raised past every key std::stoll can
  // read; keys it cannot read are skipped, and the result is at least 1. For example, with counter
  // 5 and keys "3" and "9" the result is 10 and the counter becomes 11. A null collection uses the
  // counter alone.
  long long next = data_["counters"].value(counter, 0LL);
  if (collection && data_.contains(collection))
    for (const auto &[key, record] : data_[collection].items()) {
      try {
        next = std::max(next, std::stoll(key) + 1);
      } catch (...) {
      }
    }
  if (next < 1) next = 1;
  put("counters", counter, next + 1);
  return next;
}
