#include "base/Parada.h"

#include <atomic>

namespace {
// lock-free atomics are async-signal-safe; volatile sig_atomic_t would not be visible to the
// second stack's reading thread without a fence
std::atomic<bool> g_encerramento{false};
std::atomic<bool> g_cancelamento{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

namespace Parada {

void PedeEncerramento() { g_encerramento.store(true, std::memory_order_relaxed); }
void PedeCancelamento() { g_cancelamento.store(true, std::memory_order_relaxed); }
void LimpaCancelamento() { g_cancelamento.store(false, std::memory_order_relaxed); }

void Reinicia() {
  g_encerramento.store(false, std::memory_order_relaxed);
  g_cancelamento.store(false, std::memory_order_relaxed);
}

bool Encerramento() { return g_encerramento.load(std::memory_order_relaxed); }
bool Cancelamento() { return g_cancelamento.load(std::memory_order_relaxed); }
bool Pedida() { return Encerramento() || Cancelamento(); }

}  // namespace Parada
