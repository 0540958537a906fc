#pragma once
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

// The self-update folder's server files: the version list "update_vtide2.json" and the updater
// descriptor "autoupdate.json". Both arrive over plain HTTP; "sha256" members, when present, pin
// the archives they name.

// One entry of "appVersions": a program version and the scanners (by reduced serial) that get it.
class TClassJsonAppVersions {
 public:
  struct TRange {
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;
  };
  QString FFileName;
  QString FVersao;
  std::vector<TRange> FRangeEnabled;
  std::vector<int64_t> FSerialDisabled;
  std::vector<int64_t> FSerialEnabled;
  QString FTipoVersao;  // "tveNew" or "tveOld"
  QString FSha256;      // of the archive FFileName, when published

  // "serialEnabled" wins, then "serialDisabled"; then the ranges in order, where a range of 0 to 0
  // ends the scan.
  bool GetSerialEnabled(int64_t serial) const;
  // Raises VentraError when a member has the wrong type.
  static TClassJsonAppVersions FromJson(const nlohmann::ordered_json &json);
};

class TClassJsonAppManager {
 public:
  std::vector<TClassJsonAppVersions> FAppVersions;

  // The first entry that enables the serial; else the first whose version begins with "4"; else
  // nullptr.
  const TClassJsonAppVersions *GetVersion(int64_t serial) const;
  // Raises VentraError when the file is missing, is not JSON or does not have the list's shape.
  static TClassJsonAppManager LoadFromFile(const QString &fileName);
  static TClassJsonAppManager FromJson(const nlohmann::ordered_json &json);
};

// "autoupdate.json": the updater's archive and version.
class TClassJsonApp {
 public:
  QString FFileName;
  QString FVersao;
  QString FSha256;  // of the archive FFileName, when published

  static TClassJsonApp LoadFromFile(const QString &fileName);
  static TClassJsonApp FromJson(const nlohmann::ordered_json &json);
};
