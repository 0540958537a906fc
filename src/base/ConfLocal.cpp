/*
 * Owns the local configuration: a TClass_JsonIni store kept in memory and written to
 * conf_local.jsn only when SaveConfFile is called. The constructor loads the file, or sets a
 * broken one aside and starts a new one. GetInstance lazily builds one process-wide instance,
 * either in the base folder or in a bench post's own folder. The Add and Read wrappers forward to
 * the store; without a store, writes are dropped and reads return the default. SaveConfFile
 * remembers the last text written so that an unchanged save is skipped.
 */
#include "base/ConfLocal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "base/Bancada.h"
#include "base/BuildConfig.h"
#include "base/JsonLib.h"
#include "base/VentraError.h"

namespace {
std::unique_ptr<TClassConfLocal> g_instance;
}

TClassConfLocal::TClassConfLocal(const QString &path) : FPath(path) {
  // The path is normalized so FileName can append the name directly. An empty path stays empty,
  // leaving the file relative to the current directory.
  if (!FPath.isEmpty() && !FPath.endsWith(QLatin1Char('/'))) FPath += QLatin1Char('/');
  if (ConfFileExists()) {
    if (!LoadConfLocal()) {
      // keep the unreadable file beside the new one instead of losing it outright
      const QString aside = FileName() + QStringLiteral(".bad");
      // An earlier .bad file is removed first, because QFile::rename does not overwrite an
      // existing target.
      QFile::remove(aside);
      // If the file cannot be moved aside it is deleted, and DeleteConfFile raises when that fails
      // too.
      if (!QFile::rename(FileName(), aside)) DeleteConfFile();
      // LoadConfLocal left the store null, so CreateNewConfFile starts a fresh one.
      CreateNewConfFile();
    }
  } else {
    CreateNewConfFile();
  }
}

TClassConfLocal &TClassConfLocal::GetInstance() {
  if (!g_instance) {
    // a bench's worker keeps its run's state (one scanner's update) in a file of its own post
    const QString posto = Bancada::Posto();
    // With an empty post the plain base folder is used. Otherwise the instance lives in
    // Bancada::Pasta(base) + post + '/'.
    const QString pasta =
        posto.isEmpty() ? BuildConfig::baseFolder() : Bancada::Pasta(BuildConfig::baseFolder()) + posto + u'/';
    // The folder must exist before construction, because the constructor may write the file at
    // once.
    QDir().mkpath(pasta);
    g_instance = std::make_unique<TClassConfLocal>(pasta);
  }
  return *g_instance;
}

// The next GetInstance resolves the folder again and rereads the file from disk.
void TClassConfLocal::FreeInstance() { g_instance.reset(); }

bool TClassConfLocal::ConfFileExists() const { return QFile::exists(FileName()); }

bool TClassConfLocal::LoadConfLocal() {
  FJsonIniConfLocal = TClass_JsonIni::LoadJsonIniFromFile(FileName());
  return FJsonIniConfLocal != nullptr;
}

void TClassConfLocal::CreateNewConfFile() {
  // An existing store is kept, so CREATION_DT is added to whatever it already holds.
  if (!FJsonIniConfLocal) FJsonIniConfLocal = std::make_unique<TClass_JsonIni>();
  FJsonIniConfLocal->AddString(QStringLiteral("CONF"), QStringLiteral("CREATION_DT"),
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
  SaveConfFile();
}

void TClassConfLocal::DeleteConfFile() {
  if (ConfFileExists() && !QFile::remove(FileName()))
    throw VentraError(QStringLiteral("Falha ao apagar arquivo: ") + FileName());
}

void TClassConfLocal::SaveConfFile() {
  if (!FJsonIniConfLocal) return;
  // each save syncs the file and its folder: one that changes nothing is not worth that
  const nlohmann::ordered_json json = FJsonIniConfLocal->ToJson();
  std::string text = json.dump();
  // The save is skipped only when an earlier save went through, the text is identical and the file
  // still exists. A file deleted in the meantime is written again.
  if (!FUltimoGravado.empty() && text == FUltimoGravado && ConfFileExists()) return;
  FUltimoGravado.clear();  // until this save is through, the file's content is not known
  TJsonLib::SaveJsonToFile(json, FileName());
  // The text is recorded only after SaveJsonToFile returns. If the save throws, the cleared value
  // makes the next save write again.
  FUltimoGravado = std::move(text);
}

void TClassConfLocal::ConfLocal_AddString(const QString &categoria, const QString &chave, const QString &valor) {
  // Without a store the value is dropped silently, and each wrapper below behaves the same way.
  if (FJsonIniConfLocal) FJsonIniConfLocal->AddString(categoria, chave, valor);
}
void TClassConfLocal::ConfLocal_AddInteger(const QString &categoria, const QString &chave, qint32 valor) {
  if (FJsonIniConfLocal) FJsonIniConfLocal->AddInteger(categoria, chave, valor);
}
void TClassConfLocal::ConfLocal_AddUInt64(const QString &categoria, const QString &chave, quint64 valor) {
  if (FJsonIniConfLocal) FJsonIniConfLocal->AddUInt64(categoria, chave, valor);
}
void TClassConfLocal::ConfLocal_AddBoolean(const QString &categoria, const QString &chave, bool valor) {
  if (FJsonIniConfLocal) FJsonIniConfLocal->AddBoolean(categoria, chave, valor);
}
QString TClassConfLocal::ConfLocal_ReadString(const QString &categoria, const QString &chave,
                                              const QString &defaultValue) const {
  return FJsonIniConfLocal ? FJsonIniConfLocal->ReadString(categoria, chave, defaultValue) : defaultValue;
}
qint32 TClassConfLocal::ConfLocal_ReadInteger(const QString &categoria, const QString &chave,
                                              qint32 defaultValue) const {
  return FJsonIniConfLocal ? FJsonIniConfLocal->ReadInteger(categoria, chave, defaultValue) : defaultValue;
}
quint64 TClassConfLocal::ConfLocal_ReadUInt64(const QString &categoria, const QString &chave,
                                              quint64 defaultValue) const {
  return FJsonIniConfLocal ? FJsonIniConfLocal->ReadUInt64(categoria, chave, defaultValue) : defaultValue;
}
bool TClassConfLocal::ConfLocal_ReadBoolean(const QString &categoria, const QString &chave, bool defaultValue) const {
  return FJsonIniConfLocal ? FJsonIniConfLocal->ReadBoolean(categoria, chave, defaultValue) : defaultValue;
}
