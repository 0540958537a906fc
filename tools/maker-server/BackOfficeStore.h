#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

// The stand-in back office's records, as the wire shows them (member names as the program
// sends and reads them). Collections of keyed records:
//   customers  "<customer code>" -> {"cliente": {...}, "telefones": [...]}
//   companies  "<company id>"    -> {"empresa": {...}, "telefones": [...]}
//   scanners   "<serial>"        -> {"customer", "company", "uuid", "tipoConsumidor", "logEnabled",
//                                    "termo", "confirmado", "termoData"}
//   logZips    "<id>"            -> the log-archive record
//   leads, history, counters      what the program reported, and the next ids
// In memory, or in an SQLite file (Qt SQL) when given a data folder, so that the records
// survive a restart. Callers hold lock() around every read and change.
class BackOfficeStore {
 public:
  using json = nlohmann::ordered_json;

  // Seeds from the fixture (may be empty: no records) unless the data folder already holds
  // records. False with error when the fixture or the database cannot be read.
  bool open(const std::string &seedFile, const std::string &dataDir, std::string &error);

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  json &collection(const char *name) { return data_[name]; }
  json *find(const char *collection, const std::string &key);
  // Stores the record (under the lock) and writes it through to the database.
  void put(const char *collection, const std::string &key, const json &record);
  void erase(const char *collection, const std::string &key);
  // Next number of a counter, after the largest key of the collection (may be null).
  long long nextId(const char *counter, const char *collection);
  const json &all() const { return data_; }
  bool persistent() const { return !dbFile_.empty(); }

 private:
  bool loadSeed(const std::string &seedFile, std::string &error);
  bool loadDatabase(bool &hadRecords, std::string &error);
  void writeRow(const char *collection, const std::string &key, const json *record);

  std::mutex mutex_;
  json data_ = json::object();
  std::string dbFile_;
};
