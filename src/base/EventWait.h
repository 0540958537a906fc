#pragma once
#include <memory>

class QTimer;

// "Let pending window messages run" inside a waiting loop without spinning a core: each Passo()
// runs what is pending and, when nothing was, sleeps in the event loop until something arrives
// or a short tick passes. Create one per waiting loop, on the main thread.
class TEventWait {
 public:
  explicit TEventWait(int tickMs = 5);
  ~TEventWait();
  TEventWait(const TEventWait &) = delete;
  TEventWait &operator=(const TEventWait &) = delete;
  void Passo();

 private:
  std::unique_ptr<QTimer> tick_;
};
