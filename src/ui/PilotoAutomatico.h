#pragma once
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/ShellUi.h"

class TfrmPrincipalWindow;

// The unattended mode of the program (demo runs and screenshots): plays a small script against
// the main window. It stands in front of the real shell UI, answers every dialog from the
// script's rules and passes the status and download windows through to the real one.
//
// Script: one command a line, '#' starts a comment, texts in double quotes.
//   answer "<part of the text>" ok|yes|no|f2|f3   rule for the dialogs whose text holds it; "*" any
//   wait <condition> [seconds]                     waits until the condition holds (default 60 s)
//   shot <name>                                    saves the main window as <name>.png
//   press <button>                                 clicks a button of the main window (retry: F7)
//   expect <field> ["<text>"]                      checks what the window shows; a miss fails the run
//   sleep <seconds>
//   quit                                           ends the program (status 0 unless something failed)
// Conditions, buttons and fields are tables (Condicoes, Botoes, Campos): a later stage of the
// demo adds its own entries there and its own lines to the script.
class TPilotoAutomatico : public QObject, public IShellUi {
 public:
  TPilotoAutomatico(TfrmPrincipalWindow &janela, IShellUi &real, QString pastaSaida);
  ~TPilotoAutomatico() override;

  // Reads the script; false with the reason in erro.
  bool Carrega(const QString &arquivo, QString &erro);
  bool CarregaTexto(const QString &texto, QString &erro);
  // Starts playing (after the main window started). The program ends through quit or a failure.
  void Inicia();

  bool Terminou() const { return terminou_; }
  int Resultado() const { return resultado_; }
  const QStringList &Registro() const { return registro_; }
  // Ends the program with the result; tests replace it.
  std::function<void(int)> OnFim;

  using TCondicao = std::function<bool(const QString &argumento)>;
  std::map<QString, TCondicao> Condicoes;
  std::map<QString, std::function<bool()>> Botoes;  // false: the button cannot be pressed now
  std::map<QString, std::function<QString()>> Campos;

  // IShellUi
  TMsgResult MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons) override;
  TTypeResposta ShowMessageForm(const QString &message, const QString &f2Title, const QString &f3Title, int height,
                                int width, int fontSize, bool bold, bool picture) override;
  void StatusShowMsg(const QString &text) override { real_.StatusShowMsg(text); }
  void StatusClose() override { real_.StatusClose(); }
  std::unique_ptr<IDownloadView> CreateDownloadView(bool cancelAllowed) override {
    return real_.CreateDownloadView(cancelAllowed);
  }
  void AplicaIdioma(int idioma) override { real_.AplicaIdioma(idioma); }

 private:
  struct Comando {
    int linha = 0;
    QString nome;
    QStringList args;
  };
  struct Regra {
    QString trecho;  // "*": any text
    QString resposta;
  };

  void passo();
  bool executa(const Comando &c);  // false: wait and try again on the next tick
  QString resposta(const QString &texto, const QStringList &aceitas, const QString &padrao);
  void anota(const QString &linha);
  void falha(const Comando &c, const QString &motivo);
  void fim(int resultado);
  bool salvaTela(const QString &nome);

  TfrmPrincipalWindow &janela_;
  IShellUi &real_;
  QString pastaSaida_;
  std::vector<Comando> roteiro_;
  size_t proximo_ = 0;
  std::vector<Regra> regras_;
  QStringList dialogos_;  // every dialog text answered so far
  QStringList registro_;
  QTimer relogio_;
  qint64 esperaDesde_ = -1;  // ms since the epoch when the current wait or sleep began
  bool emPasso_ = false;
  bool terminou_ = false;
  int resultado_ = 0;
  std::unique_ptr<QFile> log_;
};
