#include "base/ExeAutoUpdate.h"

#include <QFileInfo>
#include <exception>

#include "base/JsonLib.h"
#include "base/VentraError.h"

namespace {
struct Member {
  const char *name;
  QString TClassExeAutoUpdate::*field;
};
constexpr Member kMembers[] = {
    {"serverZip", &TClassExeAutoUpdate::FServerZip},           {"versaoNova", &TClassExeAutoUpdate::FVersaoNova},
    {"serverLogo", &TClassExeAutoUpdate::FServerLogo},         {"nomeApp", &TClassExeAutoUpdate::FNomeApp},
    {"nomeExetutavel", &TClassExeAutoUpdate::FNomeExetutavel}, {"versaoAtual", &TClassExeAutoUpdate::FVersaoAtual},
    {"pathServidor", &TClassExeAutoUpdate::FPathServidor},
};
constexpr const char *kSha256 = "sha256";
constexpr qsizetype kMaxMotivo = 2000;  // shown in a dialog: a bounded text

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

QString text(const nlohmann::ordered_json &json, const char *name) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string())
    throw VentraError(QStringLiteral("info_autoupdate.json sem o campo ") + QLatin1String(name));
  return TClassExeAutoUpdate::TrocaCharEspecFromJson(QString::fromStdString(it->get<std::string>()));
}
}  // namespace

QString TClassExeAutoUpdate::Escapa(const QString &value) {
  QString s = value;
  s.replace(QLatin1Char('%'), QLatin1String("%25"));
  return TJsonLib::TrocaCharEspecToJson(s);
}

QString TClassExeAutoUpdate::TrocaCharEspecFromJson(const QString &value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == QLatin1Char('%') && i + 2 < value.size()) {
      const int hi = hexValue(value[i + 1]), lo = hexValue(value[i + 2]);
      const int code = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
      if (code == '%' || code == ':' || code == '/' || code == ' ' || code == '.' || code == '\\') {
        out += QChar(code);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

nlohmann::ordered_json TClassExeAutoUpdate::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto &m : kMembers) j[m.name] = Escapa(this->*m.field).toStdString();
  if (!FSha256.isEmpty()) j[kSha256] = Escapa(FSha256).toStdString();
  return j;
}

void TClassExeAutoUpdate::SaveToFile(const QString &fileName) const { TJsonLib::SaveJsonToFile(ToJson(), fileName); }

TClassExeAutoUpdate TClassExeAutoUpdate::FromJson(const nlohmann::ordered_json &json) {
  if (!json.is_object()) throw VentraError(QStringLiteral("info_autoupdate.json não é um objeto JSON"));
  TClassExeAutoUpdate r;
  for (const auto &m : kMembers) r.*m.field = text(json, m.name);
  if (json.contains(kSha256)) r.FSha256 = text(json, kSha256);
  return r;
}

TClassExeAutoUpdate TClassExeAutoUpdate::LoadFromFile(const QString &fileName) {
  const auto json = TJsonLib::LoadFileToJson(fileName);
  if (!json) throw VentraError(QStringLiteral("info_autoupdate.json ilegível: ") + fileName);
  return FromJson(*json);
}

bool TClassFalhaAutoUpdate::PodeTentarDeNovo(qint64 agora) const {
  return agora - FQuando >= kIntervaloSegundos || FQuando - agora >= kIntervaloSegundos;
}

void TClassFalhaAutoUpdate::SaveToFile(const QString &fileName) const {
  nlohmann::ordered_json j;
  j["versao"] = FVersao.toStdString();
  j["quando"] = FQuando;
  j["motivo"] = FMotivo.left(kMaxMotivo).toStdString();
  j["avisado"] = FAvisado;
  TJsonLib::SaveJsonToFile(j, fileName);
}

std::optional<TClassFalhaAutoUpdate> TClassFalhaAutoUpdate::LoadFromFile(const QString &fileName) {
  try {
    if (!QFileInfo(fileName).isFile() || QFileInfo(fileName).size() > qint64(64) * 1024) return std::nullopt;
    const auto j = TJsonLib::LoadFileToJson(fileName);
    if (!j) return std::nullopt;
    const auto versao = j->find("versao"), quando = j->find("quando"), motivo = j->find("motivo"),
               avisado = j->find("avisado");
    if (versao == j->end() || !versao->is_string() || quando == j->end() || !quando->is_number_integer() ||
        motivo == j->end() || !motivo->is_string() || avisado == j->end() || !avisado->is_boolean())
      return std::nullopt;
    TClassFalhaAutoUpdate f;
    f.FVersao = QString::fromStdString(versao->get<std::string>());
    f.FQuando = quando->get<qint64>();
    f.FMotivo = QString::fromStdString(motivo->get<std::string>()).left(kMaxMotivo);
    f.FAvisado = avisado->get<bool>();
    return f;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}
