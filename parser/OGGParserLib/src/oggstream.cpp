// The open, the samples, the seek and the track answers of an Ogg clip.
#include "oggstream.h"

#include <algorithm>

#include "audioheaders.h"
#include "log.h"

namespace sarn {

using enum media_codec_type_;

OGGStream::OGGStream(const OpenRequest& request) : ClipFile(request) {
  if (m_clip.port() != nullptr) SARN_LOG(kLogHigh, "OGGStream:: Input file size %llu", m_clip.size());
  if (m_clip.isOpen()) ParseMetaData();
}

// Runs from the constructor and again for each retry. The parser starts from the beginning each
// time, so nothing of a broken-off attempt has to be undone here.
void OGGStream::ParseMetaData() {
  const PARSER_ERRORTYPE error = m_parser.StartParsing();
  // Running out of data is kept apart from other failures, because it alone can be cured by
  // waiting.
  m_shortOfData = error == PARSER_ErrorDataUnderRun;
  _success = error == PARSER_ErrorNone;
  if (!_success) {
    SARN_LOG(kLogHigh, "OGG:StartParsing returned failure @ offset %llu", m_parser.currentOffset());
    return;
  }
  _fileErrorCode = PARSER_ErrorNone;
  // Set last and only on success; until then every track id is unknown.
  m_trackCount = m_parser.streams().size();
}

// A refused header counts as finished too: the open then finds no track, and fails.
bool OGGStream::parseHTTPStream() {
  if (m_shortOfData) ParseMetaData();
  return !m_shortOfData;
}

// On entry `*size` is the room in `buf`, afterwards the bytes given. If the room is too small it
// is the size needed, and after other read errors 0. A failed read leaves the track's sample
// record alone.
PARSER_ERRORTYPE OGGStream::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr || !hasTrack(trackId)) return PARSER_ErrorInvalidParam;
  OggPacket packet;
  const PARSER_ERRORTYPE error = readPacket(trackId, {buf, *size}, packet);
  *size = error == PARSER_ErrorNone || error == PARSER_ErrorInsufficientBufSize ? packet.size : 0;
  if (error != PARSER_ErrorNone) SARN_LOG(kLogLow, "OGG getNextMediaSample returning nBytesRead %u", *size);
  // An empty packet is reported without error and with size 0, but is not counted as a sample.
  if (error != PARSER_ErrorNone || packet.size == 0) return error;

  // Written in place: a whole record put together on the stack and copied would wait there for its parts.
  SampleFields& sample = m_tracks[trackId].sample;
  // Taken before the record is cleared, which would lose the count.
  const uint32_t number = sample.sampleNumber + 1;
  sample = {};
  sample.sampleNumber = number;
  sample.size = packet.size;
  sample.sampleTime = packet.timeMs;
  // Every packet is marked as a sync sample.
  sample.sync = 1;
  sample.framesInSample = 1;
  sample.timeValid = 1;
  return PARSER_ErrorNone;
}

// The decoders of Vorbis and FLAC take their headers as the first samples; that of Opus only as the format block.
PARSER_ERRORTYPE OGGStream::readPacket(uint32_t trackId, MutableByteSpan out, OggPacket& packet) {
  const OggStreamInfo& stream = streamOf(trackId);
  const CodecHeaders headers = headersOf(stream);
  size_t& delivered = m_tracks[trackId].headersDelivered;
  // For Vorbis the first three calls give identification, comment and setup, and the fourth gives
  // audio. FLAC has one header, so the empty second entry ends the run. The count must be compared
  // before it is used as an index, since it can equal the size of the array. Header samples keep
  // the time 0 of a fresh OggPacket.
  if (stream.codec == kOpus || delivered == headers.size() || headers[delivered].empty()) {
    return m_parser.GetCurrentSample(stream, out, packet);
  }
  packet.size = static_cast<uint32_t>(headers[delivered].size());
  // The size is already set for the caller, and the count has not moved, so the same header is
  // offered again to a larger buffer.
  if (packet.size > out.size()) return PARSER_ErrorInsufficientBufSize;
  copyBytes(headers[delivered++], out);
  return PARSER_ErrorNone;
}

// Reads nothing ahead: this is the record that getNextMediaSample or a seek left behind.
PARSER_ERRORTYPE OGGStream::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  if (info == nullptr || !hasTrack(trackId)) return PARSER_ErrorDefault;
  info->assign(m_tracks[trackId].sample);
  return PARSER_ErrorNone;
}

uint64_t OGGStream::getMediaTimestampForCurrentSample(uint32_t trackId) {
  return hasTrack(trackId) ? m_tracks[trackId].sample.sampleTime : 0;
}

// `toSync` and `mode` have no effect; the parser picks the page nearest to the time. A failed seek
// changes neither the sample record nor the headers still to be delivered.
uint64_t OGGStream::resetPlayback(uint64_t timeMs, uint32_t trackId, bool /*toSync*/, bool* failed,
                                  uint64_t currentTimeMs, FS_SEEK_MODE /*mode*/) {
  SARN_LOG(kLogHigh, "resetPlayback id %u repos_time %llu currentPosTimeStamp %llu", trackId, timeMs, currentTimeMs);
  if (failed == nullptr || !hasTrack(trackId)) return finishSeek(PARSER_ErrorSeekFail, failed);
  const OggStreamInfo& stream = streamOf(trackId);
  SARN_LOG(kLogHigh, "OGGStreamParser::Seek SerialNum %u nReposTime %llu nCurrPlayTime %llu", stream.serial, timeMs,
           currentTimeMs);
  SARN_LOG(kLogHigh, "OGGStreamParser::Seek bForward %d canSyncToNonKeyFrame %d nSyncFramesToSkip %d",
           timeMs > currentTimeMs, 0, 0);
  // Moves the one read position that all tracks share, so reading another track also goes on from
  // the new place.
  const auto reached = m_parser.Seek(stream, timeMs);
  if (reached) {
    SARN_LOG(kLogHigh, "Seek Succeed, new TS %llu", *reached);
    // Back at the start, the track gives what it gave when it was first read, its headers first.
    if (timeMs == 0) m_tracks[trackId].headersDelivered = 0;
    SampleFields& sample = m_tracks[trackId].sample;
    // The time is the one reached, not the one asked for. The sample number is left out and so
    // starts over, while timeValid keeps its old value: a track from which nothing was read does
    // not become valid by a seek.
    sample = {.sampleTime = *reached, .sync = 1, .framesInSample = 1, .timeValid = sample.timeValid};
  }
  return finishSeek(reached, failed);
}

PARSER_ERRORTYPE OGGStream::GetFileFormat(FileSourceFileFormat& format) {
  format = FILE_SOURCE_OGG;
  return PARSER_ErrorNone;
}

uint32_t OGGStream::getTrackWholeIDList(uint32_t* ids) {
  if (ids == nullptr) return 0;
  // An id is the track's index, and `ids` must have room for getNumTracks() entries.
  for (uint32_t id = 0; hasTrack(id); ++id) ids[id] = id;
  return static_cast<uint32_t>(m_trackCount);
}

uint64_t OGGStream::getMovieDuration() const {
  // May read from the clip although the method is const. While the end of a download is still out
  // of reach, the duration is 0.
  m_parser.readLastPagesOnceArrived();
  SARN_LOG(kLogHigh, "OGGParser:GetClipDurationInMsec %llu", m_parser.GetClipDurationInMsec());
  return m_parser.GetClipDurationInMsec();
}

uint8_t OGGStream::getTrackOTIType(uint32_t trackId) {
  // An unknown id gets the empty record, whose codec is kNone, and so ends in the default case.
  switch (streamOf(trackId).codec) {
    case kVorbis: return kCodecVorbis;
    case kOpus: return kCodecOpus;
    case kFlac: return kCodecFLAC;
    default: return kCodecNone;
  }
}

const OggStreamInfo& OGGStream::GetAudioStreamInfo(uint32_t trackId) const {
  SARN_LOG(kLogLow, "GetAudioStreamInfo for track id %u", trackId);
  return streamOf(trackId);
}

uint32_t OGGStream::getTrackAverageBitrate(uint32_t trackId) {
  const uint32_t bitRate = streamOf(trackId).nominalBitRate;
  SARN_LOG(kLogLow, "GetTrackAverageBitRate for id %u is %u", trackId, bitRate);
  return bitRate;
}

// Video streams are not served.
float OGGStream::getTrackVideoFrameRate(uint32_t trackId) {
  SARN_LOG(kLogLow, "GetVideoFrameRate for id %u is %f", trackId, 0.0);
  return 0;
}

uint32_t OGGStream::getTrackVideoFrameWidth(uint32_t trackId) {
  SARN_LOG(kLogLow, "GetVideoWidth for id %u is %u", trackId, 0U);
  return 0;
}

uint32_t OGGStream::getTrackVideoFrameHeight(uint32_t trackId) {
  SARN_LOG(kLogLow, "GetVideoHeight for id %u is %u", trackId, 0U);
  return 0;
}

OGGStream::CodecHeaders OGGStream::headersOf(const OggStreamInfo& stream) const {
  // FLAC fills only the first entry. The result holds views into the parser's data, not copies.
  if (stream.codec == kFlac) return {m_parser.flac().codecData()};
  return {stream.identification.span(), stream.comment.span(), stream.setup.span()};
}

uint32_t OGGStream::GetCodecHeaderSize(const OggStreamInfo& stream) const {
  uint32_t size = 0;
  for (const ByteSpan header : headersOf(stream)) size += static_cast<uint32_t>(header.size());
  SARN_LOG(kLogHigh, "GetCodecHeaderSize headerSize %u", size);
  return size;
}

// Headers travel through the same buffer as audio, so it must hold them too. Their total is an
// upper bound for each one: Vorbis headers of 70000 bytes together raise the answer from 65307 to
// 70000.
int32_t OGGStream::getTrackMaxBufferSizeDB(uint32_t trackId) {
  const OggStreamInfo& stream = streamOf(trackId);
  const uint32_t limit =
      stream.codec == kFlac ? m_parser.flac().largestFrameSize(m_clip.largestReadable()) : _ogg_page_t::kLargestSize;
  return saturate<int32_t>(std::max(limit, GetCodecHeaderSize(stream)));
}

// A buffer that is too small is told the size, like none.
PARSER_ERRORTYPE OGGStream::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  if (size == nullptr || !hasTrack(trackId)) return PARSER_ErrorDefault;
  const OggStreamInfo& stream = streamOf(trackId);
  answerWith(GetCodecHeaderSize(stream), buf, size, [&](MutableByteSpan out) {
    ByteWriter writer(out);
    // The headers follow each other without separators or lengths, in the order in which they are
    // delivered as samples.
    for (const ByteSpan header : headersOf(stream)) writer.bytes(header);
  });
  return PARSER_ErrorNone;
}

// `param` must point to a FileSourceOpusParams. For an unknown track the call succeeds but leaves
// it unwritten.
PARSER_ERRORTYPE OGGStream::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  constexpr uint64_t kNanosecondsPerSecond = 1000000000;
  if (paramIndex != FS_IndexParamAudioOpus || param == nullptr) return PARSER_ErrorInvalidParam;
  if (!hasTrack(trackId)) return PARSER_ErrorNone;
  const OggStreamInfo& stream = streamOf(trackId);
  auto& opus = *static_cast<FileSourceOpusParams*>(param);
  // The delay is turned from samples into nanoseconds: a preSkip of 312 at a sampleRate of 48000
  // gives 6500000.
  opus = {.codecDelay = rescale(stream.preSkip, kNanosecondsPerSecond, stream.sampleRate),
          .seekPreRoll = kOpusSeekPreRollNs};
  SARN_LOG(kLogHigh, "OPUS CodecDelay %llu SeekPreRoll %llu", opus.codecDelay, opus.seekPreRoll);
  return PARSER_ErrorNone;
}

// The id is only checked for existence; the data comes from the one FlacParser of the clip.
bool OGGStream::GetFlacCodecData(uint32_t trackId, flac_format_data* data) {
  return hasTrack(trackId) && m_parser.flac().GetFlacCodecData(data);
}

}  // namespace sarn
