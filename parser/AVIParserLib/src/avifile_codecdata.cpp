// The decoder's configuration, which AVI often leaves inside the first samples.
#include <algorithm>

#include "answers.h"
#include "audioheaders.h"
#include "avifile.h"
#include "log.h"

namespace sarn {
namespace {

using namespace std::string_view_literals;

// Extra data may have exactly this size. A header taken from the first frame must be shorter,
// because the view of that frame is cut here and a header that fills it may go on.
constexpr size_t kMaxVolHeaderSize = 1024;
// The sv suffix keeps the length of 4. As plain C strings these patterns would end at their first
// zero byte.
constexpr auto kVolStartCode = "\0\0\1\x20"sv;
constexpr auto kUserDataStartCode = "\0\0\1\xB2"sv;
constexpr auto kVopStartCode = "\0\0\1\xB6"sv;

ByteSpan volHeaderOfExtraData(ByteSpan extra) {
  const size_t at = GetNextPattern(extra, bytesOf(kVolStartCode));
  // At least one byte must follow the start code: with the code at 0 in 4 bytes of extra data, 0 +
  // 4 >= 4 and the answer is empty. Otherwise the extra data is returned whole, with whatever
  // precedes the code.
  if (at == kNotFound || at + kVolStartCode.size() >= extra.size()) return {};
  if (extra.size() <= kMaxVolHeaderSize) return extra;
  SARN_LOG(kLogError, "GetAVIVolHeader vol size > MAX_VOL_HDR_SIZE");
  return {};
}

}  // namespace

PARSER_ERRORTYPE AVIFile::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  if (size == nullptr) return PARSER_ErrorDefault;
  const auto data = codecData(trackId);
  // A transient error is passed on as it is, so that the client can ask again later. Every other
  // failure, and an empty configuration, becomes PARSER_ErrorDefault.
  if (isTransient(data.error())) return data.error();
  return data && !data->empty() ? answerWithBytes(*data, buf, size) : PARSER_ErrorDefault;
}

// The bytes stay owned by the stream, the clip or this object. The "mpg4" and ADTS answers share
// m_builtCodecData, so use or copy a result before the next query.
Result<ByteSpan> AVIFile::codecData(uint32_t trackId) {
  switch (stream(trackId).codec) {
    case kCodecMPEG4:
    case kCodecMPEG4MS:
    case kCodecWMV2:
    case kCodecWMV3:
    case kCodecVC1: return GetAVIVolHeader(trackId);
    case kCodecH264: return h264ParameterSets(trackId);
    case kCodecAAC:
    case kCodecAACADTS: return aacConfiguration(trackId);
    case kCodecWMAPro:
      SARN_LOG(kLogHigh, "Successful in preparing WMA PRO configuration...");
      return stream(trackId).wave.extraData();
    default: return ByteSpan();
  }
}

// Walks with the caller's cursor and not with the parser's own position, so looking for a
// configuration does not disturb playback. The cursor is moved on before the bytes are fetched,
// and so also when fetching fails; the callers here begin at start() each time.
ClipBytes AVIFile::viewNextSample(avi::Cursor& cursor, uint32_t trackId, uint64_t limit) {
  if (!isReadable(trackId)) return {{}, PARSER_ErrorInvalidTrackID};
  const auto info = m_parser.GetSampleInfo(cursor, trackId);
  if (!info) return {{}, info.error()};
  m_parser.pass(cursor, info->chunk, trackId);
  return m_clip.view(info->chunk.dataOffset, std::min(info->chunk.size, limit));
}

Result<ByteSpan> AVIFile::GetAVIVolHeader(uint32_t trackId) {
  const avi::Stream& track = stream(trackId);
  const uint32_t handler = track.header.fccHandler;
  const ByteSpan extra = track.bitmap.extension;
  if (isOneOf(handler, {fourCC("mpg4"), fourCC("MPG4")})) {
    constexpr size_t kWidthAt = 4;
    // The answer is the bitmap header without its leading size field, so it begins at the width.
    // Clearing the buffer first keeps bytes of an earlier answer out when the format is short.
    m_builtCodecData = {};
    copyBytes(slice(track.format.span(), kWidthAt, BitmapInfo::kSize - kWidthAt), m_builtCodecData);
    return ByteSpan(m_builtCodecData);
  }
  if (isOneOf(handler,
              {fourCC("wmv2"), fourCC("wmv3"), fourCC("WMV2"), fourCC("WMV3"), fourCC("WVC1"), fourCC("wvc1")})) {
    return extra;
  }
  // The first frame is consulted only when the format carries no extra data. Extra data without a
  // usable VOL header gives an empty answer, not a second search.
  return extra.empty() ? volHeaderOfFirstFrame(trackId) : volHeaderOfExtraData(extra);
}

Result<ByteSpan> AVIFile::volHeaderOfFirstFrame(uint32_t trackId) {
  avi::Cursor cursor = m_parser.start();
  const ClipBytes frame = viewNextSample(cursor, trackId, kMaxVolHeaderSize);
  if (!frame) {
    if (frame.error() == PARSER_ErrorEndOfFile) {
      SARN_LOG(kLogError, "GetAVIVolHeader reached end of file,no format block detected for track-id %u", trackId);
    } else if (isTransient(frame.error())) {
      SARN_LOG(kLogError, "GetAVIVolHeader parserAVICallbakGetData failed offset %llu", cursor.offset);
    }
    SARN_LOG(kLogError, "GetAVIVolHeader Failed to locate VOL header for track %d", trackId);
    return frame.error();
  }
  // Everything ahead of the first picture is the header. When no VOP code is found, the whole view
  // stands for it, subject to the size check below.
  ByteSpan header = slice(frame.bytes, 0, GetNextPattern(frame.bytes, bytesOf(kVopStartCode)));
  // For these handlers the header also ends at the first user data, if that comes before the
  // picture.
  if (isOneOf(stream(trackId).header.fccHandler, {fourCC("fmp4"), fourCC("FMP4")})) {
    header = slice(header, 0, GetNextPattern(header, bytesOf(kUserDataStartCode)));
  }
  if (header.size() < kMaxVolHeaderSize) return header;
  SARN_LOG(kLogError, "GetAVIVolHeader size=%llu >MAX_VOL_HDR_SIZE=%llu", header.size(), kMaxVolHeaderSize);
  return ByteSpan();
}

Result<ByteSpan> AVIFile::h264ParameterSets(uint32_t trackId) {
  constexpr uint32_t kMostFrames = 300;
  constexpr uint64_t kMostBytesOfFrame = 230400;
  if (!isReadable(trackId)) return PARSER_ErrorInvalidTrackID;
  CODEC_CONFIG_INFO_TYPE& sets = m_parameterSets[trackId];
  avi::Cursor cursor = m_parser.start();
  // Sets that are already complete are answered without reading a frame. Otherwise the search
  // starts at the first sample again, and after 300 frames it settles for what has been gathered,
  // which may be nothing.
  for (uint32_t frames = 0; frames < kMostFrames && !sets.complete; ++frames) {
    const ClipBytes frame = viewNextSample(cursor, trackId, kMostBytesOfFrame);
    SARN_TRY(frame);
    const PARSER_ERRORTYPE error = GetCodecConfigInfo(frame.bytes, FILE_SOURCE_MN_TYPE_H264, sets);
    // PARSER_ErrorDefault only means going on to the next frame; any other error ends the search.
    if (error != PARSER_ErrorDefault) SARN_TRY(error);
  }
  return ByteSpan(sets.data.bytes());
}

Result<ByteSpan> AVIFile::aacConfiguration(uint32_t trackId) {
  if (const ByteSpan extra = stream(trackId).aacConfiguration(); !extra.empty()) {
    // The first five bits of an AudioSpecificConfig are the object type: 0x12 >> 3 gives 2, AAC
    // LC.
    m_aacInfo = {static_cast<uint8_t>(extra[0] >> 3), FILE_SOURCE_AAC_FORMAT_RAW};
    return extra;
  }
  avi::Cursor cursor = m_parser.start();
  // One byte more than the header is asked for, so that the test below can tell a frame with a
  // payload from a bare header.
  const ClipBytes frame = viewNextSample(cursor, trackId, AdtsHeader::kSize + 1);
  SARN_LOG(kLogMedium, "nret after reading first sample %u", frame.error());
  SARN_TRY(frame);
  const auto header = parseAdtsHeader(frame.bytes);
  if (!header || frame.bytes.size() <= AdtsHeader::kSize) {
    SARN_LOG(kLogError, "AAC does not match ADTS signature....");
    return ByteSpan();
  }
  // The configuration is built here, but the samples still carry their ADTS headers, so the format
  // is noted as ADTS.
  m_aacInfo = {header->audioObjectType, FILE_SOURCE_AAC_FORMAT_ADTS};
  const size_t size =
      copyBytes(audioSpecificConfig(header->audioObjectType, header->sampleRateIndex, header->channelConfiguration),
                m_builtCodecData);
  SARN_LOG(kLogHigh, "Successful in preparing AAC configuration...");
  // Only the bytes just written count; the shared buffer may be longer.
  return ByteSpan(m_builtCodecData).first(size);
}

}  // namespace sarn
