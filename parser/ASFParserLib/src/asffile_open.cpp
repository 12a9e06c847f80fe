// Opening a clip, at once or as it downloads.
#include <algorithm>

#include "asffile.h"
#include "log.h"

namespace sarn {
namespace {

// The play time that must be downloaded before playback starts, measured from time 0 and not from
// the last sample.
constexpr uint64_t kStartBufferingMs = 4000;
// A floor under each buffering time, applied after the preroll has been considered.
constexpr uint64_t kLeastBufferingMs = 3400;

}  // namespace

// An instance that plays neither audio nor video succeeds without touching the clip. A download
// succeeds at once too, since its header may not have arrived; its errors show up later in
// parseHTTPStream. Only a clip that is there in full succeeds or fails by its header.
ASFFile::ASFFile(const OpenRequest& request)
    : ClipFile(request), m_playAudio(request.bPlayAudio), m_playVideo(request.bPlayVideo) {
  if (!m_playAudio && !m_playVideo) {
    _success = true;
  } else if (m_clip.port() != nullptr) {
    _success = true;
    parseHTTPStream();
  } else if (const auto headerSize = getMetaDataSize()) {
    _success = ParseMetaData(*headerSize) == PARSER_ErrorNone;
  }
}

Result<uint32_t> ASFFile::getMetaDataSize() {
  const ClipBytes head = m_clip.view(0, asf::kHeaderObjectHeadSize);
  SARN_TRY(head);
  const auto size = asf::headerObjectSize(head.bytes);
  // The size is the header's own claim, so it is checked against the clip before ParseMetaData
  // loads that many bytes.
  if (!size || !m_clip.contains(0, *size)) return PARSER_ErrorFileCorrupt;
  return *size;
}

PARSER_ERRORTYPE ASFFile::ParseMetaData(uint32_t headerSize) {
  auto bytes = m_clip.load(0, headerSize);
  SARN_TRY(bytes);
  // Filled apart from m_context, so that a header that fails to parse leaves the object as it was.
  asf::WMCDecoderContext context;
  if (asf::ParseAsfHeader(*bytes, context) != asf::WMCDec_Succeeded) return PARSER_ErrorFileCorrupt;
  if (context.streams.size() > kMaxTracks) {
    SARN_LOG(kLogError, "Clip has %u streams. Limiting to %d", static_cast<uint32_t>(context.streams.size()),
             static_cast<int>(kMaxTracks));
  }
  // The spans of the context are views of these bytes, so both have to be kept together. Bytes
  // that are not empty also tell parseHTTPStream and randomAccessDenied that the header is parsed.
  m_headerBytes = std::move(*bytes);
  m_context = std::move(context);
  // Needs the context in its final place, as the demultiplexer is built from m_context.
  selectStream();
  _fileErrorCode = PARSER_ErrorNone;
  return PARSER_ErrorNone;
}

// Video wins when both kinds are to be played. Without a track of the wanted type no demultiplexer
// is made, and reads end in refuseRead.
void ASFFile::selectStream() {
  const auto type = m_playVideo ? asf::StreamType::kVideo : asf::StreamType::kAudio;
  const auto listed = tracks();
  const auto first = std::ranges::find(listed, type, &asf::StreamInfo::type);
  if (first != listed.end()) m_demux.emplace(m_clip, m_context, *first);
}

PARSER_ERRORTYPE ASFFile::parseDownloadedHeader() {
  const bool isComplete = m_clip.availability().complete;
  // Once the download is complete nothing more will arrive, so every range counts as there and a
  // clip that is too short fails instead of waiting forever.
  const auto hasArrived = [&](uint64_t end) { return isComplete || end <= m_download.writeOffset; };
  const auto headerSize = hasArrived(asf::kHeaderObjectHeadSize + 1) ? getMetaDataSize() : PARSER_ErrorDataUnderRun;
  if (headerSize.error() == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogMedium, "getMetaDataSize failed, notifying PARSER_PAUSE");
  }
  SARN_TRY(headerSize);
  // The head of the Data Object is waited for as well: a header of 5000 bytes is parsed once 5050
  // have arrived.
  if (!hasArrived(*headerSize + asf::kDataObjectHeadSize)) return PARSER_ErrorDataUnderRun;
  const PARSER_ERRORTYPE error = ParseMetaData(*headerSize);
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogHigh, "not enough data to parse meta-data,notifying PARSER_PAUSE");
  }
  return error;
}

// Called again as data arrives. Missing data returns false and changes no state, while any other
// error is final. The header is parsed once, but the buffering is tested on every call, even after
// PARSER_READY, because an underrun clears the target.
bool ASFFile::parseHTTPStream() {
  if (!m_playAudio && !m_playVideo) {
    SARN_LOG(kLogHigh, "parseHTTPStream TRUE for non audio/video instance...");
    return true;
  }
  ParserState& state = m_download.m_eParserState;
  if (state == PARSER_FAILED) return false;
  const bool parsedBefore = !m_headerBytes.empty();
  const PARSER_ERRORTYPE error = parsedBefore ? PARSER_ErrorNone : parseDownloadedHeader();
  if (error != PARSER_ErrorNone && error != PARSER_ErrorDataUnderRun) {
    state = PARSER_FAILED;
    _fileErrorCode = PARSER_ErrorFileCorrupt;
    return false;
  }
  // CanPlayTracks is reached only with a parsed header, whose tracks and rates it needs.
  if (error != PARSER_ErrorNone || !CanPlayTracks(kStartBufferingMs)) {
    if (!parsedBefore) {
      SARN_LOG(kLogMedium,
               "bPLaybackStarted is FALSE, notifying PARSER_PAUSE before returing FALSE from AsfFile::CanPlayTracks");
    }
    return false;
  }
  if (std::exchange(state, PARSER_READY) == PARSER_READY) return true;
  if (parsedBefore) {
    SARN_LOG(kLogMedium, "parseHTTPStream, canPlayTracks() returned TRUE sending PARSER_RESUME");
  } else {
    SARN_LOG(kLogMedium, "parseHTTPStream, canPlayTracks() returned TRUE bPLaybackStarted %d", 0);
  }
  SARN_LOG(kLogMedium, "parseHTTPStream, canPlayTracks() returned TRUE sending PARSER_READY");
  return true;
}

// The target is worked out once and kept until getNextMediaSample clears it. It lies ahead of the
// write offset, so working it out on each call would push it away as fast as data arrives.
bool ASFFile::CanPlayTracks(uint64_t playbackTimeMs) {
  if (m_clip.availability().complete) return true;
  std::optional<uint64_t>& target = m_download.m_HttpDataBufferMinOffsetRequired;
  if (!target && !tracks().empty()) target = bufferingTarget(playbackTimeMs);
  return target && m_download.writeOffset >= *target;
}

uint64_t ASFFile::bufferingTarget(uint64_t playbackTimeMs) {
  // With 4000 asked for and the last sample at 1500, 2500 are missing, which the floor raises to
  // 3400. From 4000 on nothing is missing, and the preroll serves instead.
  uint64_t bufferingMs = saturatingSub(playbackTimeMs, m_playback.m_nLastSampleTime);
  SARN_LOG(kLogHigh, "nMinBufferingTime %llu", bufferingMs);
  if (bufferingMs == 0) {
    bufferingMs = header().msPreroll;
    SARN_LOG(kLogHigh,
             "Taking Preroll as                    Rebuffering Time: nTotalPBTime= %llu,                    "
             "nMinBufferingTime= %llu",
             playbackTimeMs, bufferingMs);
  }
  bufferingMs = std::max(bufferingMs, kLeastBufferingMs);
  SARN_LOG(kLogHigh, "Updated nMinBufferingTime                 after taking ZMAX to %llu", bufferingMs);

  uint64_t bitRate = 0;
  for (const asf::StreamInfo& track : tracks()) bitRate += getTrackAverageBitrate(track.wStreamNumber);
  // Bits per second times milliseconds, divided by 8000, gives bytes: 800,000 bits per second for
  // 4000 ms add 400,000 bytes to what has arrived.
  const uint64_t target =
      saturatingAdd(m_download.writeOffset, rescale(bitRate, bufferingMs, 8 * kMillisecondsPerSecond));
  SARN_LOG(kLogHigh,
           "calculated                  m_HttpDataBufferMinOffsetRequired.Offset %llu                  "
           "m_HttpDataBufferMinOffsetRequired.bValid %d",
           target, 1);
  // No more than the packets is needed to play, so the target ends with them. A count of 0 is
  // taken as one packet, and that of a broadcast is not used.
  const uint64_t dataEnd = header().packetOffset(std::max(header().dwPacketCount, 1U));
  if (header().isBroadcast() || target <= dataEnd) return target;
  SARN_LOG(kLogHigh, "updated m_HttpDataBufferMinOffsetRequired.Offset %llu", dataEnd);
  return dataEnd;
}

}  // namespace sarn
