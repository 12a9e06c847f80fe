/*
 * Implements critical sections, signal queues, threads and sleeps on pthreads and the C++ library.
 * Setting a signal links it at the end of its queue's list and wakes one waiter, which unlinks the
 * first signal and hands out its user value. A signal keeps a plain pointer to its queue and locks
 * the queue's mutex even on release, so the queue must outlive its signals. A thread's exit code
 * travels through its handle, which must therefore last until the join.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "handles.h"

using sarnosal::createHandle;
using sarnosal::destroyHandle;
using sarnosal::kFailed;
using sarnosal::kOk;

struct SARN_CriticalSection {
  std::recursive_mutex mutex;
};

// A queue is a list through its signals, so setting one needs no memory and cannot fail.
struct SARN_Signal {
  SARN_SignalQ* queue = nullptr;
  void* userValue = nullptr;
  SARN_Signal* next = nullptr;
};

struct SARN_SignalQ {
  std::mutex mutex;
  std::condition_variable arrived;
  SARN_Signal* first = nullptr;

  // The link that holds the signal, or the empty link at the end when the signal is not queued.
  SARN_Signal*& linkTo(const SARN_Signal* signal) {
    // Walks the links rather than the nodes, so a caller can append or unlink by writing through
    // the result, with no special case for the head. The caller holds the mutex.
    SARN_Signal** link = &first;
    while (*link != nullptr && *link != signal) link = &(*link)->next;
    return *link;
  }

  // Needs the mutex held and a list that is not empty. Clearing next matters because a signal set
  // again becomes the tail, and an old link would drag former neighbours in behind it.
  void* takeFirst() {
    SARN_Signal* signal = first;
    first = signal->next;
    signal->next = nullptr;
    return signal->userValue;
  }
};

struct SARN_Thread {
  pthread_t id{};
  int (*entry)(void*) = nullptr;
  void* argument = nullptr;
  int exitCode = 0;
};

namespace {

// Header parsing and the client's callback both run on the worker's stack.
constexpr size_t kLeastStackSize = size_t{1} << 20;

std::atomic<bool> g_skipSleeps;
// Counted per thread, so a test sees the sleeps of its own thread and not those of a worker.
thread_local uint64_t t_sleptMs = 0;

void* runThread(void* argument) {
  auto* thread = static_cast<SARN_Thread*>(argument);
  // The entry's result is dropped: a join reports what SARN_Thread_Exit stored, or 0.
  thread->entry(thread->argument);
  return nullptr;
}

template <class Handle>
int create(Handle** handle) {
  if (handle == nullptr) return kFailed;
  *handle = createHandle<Handle>();
  return *handle != nullptr ? kOk : kFailed;
}

}  // namespace

int SARN_CriticalSection_Create(SARN_CriticalSection** section) { return create(section); }
int SARN_CriticalSection_Release(SARN_CriticalSection* section) { return destroyHandle(section); }

int SARN_CriticalSection_Enter(SARN_CriticalSection* section) {
  if (section == nullptr) return kFailed;
  section->mutex.lock();
  return kOk;
}

int SARN_CriticalSection_Leave(SARN_CriticalSection* section) {
  if (section == nullptr) return kFailed;
  section->mutex.unlock();
  return kOk;
}

int SARN_SignalQ_Create(SARN_SignalQ** queue) { return create(queue); }
int SARN_SignalQ_Release(SARN_SignalQ* queue) { return destroyHandle(queue); }

int SARN_SignalQ_Wait(SARN_SignalQ* queue, void** userValue) {
  if (queue == nullptr || userValue == nullptr) return kFailed;
  std::unique_lock hold(queue->mutex);
  // The condition also covers a signal that was set before the wait began, and a wakeup without a
  // signal.
  queue->arrived.wait(hold, [&] { return queue->first != nullptr; });
  *userValue = queue->takeFirst();
  return kOk;
}

int SARN_SignalQ_TimedWait(SARN_SignalQ* queue, int milliseconds, void** userValue, int* timedOut) {
  if (queue == nullptr || userValue == nullptr || timedOut == nullptr) return kFailed;
  std::unique_lock hold(queue->mutex);
  // wait_for returns the condition's last value, so a signal that arrives just at the deadline
  // still counts. A wait of 0 ms is a poll.
  const bool arrived =
      queue->arrived.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return queue->first != nullptr; });
  *timedOut = arrived ? 0 : 1;
  *userValue = arrived ? queue->takeFirst() : nullptr;
  return kOk;
}

int SARN_Signal_Create(SARN_SignalQ* queue, void* userValue, void* /*reserved*/, SARN_Signal** signal) {
  if (queue == nullptr || create(signal) != kOk) return kFailed;
  **signal = {.queue = queue, .userValue = userValue};
  return kOk;
}

int SARN_Signal_Set(SARN_Signal* signal) {
  if (signal == nullptr) return kFailed;
  const std::lock_guard hold(signal->queue->mutex);
  // A signal that is already queued is found by its own link, and the assignment changes nothing:
  // setting A, B, A delivers A and B once each.
  signal->queue->linkTo(signal) = signal;
  signal->queue->arrived.notify_one();
  return kOk;
}

int SARN_Signal_Release(SARN_Signal* signal) {
  if (signal == nullptr) return kFailed;
  {
    const std::lock_guard hold(signal->queue->mutex);
    // For a signal that is not queued, this writes its null next into the empty end link, so the
    // list stays as it is.
    signal->queue->linkTo(signal) = signal->next;
  }
  return destroyHandle(signal);
}

const int SARN_Thread_DefaultPriority = 0;

int SARN_Thread_CreateEx(int /*priority*/, int /*flags*/, int (*entry)(void*), void* argument, size_t stackSize,
                         const char* name, SARN_Thread** thread) {
  if (entry == nullptr || create(thread) != kOk) return kFailed;
  **thread = {.entry = entry, .argument = argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Raises small requests and keeps large ones: 64 KiB becomes 1 MiB, while 2 MiB stays.
  pthread_attr_setstacksize(&attributes, std::max(stackSize, kLeastStackSize));
  const int result = pthread_create(&(*thread)->id, &attributes, runThread, *thread);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    destroyHandle(*thread);
    *thread = nullptr;
    return kFailed;
  }
  // The result is ignored, so a name that pthreads refuses does not fail the creation.
  if (name != nullptr) pthread_setname_np((*thread)->id, name);
  return kOk;
}

// Stores the code without ending the thread; the entry function still has to return.
int SARN_Thread_Exit(SARN_Thread* thread, int exitCode) {
  if (thread == nullptr) return kFailed;
  thread->exitCode = exitCode;
  return kOk;
}

int SARN_Thread_Join(SARN_Thread* thread, int* exitCode) {
  if (thread == nullptr || pthread_join(thread->id, nullptr) != 0) return kFailed;
  // Read after the join, which guarantees that the thread's last write to the handle is visible
  // here.
  if (exitCode != nullptr) *exitCode = thread->exitCode;
  return kOk;
}

int SARN_Thread_Release(SARN_Thread* thread) { return destroyHandle(thread); }

int SARN_Timer_Sleep(int milliseconds) {
  // Counted even when sleeps are skipped, so tests can check the delay asked for. The test for a
  // positive value keeps a negative one from wrapping to a huge unsigned number.
  if (milliseconds > 0) t_sleptMs += static_cast<uint64_t>(milliseconds);
  if (!g_skipSleeps) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return kOk;
}

void SARN_Test_SkipSleeps(bool skip) { g_skipSleeps = skip; }

uint64_t SARN_Test_SleptMs() { return t_sleptMs; }
