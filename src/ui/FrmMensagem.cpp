/*
 * A frameless modal question box with an optional icon, a word-wrapped message and one or two
 * fixed-size buttons labelled "F2 - " and "F3 - ". ShowMessageForm fills the window, sizes and
 * centres it, and blocks in exec. The answer is set by a button click or by the F2/F3 keys, and
 * trNone is returned when the dialog is closed any other way. The buttons are placed by hand in
 * LayoutButtons, which also runs on every resize of their panel through the event filter.
 */
#include "ui/FrmMensagem.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int kBtnW = 160;
constexpr int kBtnH = 50;
constexpr int kGap = 20;
}  // namespace

TfrmMensagem::TfrmMensagem(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("frmMensagem");
  setModal(true);
  setStyleSheet(
      "#frmMensagem { background: #8a8f96; }"
      "#pnlMensagem { background: white; border-radius: 4px; }"
      "QPushButton { font-size: 15px; font-weight: 600; border-radius: 6px; padding: 4px;"
      "  background: #1f6fb2; color: white; }"
      "QPushButton:focus { border: 2px solid #0b3d66; }");
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->setSpacing(6);
  auto *panel = new QFrame(this);
  panel->setObjectName("pnlMensagem");
  auto *pl = new QHBoxLayout(panel);
  pl->setContentsMargins(20, 16, 20, 16);
  imgIcon = new QLabel(panel);
  // The icon is always built and only shown when ShowMessageForm receives picture true.
  imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
  imgIcon->setVisible(false);
  pl->addWidget(imgIcon, 0, Qt::AlignTop);
  lblMensagem = new QLabel(panel);
  lblMensagem->setWordWrap(true);
  lblMensagem->setAlignment(Qt::AlignCenter);
  pl->addWidget(lblMensagem, 1);
  outer->addWidget(panel, 1);
  pnlBotoes = new QWidget(this);
  pnlBotoes->setFixedHeight(kBtnH + 16);
  // The buttons are not in a layout, so this filter re-centres them whenever the panel's width
  // changes.
  pnlBotoes->installEventFilter(this);
  bitF2 = new QPushButton(pnlBotoes);
  bitF3 = new QPushButton(pnlBotoes);
  bitF2->resize(kBtnW, kBtnH);
  bitF3->resize(kBtnW, kBtnH);
  outer->addWidget(pnlBotoes);
  connect(bitF2, &QPushButton::clicked, this, [this] { answer(TTypeResposta::trF2); });
  connect(bitF3, &QPushButton::clicked, this, [this] { answer(TTypeResposta::trF3); });
}

TTypeResposta TfrmMensagem::ShowMessageForm(const QString &message, const QString &f2Title, const QString &f3Title,
                                            int height, int width, int fontSize, bool bold, bool picture) {
  imgIcon->setVisible(picture);
  // Reset on each call, so Esc or any close other than F2/F3 returns trNone rather than the
  // previous answer.
  FBtnEscolhido = TTypeResposta::trNone;
  QString text = message;
  // Both CRLF and a lone CR become LF. For example, "a\r\nb\rc" is shown as three lines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
  lblMensagem->setText(text);
  QFont f = lblMensagem->font();
  // A font size of zero or less falls back to 12 points.
  f.setPointSize(fontSize > 0 ? fontSize : 12);
  f.setBold(bold);
  lblMensagem->setFont(f);
  // The prefix "F2 - " and "F3 - " is five characters long, which is what LayoutButtons tests to
  // tell whether an F3 title was given.
  bitF2->setText(QStringLiteral("F2 - ") + f2Title);
  bitF3->setText(QStringLiteral("F3 - ") + f3Title);
  resize(width, height);
  // The buttons are laid out before exec shows the window, so they do not first appear at their
  // initial positions.
  LayoutButtons();
  if (QScreen *s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(this->width() / 2, this->height() / 2));
  exec();
  return FBtnEscolhido;
}

void TfrmMensagem::LayoutButtons() {
  const int w = pnlBotoes->width();
  // The panel's fixed height is kBtnH + 16 = 66, so y = (66 - 50) / 2 = 8.
  const int y = (pnlBotoes->height() - kBtnH) / 2;
  if (bitF3->text().size() > 5) {  // an F3 title was passed
    // Two buttons with a 20-pixel gap are centred together. With a panel 400 pixels wide, left =
    // (400 - 340) / 2 = 30, and F3 sits at 30 + 180 = 210.
    const int left = (w - (2 * kBtnW + kGap)) / 2;
    bitF2->move(left, y);
    bitF3->move(left + kBtnW + kGap, y);
    bitF3->setVisible(true);
  } else {
    // A single F2 button is centred alone. With a panel 400 pixels wide it sits at (400 - 160) / 2
    // = 120.
    bitF2->move((w - kBtnW) / 2, y);
    bitF3->setVisible(false);
  }
  bitF2->setVisible(true);
}

bool TfrmMensagem::eventFilter(QObject *o, QEvent *e) {
  if (o == pnlBotoes && e->type() == QEvent::Resize) LayoutButtons();
  return QDialog::eventFilter(o, e);
}

void TfrmMensagem::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_F2) {
    answer(TTypeResposta::trF2);
  } else if (e->key() == Qt::Key_F3 && bitF3->isVisible()) {
    answer(TTypeResposta::trF3);
  } else {
    // Other keys go to QDialog, where Esc rejects the dialog and ShowMessageForm returns trNone.
    QDialog::keyPressEvent(e);
  }
}

void TfrmMensagem::answer(TTypeResposta r) {
  FBtnEscolhido = r;
  accept();
}
