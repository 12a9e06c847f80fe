/*
 * Carries out the track operations by handing them to m_parser and turning its results into the
 * track and sample records. The parser counts in microseconds, while seekTo takes and returns
 * milliseconds.
 */
#include "mhasfile.h"

#include "answers.h"
#include "log.h"

namespace sarn {

MHASFile::MHASFile(const OpenRequest& request) : SingleTrackFile(request, FILE_SOURCE_MHAS, kMicrosecondsPerSecond) {
  // Called here because m_parser exists, and virtual calls reach this class, only once the base is
  // constructed.
  open();
}

MHASFile::~MHASFile() { SARN_LOG(kLogLow, "MHASFile::~MHASFile"); }

PARSER_ERRORTYPE MHASFile::parseHeader() {
  constexpr uint32_t kMaxBufferSize = 65536;
  SARN_TRY(m_parser.StartParsing());
  m_track = {.codec = kCodecMPEGH, .maxBufferSize = kMaxBufferSize, .duration = m_parser.getDurationUs()};
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MHASFile::readSample(MutableByteSpan out, uint32_t& size) {
  mhas_sample_info info;
  SARN_TRY(m_parser.read(out, size, info));
  m_sample = {.size = size, .sampleTime = info.time, .delta = info.duration, .sync = info.sync, .timeValid = 1};
  return PARSER_ErrorNone;
}

Result<uint64_t> MHASFile::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  const Result<uint64_t> reached = m_parser.seek(rescale(timeMs, kMicrosecondsPerSecond, kMillisecondsPerSecond));
  SARN_TRY(reached);
  // The frame reached may lie earlier than the time asked for, so its own time is kept and
  // returned.
  m_sample.sampleTime = *reached;
  return rescale(*reached, kMillisecondsPerSecond, kMicrosecondsPerSecond);
}

PARSER_ERRORTYPE MHASFile::getTrackCSD(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) {
  if (size == nullptr || !_success) return PARSER_ErrorInvalidParam;
  // On entry *size is the room in buf. A kind other than the two below writes nothing.
  ByteWriter out(clientBytes(buf, *size));
  if (kind == FS_FORMAT_DATA_MPEGH_CONFIG) m_parser.getConfig(out);
  if (kind == FS_FORMAT_DATA_MPEGH_SCENE_INFO) m_parser.getSceneInfo(out);
  *size = saturate<uint32_t>(out.size());
  return PARSER_ErrorNone;
}

}  // namespace sarn
