#pragma once
// The shell UI of the whole-update programs of bench/: every box answered OK, a question Yes only
// when its text holds yesWhen (No otherwise), no status window and a silent download view; the
// texts are kept for the program's verdict.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/ShellUi.h"

namespace bench {

class RecordingUi : public IShellUi {
 public:
  explicit RecordingUi(QString yesWhen = {}) : yesWhen_(std::move(yesWhen)) {}
  QStringList texts;
  TMsgResult MessageBox(TMsgKind, const QString &text, TMsgButtons buttons) override {
    texts << text;
    if (buttons != TMsgButtons::YesNo) return TMsgResult::OK;
    return !yesWhen_.isEmpty() && text.contains(yesWhen_) ? TMsgResult::Yes : TMsgResult::No;
  }
  TTypeResposta ShowMessageForm(const QString &m, const QString &, const QString &, int, int, int, bool,
                                bool) override {
    texts << m;
    return TTypeResposta::trNone;
  }
  void StatusShowMsg(const QString &) override {}
  void StatusClose() override {}
  std::unique_ptr<IDownloadView> CreateDownloadView(bool) override {
    struct Silent : IDownloadView {
      void setStatus1(const QString &) override {}
      void setStatus2(const QString &) override {}
      void setProgress(int) override {}
      void onCancel(std::function<void()>) override {}
      void pump() override {}
    };
    return std::make_unique<Silent>();
  }

 private:
  QString yesWhen_;
};

}  // namespace bench
