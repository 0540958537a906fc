// Step 02: the program checks that it is the version the maker assigns to the connected scanner
// and, when it is not, hands over to ventraide-updater and ends.
#include <QCoreApplication>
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
#include "base/ExeAutoUpdate.h"
#include "base/FileHash.h"
#include "base/InstallKind.h"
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

QString textoExcecao(const std::exception &e) {
  if (auto *v = dynamic_cast<const VentraError *>(&e)) return v->text();
  return QString::fromUtf8(e.what());
}

QString pastaServidorExe() { return UpdateIo::ServerFilesUrl() + QStringLiteral("exe/"); }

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
  return DownloadWithProgress(pastaServidorExe(), Globais::PathAutoUpdate, fileName, false);
}

void TfrmPrincipal::CheckAplicativoAtualizado() {
  EscreveTrace(QStringLiteral("02 - CheckAplicativoAtualizado"));
  if (FVersaoAppVerificada) {
    EscreveTrace(QStringLiteral("Versão Exe Correta"));
    ScheduleStep(S::cpLoginServidor);
    return;
  }
  if (!VerificaInternet()) {
    ShellUi::get().MessageBox(TMsgKind::Error,
                              QString() + QStringLiteral("\rEste aplicativo necessita de conexão com a internet!"));
    emit EncerrarAplicacao();
    return;
  }
  const QString lista = Globais::PathAutoUpdate + QLatin1String(kListaVersoes);
  const QString erroDownload = BaixaArquivoExe(QLatin1String(kListaVersoes));
  if (!erroDownload.isEmpty() || !QFile::exists(lista)) {
    EscreveTrace(erroDownload);
    ShellUi::get().MessageBox(
        TMsgKind::Error,
        erroDownload + QStringLiteral("\rEste arquivo é essencial para o funcionamento do aplicativo!"));
    emit EncerrarAplicacao();
    return;
  }

  TClassJsonAppManager versoes;
  try {
    versoes = TClassJsonAppManager::LoadFromFile(lista);
  } catch (const std::exception &e) {
    // a list that cannot be read leaves the startup stopped here
    EscreveTrace(QStringLiteral("Falha ao ler ") + QLatin1String(kListaVersoes) + QStringLiteral(": ") +
                 textoExcecao(e));
    return;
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
      EscreveTrace(QStringLiteral("Versão exe Correta"));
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
    DownloadAtualizacao(*versao);
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("****************** FALHA AO VERIFICAR ATUALIZAÇÃO WIN"));
    EscreveTrace(textoExcecao(e));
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
  if (handOver.FSha256.isEmpty())
    EscreveTrace(QStringLiteral("Lista de versões sem sha256 para ") + versao.FFileName +
                 QStringLiteral(": o atualizador instalará sem verificar"));

  if (!BaixaArquivoExe(QLatin1String(kDescritorAtualizador)).isEmpty()) return;
  const TClassJsonApp descritor = TClassJsonApp::LoadFromFile(pasta + QLatin1String(kDescritorAtualizador));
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
    // a copy left by an earlier run counts only when it is the published one
    if (QFile::exists(arquivo) && !sha.isEmpty() && !Sha256Matches(arquivo, sha)) QFile::remove(arquivo);
    if (!QFile::exists(arquivo)) BaixaArquivoExe(nome);
    if (QFile::exists(arquivo)) {
      if (sha.isEmpty()) {
        EscreveTrace(QStringLiteral("autoupdate.json sem sha256: ") + nome + QStringLiteral(" não verificado"));
      } else if (!Sha256Matches(arquivo, sha)) {
        EscreveTrace(QStringLiteral("SHA-256 não confere: ") + nome + QStringLiteral(" recusado"));
        QFile::remove(arquivo);
        ShellUi::get().MessageBox(TMsgKind::Error, QStringLiteral("O arquivo de atualização ") + nome +
                                                       QStringLiteral(" não confere com o publicado e foi recusado."));
        return;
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
