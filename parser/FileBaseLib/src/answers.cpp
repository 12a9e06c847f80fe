/*
 * Builds the answers handed back to a client: byte spans, album art, widened text and a UTC
 * creation date. The first two pass the size they need and a writing callback to answerWith, while
 * the text helpers fill storage of a fixed size.
 */
#include "answers.h"

#include <cstdio>
#include <ctime>

namespace sarn {

static_assert(sizeof(FileSourceAlbumArtInfo) == 116);

PARSER_ERRORTYPE answerWithBytes(ByteSpan answer, uint64_t needed, void* buffer, uint32_t* size) {
  return answerWith(needed, buffer, size, [&](MutableByteSpan out) { copyBytes(answer, out); });
}

PARSER_ERRORTYPE answerWithAlbumArt(const AlbumArt& art, void* buffer, uint32_t* size, uint32_t spare) {
  FileSourceAlbumArtInfo head{
      .textEncoding = art.textEncoding,
      .imageFormat = art.imageFormat,
      .pictureType = art.pictureType,
      .imageSize = saturate<uint32_t>(art.image.size()),
  };
  // The copy stops one byte short of the field, so the zero left by the initializer still ends a
  // text that is too long.
  copyBytes(art.mimeType, clientBytes(head.mimeType, sizeof head.mimeType - 1));
  copyBytes(art.description, clientBytes(head.description, sizeof head.description - 1));
  return answerWith(sizeof head + art.image.size() + spare, buffer, size, [&](MutableByteSpan out) {
    ByteWriter writer(out);
    writer.bytes(bytesOfRecord(head));
    writer.bytes(art.image);
  });
}

void CharToWideChar(ByteSpan text, MutableByteSpan out, bool pairs) {
  zeroBytes(out);
  const size_t width = pairs ? 2 : 1;
  const size_t room = out.size() / sizeof(wchar_t);
  // Text with more characters than the output has room for leaves it all zero; five characters
  // into room for four write nothing.
  if (room == 0 || room < text.size() / width) return;
  // The last wide character is kept out of the writer's reach and stays zero as the terminator.
  ByteWriter writer(out.first((room - 1) * sizeof(wchar_t)));
  for (ByteReader in(text); in.remaining() >= width;) writer.bytes(bytesOfRecord(static_cast<wchar_t>(in.le(width))));
}

std::array<char, 32> creationDateText(int64_t secondsSince1970, uint32_t milliseconds) {
  std::array<char, 32> text{};
  const std::time_t time = secondsSince1970;
  std::tm calendar{};
  if (gmtime_r(&time, &calendar) == nullptr) return text;
  const size_t length = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%S", &calendar);
  if (length == 0) return {};
  // Zero seconds and 1005 milliseconds give 19700101T000000.005Z: whole seconds in the
  // milliseconds are dropped, not carried.
  std::snprintf(&text[length], text.size() - length, ".%03uZ", milliseconds % kMillisecondsPerSecond);
  return text;
}

}  // namespace sarn
