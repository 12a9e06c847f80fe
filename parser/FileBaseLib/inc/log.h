// The library's log. A message costs one mask test while its level is off.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <type_traits>

#include "sarnosal.h"

namespace sarn {

enum LogLevel : uint32_t {
  kLogLow = 0x01,     // values of each sample, the life of objects
  kLogMedium = 0x02,  // each step
  kLogHigh = 0x04,    // entry points, commands, changes of state
  kLogError = 0x08,
  kLogFatal = 0x10,
  kLogDebug = 0x20,
};

constexpr uint32_t kParserLogModule = 6022;
constexpr uint32_t kFileLogModule = 6013;

// Every 64-bit integer, size_t included, is printed with %llu or %lld, whichever type the platform takes it for.
template <class T>
constexpr auto logArgument(T value) {
  if constexpr (std::is_enum_v<T>) {
    return logArgument(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, long>) {
    return static_cast<long long>(value);
  } else if constexpr (std::is_same_v<T, unsigned long>) {
    return static_cast<unsigned long long>(value);
  } else {
    return value;
  }
}

}  // namespace sarn

/// SARN_LOG(kLogError, "format", arguments...), with at most ten arguments.
#define SARN_LOG(level, ...) SARN_LOG_MODULE(::sarn::kParserLogModule, level, __VA_ARGS__)

#define SARN_LOG_MODULE(module, level, format, ...)                                                    \
  do {                                                                                                 \
    if (__builtin_expect((GetLogMask(module) & (level)) != 0, 0))                                      \
      __android_log_print(ANDROID_LOG_ERROR, "SARN_OSAL", format __VA_OPT__(SARN_LOG_1(__VA_ARGS__))); \
  } while (false)

#define SARN_LOG_1(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_2(__VA_ARGS__))
#define SARN_LOG_2(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_3(__VA_ARGS__))
#define SARN_LOG_3(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_4(__VA_ARGS__))
#define SARN_LOG_4(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_5(__VA_ARGS__))
#define SARN_LOG_5(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_6(__VA_ARGS__))
#define SARN_LOG_6(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_7(__VA_ARGS__))
#define SARN_LOG_7(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_8(__VA_ARGS__))
#define SARN_LOG_8(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_9(__VA_ARGS__))
#define SARN_LOG_9(first, ...) , ::sarn::logArgument(first) __VA_OPT__(SARN_LOG_10(__VA_ARGS__))
#define SARN_LOG_10(last) , ::sarn::logArgument(last)
