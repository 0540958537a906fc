#include "app/Carrossel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "base/BuildConfig.h"
#include "base/HttpLib.h"
#include "base/JsonRead.h"
#include "base/Log.h"
#include "base/VentraError.h"

namespace {
std::unique_ptr<TClass_Carrossel> &instanceSlot() {
  static std::unique_ptr<TClass_Carrossel> inst;
  return inst;
}

}  // namespace

bool BaixaArquivoHttp(const QString &url, const QString &path, long timeoutMs) {
  // a picture: bounded as one, fetched beside its place and renamed when whole, so a failed
  // transfer keeps what was there; a cancel or the program's end stops it within a second
  TClassHttpLib http;
  http.SetTimeouts(int(timeoutMs), int(timeoutMs));
  const bool ok = http.BaixaUrl(url, path, LimitesDownload::kImagem);
  if (!ok) EscreveTrace(QStringLiteral("Falha ao baixar ") + url + QStringLiteral(": ") + http.UltimoErro());
  return ok;
}

TClass_Carrossel &TClass_Carrossel::GetInstance() {
  auto &slot = instanceSlot();
  if (!slot) slot.reset(new TClass_Carrossel());
  return *slot;
}

void TClass_Carrossel::FreeInstance() { instanceSlot().reset(); }

TClass_Carrossel::~TClass_Carrossel() {
  LimpaLista();
  if (!FFileName.isEmpty() && QFile::exists(FFileName)) QFile::remove(FFileName);
}

QString TClass_Carrossel::PastaLocal() { return BuildConfig::baseFolder() + QStringLiteral("img/"); }

QString TClass_Carrossel::PastaServidor() { return BuildConfig::value("DOWNLOAD_URL") + QStringLiteral("mkt/"); }

namespace {
// A number member of the list, or none when it is absent, not a number or out of range: an item
// with a bad number is skipped or keeps its default, as one with a member of the wrong kind.
std::optional<int> numberOf(const nlohmann::json &obj, const char *member) {
  const auto it = obj.find(member);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  try {
    return JsonRead::Integer<int>(*it, member, JsonRead::Numbers::IntegralFloats);
  } catch (const VentraError &) {
    return std::nullopt;
  }
}
}  // namespace

void TClass_Carrossel::CarregaListaImg(int tipoEquipamento) {
  FFileName = PastaLocal() + QStringLiteral("mkt.json");
  FCodEquip = tipoEquipamento;
  if (!QFile::exists(FFileName)) return;
  try {
    QFile f(FFileName);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray text = f.readAll();
    const auto parsed = JsonRead::Parse(text);
    if (!parsed || !parsed->is_object()) return;
    const nlohmann::json &doc = *parsed;
    const auto groups = doc.find("groups");
    if (groups == doc.end() || !groups->is_array()) return;
    LimpaLista();
    const int grupo = tipoEquipamento < 4 ? 1 : 2;
    int index = 0;
    for (const auto &g : *groups) {
      if (!g.is_object() || numberOf(g, "iD") != grupo) continue;
      const auto items = g.find("items");
      if (items == g.end() || !items->is_array()) continue;
      for (const auto &it : *items) {
        if (!it.is_object()) continue;
        const auto img = it.find("img");
        if (img == it.end() || !img->is_string() || img->get<std::string>().empty()) continue;
        const QString nome = QString::fromStdString(img->get<std::string>());
        // a picture name never leaves the img folder
        if (nome.contains('/') || nome.contains('\\') || nome == ".." || nome == ".") continue;
        TClass_CarrosselImg e;
        e.FID = ++index;
        e.FFileName = PastaLocal() + nome;
        // one path segment: a blank, '#' or '?' in the name is part of it
        e.FFileNameHost = PastaServidor() + QString::fromLatin1(QUrl::toPercentEncoding(nome));
        e.FTempo = numberOf(it, "time").value_or(0);
        if (auto u = it.find("url"); u != it.end() && u->is_string())
          e.FUrl = QString::fromStdString(u->get<std::string>());
        FListaImgs.emplace(e.FID, e);
      }
    }
    if (FListaImgs.count(1)) DownloadImagem(1);
  } catch (...) {
    // a broken list leaves the carousel empty
  }
}

bool TClass_Carrossel::DownloadImagem(int index) {
  const auto it = FListaImgs.find(index);
  if (it == FListaImgs.end()) return false;
  if (QFile::exists(it->second.FFileName)) return true;
  return BaixaArquivoHttp(it->second.FFileNameHost, it->second.FFileName);
}

void TClass_Carrossel::LimpaLista() {
  for (const auto &[id, e] : FListaImgs)
    if (QFile::exists(e.FFileName)) QFile::remove(e.FFileName);
  FListaImgs.clear();
}
