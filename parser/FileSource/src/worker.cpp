/*
 * Runs commands on a thread of its own. start() makes a command queue, a response queue and a
 * signal for each code, then the thread, which hands commands to m_handler until THREAD_EXIT_EVENT
 * arrives. CLOSE_COMPLETE alone goes the other way, through m_responses to waitForCloseComplete().
 */
#include "worker.h"

#include "log.h"

namespace sarn {
namespace {

constexpr size_t kStackSize = 16384;
constexpr int kCloseWaitMs = 2000;

// A signal hands its waiter a pointer to its code.
constexpr std::array kSignals = {Worker::OPEN_FILE_EVENT, Worker::THREAD_EXIT_EVENT, Worker::CLOSE_FILE_EVENT,
                                 Worker::SEEK_FILE_EVENT, Worker::CLOSE_COMPLETE};

thread_local const Worker* t_currentWorker = nullptr;

// `create` is an OS call that writes a new handle through its last argument.
template <class Owner, class... Arguments>
bool adopt(Owner& owner, auto create, Arguments... arguments) {
  typename Owner::pointer handle = nullptr;
  if (create(arguments..., &handle) != 0) return false;
  // Reached only on success, so a failed call leaves the owner as it was.
  owner.reset(handle);
  return true;
}

}  // namespace

bool Worker::start() {
  if (!adopt(m_commands, SARN_SignalQ_Create) || !adopt(m_responses, SARN_SignalQ_Create)) return false;
  for (const Signal& signal : kSignals) {
    const Queue& queue = signal == CLOSE_COMPLETE ? m_responses : m_commands;
    if (!adopt(m_signals[signal], SARN_Signal_Create, queue.get(), const_cast<Signal*>(&signal), nullptr)) return false;
  }
  // The thread comes last, since it waits on m_commands as soon as it runs.
  return adopt(m_thread, SARN_Thread_CreateEx, SARN_Thread_DefaultPriority, 0, SourceThreadEntry, this, kStackSize,
               "FILESOURCE");
}

void Worker::stop() {
  if (!m_thread) return;
  post(THREAD_EXIT_EVENT);
  SARN_Thread_Join(m_thread.get(), nullptr);
  // Emptied only after the join, for the thread reads this handle as it ends. A second stop() then
  // returns at once.
  m_thread.reset();
}

bool Worker::waitForCloseComplete() {
  // A timeout merely starts the next wait, so kCloseWaitMs bounds one round and not the whole.
  for (int timedOut = 1; timedOut != 0;) {
    void* response = nullptr;
    if (SARN_SignalQ_TimedWait(m_responses.get(), kCloseWaitMs, &response, &timedOut) != 0) {
      SARN_LOG(kLogFatal, "FileSource::CloseFile SARN_SignalQ_TimedWait returned FAILURE!!");
      return false;
    }
  }
  return true;
}

bool Worker::isCurrentThread() const { return t_currentWorker == this; }

int Worker::SourceThreadEntry(void* worker) {
  auto& self = *static_cast<Worker*>(worker);
  // The variable is separate in each thread, so isCurrentThread() is true only for calls made from
  // within this loop, such as those out of m_handler.
  t_currentWorker = &self;
  while (true) {
    void* code = nullptr;
    if (SARN_SignalQ_Wait(self.m_commands.get(), &code) != 0) continue;
    const Signal command = *static_cast<const Signal*>(code);
    if (command == THREAD_EXIT_EVENT) break;
    self.m_handler(self.m_owner, command);
  }
  SARN_LOG(kLogHigh, "FileSource::SourceThread received THREAD_EXIT_EVENT");
  SARN_Thread_Exit(self.m_thread.get(), 0);
  return 0;
}

}  // namespace sarn
