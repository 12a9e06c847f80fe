// Samples and seeks.
#include "asffile.h"

#include <algorithm>

#include "log.h"
#include "wmfseek.h"

namespace sarn {

// On entry *size is the capacity of buf, on return the size of the sample. The span takes the
// capacity before *size is handed on as a reference, so the frame methods can overwrite it and
// still compare against out.size(). They report a refused buffer by leaving the needed size there.
PARSER_ERRORTYPE ASFFile::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) {
  extra = 0;
  if (buf == nullptr || size == nullptr) {
    SARN_LOG(kLogError, "getNextMediaSample invalid input params!!");
    return PARSER_ErrorInvalidParam;
  }
  // One demultiplexer serves one track, so a request for another track never reaches it.
  if (!m_demux || !isRead(trackId)) return refuseRead(trackId);
  const MutableByteSpan out(buf, *size);
  const PARSER_ERRORTYPE error =
      m_playVideo ? GetVideoFrame(*m_demux, out, *size) : GetStandardAudioFrame(*m_demux, out, *size);
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogHigh, "HTTP Stream Buffer Underrun m_playAudio = %d, m_playVideo = %d, m_playText = %d", m_playAudio,
             m_playVideo, 0);
    // Dropping the target makes CanPlayTracks work out a new one from the bytes downloaded by
    // then. If the old one stayed, it would count as reached and playback would resume with no new
    // data.
    m_download.m_HttpDataBufferMinOffsetRequired.reset();
  }
  return error;
}

// Tells apart why a track is not read: an unknown track and a binary one answer end of file, so
// that a client polling it stops, while audio or video that this instance does not play is not
// supported.
PARSER_ERRORTYPE ASFFile::refuseRead(uint32_t trackId) const {
  const asf::StreamInfo* track = findTrack(trackId);
  if (track == nullptr) return PARSER_ErrorEndOfFile;
  if (track->type != asf::StreamType::kBinary) return PARSER_ErrorNotSupported;
  SARN_LOG(kLogError, "getNextMediaSample: unsupported stream type=%d", track->type);
  return PARSER_ErrorEndOfFile;
}

// The unit is looked at, measured, copied and only then consumed. A call refused for its buffer
// returns before consumeUnit, so the same unit is there for the next call with a larger one.
PARSER_ERRORTYPE ASFFile::GetStandardAudioFrame(asf::Demultiplexer& demux, MutableByteSpan out, uint32_t& size) {
  const auto unit = demux.WMCDecDecodeData();
  if (unit.error() == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogHigh, "ASF-GetStandardAudioFrame:Detected end of WMA track!!!");
  }
  SARN_TRY(unit);
  const PcmConversion& pcm = m_playback.conversion;
  // The size after conversion is what has to fit, since widening the samples makes the output
  // larger than the unit.
  size = saturate<uint32_t>(pcm.convertedSize(unit->size));
  if (size > out.size()) {
    // getTrackMaxBufferSizeDB takes this into account when the client asks how large a buffer to
    // bring.
    m_playback.m_nRequiredBufSize = size;
    return PARSER_ErrorInsufficientBufSize;
  }
  if (pcm.resizes()) {
    ConvertPCMSampleData(unit->data, out, pcm.bitsPerSample, pcm.upgrade, pcm.bigEndian);
  } else {
    copyBytes(unit->data, out);
  }
  recordUnit(*unit);
  demux.consumeUnit();
  ++m_playback.sample.sampleNumber;
  m_playback.sample.sync = 1;
  m_playback.sample.delta = demux.packetDuration();
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ASFFile::GetVideoFrame(asf::Demultiplexer& demux, MutableByteSpan out, uint32_t& size) {
  // Remembered first, because the flag is cleared below and the delta still depends on it. It also
  // asks the demultiplexer for a sync frame.
  const bool afterSeek = m_playback.m_bWaitForSyncFrame;
  const auto frame = demux.WMCDecGetVideoOutput(out, afterSeek);
  if (afterSeek && !frame) SARN_LOG(kLogHigh, "GetVideoFrame: Sync frame not found.");
  SARN_TRY(frame);
  size = frame->size;
  if (size > out.size()) {
    // The maximum is kept, so that a smaller frame refused later does not lower the size that
    // getTrackMaxBufferSizeDB reports.
    m_playback.m_nRequiredBufSize = std::max(m_playback.m_nRequiredBufSize, size);
    return PARSER_ErrorInsufficientBufSize;
  }

  SampleFields& sample = m_playback.sample;
  // Has to be read before recordUnit replaces the time.
  const uint64_t timeBefore = sample.sampleTime;
  recordUnit(*frame);
  sample.sync = frame->bKeyFrame ? 1 : 0;
  // The delta is the distance from the frame before: times of 80 and then 120 give 40. After a
  // seek that distance would span the jump, and a time that does not grow gives none, so the
  // earlier delta stays in both cases.
  if (!afterSeek && sample.sampleTime > timeBefore) sample.delta = sample.sampleTime - timeBefore;
  // Cleared only once a frame has been delivered. An underrun or a refused buffer returns earlier
  // and leaves the wait for a sync frame in force.
  m_playback.m_bWaitForSyncFrame = false;
  // bufferingTarget measures from this time. The maximum keeps it from falling when a frame has an
  // earlier time than the one before it.
  m_playback.m_nLastSampleTime = std::max(m_playback.m_nLastSampleTime, sample.sampleTime);
  SARN_LOG(kLogMedium, "GetVideoFrame: PresentationTime is %llu, IsKeyFrame %d, size %u", sample.sampleTime,
           frame->bKeyFrame, size);
  return PARSER_ErrorNone;
}

void ASFFile::recordUnit(const asf::UnitHeader& unit) {
  m_playback.sample.size = unit.size;
  // Payload times include the preroll and clients see times without it. With a preroll of 3000, a
  // time of 3500 becomes 500, and one of 2000 becomes 0 rather than wrapping.
  m_playback.sample.sampleTime = header().withoutPreroll(unit.time);
  m_playback.sample.timeValid = 1;
  // Kept for peekCurSample, which hands it out as the initialization vector of a protected sample.
  m_playback.qwUnitSampleId = unit.qwSampleId;
}

// Answers from what the last read or seek left in m_playback and reads nothing itself. A known
// track that is not being read gets blank fields.
PARSER_ERRORTYPE ASFFile::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  SARN_LOG(kLogLow, "peekCurSample IN");
  if (info == nullptr) {
    SARN_LOG(kLogError, "pSampleInfo is NULL !!");
    return PARSER_ErrorDefault;
  }
  const asf::StreamInfo* track = findTrack(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogError, "peekCurSample, unknown track id = %u", trackId);
    return PARSER_ErrorDefault;
  }
  info->assign(isRead(trackId) ? m_playback.sample : SampleFields());
  if (m_context.bProtected && isRead(trackId)) {
    FileSourceEncryptionInfo& encryption = info->encryptionInfo;
    // At most eight bytes, the width of the stored ID. A field marked kVariableSize, 0xFFFF, is
    // therefore also given as eight, and a stream without sample IDs gets a size of 0.
    encryption.ivSize = static_cast<uint8_t>(std::min<size_t>(track->sampleIdField().wSampleIdSize, sizeof(uint64_t)));
    ByteWriter(encryption.iv).le(m_playback.qwUnitSampleId, encryption.ivSize);
    SARN_LOG(kLogLow, "peekCurSample, SampleId= %llu", m_playback.qwUnitSampleId);
  }
  return PARSER_ErrorNone;
}

uint64_t ASFFile::getMediaTimestampForCurrentSample(uint32_t trackId) {
  return isRead(trackId) ? m_playback.sample.sampleTime : 0;
}

uint64_t ASFFile::GetLastRetrievedSampleOffset(uint32_t /*trackId*/) {
  // The packet before the current one, held at packet 0 at the start. Until there is a
  // demultiplexer, the answer is the offset of the first packet.
  const uint64_t offset =
      m_demux ? m_demux->packets().offsetOf(saturatingSub(m_demux->currentPacket(), 1)) : header().packetOffset(0);
  SARN_LOG(kLogMedium, "GetLastRetrievedSampleOffset %llu", offset);
  return offset;
}

FileSourceStatus ASFFile::SetConfiguration(FileSourceConfigItemEnum item) {
  const bool upgrade = item == FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE;
  if (!upgrade && item != FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE) return FILE_SOURCE_FAIL;
  // Only plain PCM can be widened. For other clips the two items are accepted and change nothing.
  if (m_demux && m_demux->stream().wave.tag == kWavePcm) {
    m_playback.conversion = {.bitsPerSample = m_demux->stream().wave.bitsPerSample, .upgrade = upgrade};
  }
  return FILE_SOURCE_SUCCESS;
}

bool ASFFile::randomAccessDenied() {
  // Before the header is parsed its flags are still zero, which would read as not seekable, so
  // nothing is denied yet.
  if (m_headerBytes.empty() || header().isSeekable()) return false;
  SARN_LOG(kLogHigh, "Reposition is not allowed for this clip, Seekable flag is set to FALSE");
  return true;
}

// The seeks move the demultiplexer only after every step that can fail, so a failed seek leaves
// the read position alone and the time of the present sample is returned.
uint64_t ASFFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool /*toSync*/, bool* failed,
                                uint64_t currentTimeMs, FS_SEEK_MODE /*mode*/) {
  if (findTrack(trackId) == nullptr) {
    SARN_LOG(kLogFatal, "resetPlayback, unknown track id = %u", trackId);
    return finishSeek(PARSER_ErrorSeekFail, failed);
  }
  const auto reached = m_demux ? SetTimeStampedSample(*m_demux, timeMs, currentTimeMs) : PARSER_ErrorInvalidParam;
  if (reached) {
    SARN_LOG(m_playVideo && timeMs != 0 ? kLogHigh : kLogMedium, "SetTimeStampedSample, Time IN=%llu, OUT=%llu", timeMs,
             *reached);
    return finishSeek(reached, failed);
  }
  SARN_LOG(kLogError, "SetTimeStampedSample last Ret = %d", reached.error());
  SARN_LOG(kLogError, "SetTimeStampedSample failed");
  SARN_LOG(kLogError, "Reposition failed for track id = %u", trackId);
  finishSeek(reached.error(), failed);
  return getMediaTimestampForCurrentSample(trackId);
}

Result<uint64_t> ASFFile::SetTimeStampedSample(asf::Demultiplexer& demux, uint64_t timeMs, uint64_t currentTimeMs) {
  // The start needs no search, so this works even when the header gives no packet count, which the
  // check below would refuse.
  if (timeMs == 0) {
    demux.moveTo({});
    m_playback.audioEndedAt.reset();
    SARN_LOG(kLogMedium, "WMCDecSeek seeked to 0th PKT TS %d", 0);
    return uint64_t{0};
  }
  // Both times are without the preroll: a duration of 63,000 with a preroll of 3000 allows seeks
  // up to 60,000.
  if (timeMs > header().playDuration() || header().dwPacketCount == 0) return PARSER_ErrorInvalidParam;
  if (m_clip.port() != nullptr) SARN_LOG(kLogMedium, "SetTimeStampedSample setting  m_bHandleSeekUnderRun to TRUE..");
  return m_playVideo ? seekVideo(demux, timeMs, currentTimeMs) : seekAudio(demux, timeMs);
}

Result<uint64_t> ASFFile::seekVideo(asf::Demultiplexer& demux, uint64_t timeMs, uint64_t currentTimeMs) {
  if (timeMs == header().playDuration()) return PARSER_ErrorInvalidParam;
  asf::PacketSearch search(demux.packets(), header(), demux.stream(), simpleIndex());
  // A forward seek tries the next key frame first. A backward seek starts with an error instead,
  // which leads straight to the search for the previous one.
  auto keyFrame = currentTimeMs <= timeMs ? search.WMCDecGetNextIFrameTime(timeMs) : PARSER_ErrorEndOfFile;
  // A transient error is returned as it is and not covered up by a search backwards, which would
  // land too early although a retry could succeed.
  if (!keyFrame && !isTransient(keyFrame.error())) keyFrame = search.WMCDecGetPreviousIFrameTime(timeMs);
  SARN_TRY(keyFrame);
  const auto whole = search.lastWholeKeyFrame(*keyFrame);
  SARN_TRY(whole);
  const auto landing = search.WMCDecSeek(*whole);
  SARN_TRY(landing);
  // Everything that can fail lies above, so the position changes only for a seek that has found
  // its packet.
  demux.moveTo(landing->position);
  // The key frame may turn out to have lost a fragment.
  m_playback.m_bWaitForSyncFrame = true;
  return header().withoutPreroll(landing->time);
}

// The index is of the clip's only video stream.
const asf::SimpleIndex* ASFFile::simpleIndex() {
  // The outer optional tells whether the index was looked for, the inner one whether it was found.
  // Until the clip is complete nothing is recorded, so a later seek tries again; after that the
  // search is not repeated.
  if (!m_simpleIndex && m_clip.availability().complete) {
    const auto isVideo = [](const asf::StreamInfo& stream) { return stream.isVideo(); };
    const bool hasOneVideoStream = std::ranges::count_if(m_context.streams, isVideo) == 1;
    m_simpleIndex.emplace(hasOneVideoStream ? asf::SimpleIndex::find(m_clip, header()) : std::nullopt);
  }
  return m_simpleIndex && *m_simpleIndex ? &**m_simpleIndex : nullptr;
}

Result<uint64_t> ASFFile::seekAudio(asf::Demultiplexer& demux, uint64_t timeMs) {
  // Once a seek has run off the end, later ones at or beyond that time fail at once. If 58,000 hit
  // the end, 59,000 is refused, while 20,000 is searched for and clears the mark when it lands.
  if (m_playback.audioEndedAt && timeMs >= *m_playback.audioEndedAt) {
    SARN_LOG(kLogHigh, "SetTimeStampedSample, Seek failed for track  %u as WMA track has ended.",
             demux.stream().wStreamNumber);
    return PARSER_ErrorEndOfFile;
  }
  const auto landing = asf::PacketSearch(demux.packets(), header(), demux.stream()).WMCDecSeek(timeMs);
  // The first seek beyond the last audio counts as a success: the position goes behind the last
  // packet, so that the next read finds the end, and the requested time is returned as the one
  // reached.
  if (landing.error() == PARSER_ErrorEndOfFile) {
    demux.moveTo({.packet = header().dwPacketCount});
    m_playback.audioEndedAt = m_playback.sample.sampleTime = timeMs;
    m_playback.sample.size = 0;
    SARN_LOG(kLogMedium, "SetTimeStampedSample, Seek to EOF TS %llu", timeMs);
    return timeMs;
  }
  SARN_TRY(landing);
  demux.moveTo(landing->position);
  m_playback.audioEndedAt.reset();
  return header().withoutPreroll(landing->time);
}

}  // namespace sarn
