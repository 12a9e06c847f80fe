// Owners of the OS layer's handles.
#pragma once

#include <memory>

#include "sarnosal.h"

namespace sarn {

template <auto release>
struct Releaser {
  void operator()(auto* handle) const { release(handle); }
};

template <class Handle, auto release>
using OwnedHandle = std::unique_ptr<Handle, Releaser<release>>;

using OsFile = OwnedHandle<SARN_File, SARN_File_Release>;

/// A lock that its holder may take again. False when it could not be created.
class Lock {
 public:
  Lock() {
    SARN_CriticalSection* section = nullptr;
    if (SARN_CriticalSection_Create(&section) == 0) m_section.reset(section);
  }

  explicit operator bool() const { return m_section != nullptr; }
  SARN_CriticalSection* handle() const { return m_section.get(); }

 private:
  OwnedHandle<SARN_CriticalSection, SARN_CriticalSection_Release> m_section;
};

/// Holds a lock, if there is one, to the end of the scope.
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(const Lock& lock) : ScopedLock(lock.handle()) {}
  explicit ScopedLock(SARN_CriticalSection* section) : m_section(section) {
    if (m_section != nullptr) SARN_CriticalSection_Enter(m_section);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() {
    if (m_section != nullptr) SARN_CriticalSection_Leave(m_section);
  }

 private:
  SARN_CriticalSection* m_section;
};

}  // namespace sarn
