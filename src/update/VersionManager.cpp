/*
 * Loads a firmware folder's version record and image list from the update server, believing
 * nothing until the folder's signed list has been fetched and accepted, and then checks each
 * fetched file's bytes against that list. CarregaInfo drives the flow: under a bench lock it
 * fetches the list and its signature, loads it and checks its date with AceitaData, then reads
 * info_fw.json and FileCrcControl.json through FetchConferido, which returns only bytes the signed
 * list confirms. DownloadFw later fetches single images and keeps one only when the signed list
 * and the image list's CRC-64 both agree. FirmwareImagesFor maps a record and a scanner type to
 * the file names to write. FRecusa and FRecusaImagem keep the reason a file was refused, and
 * ServicePackIDE turns a refused record into a TRecusaAssinatura exception.
 */
#include "update/VersionManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/Bancada.h"
#include "base/BuildConfig.h"
#include "base/Crc64.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/HttpLib.h"
#include "base/JsonRead.h"
#include "base/VentraError.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const QString kInfoFile = QStringLiteral("info_fw.json");
const QString kCrcFile = QStringLiteral("FileCrcControl.json");

// Every JSON text here goes through JsonRead::ParseOrThrow, so malformed bytes surface as an
// exception, which CarregaInfo catches and traces.
json parse(const QByteArray &text) {
  return JsonRead::ParseOrThrow(std::string_view(text.constData(), size_t(text.size())));
}

// An absent or null member reads as an empty string; any other non-string type throws, so "fw_v3":
// 3 rejects the whole record.
QString text(const json &obj, const char *name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("member \"") + name + "\" is not a string");
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

std::vector<TFileCrcInfo> ParseFwImageList(const QByteArray &bytes) {
  const json doc = parse(bytes);
  if (!doc.is_array()) throw std::runtime_error("the top value is not a JSON array");
  std::vector<TFileCrcInfo> out;
  out.reserve(doc.size());
  for (const auto &el : doc) {
    if (!el.is_object()) throw std::runtime_error("an element of the array is not an object");
    TFileCrcInfo info;
    // A missing or null size leaves the default 0.
    if (auto it = el.find("sz"); it != el.end() && !it->is_null()) {
      info.SetSz(JsonRead::Integer<uint64_t>(*it, "sz"));
    }
    // The CRC may be published as an unsigned number or as a string. A number becomes its decimal
    // text, so both forms compare against QString::number of the computed CRC-64 in DownloadFw.
    if (auto it = el.find("crc"); it != el.end() && it->is_number_unsigned())
      info.SetCrc(QString::number(JsonRead::Integer<uint64_t>(*it, "crc")));
    else
      info.SetCrc(text(el, "crc"));
    info.SetFn(text(el, "fn"));
    out.push_back(std::move(info));
  }
  return out;
}

TVersionInfo TVersionInfo::FromJsonText(const QByteArray &bytes) {
  const json doc = parse(bytes);
  if (!doc.is_object()) throw std::runtime_error("the top value is not a JSON object");
  TVersionInfo v;
  // A missing or null service pack keeps the default 0; otherwise the value is read through
  // JsonRead::Integer<int>.
  if (auto it = doc.find("servicePack"); it != doc.end() && !it->is_null()) {
    v.FServicePack = JsonRead::Integer<int>(*it, "servicePack");
  }
  v.Ffw_checkline = text(doc, "fw_checkline");
  v.Ffw_v2 = text(doc, "fw_v2");
  v.Ffw_v3 = text(doc, "fw_v3");
  v.Ffw_v4 = text(doc, "fw_v4");
  v.Ffw_v5 = text(doc, "fw_v5");
  v.Ffw_v6 = text(doc, "fw_v6");
  v.Ffw_v6s = text(doc, "fw_v6s");
  v.Ffw_sniffer = text(doc, "fw_sniffer");
  v.Fmlo_v3 = text(doc, "mlo_v3");
  v.Fmlo_v4 = text(doc, "mlo_v4");
  v.Fmlo_v5 = text(doc, "mlo_v5");
  v.Fmlo_v6 = text(doc, "mlo_v6");
  v.Fmlo_v6s = text(doc, "mlo_v6s");
  return v;
}

QByteArray TVersionInfo::ToJsonText() const {
  // ordered_json keeps insertion order, so the text lists the members in this order, indented by
  // two spaces through dump(2).
  ordered_json o;
  o["servicePack"] = FServicePack;
  o["fw_checkline"] = Ffw_checkline.toStdString();
  o["fw_v2"] = Ffw_v2.toStdString();
  o["fw_v3"] = Ffw_v3.toStdString();
  o["fw_v4"] = Ffw_v4.toStdString();
  o["fw_v5"] = Ffw_v5.toStdString();
  o["fw_v6"] = Ffw_v6.toStdString();
  o["fw_v6s"] = Ffw_v6s.toStdString();
  o["fw_sniffer"] = Ffw_sniffer.toStdString();
  o["mlo_v3"] = Fmlo_v3.toStdString();
  o["mlo_v4"] = Fmlo_v4.toStdString();
  o["mlo_v5"] = Fmlo_v5.toStdString();
  o["mlo_v6"] = Fmlo_v6.toStdString();
  o["mlo_v6s"] = Fmlo_v6s.toStdString();
  return QByteArray::fromStdString(o.dump(2));
}

std::vector<TFirmwareImage> FirmwareImagesFor(const TVersionInfo &info, TType_Equipamento tipo) {
  using T = TType_Equipamento;
  // Checkline models get only a main and a controller image, with no boot image, and the
  // controller's scanner name carries no version.
  if (tipo == T::Checkline) {
    const QString &v = info.fw_checkline();
    return {{"ckl_" + v + ".bin", "ckl_" + v}, {"cklctrl_" + v + ".bin", "cklctrl"}};
  }
  // Families that share a firmware line fall into one case. A VentraPad with fw_v3 "1.2" and
  // mlo_v3 "7" yields app_1.2.bin, appctrl_1.2.bin and MLO_3_7.bin.
  QString v, m, bootPrefix;
  switch (tipo) {
    case T::VentraV3:
    case T::Omnibox2:
    case T::VentraRTX:
    case T::VentraPad:
      v = info.fw_v3();
      m = info.mlo_v3();
      bootPrefix = "MLO_3_";
      break;
    case T::VentraV4:
    case T::VentraPad2:
      v = info.fw_v4();
      m = info.mlo_v4();
      bootPrefix = "MLO_4_";
      break;
    case T::VentraV5:
    case T::VentraPad3:
    case T::VentraV5X:
    case T::VentraPad3X:
      v = info.fw_v5();
      m = info.mlo_v5();
      bootPrefix = "MLO_5_";
      break;
    case T::VentraV6:
      v = info.fw_v6();
      m = info.mlo_v6();
      bootPrefix = "MLO_6_";
      break;
    case T::VentraV6S:
      v = info.fw_v6s();
      m = info.mlo_v6s();
      bootPrefix = "MLO_6S_";
      break;
    // Any other type yields an empty list, which callers read as a model without firmware.
    default:
      return {};
  }
  return {{"app_" + v + ".bin", "app_" + v}, {"appctrl_" + v + ".bin", "appctrl"}, {bootPrefix + m + ".bin", "mlo"}};
}

// FPlace is chosen once, at construction. A homolog.txt in the base folder switches both the
// server folder and the place the signed list is bound to.
TClassVersionManager::TClassVersionManager(const QString &baseFolder)
    : FPathFilesFWLocal(baseFolder + QStringLiteral("fw/")),
      FDownload(UpdateIo::DefaultDownload()),
      FPlace(QFileInfo::exists(baseFolder + QStringLiteral("homolog.txt")) ? QStringLiteral("fw/homolog")
                                                                           : QStringLiteral("fw/oficial")) {
  FPathFilesFWServer = UpdateIo::ServerFilesUrl() + FPlace + QStringLiteral("/");
}

TClassVersionManager::TClassVersionManager() : TClassVersionManager(BuildConfig::baseFolder()) {}

// Turns a throwing downloader into an error text, so callers see a single failure shape: empty on
// success, a message otherwise.
QString TClassVersionManager::Fetch(const QString &fileName) {
  try {
    return FDownload(FPathFilesFWServer, FPathFilesFWLocal, fileName);
  } catch (const std::exception &e) {
    return TextoDe(e);
  }
}

// The file as the signed list describes it, read once; a local copy that differs (an older
// publication of the same size is not fetched again) is dropped and fetched once more.
std::optional<QByteArray> TClassVersionManager::FetchConferido(const QString &fileName) {
  // A file absent from the signed list is refused before any download, and the reason is kept in
  // FRecusa for ServicePackIDE.
  const TManifestoArquivo *entry = FManifesto ? FManifesto->Arquivo(fileName) : nullptr;
  if (!entry) {
    FRecusa =
        QStringLiteral("Arquivo ") + fileName + QStringLiteral(" recusado: não consta da lista assinada de ") + FPlace;
    Trace(FRecusa);
    return std::nullopt;
  }
  const QString local = FPathFilesFWLocal + fileName;
  // When another worker of the bench has already taken this list, its local copy is used if it
  // matches. Otherwise the code falls through to fetching.
  if (FListaDaBancada) {
    // taken by another worker of the bench under the same list: checked all the same
    if (auto bytes = TClassManifesto::LeArquivo(local, *entry); bytes && TClassManifesto::Confere(*entry, *bytes))
      return bytes;
  }
  QString err;
  bool veio = false;
  // At most two fetches are made. A fetch that leaves no file ends the loop at once, while a copy
  // that fails the check is deleted so the second fetch actually downloads.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    err = Fetch(fileName);
    if (!QFileInfo(local).isFile()) break;
    veio = true;
    if (auto bytes = TClassManifesto::LeArquivo(local, *entry); bytes && TClassManifesto::Confere(*entry, *bytes))
      return bytes;
    QFile::remove(local);
  }
  // veio separates two cases. A file that arrived but failed the check is a refusal recorded in
  // FRecusa. A file that never arrived is only traced and leaves no refusal.
  if (veio) {
    FRecusa = QStringLiteral("Arquivo ") + fileName +
              QStringLiteral(" recusado: não confere com a lista assinada de ") + FPlace;
    Trace(FRecusa);
  } else {
    Trace(err.isEmpty() ? QStringLiteral("Arquivo não encontrado: ") + fileName : QStringLiteral("Erro: ") + err);
  }
  return std::nullopt;
}

void TClassVersionManager::CarregaInfo() {
  // The load is marked done before anything can fail, so ServicePackIDE does not retry a failed
  // load. Earlier results are cleared so a reload never mixes two lists.
  FCarregado = true;
  FVersionInfo.reset();
  FFwFiles.clear();
  FFwIndex.clear();
  FManifesto.reset();
  FRecusa.clear();

  // nothing of the folder is believed before its signed list: fetched afresh every time, since
  // an old pair of the same size would not be fetched again
  // (on a bench, once per bench: the first worker fetches them, the others read that pair in turn)
  QDir().mkpath(FPathFilesFWLocal);
  // The lock is held for the whole load, so other workers of the bench wait until this one has
  // fetched or read the list.
  const Bancada::TTrava trava(Bancada::TravaDe(FPathFilesFWLocal + TClassManifesto::NomeArquivo()));
  // A list already taken by the bench is not fetched again; the local pair is read as it stands.
  const bool tomada = Bancada::ListaJaTomada(FPathFilesFWLocal);
  if (!tomada) {
    Trace(QStringLiteral("Baixando arquivo: ") + TClassManifesto::NomeArquivo());
    for (const QString &f : {TClassManifesto::NomeArquivo(), TClassManifesto::NomeAssinatura()}) {
      // The old copy goes first, so a failed fetch leaves no earlier list behind to be loaded.
      QFile::remove(FPathFilesFWLocal + f);
      if (const QString err = Fetch(f); !err.isEmpty()) Trace(QStringLiteral("Erro: ") + err);
    }
  }
  FListaDaBancada = tomada;
  // a list that cannot be fetched is a download failure (no record); one without its signature,
  // or with a wrong one, is refused
  if (!QFileInfo(FPathFilesFWLocal + TClassManifesto::NomeArquivo()).isFile()) return;
  QString why;
  FManifesto = TClassManifesto::Carrega(FPathFilesFWLocal, FPlace, why);
  // A list that loads but whose date AceitaData rejects is dropped just like one with a bad
  // signature, and why becomes the refusal.
  if (FManifesto && !FManifesto->AceitaData(FPathFilesFWLocal + TClassManifesto::NomeEstado(), why)) FManifesto.reset();
  if (!FManifesto) {
    FRecusa = why;
    Trace(why);
    return;
  }

  Trace(QStringLiteral("Baixando arquivo: ") + kInfoFile);
  if (const auto info = FetchConferido(kInfoFile)) {
    try {
      FVersionInfo = std::make_unique<TVersionInfo>(TVersionInfo::FromJsonText(*info));
    } catch (const std::exception &e) {
      Trace(QStringLiteral("Falha ao ler json: ") + kInfoFile + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
    }
  }

  Trace(QStringLiteral("Baixando arquivo: ") + kCrcFile);
  if (const auto list = FetchConferido(kCrcFile)) {
    try {
      FFwFiles = ParseFwImageList(*list);
      // Only the first entry of a repeated name is indexed, so GetFwFile returns that entry.
      for (qsizetype i = 0; i < qsizetype(FFwFiles.size()); ++i)
        if (!FFwIndex.contains(FFwFiles[i].Fn())) FFwIndex.insert(FFwFiles[i].Fn(), i);
    } catch (const std::exception &e) {
      // an image list that cannot be read discards the version record as well
      Trace(QStringLiteral("Falha ao ler json: ") + kCrcFile + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
      FVersionInfo.reset();
      FFwFiles.clear();
      FFwIndex.clear();
    }
  }
  // a file that the signed list refuses decides nothing, nor does the record beside it
  if (!FRecusa.isEmpty()) FVersionInfo.reset();
  // Only a load that produced a record marks the list as taken for the bench. FListaDaBancada
  // matters only during this load.
  if (FVersionInfo) Bancada::MarcaListaTomada(FPathFilesFWLocal);
  FListaDaBancada = false;
}

const TFileCrcInfo *TClassVersionManager::GetFwFile(const QString &fileName) const {
  auto it = FFwIndex.constFind(fileName);
  // The index holds positions in FFwFiles, so the returned pointer stays valid only until the next
  // CarregaInfo clears or refills the vector.
  return it == FFwIndex.constEnd() ? nullptr : &FFwFiles[size_t(it.value())];
}

bool TClassVersionManager::DownloadFw(const TFileCrcInfo &fileInfo) {
  const QString name = fileInfo.Fn();
  // The name is joined to the local folder, so a name with path parts is rejected before any file
  // is touched.
  if (!UpdateIo::IsPlainFileName(name)) {
    Trace(QStringLiteral("Nome de arquivo inválido: ") + name);
    return false;
  }
  FRecusaImagem.clear();
  const TManifestoArquivo *signed_ = FManifesto ? FManifesto->Arquivo(name) : nullptr;
  if (!signed_) {
    FRecusaImagem =
        QStringLiteral("Arquivo ") + name + QStringLiteral(" recusado: não consta da lista assinada de ") + FPlace;
    Trace(FRecusaImagem);
    return false;
  }
  const QString local = FPathFilesFWLocal + name;
  // the workers of a bench fetch each image once: the others wait and take that copy
  const Bancada::TTrava trava(Bancada::TravaDe(local));
  // An image is good only when three checks agree: it reads back with the size the signed list
  // gives, its SHA-256 matches, and its CRC-64 as decimal text equals the image list's Crc.
  auto good = [&] {
    const auto bytes = TClassManifesto::LeArquivo(local, *signed_);
    return bytes && TClassManifesto::Confere(*signed_, *bytes) &&
           QString::number(CalcCRC64Bytes(*bytes)) == fileInfo.Crc();
  };
  // A local copy that passes all three checks is used without any download.
  if (QFileInfo(local).isFile() && good()) return true;
  QFile::remove(local);  // a copy that differs would not be fetched again when its size is right
  Trace(QStringLiteral("Baixando arquivo: ") + name);
  // the image is the listed size exactly: a server that sends more is cut off at that
  const LimitesDownload::TEscopo limite(
      qint64(std::min<uint64_t>(fileInfo.Sz(), LimitesDownload::kArquivoSemRegistro)));
  const QString err = Fetch(name);
  if (!err.isEmpty()) Trace(QStringLiteral("Erro: ") + err);
  if (good()) return true;
  // A fetch that failed outright leaves no file and no refusal. Only a file that arrived and
  // failed is deleted and recorded in FRecusaImagem.
  if (QFileInfo::exists(local)) {
    QFile::remove(local);
    FRecusaImagem =
        QStringLiteral("Arquivo ") + name + QStringLiteral(" recusado: não confere com a lista assinada de ") + FPlace;
    Trace(FRecusaImagem);
  }
  return false;
}

bool TClassVersionManager::ConfereImagem(const QString &fileName, const QByteArray &bytes) const {
  // Without an accepted signed list, or for a name it does not list, no bytes match.
  const TManifestoArquivo *entry = FManifesto ? FManifesto->Arquivo(fileName) : nullptr;
  return entry && TClassManifesto::Confere(*entry, bytes);
}

int TClassVersionManager::ServicePackIDE() {
  // The record loads lazily once; later calls reuse whatever the first load produced, failures
  // included.
  if (!FCarregado) CarregaInfo();
  // A missing record with a refusal throws, while a missing record without one (a download
  // failure) returns -1.
  if (!FVersionInfo && !FRecusa.isEmpty()) throw TRecusaAssinatura(FRecusa);
  return FVersionInfo ? FVersionInfo->ServicePack() : -1;
}
