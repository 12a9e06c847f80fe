#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "handles.h"

using sarnosal::kFailed;
using sarnosal::kOk;

struct SARN_File {
  int descriptor = -1;
  bool appends = false;
  int64_t position = 0;
};

namespace {

constexpr std::array kOpenFlags = {O_RDONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC,
                                   O_WRONLY | O_CREAT | O_APPEND};

bool isSeekable(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

template <class SystemCall>
int transfer(SARN_File& file, size_t& count, SystemCall call) {
  ssize_t moved = 0;
  do {
    moved = call();
  } while (moved < 0 && errno == EINTR);
  count = moved > 0 ? static_cast<size_t>(moved) : 0;
  file.position += static_cast<int64_t>(count);
  return moved < 0 ? kFailed : kOk;
}

// The bytes of one code point in UTF-8, and how many they are: 0 for a code point that is no character.
size_t encodeUtf8(uint32_t point, std::array<char, 4>& out) {
  if (point < 0x80 || (point >= 0xDC80 && point <= 0xDCFF)) {
    out[0] = static_cast<char>(point & 0xFF);
    return 1;
  }
  if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
  constexpr std::array<uint32_t, 5> kLeadByte = {0, 0, 0xC0, 0xE0, 0xF0};
  const size_t length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  for (size_t i = length - 1; i > 0; --i, point >>= 6) out[i] = static_cast<char>(0x80 | (point & 0x3F));
  out[0] = static_cast<char>(kLeadByte[length] | point);
  return length;
}

}  // namespace

int SARN_File_NarrowPath(const wchar_t* path, char* narrow, size_t capacity) {
  if (path == nullptr || narrow == nullptr || capacity == 0) return kFailed;
  size_t used = 0;
  for (; *path != 0; ++path) {
    std::array<char, 4> bytes{};
    const size_t length = encodeUtf8(static_cast<uint32_t>(*path), bytes);
    if (length == 0 || used + length >= capacity) return kFailed;
    for (size_t i = 0; i < length; ++i) narrow[used++] = bytes[i];
  }
  narrow[used] = 0;
  return kOk;
}

int SARN_File_Create(const char* path, int mode, SARN_File** file) {
  if (path == nullptr || file == nullptr) return kFailed;
  *file = nullptr;
  if (mode < 0 || static_cast<size_t>(mode) >= kOpenFlags.size()) return kFailed;
  // Without O_NONBLOCK, opening a pipe would wait for its writer.
  const int descriptor = open(path, kOpenFlags[mode] | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) return kFailed;
  *file = isSeekable(descriptor) ? sarnosal::createHandle<SARN_File>() : nullptr;
  if (*file == nullptr) {
    close(descriptor);
    return kFailed;
  }
  **file = {.descriptor = descriptor, .appends = mode == SARN_FILE_APPEND};
  return kOk;
}

int SARN_File_CreateW(const wchar_t* path, int mode, SARN_File** file) {
  std::array<char, SARN_MAX_PATH> narrow;
  if (SARN_File_NarrowPath(path, narrow.data(), narrow.size()) != kOk) return kFailed;
  return SARN_File_Create(narrow.data(), mode, file);
}

int SARN_File_Read(SARN_File* file, void* buffer, size_t size, size_t* bytesRead) {
  if (file == nullptr || bytesRead == nullptr) return kFailed;
  return transfer(*file, *bytesRead, [&] { return pread(file->descriptor, buffer, size, file->position); });
}

int SARN_File_Write(SARN_File* file, const void* buffer, size_t size, size_t* bytesWritten) {
  if (file == nullptr || bytesWritten == nullptr) return kFailed;
  if (file->appends && SARN_File_SeekEx(file, 0, SARN_FILE_END) != kOk) return kFailed;
  return transfer(*file, *bytesWritten, [&] { return pwrite(file->descriptor, buffer, size, file->position); });
}

int SARN_File_SeekEx(SARN_File* file, int64_t offset, int origin) {
  if (file == nullptr || origin < SARN_FILE_START || origin > SARN_FILE_END) return kFailed;
  uint64_t base = origin == SARN_FILE_CURRENT ? static_cast<uint64_t>(file->position) : 0;
  if (origin == SARN_FILE_END && SARN_File_GetSizeEx(file, &base) != kOk) return kFailed;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return kFailed;
  file->position = target;
  return kOk;
}

int SARN_File_GetSizeEx(SARN_File* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return kFailed;
  const off_t end = lseek(file->descriptor, 0, SEEK_END);
  if (end < 0) return kFailed;
  *size = static_cast<uint64_t>(end);
  return kOk;
}

int SARN_File_GetCurrentPositionEx(SARN_File* file, uint64_t* position) {
  if (file == nullptr || position == nullptr) return kFailed;
  *position = static_cast<uint64_t>(file->position);
  return kOk;
}

int SARN_File_Release(SARN_File* file) {
  if (file == nullptr) return kFailed;
  const int result = close(file->descriptor);
  sarnosal::destroyHandle(file);
  return result;
}

int SARN_File_Delete(const char* path) { return path != nullptr ? unlink(path) : kFailed; }

int SARN_File_GetFreeSpace(const char* path, uint64_t* bytes) {
  struct statvfs status {};
  if (path == nullptr || bytes == nullptr || statvfs(path, &status) != 0) return kFailed;
  *bytes = uint64_t{status.f_bavail} * status.f_frsize;
  return kOk;
}
