#pragma once

#include <array>

#include "handles.h"

namespace sarn {

/// The thread of an asynchronous source, with the queues through which it takes commands and answers a close.
class Worker {
 public:
  enum Signal : uint32_t {
    OPEN_FILE_EVENT = 0,
    THREAD_EXIT_EVENT = 1,
    CLOSE_FILE_EVENT = 2,
    SEEK_FILE_EVENT = 3,
    CLOSE_COMPLETE = 4,
  };
  using Handler = void (*)(void* owner, Signal command);

  Worker(Handler handler, void* owner) : m_handler(handler), m_owner(owner) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop(); }

  [[nodiscard]] bool start();
  /// Returns when the commands posted so far have been handled and the thread has ended.
  void stop();

  /// Commands are handled in order. Posting one that is still waiting changes nothing.
  void post(Signal signal) { SARN_Signal_Set(m_signals[signal].get()); }
  [[nodiscard]] bool waitForCloseComplete();
  bool isCurrentThread() const;

 private:
  using Queue = OwnedHandle<SARN_SignalQ, SARN_SignalQ_Release>;

  static int SourceThreadEntry(void* worker);

  Handler m_handler;
  void* m_owner;
  Queue m_commands;
  Queue m_responses;
  std::array<OwnedHandle<SARN_Signal, SARN_Signal_Release>, CLOSE_COMPLETE + 1> m_signals;
  OwnedHandle<SARN_Thread, SARN_Thread_Release> m_thread;
};

}  // namespace sarn
