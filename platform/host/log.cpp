#include <android/log.h>

#include <array>
#include <cstdarg>
#include <cstdio>

int __android_log_print(int /*priority*/, const char* tag, const char* format, ...) {
  std::array<char, 1024> line{};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line.data(), line.size(), format, arguments);
  va_end(arguments);
  return std::fprintf(stderr, "%s: %s\n", tag, line.data());
}
