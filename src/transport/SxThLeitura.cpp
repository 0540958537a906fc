#include "transport/SxThLeitura.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <QMetaObject>
#include <QObject>
#include <chrono>

#include "base/Parada.h"
#include "transport/SxNewSerial.h"

namespace sx {

std::shared_ptr<ThreadLeitura> ThreadLeitura::Cria(std::shared_ptr<TSerial> serial, QObject *context) {
  return std::shared_ptr<ThreadLeitura>(new ThreadLeitura(std::move(serial), context));
}

ThreadLeitura::ThreadLeitura(std::shared_ptr<TSerial> serial, QObject *context)
    : FSerial(std::move(serial)), context_(context) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadLeitura::~ThreadLeitura() {
  Para();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ThreadLeitura::Inicia() {
  if (th_.joinable()) return;
  th_ = std::thread([this] { Execute(); });
}

bool ThreadLeitura::parado() {
  std::lock_guard<std::mutex> lk(m_);
  return stop_;
}

bool ThreadLeitura::Terminado() const {
  std::lock_guard<std::mutex> lk(m_);
  return ended_ || stop_;
}

void ThreadLeitura::Para() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  if (th_.joinable() && th_.get_id() != std::this_thread::get_id()) th_.join();
}

void ThreadLeitura::Execute() {
  try {
    Laco();
  } catch (...) {
    // nothing may leave the thread; the link then reads as ended
  }
  bool hungUp;
  {
    std::lock_guard<std::mutex> lk(m_);
    ended_ = true;
    hungUp = !stop_ && FSerial->Desligado();
  }
  if (hungUp) {
    std::weak_ptr<ThreadLeitura> self = weak_from_this();
    if (QObject *ctx = context_.data())
      QMetaObject::invokeMethod(
          ctx,
          [self] {
            if (auto me = self.lock()) me->Desligou();
          },
          Qt::QueuedConnection);
  }
}

void ThreadLeitura::Laco() {
  std::weak_ptr<ThreadLeitura> self = weak_from_this();
  while (!parado() && !Parada::Encerramento()) {
    if (FSerial->vEnviandoFrame) {
      // the main thread is writing: keep off the port, without spinning
      pollfd p{wakeFd_, POLLIN, 0};
      ::poll(&p, 1, 1);
      continue;
    }
    const TSerial::TEspera e = FSerial->AguardaDados(wakeFd_, 100);
    if (e == TSerial::TEspera::Acordado || e == TSerial::TEspera::Nada) continue;
    if (e == TSerial::TEspera::Desligado) break;
    uint32_t n = 0;
    if (!FSerial->Leitura(n)) {
      if (FSerial->Desligado()) break;
      continue;
    }
    vBytesLidos = n;
    uint64_t ticket;
    {
      std::lock_guard<std::mutex> lk(m_);
      ticket = ++posted_;
    }
    QObject *ctx = context_.data();
    if (!ctx) break;
    QMetaObject::invokeMethod(
        ctx,
        [self, ticket] {
          if (auto me = self.lock()) me->Entrega(ticket);
        },
        Qt::QueuedConnection);
    // the hand-over waits for the main thread, but never past the program's end: a main thread
    // that has stopped delivering must not keep this thread (and the process) alive
    std::unique_lock<std::mutex> lk(m_);
    while (!stop_ && done_ < ticket && !Parada::Encerramento())
      cv_.wait_for(lk, std::chrono::milliseconds(Parada::kFatiaMs));
    if (stop_ || Parada::Encerramento()) break;
  }
}

void ThreadLeitura::Entrega(uint64_t ticket) {
  // a chunk handed over before a stop is dropped with the link it came from
  if (parado()) return;
  auto keep = shared_from_this();  // a handler may free the link; this call ends safely
  std::shared_ptr<TSerial> serial = FSerial;
  vLimparBuffer = true;
  struct Done {
    ThreadLeitura *me;
    uint64_t ticket;
    ~Done() {
      {
        std::lock_guard<std::mutex> lk(me->m_);
        me->done_ = std::max(me->done_.load(), ticket);
      }
      me->cv_.notify_all();
    }
  } done{this, ticket};
  if (serial->FOnLog) serial->FOnLog(QStringLiteral("<<< ") + serial->UltimoTextoLido());
  if (serial->FOnBufferRecebido && !parado())
    serial->FOnBufferRecebido(serial->BufferEntrada(), vBytesLidos, vLimparBuffer);
  if (vLimparBuffer) serial->BufferEntrada().clear();
}

void ThreadLeitura::Desligou() {
  if (parado()) return;
  auto keep = shared_from_this();
  if (th_.joinable()) th_.join();  // it has ended already
  if (OnDesligado) OnDesligado();
}

}  // namespace sx
