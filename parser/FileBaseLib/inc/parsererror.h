// How parsers report failure: a code, alone or in place of a value.
#pragma once

#include <cstdint>
#include <utility>

namespace sarn {

enum PARSER_ERRORTYPE : int32_t {
  PARSER_ErrorNone = 0,
  PARSER_ErrorDefault = INT32_MIN + 0x1000,  // 0x80001000; the others count up from it
  PARSER_ErrorInvalidParam,
  PARSER_ErrorInvalidTrackID,
  PARSER_ErrorMemAllocFail,
  PARSER_ErrorInsufficientBufSize,  // the size needed is written back
  PARSER_ErrorUnsupported,          // a codec or a feature
  PARSER_ErrorSampleSkipped,        // a success: the sample was dropped and the next one selected
  PARSER_ErrorDataUnderRun,         // the port has not received the data yet
  PARSER_ErrorReadFail,             // 0x80001008
  PARSER_ErrorEndOfFile,
  PARSER_ErrorStreamCorrupt,  // a malformed header or frame
  PARSER_ErrorInvalidFrame,
  PARSER_ErrorFileCorrupt,   // a mandatory structure is missing; ends an open that is waiting for data
  PARSER_ErrorNotSupported,  // an operation that this parser does not offer
  PARSER_ErrorUnknownFormat,
  PARSER_ErrorZeroTracks,
  PARSER_ErrorReserved10,  // 0x80001010
  PARSER_ErrorReserved11,
  PARSER_ErrorReserved12,
  PARSER_ErrorReserved13,
  PARSER_ErrorDecryptFail,
  PARSER_ErrorCodecInfoChanged,
  PARSER_ErrorFragmentBoundary,
  PARSER_ErrorSeekUnderRunInFragment,
  PARSER_ErrorSeekFail,  // 0x80001018
};

/// Whether the code tells of the moment rather than of the clip, so that the same call may succeed later.
constexpr bool isTransient(PARSER_ERRORTYPE error) {
  return error == PARSER_ErrorDataUnderRun || error == PARSER_ErrorReadFail || error == PARSER_ErrorMemAllocFail;
}

/// A value, or the reason why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  constexpr Result(T value) : m_value(std::move(value)) {}
  constexpr Result(PARSER_ERRORTYPE error) : m_error(error) {}

  constexpr explicit operator bool() const { return m_error == PARSER_ErrorNone; }
  constexpr PARSER_ERRORTYPE error() const { return m_error; }

  constexpr T& operator*() { return m_value; }
  constexpr const T& operator*() const { return m_value; }
  constexpr T* operator->() { return &m_value; }
  constexpr const T* operator->() const { return &m_value; }

 private:
  T m_value{};
  PARSER_ERRORTYPE m_error = PARSER_ErrorNone;
};

constexpr PARSER_ERRORTYPE errorOf(PARSER_ERRORTYPE error) { return error; }
constexpr PARSER_ERRORTYPE errorOf(const auto& result) { return result.error(); }

}  // namespace sarn

/// Returns from the calling function with the error of a code, a Result or a read, if it has one.
#define SARN_TRY(outcome)                                                   \
  do {                                                                      \
    const ::sarn::PARSER_ERRORTYPE sarnTryError = ::sarn::errorOf(outcome); \
    if (sarnTryError != ::sarn::PARSER_ErrorNone) [[unlikely]]              \
      return sarnTryError;                                                  \
  } while (false)
