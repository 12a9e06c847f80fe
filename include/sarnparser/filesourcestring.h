// The string in which file names and metadata travel.
#pragma once

#include <cstdint>

/// An owned string of wide characters. Copies are deep, and a string that gets no memory is empty.
class [[gnu::visibility("default")]] FILESOURCE_STRING {
 public:
  FILESOURCE_STRING() = default;
  /// A null `text` gives the empty string.
  FILESOURCE_STRING(const wchar_t* text);  // NOLINT(google-explicit-constructor): names are passed as literals
  FILESOURCE_STRING(const FILESOURCE_STRING& other);
  FILESOURCE_STRING& operator=(const FILESOURCE_STRING& other);
  ~FILESOURCE_STRING();

  void assign(const FILESOURCE_STRING& other);

  /// Terminated, and never null.
  operator const wchar_t*() const { return m_buffer != nullptr ? m_buffer : L""; }
  /// Characters before the terminator.
  int32_t size() const { return m_length; }
  bool empty() const { return m_length == 0; }

 private:
  wchar_t* m_buffer = nullptr;
  int32_t m_length = 0;
};
