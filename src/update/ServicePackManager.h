#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "base/Bancada.h"
#include "base/Manifesto.h"
#include "protocol/EquipmentType.h"
#include "update/FileCrcControl.h"
#include "update/UpdateIo.h"

// The PC side of this program's service pack: its file list, fetching single files, and the list of
// files (service-pack or extra files) that the connected scanner needs.
class TClassServicePackManager {
 public:
  using TLogEvent = std::function<void(const QString &)>;
  using TFileList = std::vector<std::unique_ptr<TClassFileCrcControlValue>>;

  // pathExe and pathVT with a trailing separator; spIDE this program's service-pack number as text.
  TClassServicePackManager(const QString &pathExe, const QString &pathVT, const QString &spIDE,
                           const QString &serieReduzido);
  ~TClassServicePackManager();

  const QString &PathExe() const { return FPathExe; }
  const QString &SpIDE() const { return FSpIDE; }
  const QString &PathSp() const { return FPathSp; }
  const QString &PathVt() const { return FPathVt; }
  const QString &SerieReduzido() const { return FSerieReduzido; }
  void SetSerieReduzido(const QString &v) { FSerieReduzido = v; }
  QString PathExtras() const { return FPathExe + QStringLiteral("files/"); }
  TClassFileCrcControlManager &CrcManager() { return *FCrcManager; }
  TClassFileCrcControlManagerVT &CrcManagerVT() { return *FCrcManagerVT; }
  const TFileList &FilesToUpdate() const { return FFilesToUpdate; }
  const TLogEvent &OnLog() const { return FOnLog; }
  void SetOnLog(TLogEvent ev) { FOnLog = std::move(ev); }

  // Replace the download (default: the program's own).
  void SetDownloader(UpdateIo::TDownloadFn fn) { FDownload = std::move(fn); }

  // The service pack's folder on the server, "sp" + number: the place its signed list is bound to.
  QString PlaceSp() const { return QStringLiteral("sp") + FSpIDE; }
  // Downloads the service pack's signed list and checks it, then "FileCrcControl.json" into PathSp,
  // which must match the list, and loads it from the bytes checked. Throws VentraError with the
  // download's error text, a refusal naming the file, or the "Falha ao ler json" error.
  void LoadCrcControl();
  // Fetches the archive of one service-pack file, checks it against the signed list and unpacks,
  // from the bytes checked, the files the list names for it into PathSp, each checked as well.
  // Throws VentraError with the download's error text, TRecusaAssinatura naming the file.
  void DownloadFileFromSP(const QString &fileName);
  // The bytes of the unpacked file fileName in PathSp when they are what the signed list says; a
  // copy that is not is deleted. nullopt (with why; recusado set when the list refuses the file)
  // when there is no good copy.
  std::optional<QByteArray> ArquivoConferido(const QString &fileName, QString &why, bool *recusado = nullptr);
  // The lock of the archive that holds fileName, shared by the processes of a bench: held around
  // the check of the local copy and its download, so that each archive is fetched once.
  Bancada::TTrava TravaDoArquivo(const QString &fileName) const;
  // The signed list loaded by LoadCrcControl, or nullptr.
  const TClassManifesto *Manifesto() const { return FManifesto ? &*FManifesto : nullptr; }
  // The scanner record named exactly fileName, or nullptr.
  TClassFileCrcControlVtValue *GetVtValue(const QString &fileName) const;

  // The service-pack files the scanner of this type needs, for the user-interface language
  // idioma (0 PT, 1 ES, 2 EN). Throws VentraError "Tipo de equipamento inválido" below VentraV3.
  void PrepareListToUpdate(TType_Equipamento tipo, int idioma);
  // Same for the connected scanner's type (device session) and the user-interface language.
  void PrepareListToUpdate();
  // The files of the extra-files folder the scanner needs.
  void PrepareExtrasToUpdate();

 private:
  void KeepWhatScannerNeeds();
  QString Baixa(const QString &fileName);
  QByteArray BaixaConferido(const QString &fileName, const TManifestoArquivo &entry);
  QString ArquivoDe(const QString &fileName) const;

  TLogEvent FOnLog;
  QString FSpIDE;
  QString FPathExe;
  QString FPathSp;
  QString FPathVt;
  std::unique_ptr<TClassFileCrcControlManager> FCrcManager;
  std::unique_ptr<TClassFileCrcControlManagerVT> FCrcManagerVT;
  TFileList FFilesToUpdate;
  QString FSerieReduzido;
  UpdateIo::TDownloadFn FDownload;
  std::optional<TClassManifesto> FManifesto;
};

// Extra-file masks, in the order the extra files are listed.
extern const char *const kExtraFileMasks[17];
// The stem of a file name for the ".V6" rule: up to the first "_", else up to the first ".".
QString ServicePackStem(const QString &upperName);
