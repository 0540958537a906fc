/*
 * Builds and runs the updater's single window, which shows what the updater is doing, the
 * download's progress and a "Cancelar" button. The same object serves as the shell UI for messages
 * and as the download view. Each download view handed out is a small forwarder to the window.
 * While a transfer runs, the core calls pump so that repaints and button clicks are handled. When
 * a view is destroyed, it clears the cancel handler, which also disables the button.
 */
#include "UpdaterWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr qint64 kMaxLogoBytes = qint64(512) * 1024;

// The download view handed to the core: the window itself, which outlives every transfer.
class DownloadViewRef final : public IDownloadView {
 public:
  explicit DownloadViewRef(IDownloadView &w) : w_(w) {}
  // Dropping the view clears the handler through onCancel, which also disables "Cancelar", so a
  // click after the transfer is over calls nothing.
  ~DownloadViewRef() override { w_.onCancel({}); }
  void setStatus1(const QString &t) override { w_.setStatus1(t); }
  void setStatus2(const QString &t) override { w_.setStatus2(t); }
  void setProgress(int p) override { w_.setProgress(p); }
  void onCancel(std::function<void()> h) override { w_.onCancel(std::move(h)); }
  void pump() override { w_.pump(); }

 private:
  IDownloadView &w_;
};
}  // namespace

TUpdaterWindow::TUpdaterWindow(bool unattended) : unattended_(unattended) {
  setWindowTitle(QStringLiteral("Ventra IDE - Atualização"));
  logo_ = new QLabel(this);
  logo_->setVisible(false);
  status1_ = new QLabel(QStringLiteral("Aguarde..."), this);
  status2_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  cancel_ = new QPushButton(QStringLiteral("Cancelar"), this);
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (cancelHandler_) cancelHandler_();
  });
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(logo_, 0, Qt::AlignHCenter);
  layout->addWidget(status1_);
  layout->addWidget(status2_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  setMinimumWidth(420);
}

void TUpdaterWindow::SetLogo(const QString &path) {
  // a logo is small: a large file is not decoded at all
  if (QFileInfo(path).size() > kMaxLogoBytes) return;
  QPixmap p(path);
  if (p.isNull()) return;
  // The logo is never enlarged: a picture 200 pixels high is shown 96 high, and one 64 high stays
  // 64.
  logo_->setPixmap(p.scaledToHeight(std::min(p.height(), 96), Qt::SmoothTransformation));
  logo_->setVisible(true);
}

TMsgResult TUpdaterWindow::MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons) {
  QString shown = text;
  // Both CR LF and a lone CR become LF, so "a\r\nb\rc" is shown as "a\nb\nc".
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // With no one to ask, an OK-only message counts as seen and any Yes/No question is answered No.
  if (unattended_) return buttons == TMsgButtons::OK ? TMsgResult::OK : TMsgResult::No;
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("Ventra IDE - Atualização"));
  box.setText(shown);
  box.setIcon(kind == TMsgKind::Error     ? QMessageBox::Critical
              : kind == TMsgKind::Warning ? QMessageBox::Warning
                                          : QMessageBox::Information);
  box.setStandardButtons(buttons == TMsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  const int r = box.exec();
  // An OK-only box gives OK however it is closed, and for Yes/No anything other than Yes,
  // including closing the box, counts as No.
  if (buttons == TMsgButtons::OK) return TMsgResult::OK;
  return r == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
}

// Only the message is used; it is shown as information, and the answer is always trF2.
TTypeResposta TUpdaterWindow::ShowMessageForm(const QString &message, const QString &, const QString &, int, int, int,
                                              bool, bool) {
  MessageBox(TMsgKind::Information, message);
  return TTypeResposta::trF2;
}

void TUpdaterWindow::StatusShowMsg(const QString &text) {
  status1_->setText(text);
  status2_->clear();
  // The window first appears with the first status, and pump paints the text before the caller
  // goes on.
  if (!isVisible()) show();
  pump();
}

// The window is left as it is, since it also carries the download view.
void TUpdaterWindow::StatusClose() {}

// Each call resets the bar to 0 and sets the button from cancelAllowed, because only this call
// ever enables it.
std::unique_ptr<IDownloadView> TUpdaterWindow::CreateDownloadView(bool cancelAllowed) {
  cancel_->setEnabled(cancelAllowed);
  bar_->setValue(0);
  if (!isVisible()) show();
  return std::make_unique<DownloadViewRef>(*this);
}

void TUpdaterWindow::setStatus1(const QString &text) { status1_->setText(text); }
void TUpdaterWindow::setStatus2(const QString &text) { status2_->setText(text); }
void TUpdaterWindow::setProgress(int percent) { bar_->setValue(percent); }

void TUpdaterWindow::onCancel(std::function<void()> handler) {
  cancelHandler_ = std::move(handler);
  // Setting a handler does not enable the button; clearing one always disables it.
  if (!cancelHandler_) cancel_->setEnabled(false);
}

// Handles pending events, such as repaints and "Cancelar" clicks, while the caller's own loop
// keeps control.
void TUpdaterWindow::pump() { QApplication::processEvents(); }
