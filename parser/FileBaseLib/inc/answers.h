// Writing answers into the client's buffers.
#pragma once

#include <array>

#include "bytes.h"
#include "checked.h"
#include "parsererror.h"
#include "sarnparser/filesourcetypes.h"

namespace sarn {

/// The buffer of a metadata query, which is declared as wide characters but mostly filled with bytes.
inline MutableByteSpan clientBytes(void* buffer, size_t size) {
  return buffer != nullptr ? MutableByteSpan(static_cast<uint8_t*>(buffer), size) : MutableByteSpan();
}

/// The "size query or copy" of every query. `*size`, the capacity, becomes `needed`. A null buffer asks for no more;
/// a small one gives PARSER_ErrorInsufficientBufSize; else `fill` gets the first `needed` bytes, zeroed.
template <class Fill>
PARSER_ERRORTYPE answerWith(uint64_t needed, void* buffer, uint32_t* size, Fill fill) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  const bool fits = buffer != nullptr && needed <= *size;
  *size = saturate<uint32_t>(needed);
  if (!fits) return buffer == nullptr ? PARSER_ErrorNone : PARSER_ErrorInsufficientBufSize;
  const MutableByteSpan out = clientBytes(buffer, needed);
  zeroBytes(out);
  fill(out);
  return PARSER_ErrorNone;
}

/// The same for bytes at hand, followed by zeros up to `needed`.
PARSER_ERRORTYPE answerWithBytes(ByteSpan answer, uint64_t needed, void* buffer, uint32_t* size);

inline PARSER_ERRORTYPE answerWithBytes(ByteSpan answer, void* buffer, uint32_t* size) {
  return answerWithBytes(answer, answer.size(), buffer, size);
}

/// A picture from any container's tags.
struct AlbumArt {
  uint8_t textEncoding = 0;
  FileSourceImageFormat imageFormat = FILE_SOURCE_IMAGE_PNG;
  uint32_t pictureType = 0;
  ByteSpan mimeType;  // this and the description are cut to their fields, less a zero byte
  ByteSpan description;
  ByteSpan image;
};

/// A FileSourceAlbumArtInfo and the image. Some containers ask for `spare` bytes more than they fill.
PARSER_ERRORTYPE answerWithAlbumArt(const AlbumArt& art, void* buffer, uint32_t* size, uint32_t spare = 0);

/// Zeroes `out` and, if every character fits, widens each byte of `text`, or with `pairs` each little-endian pair.
/// The last character of `out` is always a terminator.
void CharToWideChar(ByteSpan text, MutableByteSpan out, bool pairs = false);

/// "20011231T235959.000Z", terminated; empty for a time that the calendar cannot hold.
std::array<char, 32> creationDateText(int64_t secondsSince1970, uint32_t milliseconds = 0);

}  // namespace sarn
