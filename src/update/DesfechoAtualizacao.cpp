/*
 * Converts update results to and from stable text names and keeps the record file of recent update
 * outcomes per scanner. Grava reads the whole JSON object under a bench lock, puts the new run in
 * front of that serial's runs and writes the object back. Le walks the same object and turns each
 * run into a TRegistro, bounding every text and count it reads. Both trace their failures instead
 * of throwing, so a broken record file never stops an update or the status command.
 */
#include "update/DesfechoAtualizacao.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "base/Bancada.h"
#include "base/Erros.h"
#include "base/Globais.h"
#include "base/JsonLib.h"
#include "base/Log.h"

namespace {
using R = TResultadoAtualizacao;
// Nome and DeNome both scan this one table, so a pair added here works in both directions.
constexpr std::array<std::pair<R, const char *>, 8> kNomes{{{R::Nenhum, "none"},
                                                            {R::EmAndamento, "running"},
                                                            {R::Concluida, "done"},
                                                            {R::ConcluidaComErros, "done-with-errors"},
                                                            {R::NadaAFazer, "nothing-to-do"},
                                                            {R::Cancelada, "cancelled"},
                                                            {R::Falhou, "failed"},
                                                            {R::ScannerAusente, "scanner-gone"}}};
// Caps the error texts per run, both when a run is written and when it is read back.
constexpr int kErrosNoRegistro = 20;
constexpr int kRegistrosPorScanner = 10;  // a run with many failures keeps the first ones

// Returns the member's string cut to 200 characters, or an empty string when the member is absent
// or not a string, so a wrong type never throws here.
QString texto(const nlohmann::ordered_json &j, const char *membro) {
  const auto it = j.find(membro);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).left(200) : QString();
}
}  // namespace

QString TDesfechoAtualizacao::Nome(TResultadoAtualizacao r) {
  for (const auto &[valor, nome] : kNomes)
    if (valor == r) return QString::fromLatin1(nome);
  // A value missing from the table falls back to the name of Nenhum.
  return QStringLiteral("none");
}

std::optional<TResultadoAtualizacao> TDesfechoAtualizacao::DeNome(const QString &nome) {
  for (const auto &[valor, n] : kNomes)
    if (nome == QLatin1String(n)) return valor;
  // Unknown or empty names give no value; Le turns that into Nenhum.
  return std::nullopt;
}

namespace RegistroAtualizacoes {

QString Arquivo() { return Globais::PathExe + QLatin1String(kArquivo); }

void Grava(const TRegistro &r) {
  try {
    // the workers of a bench end at about the same time: each reads and writes the file in
    // turn, so no one's record is lost
    const Bancada::TTrava trava(Bancada::TravaDe(Arquivo()), Bancada::TTrava::TModo::EsperaSempre);
    // Starts empty, so a missing file, or one that fails to parse, is replaced by a fresh object
    // and its old records are dropped.
    nlohmann::ordered_json todos = nlohmann::ordered_json::object();
    if (QFileInfo(Arquivo()).isFile()) {
      try {
        if (auto lido = TJsonLib::LoadFileToJson(Arquivo())) todos = std::move(*lido);
      } catch (const std::exception &e) {
        EscreveTrace(QStringLiteral("Registro de atualizações ilegível, recriado: ") + TextoDetalhado(e));
      }
    }
    nlohmann::ordered_json j;
    j["when"] = r.Quando.toStdString();
    j["result"] = TDesfechoAtualizacao::Nome(r.Resultado).toStdString();
    j["firmware"] = r.Firmware.toStdString();
    j["servicePack"] = r.ServicePack.toStdString();
    j["filesWritten"] = r.Gravados;
    auto erros = nlohmann::ordered_json::array();
    for (const QString &e : r.Erros.mid(0, kErrosNoRegistro)) erros.push_back(e.toStdString());
    j["errors"] = erros;
    // newest first, the last few runs: a later nothing-to-do never hides the run that wrote
    auto &doScanner = todos[r.Serie.toStdString()];
    auto runs = nlohmann::ordered_json::array();
    runs.push_back(std::move(j));
    if (doScanner.is_object()) runs.push_back(doScanner);  // the one-record layout of before
    if (doScanner.is_array())
      for (auto &x : doScanner)
        if (x.is_object() && runs.size() < size_t(kRegistrosPorScanner)) runs.push_back(std::move(x));
    // Replaces the member whatever its earlier layout, so after a write each serial holds an
    // array.
    doScanner = std::move(runs);
    TJsonLib::SaveJsonToFile(todos, Arquivo());
  } catch (const std::exception &e) {
    // a side record: the update it describes has ended all the same
    EscreveTrace(QStringLiteral("Falha ao gravar o registro de atualizações: ") + TextoDetalhado(e));
  }
}

QList<TRegistro> Le() {
  QList<TRegistro> lista;
  try {
    // No file means no records, not an error.
    if (!QFileInfo(Arquivo()).isFile()) return lista;
    const auto todos = TJsonLib::LoadFileToJson(Arquivo());
    if (!todos) return lista;
    auto registro = [&lista](const std::string &serie, const nlohmann::ordered_json &j) {
      if (!j.is_object()) return;
      TRegistro r;
      // The serial comes from the member key and is capped at 40 characters.
      r.Serie = QString::fromStdString(serie).left(40);
      r.Quando = texto(j, "when");
      r.Resultado = TDesfechoAtualizacao::DeNome(texto(j, "result")).value_or(TResultadoAtualizacao::Nenhum);
      r.Firmware = texto(j, "firmware");
      r.ServicePack = texto(j, "servicePack");
      const auto g = j.find("filesWritten");
      // The count is clamped to 0..2^30 so a negative or huge value fits an int; a missing or
      // non-integer value reads as 0.
      r.Gravados = g != j.end() && g->is_number_integer() ? int(std::clamp<qint64>(g->get<qint64>(), 0, 1 << 30)) : 0;
      const auto e = j.find("errors");
      if (e != j.end() && e->is_array())
        for (const auto &x : *e)
          if (x.is_string() && r.Erros.size() < kErrosNoRegistro)
            r.Erros << QString::fromStdString(x.get<std::string>()).left(300);
      lista << r;
    };
    // A member may be one object in the older layout or an array of runs. Only the first
    // kRegistrosPorScanner entries of an array are read, and entries that are not objects still
    // count toward that limit.
    for (const auto &[serie, j] : todos->items()) {
      if (j.is_object()) registro(serie, j);
      if (!j.is_array()) continue;
      size_t n = 0;
      for (const auto &x : j)
        if (n++ < size_t(kRegistrosPorScanner)) registro(serie, x);
    }
  } catch (const std::exception &e) {
    // A parse failure partway through keeps the records already collected.
    EscreveTrace(QStringLiteral("Registro de atualizações ilegível: ") + TextoDetalhado(e));
  }
  return lista;
}

}  // namespace RegistroAtualizacoes
