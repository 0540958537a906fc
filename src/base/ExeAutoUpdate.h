#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// File names of the self-update folder.
inline constexpr const char *kHandOverFileName = "info_autoupdate.json";
inline constexpr const char *kUpdaterFileName = "ventraide-updater";
inline constexpr const char *kFailureFileName = "falha_autoupdate.json";

// The hand-over file "info_autoupdate.json" that the program leaves in its self-update folder for
// ventraide-updater: which archive to fetch, the versions, and the program to replace and start.
class TClassExeAutoUpdate {
 public:
  QString FServerZip;       // archive of the new version on the server
  QString FVersaoNova;      // version being installed
  QString FServerLogo;      // "logo_ide.png"
  QString FNomeApp;         // executable name without extension
  QString FNomeExetutavel;  // executable's full path
  QString FVersaoAtual;     // running version
  QString FPathServidor;    // server folder of the archives
  QString FSha256;          // SHA-256 of the archive, when the server publishes it

  // The seven members in their order, then "sha256" when set; every value escaped.
  nlohmann::ordered_json ToJson() const;
  // Writes ToJson() into fileName (replaced whole). Raises VentraError on failure.
  void SaveToFile(const QString &fileName) const;
  // Reads and unescapes a hand-over file. Raises VentraError when it is missing, not JSON, or a
  // member is missing or not text.
  static TClassExeAutoUpdate LoadFromFile(const QString &fileName);
  static TClassExeAutoUpdate FromJson(const nlohmann::ordered_json &json);

  // A value as written: "%" becomes "%25" first, so that the reverse is exact, then
  // TJsonLib::TrocaCharEspecToJson.
  static QString Escapa(const QString &text);
  // The reverse of Escapa: "%25" "%3A" "%2F" "%20" "%2E" "%5C" (any case) back to their
  // characters in one pass; any other "%" stays as it is.
  static QString TrocaCharEspecFromJson(const QString &text);
};

// "falha_autoupdate.json" in the self-update folder: the updater records why a version could not
// be installed before it starts the old program again; the program tells the user once and tries
// that version again only at a later start, an hour after the failure at the earliest.
class TClassFalhaAutoUpdate {
 public:
  QString FVersao;        // the version that was refused
  qint64 FQuando = 0;     // when, in seconds since 1970 (UTC)
  QString FMotivo;        // why, as the updater told it
  bool FAvisado = false;  // the program has told the user

  static constexpr qint64 kIntervaloSegundos = 3600;
  // True when the failure is old enough for another try (a clock set back counts as old).
  bool PodeTentarDeNovo(qint64 agora) const;

  // Written whole (synced); raises VentraError on failure.
  void SaveToFile(const QString &fileName) const;
  // nullopt when the file is missing, unreadable or not a failure record.
  static std::optional<TClassFalhaAutoUpdate> LoadFromFile(const QString &fileName);
};
