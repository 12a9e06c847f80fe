// The file layer: one kind of handle over a local file, a stream port or a block of memory.
//
// Lengths are `size` × `count` bytes, and results are byte counts. `whence` is 0 for the start, 1 for the current
// position and 2 for the end; `offset` is a signed distance in two's complement.
#pragma once

#include <cstdint>

#include "sarnparser/filesourcestring.h"
#include "sarnparser/streamport.h"

struct _OSCL_FILE;

#pragma GCC visibility push(default)

/// Opens a local file in one of fopen's modes r, r+, w, w+ and a. Modes "r" and "rb" read ahead through a cache of
/// `cacheSize` bytes, 1024 if that is below 1. Null on failure.
_OSCL_FILE* OSCL_FileOpen(const FILESOURCE_STRING& name, const wchar_t* mode, int cacheSize);
_OSCL_FILE* OSCL_FileOpen(const char* name, const char* mode, int cacheSize);
/// Wraps a port, with a cache unless `cacheSize` is 0. The port must outlive the handle.
_OSCL_FILE* OSCL_FileOpen(video::iStreamPort* port, unsigned int cacheSize);
/// Wraps a buffer without copying it. The buffer must outlive the handle.
_OSCL_FILE* OSCL_FileOpen(unsigned char* data, unsigned long long size, unsigned int unused);
/// Frees the handle, always. -1 when the system could not close the file.
int OSCL_FileClose(_OSCL_FILE* file);
/// True for a handle over memory only.
bool OSCL_IsFileOpen(_OSCL_FILE* file);

unsigned int OSCL_FileRead(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file);
unsigned int OSCL_FileSeekRead(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file,
                               unsigned long long offset, int whence);
/// 0, or -1 with the position unchanged.
int OSCL_FileSeek(_OSCL_FILE* file, unsigned long long offset, int whence);
unsigned long long OSCL_FileTell(_OSCL_FILE* file, bool* error = nullptr);
/// Whether the position lies beyond the end of a local file, or at the end of a buffer.
bool OSCL_CheckEndOfFile(_OSCL_FILE* file);

/// Writes to a local file, or to a buffer up to its end.
unsigned int OSCL_FileWrite(void* buffer, unsigned int size, unsigned int count, _OSCL_FILE* file);
/// Local files only.
unsigned int OSCL_FileSeekWrite(_OSCL_FILE* file, int whence, unsigned long long offset, void* buffer,
                                unsigned int size, unsigned int count);
/// Writes are not buffered and errors are not kept, so these two return 0.
int OSCL_FileFlush(_OSCL_FILE* file);
int OSCL_GetFileError(_OSCL_FILE* file);

/// 0 for a file that cannot be opened.
unsigned long long OSCL_FileSize(const FILESOURCE_STRING& name);
unsigned long long OSCL_FileSize(const char* name);
bool OSCL_FileExists(const FILESOURCE_STRING& name);
bool OSCL_FileDelete(const FILESOURCE_STRING& name);
bool OSCL_FileDelete(const char* name);
/// Bytes free on the file system that holds `name`.
unsigned long long OSCL_GetFileSysFreeSpace(const FILESOURCE_STRING& name);
unsigned long long OSCL_GetFileSysFreeSpace(const char* name);

/// There is no default file system and no directory listing: these three return 0.
unsigned long long OSCL_GetDefaultFileSysFreeSpace();
int OSCL_FileList(void* directory, unsigned char* names, unsigned long size);
int OSCL_NumFiles(const char* directory, int* count);

#pragma GCC visibility pop
