#pragma once
#include <QByteArray>

#include "base/BuildConfig.h"
#include "support/Signing.h"

// Step 02 of the startup asks the download server which program version the scanner gets. This
// list names this build's version for every serial, so a startup goes on past the check; serve
// it signed with ServeSignedVersionList (ventra-demo-data writes the whole exe/ folder).
inline QByteArray UpToDateVersionList() {
  return R"({"appVersions":[{"fileName":"ventraide.zip","versao":")" + BuildConfig::programVersion().toUtf8() +
         R"(","rangeEnabled":[{"rangeStart":1,"rangeEnd":999999}]}]})";
}
