#pragma once
#include <QWidget>
#include <functional>

#include "base/ShellUi.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The updater's one window: what it is doing, the download's progress and "Cancelar" while a
// download runs. It is also the updater's shell UI (messages and the download view). With
// unattended set, messages go to the log only (tests and scripted installs).
class TUpdaterWindow : public QWidget, public IShellUi, public IDownloadView {
 public:
  explicit TUpdaterWindow(bool unattended);

  void SetLogo(const QString &path);

  // IShellUi
  TMsgResult MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons = TMsgButtons::OK) override;
  TTypeResposta ShowMessageForm(const QString &message, const QString &, const QString &, int, int, int, bool,
                                bool) override;
  void StatusShowMsg(const QString &text) override;
  void StatusClose() override;
  std::unique_ptr<IDownloadView> CreateDownloadView(bool cancelAllowed) override;

  // IDownloadView
  void setStatus1(const QString &text) override;
  void setStatus2(const QString &text) override;
  void setProgress(int percent) override;
  void onCancel(std::function<void()> handler) override;
  void pump() override;

 private:
  bool unattended_;
  QLabel *logo_ = nullptr;
  QLabel *status1_ = nullptr;
  QLabel *status2_ = nullptr;
  QProgressBar *bar_ = nullptr;
  QPushButton *cancel_ = nullptr;
  std::function<void()> cancelHandler_;
};
