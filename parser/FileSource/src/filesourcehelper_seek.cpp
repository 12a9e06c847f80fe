// Seeks: taking requests, and moving the instances one after another.
#include <utility>

#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

// Data that has not arrived, a failed read, memory run out: the same seek may succeed later, and no track may be
// taken to have landed meanwhile.
bool isMomentary(PARSER_ERRORTYPE error) { return isTransient(error) || error == PARSER_ErrorSeekUnderRunInFragment; }

SourceCallbackStatus outcomeOf(const Result<uint64_t>& reached) {
  switch (reached.error()) {
    case PARSER_ErrorNone:
      SARN_LOG(kLogHigh, "HandleSeekFileCommand (FILE_SOURCE_SEEK_COMPLETE) Seek time %llu", *reached);
      return FILE_SOURCE_SEEK_COMPLETE;
    case PARSER_ErrorDataUnderRun:
      SARN_LOG(kLogHigh, "HandleSeekFileCommand (FILE_SOURCE_SEEK_UNDERRUN) Seek time %llu", *reached);
      return FILE_SOURCE_SEEK_UNDERRUN;
    case PARSER_ErrorSeekUnderRunInFragment:
      SARN_LOG(kLogHigh, "HandleSeekFileCommand (FILE_SOURCE_SEEK_FRAGMENT) Seek time %llu", *reached);
      return FILE_SOURCE_SEEK_FRAGMENT;
    default:
      SARN_LOG(kLogHigh, "FileSource::HandleSeekFileCommand FILE_SOURCE_SEEK_FAIL");
      return FILE_SOURCE_SEEK_FAIL;
  }
}

}  // namespace

bool FileSourceHelper::IsSeekDenied() {
  if (!isReady()) return true;
  for (const FileSourceMjMediaType type : kMediaTypes) {
    if (m_slots[type].isSeekable) continue;
    const HeldInstance instance = hold(type);
    if (!instance) continue;
    if (instance->randomAccessDenied()) return true;
    instance.slot().isSeekable = instance->_success && !m_bOpenPending;
  }
  return false;
}

FileSourceStatus FileSourceHelper::requestSeek(const SeekRequest& request) {
  if (!isReady()) return FILE_SOURCE_FAIL;
  const bool denied = IsSeekDenied();
  if (denied && request.kind == SeekRequest::kRelative) {
    SARN_LOG(kLogError, "SeekRelativeSyncPoint Seek not allowed");
    return FILE_SOURCE_FAIL;
  }
  if (denied && request.timeMs != 0) {
    // Without a worker the callback tells every outcome; with one, a callback from the caller's thread could find the
    // lock that it holds around the call.
    if (!m_bAsync) report(FILE_SOURCE_SEEK_FAIL);
    SARN_LOG(kLogError, "SeekAbsolutePosition Seek not allowed");
    return FILE_SOURCE_FAIL;
  }

  if (m_bAsync) {
    // Under the lock, the seek is posted before a close or not at all, so no callback comes after CloseFile.
    const ScopedLock hold(m_commandLock);
    if (!isReady()) return FILE_SOURCE_FAIL;
    m_seekRequest = request;
    if (m_seeksWaiting++ == 0) m_worker.post(Worker::SEEK_FILE_EVENT);
    return FILE_SOURCE_SUCCESS;
  }
  const SourceCallbackStatus outcome = serveSeek(request);
  report(outcome);
  return m_fileSourceHelperCallBackFunc != nullptr ? FILE_SOURCE_SUCCESS : static_cast<FileSourceStatus>(outcome);
}

// The newest request serves all that have gathered, and each of them gets its callback.
void FileSourceHelper::HandleSeekFileCommand() {
  SeekRequest request;
  uint32_t served = 0;
  {
    const ScopedLock hold(m_commandLock);
    request = m_seekRequest;
    served = std::exchange(m_seeksWaiting, 0);
  }
  const SourceCallbackStatus outcome = serveSeek(request);
  for (uint32_t i = 0; i < served; ++i) report(outcome);
}

SourceCallbackStatus FileSourceHelper::serveSeek(const SeekRequest& request) {
  SARN_LOG(kLogHigh, "FileSource::SourceThread received SEEK_FILE_EVENT");
  SARN_LOG(kLogMedium, "FileSource::HandleSeekFileCommand");
  if (!isReady()) {
    SARN_LOG(kLogError, "FileSource::HandleSeekFileCommand is not in READY state %d", m_eState.load());
    return outcomeOf(PARSER_ErrorSeekFail);
  }
  return outcomeOf(request.kind == SeekRequest::kAbsolute ? seekAbsolute(request) : seekRelative(request));
}

// Complete once every track has moved. A track whose data has not arrived makes the whole seek an under-run, to be
// repeated once it has come: the repeat moves every track again, and those that had moved land where they did; a read
// that fails, or memory that runs out, fails it. A track that has what it needs and still cannot move (one that ends
// before the target, say) keeps those after it where they are, and the seek completes if an earlier one moved; but one
// that cannot reach even the time that a target past the end was moved back to fails it.
Result<uint64_t> FileSourceHelper::seekAbsolute(const SeekRequest& request) {
  SARN_LOG(kLogHigh, "FileSource::HandleSeekFileCommand Absolute Seek %llu ", request.timeMs);
  if (request.onlyTrackId) {
    SARN_LOG(kLogHigh, "FileSource::HandleSeekFileCommand Seeking TrackId %lld ", *request.onlyTrackId);
    if (std::in_range<uint32_t>(*request.onlyTrackId)) SetSelectedTrackID(static_cast<uint32_t>(*request.onlyTrackId));
  }
  Result<uint64_t> outcome = PARSER_ErrorSeekFail;
  for (const FileSourceMjMediaType type : {kVideo, kAudio, kText, kImage, kMeta}) {
    const auto id = m_tracks.selected(type);
    if (!id || request.onlyTrackId.value_or(*id) != *id) continue;
    bool steppedBack = false;
    const Result<uint64_t> reached = SeekToTime(type, *id, request, &steppedBack);
    if (!reached) return outcome && !steppedBack && !isMomentary(reached.error()) ? outcome : reached;
    outcome = reached;
    if (type == kVideo) passVideoTimeToAudio(*id);
  }
  return outcome;
}

Result<uint64_t> FileSourceHelper::seekRelative(const SeekRequest& request) {
  const uint64_t currentTimeMs = request.currentTimeMs.value_or(0);
  SARN_LOG(kLogHigh,
           "FileSource::HandleSeekFileCommand Relative Seek     m_nCurrentPlaybacktimeForSeek %llu m_nNumSync %d",
           currentTimeMs, request.numSync);
  SeekRequest follow = request;
  if (const HeldInstance video = hold(kVideo); const auto id = m_tracks.selected(kVideo)) {
    if (!video) return PARSER_ErrorSeekFail;
    bool failed = false;
    follow.timeMs = video->skipNSyncSamples(request.numSync, *id, &failed, currentTimeMs);
    if (failed) return video->_fileErrorCode != PARSER_ErrorNone ? video->_fileErrorCode : PARSER_ErrorSeekFail;
  } else {
    return PARSER_ErrorSeekFail;
  }
  for (const FileSourceMjMediaType type : {kAudio, kText, kMeta}) {
    if (const auto id = m_tracks.selected(type)) SARN_TRY(SeekToTime(type, *id, follow));
  }
  return follow.timeMs;
}

Result<uint64_t> FileSourceHelper::SeekToTime(FileSourceMjMediaType type, uint32_t trackId, const SeekRequest& request,
                                              bool* steppedBack) {
  const HeldInstance instance = hold(type);
  if (!instance) return PARSER_ErrorSeekFail;
  // A time before the start is the start, but for an image -1 asks for its thumbnail.
  SeekRequest target = request;
  if (type != kImage && static_cast<int64_t>(target.timeMs) < 0) target.timeMs = 0;
  bool failed = false;
  uint64_t reached = instance->resetPlayback(target.timeMs, trackId, type == kVideo && target.toSync, &failed,
                                             target.currentTimeMs.value_or(lastSampleTimeMs()), target.mode);
  const bool retried = failed && retrySeek(type, *instance, trackId, target, reached);
  if (steppedBack != nullptr) *steppedBack = retried;
  SARN_TRY(instance->_fileErrorCode);
  Reassembly& held = instance.slot().reassembly;
  for (const Reassembly::UnitTrack& track : held.unitTracks) track.parser->reset();
  held.audioFrames.restartAt(reached);
  return reached;
}

// A target behind the last sync sample is served by the one before it. An ASF clip's video and audio refuse a target
// past the end, and both are moved back to just before it. True when the target was moved back.
bool FileSourceHelper::retrySeek(FileSourceMjMediaType type, FileBase& instance, uint32_t trackId,
                                 const SeekRequest& request, uint64_t& reached) const {
  constexpr uint64_t kAsfStepBackMs = 10;
  // Data that has not arrived, or a read that failed, is waited for, never traded for another landing.
  if (isMomentary(instance._fileErrorCode)) return false;
  const FileSourceFileFormat format = formatOf(instance);
  bool failed = false;
  if (format == FILE_SOURCE_ASF && (type == kVideo || type == kAudio) && request.timeMs > kAsfStepBackMs &&
      request.timeMs > lastSampleTimeMs()) {
    // The parser takes the direction from the current time.
    SARN_LOG(kLogHigh, "new rew seek time for ASF Clips is %llu", request.timeMs - kAsfStepBackMs);
    reached = instance.resetPlayback(request.timeMs - kAsfStepBackMs, trackId, type == kVideo && request.toSync,
                                     &failed, request.timeMs, request.mode);
    return true;
  }
  if ((format == FILE_SOURCE_MPEG4 || format == FILE_SOURCE_3G2) && type == kVideo &&
      request.mode != FS_SEEK_ACCURATE) {
    SARN_LOG(kLogHigh, "skipNSyncSamples called for 3g2 clips");
    reached = instance.resetPlayback(request.timeMs, trackId, request.toSync, &failed,
                                     request.currentTimeMs.value_or(lastSampleTimeMs()), FS_SEEK_PREVIOUS_SYNC);
  }
  return false;
}

void FileSourceHelper::passVideoTimeToAudio(uint32_t videoTrackId) {
  FileSourceWFDTime time{};
  if (const HeldInstance video = hold(kVideo);
      !video || video->GetStreamParameter(videoTrackId, FS_IndexParamVideoWFDTime, &time) != PARSER_ErrorNone) {
    return;
  }
  const HeldInstance audio = hold(kAudio);
  if (const auto id = m_tracks.selected(kAudio); audio && id) {
    audio->SetStreamParameter(*id, FS_IndexParamVideoWFDTime, &time);
  }
}

}  // namespace sarn
