#pragma once
#include <QString>

class TClassConfLocal;

// The update's run state: the section ATUALIZACAO of conf_local.jsn, typed. It holds no copy:
// every read goes to the local configuration and every write lands there, in the keys, order
// and spelling ("TRUE"/"FALSE") the file has always had, so a run interrupted by a pulled cable
// or a reset resumes from the file. Saves happen only where an operation says so.
namespace UpdateState {

inline constexpr const char *kSecao = "ATUALIZACAO";

// The keys, in the order a start writes them.
namespace Key {
inline constexpr const char *Origem = "ORIGEM";     // "MNU" or "EXTRA"
inline constexpr const char *StartDt = "START_DT";  // hh:mm:ss of the start
inline constexpr const char *EmAtualizacao = "EM_ATUALIZACAO";
inline constexpr const char *Desconectado = "DESCONECTADO";  // pulled mid-run: resume on return
inline constexpr const char *Cancelado = "CANCELADO";        // true when absent
inline constexpr const char *FileName = "FILE_NAME";
inline constexpr const char *FileCrc = "FILE_CRC";
inline constexpr const char *LastIndex = "LAST_INDEX";         // the loop's next file
inline constexpr const char *LastCrcSaved = "LAST_CRC_SAVED";  // LAST_INDEX - 1 when the control file was saved
inline constexpr const char *ErrorCount = "ERROR_COUNT";
inline constexpr const char *SuccessCount = "SUCCESS_COUNT";
inline constexpr const char *UpdateCrcCount = "UPDATE_CRC_COUNT";  // files handled since the last reset
inline constexpr const char *FileSize = "FILE_SIZE";
inline constexpr const char *SoMapa = "SO_MAPA";  // a map-only run
}  // namespace Key

}  // namespace UpdateState

class TUpdateState {
 public:
  explicit TUpdateState(TClassConfLocal &conf) : FConf(conf) {}

  int Int(const char *key, int def = 0) const;
  void SetInt(const char *key, int value);
  void Incrementa(const char *key);
  bool Bool(const char *key, bool def) const;
  void SetBool(const char *key, bool value);
  QString Str(const char *key) const;
  void SetStr(const char *key, const QString &value);
  void Salva();

  // A run starts: origin, start time, in-progress, not disconnected, not cancelled, no file.
  // Not saved.
  void Inicia(const QString &origem);
  // Start time again (a transfer's progress starts its clock); saved.
  void MarcaInicio();
  // All six counters to zero (a new run). Not saved.
  void ZeraContadores();
  // The loop's end: every counter but ERROR_COUNT, which the final report reads. Not saved.
  void ZeraContadoresDoLoop();
  // The cable was pulled or the scanner reset mid-run; saved.
  void MarcaDesconectado();
  // Reconnected: not disconnected, and the loop rewound to the file before the one whose write
  // last saved the scanner's control file (LAST_CRC_SAVED - 1). Saved.
  void Retoma();
  // The control file was written onto the scanner: the loop may resume from here.
  void RegistraCrcSalvo() { SetInt(UpdateState::Key::LastCrcSaved, Int(UpdateState::Key::LastIndex) - 1); }
  // The cancel button: the loop stops before its next file. Saved.
  void Cancela();
  bool Cancelado() const { return Bool(UpdateState::Key::Cancelado, true); }
  bool Desconectado() const { return Bool(UpdateState::Key::Desconectado, false); }
  bool EmAtualizacao() const { return Bool(UpdateState::Key::EmAtualizacao, false); }

 private:
  TClassConfLocal &FConf;
};
