/*
 * Owns a heap copy of a wide string. Text that is null, empty or too long is not copied, nor is
 * any when memory runs out.
 */
#include "sarnparser/filesourcestring.h"

#include <cwchar>
#include <utility>

#include "tracked.h"

FILESOURCE_STRING::FILESOURCE_STRING(const wchar_t* text) {
  const size_t length = text != nullptr ? std::wcslen(text) : 0;
  // Below this bound, length + 1 characters still fit in kMaxAllocation, terminator included.
  if (length == 0 || length >= sarn::kMaxAllocation / sizeof(wchar_t)) return;
  m_buffer = static_cast<wchar_t*>(SARN_malloc((length + 1) * sizeof(wchar_t), __FILE__, __LINE__));
  if (m_buffer == nullptr) {
    sarn::noteFailure();
    return;
  }
  std::wmemcpy(m_buffer, text, length + 1);
  m_length = static_cast<int32_t>(length);
}

FILESOURCE_STRING::FILESOURCE_STRING(const FILESOURCE_STRING& other) : FILESOURCE_STRING(other.m_buffer) {}

FILESOURCE_STRING& FILESOURCE_STRING::operator=(const FILESOURCE_STRING& other) {
  if (this != &other) assign(other);
  return *this;
}

FILESOURCE_STRING::~FILESOURCE_STRING() { SARN_free(m_buffer, __FILE__, __LINE__); }

void FILESOURCE_STRING::assign(const FILESOURCE_STRING& other) {
  // After the swaps the local holds the old buffer and frees it on return.
  FILESOURCE_STRING copy(other);
  std::swap(m_buffer, copy.m_buffer);
  std::swap(m_length, copy.m_length);
}
