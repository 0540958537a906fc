#pragma once
#include <QDateTime>
#include <QString>

#include "server/JsonRecord.h"

// Records of the log workflow kept by the back office.

// Whether logs are enabled for a scanner and the workshop's consent; "R" in FSTATUS_TERMOIDE
// means the terms were refused.
struct TClassGerLogEnabled {
  QString FSTATUS_TERMOIDE;
  QString FSTATUS;
  QString FCONFIRMADO;
  QDateTime FDATA_HORA_TERMOIDE;
  QDateTime FDATA_HORA;
  int FNR_SERIE = 0;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassGerLogEnabled, FSTATUS_TERMOIDE),
                      VENTRA_JSON_FIELD(TClassGerLogEnabled, FSTATUS),
                      VENTRA_JSON_FIELD(TClassGerLogEnabled, FCONFIRMADO),
                      VENTRA_JSON_FIELD(TClassGerLogEnabled, FDATA_HORA_TERMOIDE),
                      VENTRA_JSON_FIELD(TClassGerLogEnabled, FDATA_HORA),
                      VENTRA_JSON_FIELD(TClassGerLogEnabled, FNR_SERIE)};
  }
};

// The record that follows one log-collection run through its status codes.
struct TClassGerLogZipBase {
  qint64 FID = 0;
  int FNR_SERIE = 0;
  QString FFILE_ZIP;
  QString FSTATUS;
  QString FSP;
  QString FFIRMWARE;
  int FQTD_CARGAS = -1;
  int FQTD_LOGS = -1;
  int FQTD_LOGS_OK = -1;
  int FQTD_LOGS_ZERO = -1;
  QDateTime FDATA_HORA;  // time of the last status change; unset in a new record
  QString FBRIXMONT = QStringLiteral("N");
  QString FSTATUS_TERMOIDE;
  QString FNV4;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassGerLogZipBase, FID),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FNR_SERIE),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FFILE_ZIP),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FSTATUS),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FSP),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FFIRMWARE),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FQTD_CARGAS),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FQTD_LOGS),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FQTD_LOGS_OK),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FQTD_LOGS_ZERO),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FDATA_HORA),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FBRIXMONT),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FSTATUS_TERMOIDE),
                      VENTRA_JSON_FIELD(TClassGerLogZipBase, FNV4)};
  }
};
