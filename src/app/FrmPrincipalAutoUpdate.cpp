// Step 02: the program checks that it is the version the maker assigns to the connected scanner
// and, when it is not, hands over to ventraide-updater and ends.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <memory>

#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "app/JsonApp.h"
#include "base/Bancada.h"
#include "base/BrixmontZip.h"
#include "base/CarimboLista.h"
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
#include "protocol/VentraLib.h"
#include "update/UpdateIo.h"

namespace {
using S = TTimerControlPrincipalEnum;

const char *const kListaVersoes = "update_vtide2.json";
const char *const kDescritorAtualizador = "autoupdate.json";

QString pastaServidorExe() { return UpdateIo::ServerFilesUrl() + QStringLiteral("exe/"); }

// The verdict on a signed timestamp against the base folder's floor for that file; empty when
// it is taken.
QString avaliaCarimbo(const char *membro, const QString &arquivo, qint64 carimbo, const CarimboLista::TTrace &trace) {
  const qint64 piso = CarimboLista::Piso(Globais::PathExe, membro, trace);
  const auto veredito = CarimboLista::Avalia(carimbo, piso, QDateTime::currentSecsSinceEpoch());
  return CarimboLista::Motivo(veredito, arquivo, carimbo, piso);
}
}  // namespace

QString TfrmPrincipal::BaixaArquivoExe(const QString &fileName) {
  EscreveTrace(QStringLiteral("Tentando baixar arquivo: ") + fileName);
  if (downloader_) return downloader_(pastaServidorExe(), Globais::PathAutoUpdate, fileName);
  return DownloadWithProgress(pastaServidorExe(), Globais::PathAutoUpdate, fileName, true);
}

std::optional<QString> TfrmPrincipal::ComentarioAssinadoExe(const QString &fileName, TCopiaPrivada &copia,
                                                            QString &erro) {
  const QString assinatura = Minisign::SignatureName(fileName);
  const QString erroDownload = BaixaArquivoExe(assinatura);
  if (!erroDownload.isEmpty() || !QFileInfo(Globais::PathAutoUpdate + assinatura).isFile()) {
    erro = QStringLiteral("Assinatura de ") + fileName + QStringLiteral(" ausente no servidor (") + assinatura +
           QStringLiteral(")");
    return std::nullopt;
  }
  // the copy is made before the check and is what is read afterwards
  if (!copia.Faz(Globais::PathAutoUpdate + fileName, erro)) return std::nullopt;
  return Minisign::VerifiedComment(copia.Caminho(), Globais::PathAutoUpdate + assinatura, erro);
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

void TfrmPrincipal::SegueSemAtualizar(const QString &erro) {
  EscreveTrace(QStringLiteral("Atualização não verificada: ") + erro);
  ShellUi::get().MessageBox(TMsgKind::Warning,
                            QStringLiteral("Não foi possível verificar a atualização do Ventra IDE.\r") + erro +
                                QStringLiteral("\rO programa continua na versão ") + Globais::VersaoAplicativo +
                                QStringLiteral("."));
  // once per run, as a refusal: the startup goes on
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
  // the workers of a bench fetch and read the version list in turn
  const Bancada::TTrava trava(Bancada::TravaDe(Globais::PathAutoUpdate + QLatin1String(kListaVersoes)));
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
  // than the floor (a replayed old list would assign an old version) or than its lifetime (a
  // replayed current one would hold updates off for good)
  const auto trace = [this](const QString &t) { EscreveTrace(t); };
  QString erroAssinatura;
  qint64 carimbo = -1;
  TCopiaPrivada copiaLista;
  if (const auto comentario = ComentarioAssinadoExe(QLatin1String(kListaVersoes), copiaLista, erroAssinatura)) {
    const auto lido = Minisign::ListTimestamp(*comentario, QLatin1String(kListaVersoes));
    if (!lido) {
      erroAssinatura = QStringLiteral("Assinatura de ") + QLatin1String(kListaVersoes) +
                       QStringLiteral(" recusada: ela vale para \"") + comentario->left(200) + QStringLiteral("\"");
    } else {
      erroAssinatura = avaliaCarimbo(CarimboLista::kMembroLista, QLatin1String(kListaVersoes), *lido, trace);
      if (erroAssinatura.isEmpty()) carimbo = *lido;
    }
  }
  if (carimbo < 0) {
    RecusaAtualizacao(erroAssinatura);
    return;
  }

  TClassJsonAppManager versoes;
  try {
    versoes = TClassJsonAppManager::LoadFromFile(copiaLista.Caminho());
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("Falha ao ler ") + QLatin1String(kListaVersoes) + QStringLiteral(": ") +
                 TextoDetalhado(e));
    SegueSemAtualizar(QStringLiteral("Falha ao ler ") + QLatin1String(kListaVersoes) + QStringLiteral(": ") +
                      TextoDe(e));
    return;
  }
  try {
    try {
      CarimboLista::Grava(Globais::PathExe, CarimboLista::kMembroLista, carimbo, trace);
    } catch (const std::exception &e) {
      // the check goes on; only the guard against an older list waits for the next save
      EscreveTrace(TextoDetalhado(e));
    }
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
    SegueSemAtualizar(TextoDe(e));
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

  const QString erroDescritor = BaixaArquivoExe(QLatin1String(kDescritorAtualizador));
  if (!erroDescritor.isEmpty() || !QFileInfo(pasta + QLatin1String(kDescritorAtualizador)).isFile())
    return SegueSemAtualizar(erroDescritor.isEmpty()
                                 ? QStringLiteral("Arquivo não encontrado: ") + QLatin1String(kDescritorAtualizador)
                                 : erroDescritor);
  QString erro;
  TCopiaPrivada copiaDescritor;
  const auto comentario = ComentarioAssinadoExe(QLatin1String(kDescritorAtualizador), copiaDescritor, erro);
  if (!comentario) return RecusaAtualizacao(erro);
  const TClassJsonApp descritor = TClassJsonApp::LoadFromFile(copiaDescritor.Caminho());
  const auto carimbo =
      CarimboLista::DescritorTimestamp(*comentario, QLatin1String(kDescritorAtualizador), descritor.FVersao);
  if (!carimbo)
    return RecusaAtualizacao(QStringLiteral("Assinatura de ") + QLatin1String(kDescritorAtualizador) +
                             QStringLiteral(" recusada: ela vale para \"") + comentario->left(200) +
                             QStringLiteral("\""));
  const auto trace = [this](const QString &t) { EscreveTrace(t); };
  const QString motivo =
      avaliaCarimbo(CarimboLista::kMembroDescritor, QLatin1String(kDescritorAtualizador), *carimbo, trace);
  if (!motivo.isEmpty()) return RecusaAtualizacao(motivo);
  try {
    CarimboLista::Grava(Globais::PathExe, CarimboLista::kMembroDescritor, *carimbo, trace);
  } catch (const std::exception &e) {
    EscreveTrace(TextoDetalhado(e));
  }
  EscreveTrace(QStringLiteral("Versão do atualizador: ") + descritor.FVersao);

  const QString atualizador = PreparaAtualizador(descritor);
  if (atualizador.isEmpty()) return;
  EscreveTrace(QStringLiteral("Iniciando ") + atualizador);
  // the program waits until the updater has read which program started it, then ends
  const QString erroInicio = IniciaAtualizador(atualizador, handOverPath, QDir::currentPath());
  if (!erroInicio.isEmpty()) {
    // why the updater stopped, when it said so: told here, not again at the next start
    const QString arquivoFalha = pasta + QLatin1String(kFailureFileName);
    auto falha = TClassFalhaAutoUpdate::LoadFromFile(arquivoFalha);
    if (falha && falha->FVersao == versao.FVersao && !falha->FAvisado) {
      falha->FAvisado = true;
      try {
        falha->SaveToFile(arquivoFalha);
      } catch (const std::exception &e) {
        EscreveTrace(TextoDetalhado(e));
      }
      return SegueSemAtualizar(erroInicio + QStringLiteral("\r") + falha->FMotivo);
    }
    return SegueSemAtualizar(erroInicio);
  }
  emit EncerrarAplicacao();
}

QString TfrmPrincipal::PreparaAtualizador(const TClassJsonApp &descritor) {
  const QString pasta = Globais::PathAutoUpdate;
  const QString nome = descritor.FFileName;
  if (!UpdateIo::IsPlainFileName(nome)) {
    RecusaAtualizacao(QStringLiteral("Nome de arquivo inválido em autoupdate.json: ") + nome);
    return {};
  }
  // whatever stands at the updater's place is never run as it is: the updater is unpacked afresh
  // from its archive, over a private copy whose signature was just checked
  const QString arquivo = pasta + nome;
  const QString sha = descritor.FSha256.trimmed();
  const QString assinado = Minisign::FileVersionComment(nome, descritor.FVersao);
  const QString assinatura = Minisign::SignatureName(nome);
  const QString erroAssinatura = BaixaArquivoExe(assinatura);
  if (!erroAssinatura.isEmpty() || !QFileInfo(pasta + assinatura).isFile()) {
    RecusaAtualizacao(QStringLiteral("Assinatura de ") + nome + QStringLiteral(" ausente no servidor (") + assinatura +
                      QStringLiteral(")"));
    return {};
  }
  QString erro;
  auto copia = std::make_unique<TCopiaPrivada>();
  // a copy left by an earlier run counts only when it is the signed one
  const bool guardado = QFileInfo(arquivo).isFile() && copia->Faz(arquivo, erro) &&
                        Minisign::VerifyRelease(copia->Caminho(), pasta + assinatura, assinado, erro) &&
                        (sha.isEmpty() || Sha256Matches(copia->Caminho(), sha));
  if (!guardado) {
    QFile::remove(arquivo);
    const QString erroDownload = BaixaArquivoExe(nome);
    if (!erroDownload.isEmpty() || !QFileInfo(arquivo).isFile()) {
      SegueSemAtualizar(erroDownload.isEmpty() ? QStringLiteral("Arquivo não encontrado: ") + nome : erroDownload);
      return {};
    }
    copia = std::make_unique<TCopiaPrivada>();
    erro.clear();
    // the signature decides; a published SHA-256 must agree as well
    if (!copia->Faz(arquivo, erro) || !Minisign::VerifyRelease(copia->Caminho(), pasta + assinatura, assinado, erro) ||
        (!sha.isEmpty() && !Sha256Matches(copia->Caminho(), sha))) {
      if (erro.isEmpty())
        erro = QStringLiteral("O arquivo ") + nome + QStringLiteral(" não confere com o SHA-256 publicado");
      QFile::remove(arquivo);
      RecusaAtualizacao(erro);
      return {};
    }
  }
  QString atualizador = pasta + QLatin1String(kUpdaterFileName);
  // a planted file or link in its place goes first: the unpacked program is the signed one
  QFile::remove(atualizador);
  ShellUi::get().StatusShowMsg(siLang.IDS(22) + nome);
  struct FechaStatus {
    ~FechaStatus() { ShellUi::get().StatusClose(); }
  } fechaStatus;
  try {
    TClassBrixmontZip zip;
    zip.SetKeepExecutableBits(true);
    zip.UnzipFileTo(copia->Pasta(), nome, pasta, false);
  } catch (const std::exception &e) {
    SegueSemAtualizar(TextoDe(e));
    return {};
  }
  const QFileInfo unpacked(atualizador);
  if (!unpacked.isFile() || unpacked.isSymLink()) {
    RecusaAtualizacao(QStringLiteral("O arquivo ") + nome + QStringLiteral(" não contém o atualizador ") +
                      QLatin1String(kUpdaterFileName));
    return {};
  }
  // an archive made without Unix modes still yields a program that can be started
  QFile::setPermissions(atualizador, QFile::permissions(atualizador) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
  return atualizador;
}
