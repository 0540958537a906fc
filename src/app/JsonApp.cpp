/*
 * Parses the update server's JSON into the version list and the updater descriptor. Shared helpers
 * treat a missing or null member as empty, but raise VentraError naming the member when it has
 * another type. GetVersion and GetSerialEnabled then choose a list entry for a reduced serial.
 */
#include "app/JsonApp.h"

#include <algorithm>

#include "base/JsonLib.h"
#include "base/JsonRead.h"
#include "base/VentraError.h"

namespace {
using json = nlohmann::ordered_json;

[[noreturn]] void wrong(const char *what) {
  throw VentraError(QStringLiteral("Campo inválido na lista de versões: ") + QLatin1String(what));
}

// Example: {"versao": 4} raises "Campo inválido na lista de versões: versao", while a missing
// versao gives an empty string.
QString textOf(const json &j, const char *name) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return QString();
  if (!it->is_string()) wrong(name);
  return QString::fromStdString(it->get<std::string>());
}

// Turns JsonRead's VentraError into the list's message naming the member; other exception types
// pass through unchanged.
int64_t integerOf(const json &j, const char *name) {
  try {
    return JsonRead::Integer<int64_t>(j, name);
  } catch (const VentraError &) {
    wrong(name);
  }
}

// A missing or null member gives an empty vector; a non-array raises. Each element goes through
// integerOf.
std::vector<int64_t> integersOf(const json &j, const char *name) {
  std::vector<int64_t> out;
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) wrong(name);
  for (const auto &v : *it) out.push_back(integerOf(v, name));
  return out;
}

json loadObject(const QString &fileName) {
  const auto j = TJsonLib::LoadFileToJson(fileName);
  if (!j) throw VentraError(QStringLiteral("Arquivo JSON inválido: ") + fileName);
  return *j;
}
}  // namespace

// Explicit lists are checked before ranges, so a serial in both lists counts as enabled. Range
// bounds are inclusive. Example with ranges {1,10},{0,0},{20,30}: serial 5 is enabled, serial 25
// is not, because the 0 to 0 entry ends the scan first.
bool TClassJsonAppVersions::GetSerialEnabled(int64_t serial) const {
  if (std::find(FSerialEnabled.begin(), FSerialEnabled.end(), serial) != FSerialEnabled.end()) return true;
  if (std::find(FSerialDisabled.begin(), FSerialDisabled.end(), serial) != FSerialDisabled.end()) return false;
  for (const TRange &r : FRangeEnabled) {
    if (r.rangeStart == 0 && r.rangeEnd == 0) return false;
    if (r.rangeStart <= serial && serial <= r.rangeEnd) return true;
  }
  return false;
}

TClassJsonAppVersions TClassJsonAppVersions::FromJson(const json &j) {
  if (!j.is_object()) wrong("appVersions");
  TClassJsonAppVersions v;
  v.FFileName = textOf(j, "fileName");
  v.FVersao = textOf(j, "versao");
  v.FTipoVersao = textOf(j, "tipoVersao");
  v.FSha256 = textOf(j, "sha256");
  v.FSerialDisabled = integersOf(j, "serialDisabled");
  v.FSerialEnabled = integersOf(j, "serialEnabled");
  const auto ranges = j.find("rangeEnabled");
  if (ranges != j.end() && !ranges->is_null()) {
    if (!ranges->is_array()) wrong("rangeEnabled");
    for (const auto &r : *ranges) {
      if (!r.is_object()) wrong("rangeEnabled");
      TRange range;
      // A missing bound defaults to 0, so an empty range object acts as the terminator.
      range.rangeStart = r.contains("rangeStart") ? integerOf(r["rangeStart"], "rangeStart") : 0;
      range.rangeEnd = r.contains("rangeEnd") ? integerOf(r["rangeEnd"], "rangeEnd") : 0;
      v.FRangeEnabled.push_back(range);
    }
  }
  return v;
}

// List order decides among entries that enable the serial. The fallback is the first version
// starting with "4", such as "4.1.0".
const TClassJsonAppVersions *TClassJsonAppManager::GetVersion(int64_t serial) const {
  for (const auto &v : FAppVersions)
    if (v.GetSerialEnabled(serial)) return &v;
  for (const auto &v : FAppVersions)
    if (v.FVersao.startsWith(QLatin1Char('4'))) return &v;
  return nullptr;
}

TClassJsonAppManager TClassJsonAppManager::FromJson(const json &j) {
  if (!j.is_object()) wrong("appVersions");
  const auto list = j.find("appVersions");
  // A missing or non-array list raises; an empty array yields no versions, and GetVersion then
  // returns nullptr.
  if (list == j.end() || !list->is_array()) wrong("appVersions");
  TClassJsonAppManager m;
  for (const auto &entry : *list) m.FAppVersions.push_back(TClassJsonAppVersions::FromJson(entry));
  return m;
}

TClassJsonAppManager TClassJsonAppManager::LoadFromFile(const QString &fileName) {
  // loadObject raises when TJsonLib returns nothing for the file.
  return FromJson(loadObject(fileName));
}

TClassJsonApp TClassJsonApp::FromJson(const json &j) {
  if (!j.is_object()) wrong("autoupdate.json");
  TClassJsonApp a;
  a.FFileName = textOf(j, "fileName");
  a.FVersao = textOf(j, "versao");
  a.FSha256 = textOf(j, "sha256");
  return a;
}

TClassJsonApp TClassJsonApp::LoadFromFile(const QString &fileName) { return FromJson(loadObject(fileName)); }
