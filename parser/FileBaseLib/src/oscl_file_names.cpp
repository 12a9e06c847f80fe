// The file layer's utilities, which take a name in place of a handle.
#include <array>

#include "handles.h"
#include "log.h"
#include "sarnparser/oscl_file_io.h"

using namespace sarn;

namespace {

// Empty, and so the name of no file, when the wide name has no UTF-8 form.
std::array<char, SARN_MAX_PATH> narrowed(const FILESOURCE_STRING& name) {
  std::array<char, SARN_MAX_PATH> path{};
  // A failed conversion may have written part of a name; clearing the first byte discards it.
  if (SARN_File_NarrowPath(name, path.data(), path.size()) != 0) path[0] = 0;
  return path;
}

// Gives an empty OsFile on failure. Otherwise the file is closed when the result goes out of
// scope.
OsFile openForReading(const char* name) {
  SARN_File* file = nullptr;
  return OsFile(SARN_File_Create(name, SARN_FILE_READ, &file) == 0 ? file : nullptr);
}

}  // namespace

// 0 stands for an empty file as well as for one that cannot be opened or measured.
unsigned long long OSCL_FileSize(const char* name) {
  const OsFile file = openForReading(name);
  if (!file) SARN_LOG(kLogError, "SARN_File_Create failed");
  uint64_t size = 0;
  return file && SARN_File_GetSizeEx(file.get(), &size) == 0 ? size : 0;
}

// The temporary array lives until the call has returned, so the pointer stays valid throughout.
unsigned long long OSCL_FileSize(const FILESOURCE_STRING& name) { return OSCL_FileSize(narrowed(name).data()); }

// Exists here means that it can be opened for reading; a file without read permission counts as
// absent.
bool OSCL_FileExists(const FILESOURCE_STRING& name) { return openForReading(narrowed(name).data()) != nullptr; }

bool OSCL_FileDelete(const char* name) {
  if (name == nullptr) return false;
  if (SARN_File_Delete(name) != 0) {
    SARN_LOG_MODULE(kFileLogModule, kLogError, "Failed to Delete file --> %s", name);
    return false;
  }
  SARN_LOG_MODULE(kFileLogModule, kLogHigh, "Deleted file --> %s ", name);
  return true;
}

bool OSCL_FileDelete(const FILESOURCE_STRING& name) { return OSCL_FileDelete(narrowed(name).data()); }

// A failed query gives 0, the same as a full file system.
unsigned long long OSCL_GetFileSysFreeSpace(const char* name) {
  uint64_t bytes = 0;
  return SARN_File_GetFreeSpace(name, &bytes) == 0 ? bytes : 0;
}

unsigned long long OSCL_GetFileSysFreeSpace(const FILESOURCE_STRING& name) {
  return OSCL_GetFileSysFreeSpace(narrowed(name).data());
}

unsigned long long OSCL_GetDefaultFileSysFreeSpace() { return 0; }

int OSCL_FileList(void* /*directory*/, unsigned char* /*names*/, unsigned long /*size*/) {
  SARN_LOG(kLogError, "Function not implemented yet");
  return 0;
}

int OSCL_NumFiles(const char* /*directory*/, int* /*count*/) {
  SARN_LOG(kLogError, "Function not implemented yet ");
  return 0;
}
