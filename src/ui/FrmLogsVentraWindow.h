#pragma once
#include <QWidget>

#include "logs/LogsView.h"

class QFrame;
class QLabel;
class QProgressBar;

// The log window: borderless, centred on the screen, a white panel in a yellow frame with the
// status line at the top and the logs' progress bar at the bottom (hidden until the logs are
// counted). The log workflow (TfrmLogsVentra) drives it.
class TfrmLogsVentraWindow : public QWidget, public ILogsView {
 public:
  explicit TfrmLogsVentraWindow(QWidget *parent = nullptr);
  ~TfrmLogsVentraWindow() override;

  void Mostra() override;
  void Fecha() override;
  void SetStatus(const QString &texto) override;
  void SetBarra(int maximo, int posicao, bool visivel) override;

  QFrame *pnlFundo = nullptr;
  QLabel *lblStatus = nullptr;
  QProgressBar *pgbQtdArquivos = nullptr;

  static constexpr int kLargura = 463, kAltura = 96;  // client area
};
