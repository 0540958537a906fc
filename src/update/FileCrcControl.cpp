/*
 * Loads and saves CRC control lists stored as JSON arrays of records: one list for a service-pack
 * folder and one for a scanner's own file, named from its reduced serial. Loading reads the whole
 * file, parses it into a fresh list and only then replaces the held list, so a failed parse leaves
 * the old list as it was. Every read failure is rethrown as a VentraError that names the file. A
 * status window stays open while a list loads. Saving builds the array through baseObject or
 * vtObject and writes it with TJsonLib; the scanner list can also write only its records that
 * carry an error.
 */
#include "update/FileCrcControl.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/JsonLib.h"
#include "base/JsonRead.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"

using nlohmann::json;
using nlohmann::ordered_json;

// UTC time with milliseconds in ISO 8601 form, ending in Z.
QString CrcControlTimeStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

namespace {

// Closes the status window however the load ends.
struct StatusScope {
  // The constructor opens the status window and the destructor closes it, so it also closes when a
  // load throws.
  explicit StatusScope(const QString &text) { ShellUi::get().StatusShowMsg(text); }
  ~StatusScope() { ShellUi::get().StatusClose(); }
};

const json *member(const json &obj, const char *name) {
  auto it = obj.find(name);
  // A member set to null is treated the same as an absent one.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

uint32_t readSize(const json &obj, const char *name) {
  const json *v = member(obj, name);
  // Absent or null sizes read as 0; any other value goes through JsonRead::Integer as a uint32_t.
  if (!v) return 0;
  return JsonRead::Integer<uint32_t>(*v, name);
}

QString readText(const json &obj, const char *name) {
  const json *v = member(obj, name);
  if (!v) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  throw std::runtime_error(std::string("member \"") + name + "\" is not a string");
}

// A CRC written as a JSON number by some other tool is still accepted, as its exact decimal text.
QString readCrc(const json &obj, const char *name) {
  const json *v = member(obj, name);
  // Only unsigned integers take this path; a negative or fractional number falls through to
  // readText, which throws because it is not a string.
  if (v && v->is_number_unsigned()) return QString::number(JsonRead::Integer<uint64_t>(*v, name));
  return readText(obj, name);
}

json parseArray(const QByteArray &text) {
  json doc = JsonRead::ParseOrThrow(std::string_view(text.constData(), size_t(text.size())));
  if (!doc.is_array()) throw std::runtime_error("the top value is not a JSON array");
  // Every element must be an object, so the readers below can call find on each one.
  for (const auto &el : doc)
    if (!el.is_object()) throw std::runtime_error("an element of the array is not an object");
  return doc;
}

QByteArray readWhole(const QString &file, bool &exists) {
  QFile f(file);
  // exists is set before any throw, so the caller can tell a missing file (exists false) from an
  // empty one (exists true, no bytes).
  exists = f.exists();
  if (!exists) return {};
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
  return f.readAll();
}

[[noreturn]] void raiseRead(const QString &fileName, const QString &why) {
  throw VentraError(QStringLiteral("Falha ao ler json: ") + fileName + QStringLiteral(" - ") + why);
}

// Runs fn and turns every failure into the "Falha ao ler json" error of that file.
template <class Fn>
void guardedRead(const QString &fileName, Fn fn) {
  try {
    fn();
  } catch (const VentraError &e) {
    // VentraError is caught first so its own text is kept rather than what().
    raiseRead(fileName, e.text());
  } catch (const std::exception &e) {
    raiseRead(fileName, QString::fromUtf8(e.what()));
  }
}

void writeFile(const QString &path, const QString &fileName, const ordered_json &arr) {
  // The folder is made first, since a first run may not have it yet.
  if (!QDir().mkpath(path)) throw VentraError(QStringLiteral("Não conseguiu criar diretorio: ") + path);
  // written beside, synced and renamed over the old file (the configuration's own save), so a
  // crash or a failed write never leaves half a list
  TJsonLib::SaveJsonToFile(arr, path + fileName);
}

ordered_json baseObject(const TClassFileCrcControlValue &v) {
  ordered_json o;
  o["sz"] = v.Sz();
  o["fn"] = v.Fn().toStdString();
  o["crc"] = v.Crc().toStdString();
  return o;
}

ordered_json vtObject(const TClassFileCrcControlVtValue &v) {
  ordered_json o = baseObject(v);
  o["lastSz"] = v.LastSz();
  o["lastCrc"] = v.LastCrc().toStdString();
  o["dT_Check"] = v.DT_Check().toStdString();
  o["dT_Write"] = v.DT_Write().toStdString();
  o["erro"] = v.Erro().toStdString();
  return o;
}

// Compact text with no indentation, in the order the records were added.
QByteArray dumpArray(const ordered_json &arr) { return QByteArray::fromStdString(arr.dump()); }

}  // namespace

// ---- service pack / firmware folder file

TClassFileCrcControlManager::TClassFileCrcControlManager(const QString &path, const QString &fileName)
    : FFileName(fileName), FPath(path) {}

TClassFileCrcControlValue *TClassFileCrcControlManager::Add(uint32_t sz, const QString &fn, const QString &crc) {
  return FLista.add(std::make_unique<TClassFileCrcControlValue>(sz, fn, crc));
}

void TClassFileCrcControlManager::LoadFromText(const QByteArray &text) {
  StatusScope status(QStringLiteral("Carregando arquivo de CRC..."));
  CrcControlDetail::RecordList<TClassFileCrcControlValue> fresh;
  guardedRead(FFileName, [&] {
    for (const auto &el : parseArray(text))
      fresh.add(
          std::make_unique<TClassFileCrcControlValue>(readSize(el, "sz"), readText(el, "fn"), readCrc(el, "crc")));
  });
  // Reached only after every element parsed, so a bad file never leaves a half-filled list.
  FLista = std::move(fresh);
}

bool TClassFileCrcControlManager::LoadCrcFileContent() {
  bool exists = false;
  QByteArray text;
  // A failed open surfaces as this file's read error; a missing file is not an error.
  guardedRead(FFileName, [&] { text = readWhole(FPath + FFileName, exists); });
  if (!exists) {
    // For a missing file the status window still opens and closes, and the list becomes empty.
    StatusScope status(QStringLiteral("Carregando arquivo de CRC..."));
    FLista.clear();
    return true;
  }
  LoadFromText(text);
  // Returns true on every path that does not throw.
  return true;
}

namespace {
ordered_json listOf(const CrcControlDetail::RecordList<TClassFileCrcControlValue> &lista) {
  ordered_json arr = ordered_json::array();
  for (const auto &r : lista.items()) arr.push_back(baseObject(*r));
  return arr;
}
ordered_json listOf(const CrcControlDetail::RecordList<TClassFileCrcControlVtValue> &lista) {
  ordered_json arr = ordered_json::array();
  for (const auto &r : lista.items()) arr.push_back(vtObject(*r));
  return arr;
}
}  // namespace

QByteArray TClassFileCrcControlManager::ToJsonText() const { return dumpArray(listOf(FLista)); }

void TClassFileCrcControlManager::SaveToLocal() const { writeFile(FPath, FFileName, listOf(FLista)); }

// ---- the scanner's file

TClassFileCrcControlManagerVT::TClassFileCrcControlManagerVT(const QString &path, const QString &fileName,
                                                             const QString &serieReduzido)
    : FFileName(fileName + serieReduzido + QStringLiteral(".BIN")), FPath(path), FSerieReduzido(serieReduzido) {}

TClassFileCrcControlVtValue *TClassFileCrcControlManagerVT::Add(uint32_t sz, const QString &fn, const QString &crc) {
  return FLista.add(std::make_unique<TClassFileCrcControlVtValue>(sz, fn, crc));
}

void TClassFileCrcControlManagerVT::LoadFromText(const QByteArray &text) {
  StatusScope status(QStringLiteral("Carregando arquivo de CRC..."));
  CrcControlDetail::RecordList<TClassFileCrcControlVtValue> fresh;
  guardedRead(FFileName, [&] {
    for (const auto &el : parseArray(text)) {
      auto rec =
          std::make_unique<TClassFileCrcControlVtValue>(readSize(el, "sz"), readText(el, "fn"), readCrc(el, "crc"));
      // Absent or null last-state members read as 0 or as empty strings, so a record written with
      // only sz, fn and crc still loads.
      rec->SetLastSz(readSize(el, "lastSz"));
      rec->SetLastCrc(readCrc(el, "lastCrc"));
      rec->SetDT_Check(readText(el, "dT_Check"));
      rec->SetDT_Write(readText(el, "dT_Write"));
      rec->SetErro(readText(el, "erro"));
      fresh.add(std::move(rec));
    }
  });
  FLista = std::move(fresh);
}

bool TClassFileCrcControlManagerVT::LoadCrcFileContent() {
  bool exists = false;
  QByteArray text;
  guardedRead(FFileName, [&] { text = readWhole(FPath + FFileName, exists); });
  if (!exists) {
    StatusScope status(QStringLiteral("Carregando arquivo de CRC..."));
    FLista.clear();
    return true;
  }
  LoadFromText(text);
  return true;
}

QByteArray TClassFileCrcControlManagerVT::ToJsonText() const { return dumpArray(listOf(FLista)); }

void TClassFileCrcControlManagerVT::SaveToLocal() const { writeFile(FPath, FFileName, listOf(FLista)); }

bool TClassFileCrcControlManagerVT::ExistemErros() const {
  for (const auto &r : FLista.items())
    if (!r->Erro().isEmpty()) return true;
  // An empty list has no errors.
  return false;
}

void TClassFileCrcControlManagerVT::SaveErrorsToLocal() const {
  if (!QDir().mkpath(FPath)) throw VentraError(QStringLiteral("Não conseguiu criar diretorio: ") + FPath);
  const QString errorFile = FPath + ErrorFileName();
  // The old error file is removed before the new one is written.
  if (QFileInfo::exists(errorFile)) QFile::remove(errorFile);
  ordered_json arr = ordered_json::array();
  for (const auto &r : FLista.items())
    if (!r->Erro().isEmpty()) arr.push_back(vtObject(*r));
  writeFile(FPath, ErrorFileName(), arr);
}
