// From a request to open to parser instances and tracks.
#include <algorithm>
#include <cwchar>

#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

constexpr int kRetryMs = 20;

constexpr std::array kAudioOnlyFormats = {
    FILE_SOURCE_AC3,  FILE_SOURCE_AAC, FILE_SOURCE_AMR_NB, FILE_SOURCE_AMR_WB, FILE_SOURCE_EVRCB, FILE_SOURCE_EVRC_WB,
    FILE_SOURCE_FLAC, FILE_SOURCE_MP3, FILE_SOURCE_OGG,    FILE_SOURCE_QCP,    FILE_SOURCE_WAV,   FILE_SOURCE_DTS,
    FILE_SOURCE_AIFF, FILE_SOURCE_APE, FILE_SOURCE_DSF,    FILE_SOURCE_DSDIFF, FILE_SOURCE_MHAS};

bool isAudioOnly(FileSourceFileFormat format) { return std::ranges::count(kAudioOnlyFormats, format) != 0; }

struct PortProgress {
  int64_t offset = 0;
  bool endOfData = false;
};

PortProgress progressOf(video::iStreamPort& port) {
  PortProgress progress;
  port.GetAvailableOffset(&progress.offset, &progress.endOfData);
  return progress;
}

// The instances of one transport stream must count time from the same stamps.
void UpdateLastPTS(FileBase& from, FileBase& to) {
  FileSourceBasePTS record{};
  for (const FileSourceMjMediaType kind : {kAudio, kVideo, kText, kImage}) {
    record.kind = kind;
    from.GetStreamParameter(0, FS_IndexParamOtherBasePTS, &record);
    to.SetStreamParameter(0, FS_IndexParamOtherBasePTS, &record);
  }
}

bool isCorrupt(const FileBase& instance) {
  if (instance._fileErrorCode != PARSER_ErrorFileCorrupt) return false;
  SARN_LOG(kLogError, "FS::OpenFileStreamPort, input file is corrupted report failure");
  return true;
}

}  // namespace

SourceCallbackStatus FileSourceHelper::HandleOpenFileCommand() {
  SARN_LOG(kLogHigh, "FileSource::HandleOpenFileCommand");
  m_eState = FS_STATE_OPENING;
  if (m_pStreamPort == nullptr) {
    openByNames();
  } else if (openByPort() == OpenProgress::kShortOfData && keepOpenPending()) {
    m_eState = FS_STATE_READY;
    if (m_bAsync) return OPEN_FAIL;
    SARN_LOG(kLogHigh, "FileSource::HandleOpenFileCommand reporting OPEN_UNDERRUN");
    report(OPEN_UNDERRUN);
    return OPEN_UNDERRUN;
  }
  const SourceCallbackStatus outcome = finishOpen();
  m_bOpenPending = false;
  m_eState = FS_STATE_READY;
  report(outcome);
  return outcome;
}

OpenedFile FileSourceHelper::createInstance(FileSourceMjMediaType type, const wchar_t* name) {
  // The three names need not be those of one clip.
  const bool sharesClip = name == nullptr || std::wcscmp(name, m_open.audioName) == 0;
  OpenedFile opened = m_factory({
      .source = {.name = name,
                 .port = m_pStreamPort,
                 .closing = &m_bClosePending,
                 .windows = sharesClip ? &m_windows : nullptr,
                 .budget = sharesClip ? &m_budget : nullptr,
                 .facts = sharesClip ? &m_facts : nullptr},
      .bPlayVideo = type == kVideo,
      .bPlayAudio = type == kAudio,
      .bPlayText = type == kText,
      .bPlayMeta = type == kMeta,
      .openFlag = m_open.openFlag,
      .info = {.availableBytes = m_open.availableBytes, .fileFormat = m_eFormatHint},
  });
  if (opened && m_pStreamPort != nullptr) (*opened)->SetCriticalSection(m_clipLock.handle());
  return opened;
}

void FileSourceHelper::openByNames() {
  const PerMediaType<const FILESOURCE_STRING*> names = {
      {&m_open.audioName, &m_open.videoName, &m_open.textName, &m_open.textName, &m_open.audioName}};
  // Without the audio name's instance to tell what the clip holds, each name is tried for its type.
  std::optional<TrackCounts> present;
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kText, kMeta, kImage}) {
    if (m_open.lost != PARSER_ErrorNone) return;
    if (names[type]->empty() || (present && (*present)[type] == 0)) continue;
    m_open.faultsBefore[type] = faultsOnThisThread();
    OpenedFile opened = createInstance(type, *names[type]);
    if (!opened) {
      noteLost(opened.error());
      continue;
    }
    if (type == kAudio) present = IdentifyTracksMajorType(**opened);
    exchangeInstance(type, std::move(*opened));
    fillTracks(type);
    const bool sameClip = present && std::wcscmp(*names[type], m_open.audioName) == 0;
    noteLostTracks(type, sameClip ? (*present)[type] : 0);
  }

  SARN_LOG(kLogHigh, "FileSource::ValidateMediaHandles");
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kText, kImage}) {
    if (m_tracks.count(type) == 0 && exchangeInstance(type, nullptr)) {
      SARN_LOG(kLogHigh, "Deleting %s media handle", kMediaTypeNames[type].lower);
    }
  }
}

// One attempt. What it has created stays for the next, and tracks are listed only by the last.
FileSourceHelper::OpenProgress FileSourceHelper::openByPort() {
  // Data that ends during the attempt may have come too late for it, so only an end seen before it counts.
  const PortProgress before = progressOf(*m_pStreamPort);
  m_open.availableBytes = saturate<uint64_t>(before.offset);
  if (m_bClosePending) {
    SARN_LOG(kLogError,
             "FileSource::HandleOpenFileCommand Close request came                   during Open, not processing Open "
             "anymore..");
    return OpenProgress::kFinished;
  }

  OpenProgress progress = m_open.present ? OpenProgress::kFinished : openFirstInstance();
  if (m_open.present) progress = openFurtherInstances();
  if (progress == OpenProgress::kShortOfData) {
    SARN_LOG(kLogLow, "FS::OpenFileStreamPort m_bClosePending %d bEndOfData %d m_eState %d", m_bClosePending.load(),
             before.endOfData, m_eState.load());
    if (!before.endOfData) return progress;
  }
  if (m_open.present) {
    for (const FileSourceMjMediaType type : {kVideo, kAudio, kText, kImage, kMeta}) {
      fillTracks(type);
      noteLostTracks(type, (*m_open.present)[type]);
    }
  }
  return OpenProgress::kFinished;
}

// The first instance waits in the video slot until it can tell which media types the clip has.
FileSourceHelper::OpenProgress FileSourceHelper::openFirstInstance() {
  bool audioOnly = isAudioOnly(m_eFormatHint);
  if (!hold(kVideo)) {
    OpenedFile opened = createInstance(audioOnly ? kAudio : kVideo);
    if (opened.error() == PARSER_ErrorDataUnderRun) return OpenProgress::kShortOfData;
    if (!opened) {
      SARN_LOG(kLogFatal,
               "FileSource::HandleOpenFileCommand all media handles are                   NULL, not processing Open "
               "anymore..");
      return OpenProgress::kFinished;
    }
    exchangeInstance(kVideo, std::move(*opened));
  }
  UpdateMediaBufferOffset();

  TrackCounts present;
  if (const HeldInstance first = hold(kVideo); first->parseHTTPStream()) {
    present = IdentifyTracksMajorType(*first);
    // These parsers serve every type alike, and a second one would only scan the clip again.
    audioOnly = audioOnly || isAudioOnly(formatOf(*first));
  } else {
    return isCorrupt(*first) ? OpenProgress::kFinished : OpenProgress::kShortOfData;
  }
  if (!present[kVideo] && !present[kAudio]) {
    exchangeInstance(kVideo, nullptr);
  } else if (!present[kVideo] && audioOnly) {
    SARN_LOG(kLogHigh, "FS::OpenFileStreamPort Video handle is used as Audio handle");
    exchangeInstance(kAudio, exchangeInstance(kVideo, nullptr));
  }
  m_open.present = present;
  return OpenProgress::kFinished;
}

FileSourceHelper::OpenProgress FileSourceHelper::openFurtherInstances() {
  OpenProgress progress = OpenProgress::kFinished;
  for (const FileSourceMjMediaType type : {kAudio, kText, kMeta, kImage}) {
    if (!m_open.present || !(*m_open.present)[type] || hold(type) || m_bClosePending) continue;
    m_open.faultsBefore[type] = faultsOnThisThread();
    OpenedFile opened = createInstance(type);
    if (opened.error() == PARSER_ErrorDataUnderRun) progress = OpenProgress::kShortOfData;
    if (!opened) {
      if (opened.error() != PARSER_ErrorDataUnderRun) noteLost(opened.error());
      continue;
    }
    if (const HeldInstance video = hold(kVideo)) UpdateLastPTS(*video, **opened);
    exchangeInstance(type, std::move(*opened));
  }
  UpdateMediaBufferOffset();

  for (const FileSourceMjMediaType type : {kAudio, kText, kImage, kMeta}) {
    const HeldInstance instance = hold(type);
    if (!instance || instance->parseHTTPStream() || isCorrupt(*instance)) continue;
    if (type == kAudio || instance->_fileErrorCode == PARSER_ErrorDataUnderRun) progress = OpenProgress::kShortOfData;
  }
  return progress;
}

void FileSourceHelper::UpdateMediaBufferOffset() {
  const bool askAgain = m_eFormatHint == FILE_SOURCE_DASH_MP4;
  const uint64_t downloaded = askAgain ? saturate<uint64_t>(progressOf(*m_pStreamPort).offset) : m_open.availableBytes;
  SARN_LOG(kLogMedium, "FileSource::UpdateMediaBufferOffset nDownloadedBytes %llu", downloaded);
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kText, kImage}) {
    if (const HeldInstance instance = hold(type)) instance->updateBufferWritePtr(downloaded);
  }
}

// False when a close has come, which gives the open up.
bool FileSourceHelper::keepOpenPending() {
  if (m_bAsync) SARN_Timer_Sleep(kRetryMs);
  // Under the lock, the next attempt is posted either before the close or not at all.
  const ScopedLock hold(m_commandLock);
  if (m_bClosePending) return false;
  m_bOpenPending = true;
  SARN_LOG(kLogMedium, "FileSource::HandleOpenFileCommand (int) m_bOpenPending %d", 1);
  if (m_bAsync) startOpen();
  return true;
}

// A track is left out for what the clip holds, never for what happened to go wrong while it was read: then the open
// fails, and the client may try again.
void FileSourceHelper::noteLost(PARSER_ERRORTYPE error) {
  if (!isTransient(error) || m_open.lost != PARSER_ErrorNone) return;
  SARN_LOG(kLogError, "FileSource::HandleOpenFileCommand an instance failed with %x", static_cast<uint32_t>(error));
  m_open.lost = error;
}

// Every instance reads the same clip, so one that lists fewer tracks of its type than the first instance did, and met a
// failed read or ran out of memory on the way, was kept from them, though its own parse may have gone on without them.
// (Fewer for no such reason is the clip's doing: a transport stream's audio instance gives up streams that never come.)
void FileSourceHelper::noteLostTracks(FileSourceMjMediaType type, uint32_t expected) {
  const HeldInstance instance = hold(type);
  if (!instance) return;
  const uint32_t listed = IdentifyTracksMajorType(*instance)[type];
  const MomentaryFaults met = faultsOnThisThread().since(m_open.faultsBefore[type]);
  if (listed == 0 && isTransient(instance->_fileErrorCode)) {
    noteLost(instance->_fileErrorCode);
  } else if (listed < expected && met.failures != 0) {
    noteLost(PARSER_ErrorReadFail);
  } else if (listed < expected && met.underruns != 0) {
    noteLost(PARSER_ErrorDataUnderRun);
  }
}

SourceCallbackStatus FileSourceHelper::finishOpen() {
  if (m_open.lost != PARSER_ErrorNone) {
    SARN_LOG(kLogHigh, "FileSource::HandleOpenFileCommand reporting OPEN_FAIL");
    return OPEN_FAIL;
  }
  if (m_tracks.copyRows(nullptr) == 0 && m_eFormatHint != FILE_SOURCE_CLIENT_AUDIO) {
    SARN_LOG(kLogHigh, "FileSource::HandleOpenFileCommand reporting OPEN_FAIL");
    return OPEN_FAIL;
  }
  for (const FileSourceMjMediaType type : {kAudio, kVideo}) {
    if (const HeldInstance instance = hold(type)) instance.slot().isProtected = instance->IsDRMProtection();
  }
  SARN_LOG(
      kLogMedium,
      "FileSource::selectDefaultTracks m_audioSelectedTrackId %d   m_videoSelectedTrackId %d m_textSelectedTrackId %d",
      m_tracks.selected(kAudio).value_or(UINT32_MAX), m_tracks.selected(kVideo).value_or(UINT32_MAX),
      m_tracks.selected(kText).value_or(UINT32_MAX));
  alignBaseTimes();
  SARN_LOG(kLogHigh, "FileSource::HandleOpenFileCommand reporting OPEN_COMPLETE");
  if (const HeldInstance first = holdFirst({kAudio, kVideo, kText, kImage, kMeta})) {
    SARN_LOG(kLogHigh, "FileFormat %d", formatOf(*first));
  }
  return OPEN_COMPLETE;
}

// The tracks of an MPEG-2 stream stay in step only if all count from the earliest of their first time stamps.
void FileSourceHelper::alignBaseTimes() {
  for (const FileSourceMjMediaType type : {kVideo, kAudio}) {
    const HeldInstance instance = hold(type);
    if (!instance || !instance->isM2TSFileInstance()) return;
  }
  uint64_t earliest = UINT64_MAX;
  FileSourceMjMediaType earliestType = kUnlisted;
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kImage}) {
    const auto id = m_tracks.selected(type);
    const HeldInstance instance = hold(type);
    const auto time = id && instance ? baseTimeOf(*instance, *id) : std::nullopt;
    if (!time || *time >= earliest) continue;
    earliest = *time;
    earliestType = type;
  }
  if (earliestType == kUnlisted) return;
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kImage}) {
    const auto id = m_tracks.selected(type);
    const HeldInstance instance = hold(type);
    if (type == earliestType || !id || !instance) continue;
    const FileSourceStatus status = setBaseTimeOf(*instance, *id, earliest);
    SARN_LOG(kLogLow, "FileSourceStatus %d", status);
  }
}

}  // namespace sarn
