#pragma once
#include <QString>
#include <functional>
#include <optional>

// The signed timestamps of the self-update's version list ("update_vtide2.json") and updater
// descriptor ("autoupdate.json"). A list is taken only when its timestamp is not below the floor
// (the newest one taken before, never below the release's own time built into the program) and
// not older than its lifetime: the maker re-signs both at least every kValidadeDias days, so an old
// list played back neither brings an old version nor holds updates off without a word.
namespace CarimboLista {
inline constexpr qint64 kValidadeDias = 30;
inline constexpr qint64 kValidadeSegundos = kValidadeDias * 24 * 3600;
// In the base folder: the newest timestamps taken, one member per file.
inline constexpr const char *kArquivo = "update_vtide2_timestamp.json";
inline constexpr const char *kMembroLista = "timestamp";
inline constexpr const char *kMembroDescritor = "autoupdate";
// Shown once per run when a list is refused for its age.
QString MensagemVencida();

using TTrace = std::function<void(const QString &)>;

// The release's own time, built in.
qint64 PisoEmbutido();
// The floor for one member of the base folder's timestamp file: the stored value, never below the
// built-in one. A missing file is a first start; a damaged one (empty, cut, not an object, a
// member of another type, a folder) is traced and the built-in floor holds.
qint64 Piso(const QString &baseFolder, const char *membro, const TTrace &trace);
// Raises the stored value of membro to carimbo (never lowers it); a damaged file is replaced.
// Raises VentraError when the file cannot be written.
void Grava(const QString &baseFolder, const char *membro, qint64 carimbo, const TTrace &trace);

enum class TVeredito { Aceito, AbaixoDoPiso, Vencido };
// The verdict on a signed timestamp at time agora (seconds since 1970).
TVeredito Avalia(qint64 carimbo, qint64 piso, qint64 agora);
// A Portuguese reason for a refusal, naming the file; empty for Aceito.
QString Motivo(TVeredito veredito, const QString &arquivo, qint64 carimbo, qint64 piso);

// The descriptor's timestamp when comment is exactly
// "file:<fileName> version:<version> timestamp:<unix seconds>".
std::optional<qint64> DescritorTimestamp(const QString &comment, const QString &fileName, const QString &version);
QString ComentarioDescritor(const QString &fileName, const QString &version, qint64 carimbo);

// The state of the version list last downloaded into the base folder's self-update folder, for a
// status report: "current", "outOfDate", "refused" (signature, floor) or "missing"; carimbo is its
// signed timestamp (0 when unknown), motivo the Portuguese reason when it is not current.
struct TEstadoLocal {
  QString estado;
  qint64 carimbo = 0;
  QString motivo;
};
TEstadoLocal EstadoLocal(const QString &baseFolder, qint64 agora);
}  // namespace CarimboLista
