#pragma once
#include <QString>

// A bench of scanners: one coordinating command owns the base folder and runs one worker process
// per scanner under it. What the workers share (downloads, the update record, the configuration)
// is written by one process at a time, under an advisory lock per resource.
namespace Bancada {

// The environment a worker is started with: the coordinator's pid and the bench's identity, and
// the worker's own post (a short name for its files).
inline constexpr const char *kVarCoordenador = "VENTRAIDE_BANCADA_COORDENADOR";
inline constexpr const char *kVarId = "VENTRAIDE_BANCADA_ID";
inline constexpr const char *kVarPosto = "VENTRAIDE_BANCADA_POSTO";

// The bench this process works in; empty outside a bench.
QString Id();
// This worker's post; empty outside a bench.
QString Posto();
// A post's name for a device node: only letters, digits, '-' and '_' ("/dev/ttyACM0" gives
// "dev_ttyACM0").
QString PostoDaPorta(const QString &porta);
// The folder of the bench's own files under the base folder (with a trailing separator).
QString Pasta(const QString &baseFolder);

// An exclusive advisory lock (flock) on a lock file, held while the object lives. The wait for
// another holder returns within a second of a stop (Parada) and then holds nothing.
class TTrava {
 public:
  enum class TModo {
    Espera,        // until free, or a stop is asked for
    EsperaSempre,  // until free: for locks held a few milliseconds (one save)
    SemEsperar,    // only when free at once
  };
  TTrava() = default;
  explicit TTrava(const QString &caminho, TModo modo = TModo::Espera);
  ~TTrava();
  TTrava(TTrava &&outra) noexcept;
  TTrava &operator=(TTrava &&outra) noexcept;
  TTrava(const TTrava &) = delete;
  TTrava &operator=(const TTrava &) = delete;

  // The folder itself as the lock (flock on the folder): for saves, which must leave no file of
  // their own beside what they write. Waits until free (a save holds it a few milliseconds).
  static TTrava DaPasta(const QString &pasta);

  bool Obtida() const { return fd_ >= 0; }
  void Libera();

 private:
  int fd_ = -1;
};

// The lock file that guards a shared file: "<folder>/.<name>.lock".
QString TravaDe(const QString &arquivo);

// A signed list (service pack or firmware folder) is fetched afresh once per run; on a bench,
// once per bench: the first worker marks the folder after taking it, the others read it as it is.
bool ListaJaTomada(const QString &pasta);
void MarcaListaTomada(const QString &pasta);

}  // namespace Bancada
