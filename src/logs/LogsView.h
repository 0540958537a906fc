#pragma once
#include <QString>
#include <functional>
#include <memory>

// The log window as the log workflow drives it: a status line and a progress bar in a small
// borderless window. The Widgets program implements it; tests use a recording fake; without
// either the workflow runs with no window at all.
class ILogsView {
 public:
  virtual ~ILogsView() = default;
  virtual void Mostra() = 0;
  virtual void Fecha() = 0;
  // lblStatus
  virtual void SetStatus(const QString &texto) = 0;
  // pgbQtdArquivos
  virtual void SetBarra(int maximo, int posicao, bool visivel) = 0;
};

namespace LogsUi {
using TFabrica = std::function<std::unique_ptr<ILogsView>()>;
// The program installs the factory of its window; an empty function restores the default.
void InstalaFabrica(TFabrica fabrica);
// A view from the installed factory, or one that shows nothing.
std::unique_ptr<ILogsView> CriaView();
}  // namespace LogsUi
