#pragma once
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class QTemporaryDir;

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

// A private copy of a downloaded file, made through one open descriptor before its signature is
// checked: the signature is then checked over the copy and the copy is what gets unpacked or read,
// so a file swapped after the check is never the one used. The copy keeps the file's name (so that
// messages name it) in a fresh folder only this user can enter, beside the file; it goes with the
// object.
class TCopiaPrivada {
 public:
  TCopiaPrivada();
  ~TCopiaPrivada();
  TCopiaPrivada(const TCopiaPrivada &) = delete;
  TCopiaPrivada &operator=(const TCopiaPrivada &) = delete;

  // Copies arquivo; false with erro set when it is missing, not a plain file or cannot be copied.
  bool Faz(const QString &arquivo, QString &erro);
  // The copy's path, and its folder with a trailing separator.
  const QString &Caminho() const { return caminho_; }
  QString Pasta() const;
  // Copy folders in pasta that a killed process left behind (older than kAbandonoS) are removed.
  static void RemoveCopiasAbandonadas(const QString &pasta);
  static constexpr qint64 kAbandonoS = 3600;

 private:
  std::unique_ptr<QTemporaryDir> pasta_;
  QString caminho_;
};

// The environment variable that tells the updater on which descriptor to say it has read its
// parent: the program it will replace is the executable of the process that started it, read from
// /proc while that process still runs (the hand-over file cannot name another folder).
inline constexpr const char *kUpdaterReadyFdVariable = "VENTRAIDE_UPDATER_READY_FD";
inline constexpr int kUpdaterReadyFd = 3;

// Starts the updater (its argument: the hand-over file) as a child of this process, in a session of
// its own, and waits until it says it has read this process's executable, at most esperaMs (and
// within a second of a stop). Empty on success (pid set), else the reason in Portuguese; an updater
// that ended without answering is collected, its wait status in statusFim (else -1).
QString IniciaAtualizador(const QString &atualizador, const QString &handOver, const QString &pastaTrabalho,
                          qint64 *pid = nullptr, int esperaMs = 20000, int *statusFim = nullptr);
