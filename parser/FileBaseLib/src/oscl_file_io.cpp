// Opening, reading, positioning and writing. What works on names alone is in oscl_file_names.cpp.
#include <algorithm>
#include <array>
#include <optional>

#include "checked.h"
#include "faults.h"
#include "log.h"
#include "osclfile.h"

namespace sarn {
namespace {

constexpr int kDefaultCacheSize = 1024;

// `cached` is set for read-only modes alone: writes do not update the cache, so later reads could
// return old bytes.
struct OpenMode {
  std::string_view text;
  int value;
  bool cached;
};

constexpr std::array<OpenMode, 10> kOpenModes = {{
    {"r", SARN_FILE_READ, true},
    {"rb", SARN_FILE_READ, true},
    {"r+", SARN_FILE_READ_WRITE, false},
    {"rb+", SARN_FILE_READ_WRITE, false},
    {"w", SARN_FILE_CREATE_WRITE, false},
    {"wb", SARN_FILE_CREATE_WRITE, false},
    {"w+", SARN_FILE_CREATE_READ_WRITE, false},
    {"wb+", SARN_FILE_CREATE_READ_WRITE, false},
    {"a", SARN_FILE_APPEND, false},
    {"c", 'c', false},
}};

// The match is exact, so a spelling outside the table, such as "r+b", opens for reading without a
// cache.
template <class Char>
OpenMode findOpenMode(const Char* text) {
  for (const OpenMode& mode : kOpenModes) {
    if (std::ranges::equal(mode.text, std::basic_string_view<Char>(text))) return mode;
  }
  return {.value = SARN_FILE_READ, .cached = false};
}

// Shared by narrow and wide names; `create` is the matching system call wrapper. The returned
// handle belongs to the caller, who gives it back through OSCL_FileClose.
template <class Char>
_OSCL_FILE* openLocal(int (*create)(const Char*, int, SARN_File**), const Char* name, const Char* modeText,
                      int cacheSize) {
  if (modeText == nullptr) return nullptr;
  const OpenMode mode = findOpenMode(modeText);
  SARN_File* handle = nullptr;
  if (create(name, mode.value, &handle) != 0) {
    SARN_LOG(kLogError, "fileopen failed");
    SARN_LOG(kLogError, "file open failed, no handle");
    return nullptr;
  }
  // Owns the system handle from here on, so the early returns below release it.
  OsFile osFile(handle);
  auto file = makeTracked<_OSCL_FILE>(Here());
  if (!file || SARN_File_GetSizeEx(handle, &file->fileSize) != 0) {
    SARN_LOG(kLogError, "OSCL_File Open failed");
    return nullptr;
  }
  file->osFile = std::move(osFile);
  if (mode.cached) {
    file->cache = TrackedBytes::allocateForOverwrite(cacheSize < 1 ? kDefaultCacheSize : cacheSize);
    // Not fatal to the open: without a cache, reads go straight to the source.
    if (!file->cache) SARN_LOG(kLogFatal, "OSCL_FileOpen, no enough memory");
  }
  return file.release();
}

// Limits a reported count to the range 0 to asked: of 100 bytes asked, -5 gives 0 and 150 gives
// 100.
size_t clampedCount(int64_t count, size_t asked) { return std::min(saturate<size_t>(count), asked); }

// file.position is what counts. Seeking a local file changes only that field, so the system's
// position is set here before a read or write.
bool seekLocal(_OSCL_FILE& file, uint64_t offset) {
  if (SARN_File_SeekEx(file.osFile.get(), static_cast<int64_t>(offset), SARN_FILE_START) >= 0) return true;
  SARN_LOG(kLogError, "SARN_File_Seek failed. FS Status");
  return false;
}

size_t readLocal(_OSCL_FILE& file, MutableByteSpan out) {
  if (!seekLocal(file, file.position)) return 0;
  size_t total = 0;
  while (total < out.size()) {
    const MutableByteSpan rest = out.subspan(total);
    size_t count = 0;
    // One call may deliver less than asked, so reading goes on until the buffer is full, the file
    // ends or an error occurs. Bytes read before an error still count.
    if (SARN_File_Read(file.osFile.get(), rest.data(), rest.size(), &count) != 0 || count == 0) break;
    total += count;
  }
  return total;
}

// Several handles share a port's one position, so it is set before every read.
size_t readPort(_OSCL_FILE& file, MutableByteSpan out) {
  int64_t count = 0;
  if (file.pFileReader->Seek(static_cast<int64_t>(file.position), video::iStreamPort::kSeekSet, &count) != 0) {
    SARN_LOG(kLogError, "fp->pFileReader->Seek.");
    return 0;
  }
  // Seek has stored its new position here; left in place, it could pass for a number of bytes
  // read.
  count = 0;
  file.pFileReader->Read(out.data(), static_cast<int64_t>(out.size()), &count);
  if (count <= 0) SARN_LOG(kLogError, "fp->pFileReader->Read failed.");
  return clampedCount(count, out.size());
}

// A handle has one source: a system file, a port or memory. The position is left for the caller to
// advance.
size_t readSource(_OSCL_FILE& file, MutableByteSpan out) {
  if (file.osFile) return readLocal(file, out);
  if (file.pFileReader != nullptr) return readPort(file, out);
  return copyBytes(slice(file.memory, file.position), out);
}

// The cached bytes from the position on. With cacheStart 1000, cacheFilled 500 and position 1200
// these are 300 bytes; a position before the cache gives none.
ByteSpan cachedAtPosition(const _OSCL_FILE& file) {
  if (file.position < file.cacheStart) return {};
  return slice(file.cache.span().first(file.cacheFilled), file.position - file.cacheStart);
}

// The length of a port's clip that is still being recorded grows.
void catchUpWithPort(_OSCL_FILE& file, uint64_t end) {
  int64_t length = 0;
  // The port is asked only when a read would pass the known end, and the known size never shrinks.
  if (file.pFileReader == nullptr || end <= file.fileSize || file.pFileReader->GetContentLength(&length) != 0) return;
  file.fileSize = std::max(file.fileSize, saturate<uint64_t>(length));
}

// Serves a read from the cache, refilling it from the current position when it holds too little.
// May return fewer bytes than asked at the end of the file or after a short refill.
size_t readCached(_OSCL_FILE& file, MutableByteSpan out) {
  catchUpWithPort(file, saturatingAdd(file.position, out.size()));
  if (file.position >= file.fileSize) {
    SARN_LOG(kLogFatal,
             "OSCL_FileRead, Invalid fileReadPos fp->fileReadPos >= fp->fileSize fp->fileReadPos  %lld   "
             "fp->fileSize %lld",
             static_cast<int64_t>(file.position) - 1, static_cast<int64_t>(file.fileSize));
    return 0;
  }
  const uint64_t left = file.fileSize - file.position;
  // Cut to what the file still has, so that a read near the end can be met by the cache without a
  // refill.
  out = slice(out, 0, left);
  if (cachedAtPosition(file).size() < out.size()) {
    // A large read would only be copied twice.
    if (out.size() > file.cache.size() / 4) return readSource(file, out);
    file.cacheStart = file.position;
    // A failed refill sets cacheFilled to 0, which also drops the old contents, as cacheStart has
    // already moved.
    file.cacheFilled = readSource(file, slice(file.cache.span(), 0, left));
    if (file.cacheFilled == 0) SARN_LOG(kLogError, "fs_read failed");
  }
  return copyBytes(cachedAtPosition(file), out);
}

// The position moves by what was delivered, not by what was asked. The callers hold the file's
// lock.
unsigned int readAndAdvance(_OSCL_FILE& file, MutableByteSpan out) {
  const size_t count = file.cache ? readCached(file, out) : readSource(file, out);
  file.position += count;
  return static_cast<unsigned int>(count);
}

MutableByteSpan request(void* buffer, unsigned int size, unsigned int count) {
  if (buffer == nullptr) return {};
  // Multiplied in 64 bits and capped to 32, so that byte counts fit the unsigned int results:
  // 65536 times 65537 becomes 4294967295 instead of wrapping to 65536.
  return {static_cast<uint8_t*>(buffer), saturate<uint32_t>(uint64_t{size} * count)};
}

// The offset arrives unsigned but is taken as signed, so 2^64 - 10 from the end of a 100-byte file
// gives 90. Overflow and targets before the start are refused.
std::optional<uint64_t> seekTarget(const _OSCL_FILE& file, unsigned long long offset, int whence) {
  // `whence` indexes the array below, so its range is checked first.
  if (whence < SARN_FILE_START || whence > SARN_FILE_END) return std::nullopt;
  const std::array<uint64_t, 3> origins = {0, file.position, file.fileSize};
  int64_t target = 0;
  if (__builtin_add_overflow(origins[whence], static_cast<int64_t>(offset), &target) || target < 0) return std::nullopt;
  // A memory handle may be placed at its end but not beyond it; other sources have no upper limit
  // here.
  if (!file.memory.empty() && static_cast<uint64_t>(target) > file.fileSize) return std::nullopt;
  return target;
}

// Moves the handle's position and, for a port, the port's own. On failure the handle's position is
// unchanged.
bool seek(_OSCL_FILE& file, unsigned long long offset, int whence) {
  // Without a cache the handle does not know the port's length, but the port does.
  const bool fromPortEnd = file.pFileReader != nullptr && !file.cache && whence == SARN_FILE_END;
  const auto target = fromPortEnd ? std::optional<uint64_t>(offset) : seekTarget(file, offset, whence);
  if (!target) return false;
  auto reached = static_cast<int64_t>(*target);
  // Except for a seek from the port's end, the target is already absolute. The port reports the
  // place it reached, which becomes the position.
  if (file.pFileReader != nullptr && file.pFileReader->Seek(reached, fromPortEnd ? whence : 0, &reached) != 0) {
    SARN_LOG(kLogError, "fp->pFileReader->Seek failed..");
    return false;
  }
  file.position = saturate<uint64_t>(reached);
  return true;
}

unsigned int writeAndAdvance(_OSCL_FILE& file, ByteSpan bytes) {
  size_t count = 0;
  if (!file.osFile) {
    // Writing to memory stops at the end of the buffer, which does not grow.
    count = copyBytes(bytes, slice(file.memory, file.position));
    file.position += count;
  } else if (seekLocal(file, file.position)) {
    SARN_File_Write(file.osFile.get(), bytes.data(), bytes.size(), &count);
    if (count == 0) SARN_LOG(kLogError, "SARN_File_Write failed. FS Status");
    // The position is taken from the system rather than computed, so it follows where the write
    // really ended.
    SARN_File_GetCurrentPositionEx(file.osFile.get(), &file.position);
    if (count != 0) file.fileSize = std::max(file.fileSize, file.position);
  }
  return static_cast<unsigned int>(count);
}

}  // namespace

// Translates the port's result into `status`. The count is returned whatever the status, so bytes
// may come with an underrun and the caller must look at both.
size_t readPortAt(video::iStreamPort& port, uint64_t offset, MutableByteSpan out, eDataReadStatus& status) {
  int64_t count = 0;
  switch (port.ReadAt(out.data(), static_cast<int64_t>(out.size()), saturate<int64_t>(offset), 0, &count)) {
    case video::iStreamPort::kSuccess: status = READ_SUCCESS; break;
    case video::iStreamPort::kDataNotAvailable:
      SARN_LOG(kLogLow, "readFile returned Under-run");
      status = READ_UNDERRUN;
      noteUnderrun();
      break;
    case video::iStreamPort::kOverflow:
      SARN_LOG(kLogMedium, "readFile returned OverFlow");
      status = READ_OVERFLOW;
      noteFailure();
      break;
    default:
      SARN_LOG(kLogMedium, "readFile returned Failure");
      status = READ_FAILURE;
      noteFailure();
      break;
  }
  return clampedCount(count, out.size());
}

}  // namespace sarn

using namespace sarn;

_OSCL_FILE* OSCL_FileOpen(const FILESOURCE_STRING& name, const wchar_t* mode, int cacheSize) {
  return openLocal<wchar_t>(SARN_File_CreateW, name, mode, cacheSize);
}

_OSCL_FILE* OSCL_FileOpen(const char* name, const char* mode, int cacheSize) {
  // An empty name is refused here, before any system call.
  if (name == nullptr || *name == 0) return nullptr;
  return openLocal<char>(SARN_File_Create, name, mode, cacheSize);
}

_OSCL_FILE* OSCL_FileOpen(video::iStreamPort* port, unsigned int cacheSize) {
  auto file = port != nullptr ? makeTracked<_OSCL_FILE>(Here()) : nullptr;
  if (!file) return nullptr;
  file->pFileReader = port;
  if (cacheSize != 0) {
    int64_t length = 0;
    // When the length is unknown, the largest value keeps readCached from cutting reads short.
    file->fileSize = port->GetContentLength(&length) == 0 ? saturate<uint64_t>(length) : INT64_MAX;
    file->cache = TrackedBytes::allocateForOverwrite(cacheSize);
  }
  return file.release();
}

_OSCL_FILE* OSCL_FileOpen(unsigned char* data, unsigned long long size, unsigned int /*unused*/) {
  if (data == nullptr || size == 0) return nullptr;
  auto file = makeTracked<_OSCL_FILE>(Here());
  if (!file) {
    SARN_LOG(kLogFatal, "OSCL_File Open failed");
    return nullptr;
  }
  file->memory = {data, size};
  file->fileSize = size;
  return file.release();
}

int OSCL_FileClose(_OSCL_FILE* file) {
  // Takes the handle back, so it is freed on every path, null included.
  const Tracked<_OSCL_FILE> owned(file);
  // The system handle is given up before its release, so that it is released once and the result
  // can be reported. Port and memory handles have none and return 0.
  if (!owned || !owned->osFile || SARN_File_Release(owned->osFile.release()) == 0) return 0;
  SARN_LOG(kLogError, "SARN_File_Release failed. FS Status");
  return -1;
}

bool OSCL_IsFileOpen(_OSCL_FILE* file) { return file != nullptr && !file->memory.empty(); }

// Returns bytes, not items as fread does. An uncached port is read by offset through readPortAt,
// without moving the port by Seek.
unsigned int OSCL_FileRead(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file) {
  const MutableByteSpan out = request(buffer, size, count);
  if (file == nullptr || out.empty()) return 0;
  const ScopedLock hold(file->lock);
  if (file->pFileReader == nullptr || file->cache) return readAndAdvance(*file, out);
  eDataReadStatus status = READ_FAILURE;
  const size_t delivered = readPortAt(*file->pFileReader, file->position, out, status);
  // After an underrun or failure the position stays, so the next read asks for the same place
  // again, even though delivered bytes are returned.
  if (status == READ_SUCCESS) file->position += delivered;
  return static_cast<unsigned int>(delivered);
}

unsigned int OSCL_FileSeekRead(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file,
                               unsigned long long offset, int whence) {
  const MutableByteSpan out = request(buffer, size, count);
  if (file == nullptr || out.empty()) return 0;
  // One lock covers both the seek and the read, so no other locked call can move the position in
  // between.
  const ScopedLock hold(file->lock);
  return seek(*file, offset, whence) ? readAndAdvance(*file, out) : 0;
}

int OSCL_FileSeek(_OSCL_FILE* file, unsigned long long offset, int whence) {
  if (file == nullptr) return -1;
  const ScopedLock hold(file->lock);
  return seek(*file, offset, whence) ? 0 : -1;
}

unsigned long long OSCL_FileTell(_OSCL_FILE* file, bool* error) {
  if (error != nullptr) *error = false;
  return file != nullptr ? file->position : 0;
}

bool OSCL_CheckEndOfFile(_OSCL_FILE* file) {
  if (file == nullptr || file->pFileReader != nullptr) return false;
  if (!file->osFile) return file->position == file->fileSize;
  uint64_t size = 0;
  if (SARN_File_GetSizeEx(file->osFile.get(), &size) == 0) return file->position > size;
  SARN_LOG(kLogError, "SARN_File_GetSize failed. FS Status");
  return false;
}

unsigned int OSCL_FileWrite(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file) {
  const ByteSpan bytes = request(buffer, size, count);
  return file != nullptr && !bytes.empty() ? writeAndAdvance(*file, bytes) : 0;
}

unsigned int OSCL_FileSeekWrite(_OSCL_FILE* file, int whence, unsigned long long offset, void* buffer,
                                unsigned int size, unsigned int count) {
  // Only handles with a system file are accepted. The seek sets file.position, from which
  // OSCL_FileWrite then writes.
  if (file == nullptr || !file->osFile || !seek(*file, offset, whence)) return 0;
  return OSCL_FileWrite(buffer, size, count, file);
}

int OSCL_FileFlush(_OSCL_FILE* /*file*/) { return 0; }
int OSCL_GetFileError(_OSCL_FILE* /*file*/) { return 0; }
