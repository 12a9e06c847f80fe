/*
 * Keeps the tags around the audio out of the frame range and answers metadata queries from them.
 * Trailing tags that have not arrived at opening stay pending, and tags() tries them again once
 * the download is complete.
 */
#include "taggedaudio.h"

namespace sarn {

const ID3Tags& TaggedAudioEngine::tags() {
  catchUpOnTrailingTags();
  return m_tags;
}

const metadata_id3v2_type* TaggedAudioEngine::get_id3v2_info(uint32_t index) {
  return index < m_tags.id3v2().size() ? &m_tags.id3v2()[index] : nullptr;
}

bool TaggedAudioEngine::beginsTrailingTag(ByteSpan bytes) {
  return matchesAt(bytes, 0, "TAG") || matchesAt(bytes, 0, "ID3") || matchesAt(bytes, 0, "APE");
}

void TaggedAudioEngine::findTrailingTags() {
  // Only a transient failure leaves the search pending; success or a lasting error settles it.
  if (m_clip.hasKnownSize() && !m_clip.isStreaming()) m_trailingTagsPending = isTransient(readTrailingTags());
}

void TaggedAudioEngine::catchUpOnTrailingTags() {
  if (m_trailingTagsPending && m_clip.availability().complete) findTrailingTags();
}

// An appended ID3v2 tag is found by its footer, and lies before the ID3v1 tag. Its frames are not read.
PARSER_ERRORTYPE TaggedAudioEngine::readTrailingTags() {
  SARN_TRY(m_tags.readID3v1(m_clip));
  uint64_t end = m_clip.size();
  // A tag at or before the first frame is ignored, since it would leave no audio in the range.
  if (m_tags.id3v1() != nullptr && m_tags.id3v1()->tagOffset > m_frames.start) {
    end = m_frames.end = m_tags.id3v1()->tagOffset;
  }

  const ClipBytes last = m_clip.view(saturatingSub(end, ID3v2::kHeaderSize), ID3v2::kHeaderSize);
  SARN_TRY(last);
  if (const auto footer = ID3v2::fromBytes(last.bytes, "3DI")) {
    // A tagSize larger than the clip saturates to 0, which fails the next test and leaves the end
    // as it was.
    const uint64_t start = saturatingSub(end, footer->tagSize + ID3v2::kHeaderSize);
    if (start > m_frames.start) m_frames.end = start;
  }
  return PARSER_ErrorNone;
}

void TaggedAudioFile::openPatiently() {
  open();
  while (isShortOfData() && m_clip.waitForData()) open();
}

PARSER_ERRORTYPE TaggedAudioFile::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  m_metaDataEncoding = FS_ENCODING_TYPE_UNKNOWN;
  const ID3Tags& tags = engine().tags();
  // `size` brings in the capacity and takes out the result. The first search may overwrite it, so
  // the ID3v1 fallback needs the saved value.
  const uint32_t capacity = *size;
  PARSER_ERRORTYPE answer = tags.findMetaData(type, buf, *size, m_metaDataEncoding);
  if (answer != PARSER_ErrorNone && tags.id3v1() != nullptr) {
    *size = capacity;
    answer = ParseID3V1MetaData(*tags.id3v1(), type, buf, *size);
    m_metaDataEncoding = FS_ENCODING_TYPE_UTF8;
  }
  // Every failure of the search ends as size 0 with success, a buffer that is too small included.
  if (answer != PARSER_ErrorNone) *size = 0;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE TaggedAudioFile::getAlbumArt(wchar_t* buf, uint32_t* size) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  const PARSER_ERRORTYPE answer = findAlbumArt(buf, *size);
  // Unlike in GetClipMetaData, a short buffer is reported here, with the size as findAlbumArt left
  // it.
  if (answer == PARSER_ErrorInsufficientBufSize) return answer;
  if (answer != PARSER_ErrorNone) *size = 0;
  return PARSER_ErrorNone;
}

}  // namespace sarn
