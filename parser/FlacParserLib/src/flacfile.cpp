// The open, the samples and the answers of a native FLAC clip.
#include "flacfile.h"

#include <algorithm>

#include "id3.h"
#include "log.h"

namespace sarn {
namespace {

// The keys are in capitals because VorbisComments::forEach() requires it. A type that is not
// listed counts as success, with neither size nor buffer touched.
constexpr auto kCommentKeys = std::to_array<CommentKey>({
    {FILE_SOURCE_MD_TITLE, "TITLE"},
    {FILE_SOURCE_MD_VERSION, "VERSION"},
    {FILE_SOURCE_MD_CREATION_DATE, "DATE"},
    {FILE_SOURCE_MD_GENRE, "GENRE"},
    {FILE_SOURCE_MD_LOCATION, "LOCATION"},
    {FILE_SOURCE_MD_ARTIST, "ARTIST"},
    {FILE_SOURCE_MD_ALBUM, "ALBUM"},
    {FILE_SOURCE_MD_YEAR, "YEAR"},
    {FILE_SOURCE_MD_COMPOSER, "COMPOSER"},
    {FILE_SOURCE_MD_TRACK_NUM, "TRACKNUMBER"},
    {FILE_SOURCE_MD_ALBUM_ARTIST, "ALBUMARTIST"},
    {FILE_SOURCE_MD_DISK_NUM, "DISCNUMBER"},
});

bool isOutputMode(FileSourceConfigItemEnum item) {
  if (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME || item == FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM) return true;
  SARN_LOG(kLogError, "Unsupported enum value");
  return false;
}

}  // namespace

// Called from this body, open() can reach the overrides of this class. While the base constructor
// runs they are not yet in effect, and m_parser does not exist yet.
flacfile::flacfile(const OpenRequest& request) : SingleTrackFile(request, FILE_SOURCE_FLAC, kMillisecondsPerSecond) {
  open();
}

// While data is still arriving, the metadata is parsed again from the start after each wait. Once
// waiting brings nothing more, the underrun itself is returned and m_track stays unfilled.
PARSER_ERRORTYPE flacfile::parseHeader() {
  PARSER_ERRORTYPE error = ParseMetaData();
  while (error == PARSER_ErrorDataUnderRun && m_clip.waitForData()) error = ParseMetaData();
  SARN_TRY(error);
  const flac_format_data& info = m_parser.streamInfo();
  m_track = {
      .codec = kCodecFLAC,
      .sampleRate = info.samplingRate,
      .channels = info.numChannels,
      .bitsPerSample = info.bitsPerSample,
      .maxBufferSize = FlacParser::kLeastLargestFrameSize,
      .claimedBufferSize = m_parser.claimedFrameSize(),
      .duration = m_parser.durationMs(),
  };
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE flacfile::ParseMetaData() {
  const auto header = ID3v2::parse_ID3v2_tag_header(m_clip, 0);
  SARN_TRY(header);
  const std::optional<ID3v2>& tag = *header;
  if (!tag) SARN_LOG(kLogLow, "No further ID3v2 present!!");
  // An earlier attempt may have stopped halfway, and its blocks must not mix with those of this
  // one.
  m_parser = {};
  // The marker is expected right behind an ID3v2 tag: at 2058 if the tag takes 2058 bytes with its
  // header and footer, at 0 if there is none.
  const auto firstFrame = m_parser.StartParsing(m_clip, tag ? tag->sizeWithFooter() : 0);
  SARN_TRY(firstFrame);
  // Playback begins at the first frame. That offset is also kept, for a seek to time 0 returns to
  // it without a search.
  m_nCurrOffset = m_firstFrameOffset = *firstFrame;
  return PARSER_ErrorNone;
}

uint32_t flacfile::getTrackWholeIDList(uint32_t* ids) {
  SARN_LOG(kLogHigh, "GetTrackWholeIDList");
  if (ids == nullptr || !_success) return 0;
  *ids = kFlacTrackId;
  return 1;
}

PARSER_ERRORTYPE flacfile::readSample(MutableByteSpan out, uint32_t& size) {
  const bool byFrame = m_outputMode == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME;
  // The sample's number and fields change only after a successful read, so a failed one uses up no
  // number.
  SARN_TRY(byFrame ? readFrame(out, size) : readBytes(out, size));
  ++m_sample.sampleNumber;
  m_sample.size = size;
  m_sample.sync = 1;
  m_sample.framesInSample = 1;
  // A run of raw bytes need not begin at a frame, so it has no time of its own and sampleTime
  // keeps its older value.
  m_sample.timeValid = byFrame ? 1 : 0;
  SARN_LOG(kLogHigh, "getNextMediaSample Sample# %u TIME %llu SampleSize %d", m_sample.sampleNumber,
           m_sample.sampleTime, static_cast<int>(size));
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE flacfile::readFrame(MutableByteSpan out, uint32_t& size) {
  const auto frame = m_frames.frameAt(m_nCurrOffset);
  SARN_TRY(frame);
  const ByteSpan content = frame->content();
  // Set before the room is checked, so that a caller whose buffer is too small learns the size.
  // The position has not moved by then, and the next call meets the same frame.
  size = static_cast<uint32_t>(content.size());
  if (size > out.size()) return PARSER_ErrorInsufficientBufSize;
  copyBytes(content, out);
  // Skips what content() left out as well. If a frame at 8000 is followed by the next header at
  // 12000 but has only 3990 bytes of content, 3990 bytes are copied and reading goes on at 12000.
  m_nCurrOffset = frame->end();
  m_sample.sampleTime = frame->timeMs;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE flacfile::readBytes(MutableByteSpan out, uint32_t& size) {
  const ClipBytes got = m_clip.read(m_nCurrOffset, out);
  // A short read is still a success; the status of the clip is passed on only when no byte came.
  if (got.bytes.empty()) {
    SARN_LOG(kLogFatal, "StartParsing Read Failed...");
    return got.error();
  }
  size = static_cast<uint32_t>(got.bytes.size());
  m_nCurrOffset += size;
  return PARSER_ErrorNone;
}

FileSourceStatus flacfile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  if (!isOutputMode(item)) return FILE_SOURCE_FAIL;
  // The position is kept across the change. After raw bytes it may lie inside a frame, and
  // frameAt() then moves on to the next one.
  m_outputMode = item;
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus flacfile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  if (isSet == nullptr) return FILE_SOURCE_FAIL;
  if (!isOutputMode(item)) *isSet = false;
  if (item != m_outputMode) return FILE_SOURCE_FAIL;
  *isSet = true;
  return FILE_SOURCE_SUCCESS;
}

PARSER_ERRORTYPE flacfile::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  const bool answered =
      paramIndex == FS_IndexParamAudioFLAC && GetFlacCodecData(trackId, static_cast<flac_format_data*>(param));
  return answered ? PARSER_ErrorNone : PARSER_ErrorInvalidParam;
}

// A buffer that is too small is told the size, like none.
PARSER_ERRORTYPE flacfile::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  if (size == nullptr || !_success) return PARSER_ErrorDefault;
  // The marker takes 4 bytes and STREAMINFO 38 with its header, which makes 42, or 46 when the
  // empty last block is added.
  answerWith(FlacParser::kMarker.size() + m_parser.codecData().size(), buf, size, [&](MutableByteSpan out) {
    ByteWriter writer(out);
    writer.bytes(bytesOf(FlacParser::kMarker));
    writer.bytes(m_parser.codecData());
  });
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE flacfile::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // Reset first, so that an unlisted type or a small buffer does not leave the encoding of an
  // earlier answer.
  m_encoding = FS_ENCODING_TYPE_UNKNOWN;
  const auto* known = std::ranges::find(kCommentKeys, type, &CommentKey::type);
  if (known == kCommentKeys.end()) return PARSER_ErrorNone;

  JoinedSize joined;
  m_parser.comments().forEach(known->key, [&](ByteSpan value) {
    SARN_LOG(kLogLow, "ParseCommentHeader found %.*s length %llu", saturate<int>(known->key.size()), known->key.data(),
             value.size());
    joined.add(value.size());
  });
  // Counts bytes, with one for the closing zero. Values of 5 and 3 bytes ask for 8 + 2 * 2 + 1 =
  // 13, though joined they fill only 9; a missing tag asks for 1 and yields an empty text.
  const auto needed = saturate<uint32_t>(joined.total() + 1);
  if (buf == nullptr) {
    *size = needed;
  } else if (*size < needed) {
    SARN_LOG(kLogHigh, "Flac::GetClipMetaData Insufficient Memory size %u, meta size %u", *size, needed);
    return PARSER_ErrorInvalidParam;
  } else {
    const MutableByteSpan out = clientBytes(buf, needed);
    // The writer adds no terminator here, so the zeros behind the text end it.
    zeroBytes(out);
    ByteWriter writer(out);
    m_parser.comments().writeJoined(known->key, false, writer);
  }
  m_encoding = FS_ENCODING_TYPE_UTF8;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE flacfile::getAlbumArt(wchar_t* buf, uint32_t* size) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // Takes the client's size before the next statements overwrite it with the size needed.
  const MutableByteSpan out = clientBytes(buf, *size);
  auto picture = m_parser.picture();
  *size = picture ? saturate<uint32_t>(picture->image.size() + FlacPicture::kRecordRoom) : 0;
  if (!picture) return PARSER_ErrorNone;
  SARN_LOG(kLogMedium, "FlacParser::getAlbumArt AlbumArt Available, size %u", *size);
  // Too little room is no error: the client sees it by the size alone, which for an image of 50000
  // bytes is 50120.
  if (out.size() < *size) return PARSER_ErrorNone;

  // A text too long for its field is dropped whole here; writeTo() would otherwise cut it short.
  if (picture->mimeType.size() > FlacPicture::kLongestMimeType) picture->mimeType = {};
  if (picture->description.size() > FlacPicture::kLongestDescription) picture->description = {};
  picture->writeTo(out);
  SARN_LOG(kLogMedium, "Flac::getAlbumArt image format string %s",
           textOf(slice(out, offsetof(FileSourceAlbumArtInfo, mimeType))).data());
  SARN_LOG(kLogMedium, "Flac::getAlbumArt copied pic data of size %u", *size - FlacPicture::kRecordRoom);
  return PARSER_ErrorNone;
}

}  // namespace sarn
