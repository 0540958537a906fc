#pragma once
// The program's singletons and back-office settings that a main-window test fills; emptied after
// each test so the next one starts from a clean program.
#include <QString>

#include "app/Carrossel.h"
#include "base/ConfLocal.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/PortalDLL.h"
#include "support/ServerProcess.h"

inline void FreeProgramState() {
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  TClass_Carrossel::FreeInstance();
  TClass_PortalDLL::FreeInstance();
  Trace::setSink({});
  ServerProcess::clearEnv();
  BackOffice::SetToken(QString());
}
