#pragma once
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace sx {

class TSerial;

// The reading thread of the link: it waits for bytes on the port, reads them, and hands each
// chunk to the main thread, waiting until the main thread has delivered it (one chunk at a time,
// in order). The hand-over can be abandoned: Para() sets a stop flag, wakes the reader wherever
// it waits (poll or hand-over) and joins it, so it is safe to call from inside a delivery handler.
// The port is closed only after Para() returned, so the reader never polls a closed descriptor.
class ThreadLeitura : public std::enable_shared_from_this<ThreadLeitura> {
 public:
  // context: an object living on the main thread; deliveries run in its thread.
  static std::shared_ptr<ThreadLeitura> Cria(std::shared_ptr<TSerial> serial, QObject *context);
  ~ThreadLeitura();
  ThreadLeitura(const ThreadLeitura &) = delete;
  ThreadLeitura &operator=(const ThreadLeitura &) = delete;

  void Inicia();
  // Stops and joins the reader. Idempotent.
  void Para();
  bool Terminado() const;

  // Raised on the main thread when the port hung up (the reader has ended by then).
  std::function<void()> OnDesligado;

  // Flag handed to the receive handler by reference, and the byte count of the last chunk.
  bool vLimparBuffer = true;
  uint32_t vBytesLidos = 0;

 private:
  ThreadLeitura(std::shared_ptr<TSerial> serial, QObject *context);
  void Execute();
  void Laco();
  // Main thread: the delivery step for the chunk handed over as `ticket`.
  void Entrega(uint64_t ticket);
  void Desligou();
  bool parado();

  std::shared_ptr<TSerial> FSerial;
  QPointer<QObject> context_;
  std::thread th_;
  int wakeFd_ = -1;
  mutable std::mutex m_;
  std::condition_variable cv_;
  // written under m_ (so a waiter cannot miss the wake-up) and read by either thread
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  uint64_t posted_ = 0;
  std::atomic<uint64_t> done_{0};
};

}  // namespace sx
