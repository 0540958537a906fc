// Step 02: the program checks that it is the version the maker assigns to the connected scanner
// and, when it is not, hands over to ventraide-updater and ends.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <exception>

#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "app/JsonApp.h"
#include "base/BrixmontZip.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/ExeAutoUpdate.h"
#include "base/FileHash.h"
#include "base/InstallKind.h"
#include "base/JsonLib.h"
#include "base/Minisign.h"
#include "base/Parada.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "base/VersionText.h"
#include "protocol/VentraLib.h"
#include "update/UpdateIo.h"

namespace {
using S = TTimerControlPrincipalEnum;

const char *const kListaVersoes = "update_vtide2.json";
const char *const kDescritorAtualizador = "autoupdate.json";
constexpr int kVersaoTimeoutMs = 5000;
// in the base folder: the timestamp of the newest signed list taken, so an older one is refused
const char *const kCarimboLista = "update_vtide2_timestamp.json";

QString pastaServidorExe() { return UpdateIo::ServerFilesUrl() + QStringLiteral("exe/"); }

qint64 carimboListaAceito() {
  try {
    const QString path = Globais::PathExe + QLatin1String(kCarimboLista);
    if (!QFileInfo(path).isFile()) return 0;
    const auto j = TJsonLib::LoadFileToJson(path);
    if (j && j->contains("timestamp") && (*j)["timestamp"].is_number_integer()) return (*j)["timestamp"].get<qint64>();
  } catch (const std::exception &) {
  }
  return 0;
}

void gravaCarimboLista(qint64 carimbo) {
  if (carimbo <= carimboListaAceito()) return;
  nlohmann::ordered_json j;
  j["timestamp"] = carimbo;
  TJsonLib::SaveJsonToFile(j, Globais::PathExe + QLatin1String(kCarimboLista));
}

// What "ventraide-updater --version" prints, as a dotted number; "0" when the file is missing or
// does not answer like the updater, so that a fresh copy replaces it.
QString versaoAtualizadorLocal(const QString &path) {
  if (!QFileInfo(path).isFile()) return QStringLiteral("0");
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(path, {QStringLiteral("--version")});
  if (!p.waitForStarted(kVersaoTimeoutMs)) return QStringLiteral("0");
  if (!p.waitForFinished(kVersaoTimeoutMs)) {
    p.kill();
    p.waitForFinished(1000);
    return QStringLiteral("0");
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QStringLiteral("0");
  const QString v = VersionText::FromVersionOutput(QString::fromLocal8Bit(p.readAll()));
  return v.isEmpty() ? QStringLiteral("0") : v;
}
}  // namespace

QString TfrmPrincipal::BaixaArquivoExe(const QString &fileName) {
  EscreveTrace(QStringLiteral("Tentando baixar arquivo: ") + fileName);
  if (downloader_) return downloader_(pastaServidorExe(), Globais::PathAutoUpdate, fileName);
  return DownloadWithProgress(pastaServidorExe(), Globais::PathAutoUpdate, fileName, true);
}

std::optional<QString> TfrmPrincipal::ComentarioAssinadoExe(const QString &fileName, QString &erro) {
  const QString assinatura = Minisign::SignatureName(fileName);
  const QString erroDownload = BaixaArquivoExe(assinatura);
  if (!erroDownload.isEmpty() || !QFileInfo(Globais::PathAutoUpdate + assinatura).isFile()) {
    erro = QStringLiteral("Assinatura de ") + fileName + QStringLiteral(" ausente no servidor (") + assinatura +
           QStringLiteral(")");
    return std::nullopt;
  }
  return Minisign::VerifiedComment(Globais::PathAutoUpdate + fileName, Globais::PathAutoUpdate + assinatura, erro);
}

void TfrmPrincipal::RecusaAtualizacao(const QString &erro) {
  EscreveTrace(QStringLiteral("Atualização recusada: ") + erro);
  ShellUi::get().MessageBox(TMsgKind::Error, QStringLiteral("A atualização do Ventra IDE foi recusada.\r") + erro +
                                                 QStringLiteral("\rO programa continua na versão ") +
                                                 Globais::VersaoAplicativo + QStringLiteral("."));
  // once per run: the next connection goes on without asking again
  FVersaoAppVerificada = true;
  ScheduleStep(S::cpLoginServidor);
}

bool TfrmPrincipal::AtualizacaoAdiada(const TClassJsonAppVersions &versao) {
  const QString arquivo = Globais::PathAutoUpdate + QLatin1String(kFailureFileName);
  if (!QFileInfo::exists(arquivo)) return false;
  auto falha = TClassFalhaAutoUpdate::LoadFromFile(arquivo);
  if (!falha || falha->FVersao != versao.FVersao) {
    QFile::remove(arquivo);  // about another version: this one was never tried
    return false;
  }
  if (!falha->FAvisado) {
    EscreveTrace(QStringLiteral("Atualização para ") + falha->FVersao + QStringLiteral(" não concluída: ") +
                 falha->FMotivo);
    falha->FAvisado = true;
    try {
      falha->SaveToFile(arquivo);
    } catch (const std::exception &e) {
      // without the mark the user is told again at the next start: no harm
      EscreveTrace(TextoDetalhado(e));
    }
    ShellUi::get().MessageBox(
        TMsgKind::Warning, QStringLiteral("A atualização do Ventra IDE para a versão ") + falha->FVersao +
                               QStringLiteral(" não foi concluída.\r") + falha->FMotivo +
                               QStringLiteral("\rO programa continua na versão ") + Globais::VersaoAplicativo +
                               QStringLiteral("; a atualização será tentada de novo em outra abertura do programa."));
    return true;
  }
  if (!falha->PodeTentarDeNovo(QDateTime::currentSecsSinceEpoch())) {
    EscreveTrace(QStringLiteral("Atualização para ") + falha->FVersao +
                 QStringLiteral(" recusada há menos de uma hora: mantida a versão ") + Globais::VersaoAplicativo);
    return true;
  }
  EscreveTrace(QStringLiteral("Nova tentativa de atualização para ") + falha->FVersao);
  QFile::remove(arquivo);
  return false;
}

void TfrmPrincipal::CheckAplicativoAtualizado() {
  EscreveTrace(QStringLiteral("02 - CheckAplicativoAtualizado"));
  if (FVersaoAppVerificada) {
    EscreveTrace(QStringLiteral("Versão Exe Correta"));
    ScheduleStep(S::cpLoginServidor);
    return;
  }
  if (!VerificaInternet()) {
    FFalhaServidores = true;
    ShellUi::get().MessageBox(TMsgKind::Error,
                              QString() + QStringLiteral("\rEste aplicativo necessita de conexão com a internet!"));
    emit EncerrarAplicacao();
    return;
  }
  const QString lista = Globais::PathAutoUpdate + QLatin1String(kListaVersoes);
  const QString erroDownload = BaixaArquivoExe(QLatin1String(kListaVersoes));
  if (!erroDownload.isEmpty() && Parada::Pedida()) {
    // the person cancelled the download (or the program is ending): the check steps aside once
    // and the startup goes on
    EscreveTrace(erroDownload);
    FVersaoAppVerificada = true;
    if (!Parada::Encerramento()) ScheduleStep(S::cpLoginServidor);
    return;
  }
  if (!erroDownload.isEmpty() || !QFile::exists(lista)) {
    EscreveTrace(erroDownload);
    FFalhaServidores = true;
    ShellUi::get().MessageBox(
        TMsgKind::Error,
        erroDownload + QStringLiteral("\rEste arquivo é essencial para o funcionamento do aplicativo!"));
    emit EncerrarAplicacao();
    return;
  }

  // nothing in the list is believed before the maker's signature holds, nor when it is older
  // than a list already taken (a replayed old list would assign an old version)
  QString erroAssinatura;
  qint64 carimbo = -1;
  if (const auto comentario = ComentarioAssinadoExe(QLatin1String(kListaVersoes), erroAssinatura)) {
    const auto lido = Minisign::ListTimestamp(*comentario, QLatin1String(kListaVersoes));
    const qint64 aceito = carimboListaAceito();
    if (!lido) {
      erroAssinatura = QStringLiteral("Assinatura de ") + QLatin1String(kListaVersoes) +
                       QStringLiteral(" recusada: ela vale para \"") + comentario->left(200) + QStringLiteral("\"");
    } else if (*lido < aceito) {
      erroAssinatura = QStringLiteral("A lista ") + QLatin1String(kListaVersoes) + QStringLiteral(" (") +
                       QString::number(*lido) + QStringLiteral(") é mais antiga que a já aceita (") +
                       QString::number(aceito) + QStringLiteral(")");
    } else {
      carimbo = *lido;
    }
  }
  if (carimbo < 0) {
    RecusaAtualizacao(erroAssinatura);
    return;
  }

  TClassJsonAppManager versoes;
  try {
    versoes = TClassJsonAppManager::LoadFromFile(lista);
  } catch (const std::exception &e) {
    // a list that cannot be read leaves the startup stopped here
    EscreveTrace(QStringLiteral("Falha ao ler ") + QLatin1String(kListaVersoes) + QStringLiteral(": ") +
                 TextoDetalhado(e));
    FFalhaServidores = true;
    return;
  }
  try {
    gravaCarimboLista(carimbo);
  } catch (const std::exception &e) {
    // the check goes on; only the guard against an older list waits for the next save
    EscreveTrace(TextoDetalhado(e));
  }
  try {
    const auto serie = TClass_VentraLib::GetInstance()->NrSerieReduzido();
    const TClassJsonAppVersions *versao = versoes.GetVersion(serie);
    if (!versao)
      throw VentraError(QStringLiteral("Nenhuma versão do aplicativo para o número de série ") +
                        QString::number(serie));
    EscreveTrace(QStringLiteral("Versão Correta: ") + versao->FVersao + QStringLiteral(" - Versão Exe: ") +
                 Globais::VersaoAplicativo);
    if (versao->FVersao == Globais::VersaoAplicativo) {
      QFile::remove(Globais::PathAutoUpdate + QLatin1String(kFailureFileName));  // it arrived after all
      EscreveTrace(QStringLiteral("Versão exe Correta"));
      FVersaoAppVerificada = true;
      ScheduleStep(S::cpLoginServidor);
      return;
    }
    FVersaoAtribuida = versao->FVersao;
    if (!FAtualizadorPermitido) {
      EscreveTrace(QStringLiteral("Versão ") + versao->FVersao +
                   QStringLiteral(" indicada; este programa não inicia o atualizador"));
      FVersaoAppVerificada = true;
      ScheduleStep(S::cpLoginServidor);
      return;
    }
    if (!InstallKind::ProgramFolderIsOwn(QCoreApplication::applicationFilePath())) {
      // The package manager owns these files: say which version is due, once per run, and go on
      // as this version (the notice stands for the check).
      EscreveTrace(QStringLiteral("Instalação do sistema: versão ") + versao->FVersao +
                   QStringLiteral(" indicada, atualização pelo gerenciador de pacotes"));
      ShellUi::get().MessageBox(TMsgKind::Information,
                                QStringLiteral("Está disponível a versão ") + versao->FVersao +
                                    QStringLiteral(" do Ventra IDE para este equipamento (instalada: ") +
                                    Globais::VersaoAplicativo +
                                    QStringLiteral(").\rAtualize o pacote ventraide pelo gerenciador de pacotes "
                                                   "do sistema."));
      FVersaoAppVerificada = true;
      ScheduleStep(S::cpLoginServidor);
      return;
    }
    if (AtualizacaoAdiada(*versao)) {
      FVersaoAppVerificada = true;
      ScheduleStep(S::cpLoginServidor);
      return;
    }
    DownloadAtualizacao(*versao);
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("****************** FALHA AO VERIFICAR ATUALIZAÇÃO WIN"));
    EscreveTrace(TextoDetalhado(e));
  }
}

void TfrmPrincipal::DownloadAtualizacao(const TClassJsonAppVersions &versao) {
  EscreveTrace(QStringLiteral("DownloadAtualizacao"));
  const QString pasta = Globais::PathAutoUpdate;
  // the updater stores the archive under this name in the self-update folder
  if (!UpdateIo::IsPlainFileName(versao.FFileName))
    throw VentraError(QStringLiteral("Nome de arquivo inválido na lista de versões: ") + versao.FFileName);

  TClassExeAutoUpdate handOver;
  handOver.FServerZip = versao.FFileName;
  handOver.FVersaoNova = versao.FVersao;
  handOver.FServerLogo = QStringLiteral("logo_ide.png");
  handOver.FNomeApp = Globais::NomeAplicativo;
  handOver.FNomeExetutavel = QCoreApplication::applicationFilePath();
  handOver.FVersaoAtual = Globais::VersaoAplicativo;
  handOver.FPathServidor = pastaServidorExe();
  handOver.FSha256 = versao.FSha256.trimmed();
  const QString handOverPath = pasta + QLatin1String(kHandOverFileName);
  handOver.SaveToFile(handOverPath);

  if (!BaixaArquivoExe(QLatin1String(kDescritorAtualizador)).isEmpty()) return;
  QString erro;
  const auto comentario = ComentarioAssinadoExe(QLatin1String(kDescritorAtualizador), erro);
  if (!comentario) return RecusaAtualizacao(erro);
  const TClassJsonApp descritor = TClassJsonApp::LoadFromFile(pasta + QLatin1String(kDescritorAtualizador));
  if (*comentario != Minisign::FileVersionComment(QLatin1String(kDescritorAtualizador), descritor.FVersao))
    return RecusaAtualizacao(QStringLiteral("Assinatura de ") + QLatin1String(kDescritorAtualizador) +
                             QStringLiteral(" recusada: ela vale para \"") + comentario->left(200) +
                             QStringLiteral("\""));
  const QString atualizador = pasta + QLatin1String(kUpdaterFileName);
  const QString versaoLocal = versaoAtualizadorLocal(atualizador);
  EscreveTrace(QStringLiteral("Versão do atualizador: ") + descritor.FVersao + QStringLiteral(" - Local: ") +
               versaoLocal);

  if (VersionText::Compare(descritor.FVersao, versaoLocal) > 0) {
    const QString nome = descritor.FFileName;
    if (!UpdateIo::IsPlainFileName(nome))
      throw VentraError(QStringLiteral("Nome de arquivo inválido em autoupdate.json: ") + nome);
    const QString arquivo = pasta + nome;
    const QString sha = descritor.FSha256.trimmed();
    const QString assinado = Minisign::FileVersionComment(nome, descritor.FVersao);
    const QString assinatura = Minisign::SignatureName(nome);
    if (!BaixaArquivoExe(assinatura).isEmpty() || !QFileInfo(pasta + assinatura).isFile())
      return RecusaAtualizacao(QStringLiteral("Assinatura de ") + nome + QStringLiteral(" ausente no servidor (") +
                               assinatura + QStringLiteral(")"));
    // a copy left by an earlier run counts only when it is the signed one
    if (QFile::exists(arquivo) && !Minisign::VerifyRelease(arquivo, pasta + assinatura, assinado, erro))
      QFile::remove(arquivo);
    if (!QFile::exists(arquivo)) BaixaArquivoExe(nome);
    if (QFile::exists(arquivo)) {
      // the signature decides; a published SHA-256 must agree as well
      erro.clear();
      if (!Minisign::VerifyRelease(arquivo, pasta + assinatura, assinado, erro) ||
          (!sha.isEmpty() && !Sha256Matches(arquivo, sha))) {
        if (erro.isEmpty())
          erro = QStringLiteral("O arquivo ") + nome + QStringLiteral(" não confere com o SHA-256 publicado");
        QFile::remove(arquivo);
        return RecusaAtualizacao(erro);
      }
      ShellUi::get().StatusShowMsg(siLang.IDS(22) + nome);
      struct FechaStatus {
        ~FechaStatus() { ShellUi::get().StatusClose(); }
      } fechaStatus;
      TClassBrixmontZip zip;
      zip.SetKeepExecutableBits(true);
      zip.UnzipFileTo(pasta, nome, pasta, false);
    }
  }

  if (!QFileInfo(atualizador).isFile()) return;
  // an archive made without Unix modes still yields a program that can be started
  QFile::setPermissions(atualizador, QFile::permissions(atualizador) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
  EscreveTrace(QStringLiteral("Iniciando ") + atualizador);
  if (!QProcess::startDetached(atualizador, {handOverPath}, QDir::currentPath())) {
    EscreveTrace(QStringLiteral("Falha ao iniciar ") + atualizador);
    ShellUi::get().MessageBox(TMsgKind::Error,
                              QStringLiteral("Não foi possível iniciar o atualizador: ") + atualizador);
    return;
  }
  emit EncerrarAplicacao();
}
