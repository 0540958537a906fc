/*
 * CriaView calls the factory kept in a function-local static, which InstalaFabrica replaces. If
 * the factory is empty or returns null, it gives a SemJanela, whose methods do nothing.
 */
#include "logs/LogsView.h"

namespace {
class SemJanela final : public ILogsView {
 public:
  void Mostra() override {}
  void Fecha() override {}
  void SetStatus(const QString &) override {}
  void SetBarra(int, int, bool) override {}
};

LogsUi::TFabrica &fabrica() {
  static LogsUi::TFabrica f;
  return f;
}
}  // namespace

namespace LogsUi {
void InstalaFabrica(TFabrica f) { fabrica() = std::move(f); }

std::unique_ptr<ILogsView> CriaView() {
  if (fabrica()) {
    if (auto v = fabrica()()) return v;
  }
  return std::make_unique<SemJanela>();
}
}  // namespace LogsUi
