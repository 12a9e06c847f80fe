// libsarnosal: all that the parsers need of the operating system. Calls that return an int give 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

// Tracked memory. `file` and `line` name the caller; a null result means no memory.

void* SARN_malloc(size_t size, const char* file, int line);
/// Leaves the block as it was when it fails.
void* SARN_realloc(void* block, size_t size, const char* file, int line);
void SARN_free(void* block, const char* file, int line);
/// Registers an object made with `new` and returns it. After a null result the caller deletes the object.
void* SARN_new(void* object, size_t size, const char* file, int line);
/// Unregisters an object that is about to be deleted.
void SARN_delete(void* object, const char* file, int line);

void* std_memmove(void* to, const void* from, size_t size);
void* std_memset(void* to, int value, size_t size);
int std_memcmp(const void* left, const void* right, size_t size);

// Files. A handle keeps its own position, so a seek costs no system call.

struct SARN_File;

enum SARN_FileMode : int {
  SARN_FILE_READ = 0,
  SARN_FILE_READ_WRITE = 1,
  SARN_FILE_CREATE_WRITE = 2,
  SARN_FILE_CREATE_READ_WRITE = 3,
  SARN_FILE_APPEND = 4,
};

enum SARN_FileOrigin : int { SARN_FILE_START = 0, SARN_FILE_CURRENT = 1, SARN_FILE_END = 2 };

/// Opens a regular file or a block device. Anything else is refused: a pipe could block its reader for ever.
int SARN_File_Create(const char* path, int mode, SARN_File** file);
/// The path reaches the system as UTF-8, whatever the locale.
int SARN_File_CreateW(const wchar_t* path, int mode, SARN_File** file);
int SARN_File_Read(SARN_File* file, void* buffer, size_t size, size_t* bytesRead);
int SARN_File_Write(SARN_File* file, const void* buffer, size_t size, size_t* bytesWritten);
/// Negative on failure.
int SARN_File_SeekEx(SARN_File* file, int64_t offset, int origin);
int SARN_File_GetSizeEx(SARN_File* file, uint64_t* size);
int SARN_File_GetCurrentPositionEx(SARN_File* file, uint64_t* position);
int SARN_File_Release(SARN_File* file);
int SARN_File_Delete(const char* path);
int SARN_File_GetFreeSpace(const char* path, uint64_t* bytes);

/// Room for the longest path and its terminator.
enum : size_t { SARN_MAX_PATH = 4096 };

/// Writes a wide path as UTF-8. U+DC80 to U+DCFF stand for the raw bytes 80 to FF of a name that is not UTF-8.
/// Fails on any other code point that is no character, and when the path does not fit.
int SARN_File_NarrowPath(const wchar_t* path, char* narrow, size_t capacity);

// Locks. The thread that holds one may enter it again.

struct SARN_CriticalSection;

int SARN_CriticalSection_Create(SARN_CriticalSection** section);
int SARN_CriticalSection_Enter(SARN_CriticalSection* section);
int SARN_CriticalSection_Leave(SARN_CriticalSection* section);
int SARN_CriticalSection_Release(SARN_CriticalSection* section);

// Signals. A waiter receives their user values in the order in which they were set; setting a signal that is still
// queued changes nothing. Signals are released before their queue.

struct SARN_SignalQ;
struct SARN_Signal;

int SARN_SignalQ_Create(SARN_SignalQ** queue);
int SARN_SignalQ_Wait(SARN_SignalQ* queue, void** userValue);
int SARN_SignalQ_TimedWait(SARN_SignalQ* queue, int milliseconds, void** userValue, int* timedOut);
int SARN_SignalQ_Release(SARN_SignalQ* queue);
int SARN_Signal_Create(SARN_SignalQ* queue, void* userValue, void* reserved, SARN_Signal** signal);
int SARN_Signal_Set(SARN_Signal* signal);
int SARN_Signal_Release(SARN_Signal* signal);

// Threads.

struct SARN_Thread;

extern const int SARN_Thread_DefaultPriority;

/// `stackSize` is a minimum: no thread gets less than 1 MiB. Threads run at their creator's priority.
int SARN_Thread_CreateEx(int priority, int flags, int (*entry)(void*), void* argument, size_t stackSize,
                         const char* name, SARN_Thread** thread);
/// Records the exit code of the calling thread, which then returns from its entry.
int SARN_Thread_Exit(SARN_Thread* thread, int exitCode);
int SARN_Thread_Join(SARN_Thread* thread, int* exitCode);
int SARN_Thread_Release(SARN_Thread* thread);
int SARN_Timer_Sleep(int milliseconds);

// Log masks: one set of level bits per module id, 0 until set.

int SARN_Debug_Initialize_Ex();
int SARN_Debug_Deinitialize();
uint32_t GetLogMask(uint32_t module);
void SetLogMask(uint32_t module, uint32_t mask);

// For tests. The settings hold for the whole process.

/// Blocks, objects, files, locks, signals and threads not yet released.
int64_t SARN_Test_LiveAllocations();
/// The most bytes that blocks from SARN_malloc and SARN_realloc have held at once since the last restart.
uint64_t SARN_Test_HeapPeak();
/// Starts the peak again from what is held now.
void SARN_Test_RestartHeapPeak();
/// Allocations asked for since the process began.
uint64_t SARN_Test_AllocationCount();
/// Makes the nth allocation from now fail, once; 1 is the next, and 0 none.
void SARN_Test_FailAllocation(uint64_t nth);
/// Makes every sleep return at once.
void SARN_Test_SkipSleeps(bool skip);
/// The milliseconds of sleep that this thread has asked for since it began, whether or not sleeps are skipped.
uint64_t SARN_Test_SleptMs();

}  // extern "C"
#pragma GCC visibility pop
