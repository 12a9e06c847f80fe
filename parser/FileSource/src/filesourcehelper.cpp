// The life of a source: construction, the requests to open and to close, and the commands of its worker.
#include "filesourcehelper.h"

#include <algorithm>
#include <utility>

#include "log.h"

namespace sarn {
namespace {

constexpr int kCloseStepMs = 20;

bool copyName(const wchar_t* name, FILESOURCE_STRING& copy) {
  copy = name;
  return name == nullptr || *name == 0 || !copy.empty();
}

}  // namespace

FileSourceHelper::FileSourceHelper(FileSourceCallback callback, void* userData, bool async, Factory factory)
    : m_fileSourceHelperCallBackFunc(callback), m_pUserData(userData), m_bAsync(async), m_factory(factory) {
  SARN_LOG(kLogHigh, "FileSource::FileSource");
  if (callback == nullptr) SARN_LOG(kLogFatal, "FileSource::FileSource m_fileSourceHelperCallBackFunc is NULL!!!!");
  if (!async) SARN_LOG(kLogMedium, "FileSource:: synchronous");
  // The locks last as long as the source, so that no read can still be waiting for one that a close has released.
  const bool hasLocks = m_commandLock && m_clipLock && m_tracks.isUsable() &&
                        std::ranges::all_of(m_slots.values, [](const MediaSlot& slot) { return !!slot.lock; });
  const bool everyThingOK = hasLocks && (!async || (callback != nullptr && m_worker.start()));
  if (everyThingOK) m_eState = FS_STATE_IDLE;
  SARN_LOG(kLogHigh, "FileSource::FileSource m_bEveryThingOK %d", everyThingOK);
}

FileSourceHelper::~FileSourceHelper() {
  SARN_LOG(kLogHigh, "FileSource::~FileSource m_bEveryThingOK %d", m_eState != FS_STATE_INVALID);
  beginClosing();
  m_worker.stop();
  DestroyMediaHandles();
}

void FileSourceHelper::report(SourceCallbackStatus status) const {
  if (m_fileSourceHelperCallBackFunc != nullptr) m_fileSourceHelperCallBackFunc(status, m_pUserData);
}

HeldInstance FileSourceHelper::holdFirst(MediaTypes types) {
  const auto* first = std::ranges::find_if(types, [&](FileSourceMjMediaType type) {
    const ScopedLock hold(m_commandLock);
    return m_slots[type].instance != nullptr;
  });
  return hold(first != types.end() ? *first : kUnlisted);
}

HeldInstance FileSourceHelper::holdForTrack(const TrackKind& track, bool ofProtectionSystems) {
  if (!ofProtectionSystems || track.majorType == kUnlisted) return hold(track.majorType);
  for (const FileSourceMjMediaType reading : {kVideo, kAudio, kText}) {
    if (m_tracks.count(reading) != 0) return hold(reading);
  }
  return hold(track.majorType);
}

Tracked<FileBase> FileSourceHelper::exchangeInstance(FileSourceMjMediaType type, Tracked<FileBase> instance) {
  MediaSlot& slot = m_slots[type];
  const ScopedLock holdSlot(slot.lock);
  const ScopedLock holdPointer(m_commandLock);
  slot.isProtected = false;
  slot.isSeekable = false;
  slot.reassembly = {};
  return std::exchange(slot.instance, std::move(instance));
}

void FileSourceHelper::handleCommand(void* helper, Worker::Signal command) {
  auto& self = *static_cast<FileSourceHelper*>(helper);
  switch (command) {
    case Worker::OPEN_FILE_EVENT:
      SARN_LOG(kLogHigh, "FileSource::SourceThread received OPEN_FILE_EVENT");
      // A close from inside the callback runs at once, and so overtakes an open that is already posted.
      if (self.m_openRequested.exchange(false)) self.HandleOpenFileCommand();
      break;
    case Worker::CLOSE_FILE_EVENT:
      self.HandleCloseFileCommand();
      self.m_worker.post(Worker::CLOSE_COMPLETE);
      break;
    case Worker::SEEK_FILE_EVENT: self.HandleSeekFileCommand(); break;
    default: SARN_LOG(kLogHigh, "FileSource::SourceThread received UNKNOWN EVENT"); break;
  }
}

bool FileSourceHelper::beginOpening(FileSourceHelperState from) {
  return !m_bClosePending && m_eState.compare_exchange_strong(from, FS_STATE_OPENING);
}

int FileSourceHelper::refuseOpen() const {
  SARN_LOG(kLogError, "FileSource::OpenFile FS is not in valid state %d", m_eState.load());
  return m_fileSourceHelperCallBackFunc != nullptr ? int{FILE_SOURCE_NOTAVAILABLE} : int{FILE_SOURCE_OPEN_REJECTED};
}

int FileSourceHelper::startOpen() {
  if (m_bAsync) {
    m_openRequested = true;
    m_worker.post(Worker::OPEN_FILE_EVENT);
    return FILE_SOURCE_SUCCESS;
  }
  SARN_LOG(kLogHigh, "FileSource::SourceThread received OPEN_FILE_EVENT");
  const SourceCallbackStatus outcome = HandleOpenFileCommand();
  return m_fileSourceHelperCallBackFunc != nullptr ? int{FILE_SOURCE_SUCCESS} : static_cast<int>(outcome);
}

int FileSourceHelper::OpenFile(const wchar_t* audioName, const wchar_t* videoName, const wchar_t* textName,
                               FileSourceFileFormat hint, bool openFlag) {
  if (!beginOpening(FS_STATE_IDLE)) return refuseOpen();
  // With one name lost, the clip would open without those tracks; with none, the open fails.
  if (!copyName(audioName, m_open.audioName) || !copyName(videoName, m_open.videoName) ||
      !copyName(textName, m_open.textName)) {
    m_open = {};
  }
  m_open.openFlag = openFlag;
  m_eFormatHint = hint;
  return startOpen();
}

int FileSourceHelper::OpenFile(video::iStreamPort* port, FileSourceFileFormat hint, bool openFlag) {
  SARN_LOG(kLogHigh, "FileSource::OpenFile iStreamPort Cur State %d", m_eState.load());
  if (m_bOpenPending) {
    // The worker is trying again by itself.
    if (m_bAsync) return FILE_SOURCE_SUCCESS;
    return beginOpening(FS_STATE_READY) ? startOpen() : refuseOpen();
  }
  if (!beginOpening(FS_STATE_IDLE)) return refuseOpen();
  m_open.openFlag = openFlag;
  m_eFormatHint = hint;
  m_pStreamPort = port;
  return startOpen();
}

// Ends every read and every wait of the parsers, on whichever thread they are.
void FileSourceHelper::beginClosing() {
  const ScopedLock hold(m_commandLock);
  ++m_closesWaiting;
  m_bClosePending = true;
  for (MediaSlot& slot : m_slots.values) {
    if (slot.instance) slot.instance->setMediaAbort();
  }
}

FileSourceStatus FileSourceHelper::CloseFile() {
  if (m_eState == FS_STATE_INVALID) return FILE_SOURCE_FAIL;
  beginClosing();
  if (m_bAsync && !m_worker.isCurrentThread()) {
    m_worker.post(Worker::CLOSE_FILE_EVENT);
    SARN_LOG(kLogHigh, "FileSource::CloseFile waiting for close to complete");
    if (!m_worker.waitForCloseComplete()) return FILE_SOURCE_FAIL;
  } else {
    HandleCloseFileCommand();
  }
  SARN_LOG(kLogHigh, "FileSource::CloseFile Close is complete");
  return FILE_SOURCE_SUCCESS;
}

void FileSourceHelper::HandleCloseFileCommand() {
  SARN_LOG(kLogHigh, "FileSource::SourceThread received CLOSE_FILE_EVENT");
  SARN_LOG(kLogMedium, "FileSource::HandleCloseFileCommand current state %d", m_eState.load());
  // Only a synchronous source can be opening or closing on another thread: the worker does one thing at a time.
  while (true) {
    FileSourceHelperState state = m_eState;
    const bool settled = m_bAsync || state == FS_STATE_IDLE || state == FS_STATE_READY;
    if (settled && m_eState.compare_exchange_strong(state, FS_STATE_CLOSING)) break;
    SARN_LOG(kLogLow, "FileSource::HandleCloseFileCommand is not in READY state %d", state);
    SARN_Timer_Sleep(kCloseStepMs);
  }
  SARN_LOG(kLogMedium, "FileSource::HandleCloseFileCommand");
  DestroyMediaHandles();
  BaseInitData();
  if (m_bOpenPending.exchange(false)) {
    SARN_LOG(kLogMedium, "FileSource::HandleCloseFileCommand, Open flag is set to true");
  }
  const ScopedLock hold(m_commandLock);
  m_bClosePending = --m_closesWaiting != 0;
  m_eState = FS_STATE_IDLE;
  SARN_LOG(kLogMedium, "FileSource::HandleCloseFileCommand CLOSE_COMPLETE");
}

void FileSourceHelper::DestroyMediaHandles() {
  SARN_LOG(kLogHigh, "FileSource::destroyMediaHandles");
  for (const FileSourceMjMediaType type : kMediaTypes) exchangeInstance(type, nullptr);
}

void FileSourceHelper::BaseInitData() {
  SARN_LOG(kLogMedium, "FileSource::BaseInitData");
  m_tracks.clear();
  m_windows.clear();
  m_budget.reset();
  m_facts.reset();
  m_open = {};
  m_openRequested = false;
  m_pStreamPort = nullptr;
  m_nLastSampleInfoTime = 0;
}

}  // namespace sarn
