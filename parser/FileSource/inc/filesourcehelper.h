// All that lies behind a FileSource. The operations that mirror FileSource's are documented there.
#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>

#include "audioframecutter.h"
#include "faults.h"
#include "formatfactory.h"
#include "frameparser.h"
#include "timescale.h"
#include "tracktable.h"
#include "worker.h"

namespace sarn {

enum FileSourceHelperState : uint32_t {
  FS_STATE_INVALID = 0,  // construction failed
  FS_STATE_IDLE = 1,
  FS_STATE_OPENING = 2,
  FS_STATE_READY = 3,  // an attempt to open has ended, however it went
  FS_STATE_CLOSING = 4,
};

/// What is held between a parser and the client where samples are cut anew.
struct Reassembly {
  struct UnitTrack {
    TrackKind kind;
    Tracked<FrameParser> parser;
  };

  ZArray<UnitTrack> unitTracks;  // each enters with its first read
  bool assemblesUnits = false;   // the container does not keep access units whole
  AudioFrameCutter audioFrames;
  uint32_t readSize = uint32_t{32} << 10;  // the room that a read is given; it follows the largest sample
};

/// The parser instance of one media type, and what the sample road keeps beside it. `lock` guards all of it.
struct MediaSlot {
  Lock lock;
  Tracked<FileBase> instance;
  file_sample_info_type sample;
  Timescale timescale;  // of the track last described
  Reassembly reassembly;
  /// The instance's last answer to IsDRMProtection, for the reads of other types, which must not take this lock.
  std::atomic<bool> isProtected = false;
  /// Set once the instance has allowed random access, so that posting a seek need not wait for this lock.
  std::atomic<bool> isSeekable = false;
};

/// A parser instance with its slot's lock held: the only way to one. False when there is no instance.
class HeldInstance {
 public:
  explicit HeldInstance(MediaSlot* slot) : m_hold(slot != nullptr ? slot->lock.handle() : nullptr), m_slot(slot) {}

  explicit operator bool() const { return m_slot != nullptr && m_slot->instance; }
  FileBase& operator*() const { return *m_slot->instance; }
  FileBase* operator->() const { return m_slot->instance.get(); }
  MediaSlot& slot() const { return *m_slot; }

 private:
  ScopedLock m_hold;
  MediaSlot* m_slot;
};

struct SeekRequest {
  enum Kind { kAbsolute, kRelative };

  Kind kind = kAbsolute;
  uint64_t timeMs = 0;
  int numSync = 0;
  bool toSync = true;
  FS_SEEK_MODE mode = FS_SEEK_DEFAULT;
  std::optional<uint64_t> currentTimeMs;  // else the time of the last sample read
  std::optional<int64_t> onlyTrackId;     // else every selected track
};

/// Locks: no thread holds two slots' locks. The track table's lock and `m_commandLock` may be taken inside a slot's,
/// never the other way round. The client's callback runs with none held.
class FileSourceHelper {
 public:
  using Factory = OpenedFile (*)(const OpenRequest& request);

  FileSourceHelper(FileSourceCallback callback, void* userData, bool async, Factory factory = openMediaFile);
  FileSourceHelper(const FileSourceHelper&) = delete;
  FileSourceHelper& operator=(const FileSourceHelper&) = delete;
  ~FileSourceHelper();

  // filesourcehelper.cpp
  int OpenFile(const wchar_t* audioName, const wchar_t* videoName, const wchar_t* textName, FileSourceFileFormat hint,
               bool openFlag);
  int OpenFile(video::iStreamPort* port, FileSourceFileFormat hint, bool openFlag);
  FileSourceStatus CloseFile();

  // filesourcehelper_tracks.cpp
  uint32_t GetWholeTracksIDList(FileSourceTrackIdInfoType* list) const;
  FileSourceStatus GetMimeType(uint32_t trackId, FileSourceMjMediaType& majorType,
                               FileSourceMnMediaType& minorType) const;
  FileSourceStatus GetMediaTrackInfo(uint32_t trackId, MediaTrackInfo* info) const;
  FileSourceStatus SetMediaTrackInfo(const MediaTrackInfo& info);
  FileSourceStatus SetSelectedTrackID(uint32_t trackId);
  uint64_t GetTrackMediaDuration(uint32_t trackId);
  uint32_t GetTrackMaxFrameBufferSize(uint32_t trackId);
  uint32_t GetNumberOfViews(uint32_t trackId);

  // filesourcehelper_clip.cpp
  FileSourceStatus GetFileFormat(FileSourceFileFormat& format);
  uint64_t GetClipDuration();
  FileSourceStatus GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type,
                                   FS_TEXT_ENCODING_TYPE* encoding);
  FileSourceParserError GetFileError();
  bool IsDRMProtection();
  FileSourceStatus GetDRMType(FileSourceDrmType& type);
  FileSourceStatus GetJanusDRMInfo(void* data, uint32_t* size);
  FileSourceStatus GetClipPSSHData(uint8_t* data, uint32_t* size);
  bool RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData);

  // filesourcehelper_config.cpp
  FileSourceStatus GetConfiguration(uint32_t trackId, FileSourceConfigItem* item, FileSourceConfigItemEnum kind);
  FileSourceStatus SetConfiguration(uint32_t trackId, FileSourceConfigItem* item, FileSourceConfigItemEnum kind);
  FileSourceStatus GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param);
  FileSourceStatus SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param);
  FileSourceStatus GetFormatBlock(uint32_t trackId, uint8_t* buf, uint32_t* size, bool raw, FS_FORMAT_DATA_TYPE type);
  bool GetWMACodecData(uint32_t trackId, wma_codec_data* data);
  bool GetWavCodecData(uint32_t trackId, wav_format_data* data);
  bool GetAACCodecData(uint32_t trackId, aac_codec_data* data);
  bool GetFlacCodecData(uint32_t trackId, flac_format_data* data);

  // filesourcehelper_samples.cpp
  FileSourceMediaStatus GetNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, FileSourceSampleInfo& info);

  // filesourcehelper_position.cpp
  uint64_t GetMediaCurrentPosition(uint32_t trackId);
  uint64_t GetMediaCurrentPosition();
  uint64_t GetLastRetrievedSampleOffset(uint32_t trackId, bool& error);
  FileSourceStatus GetBufferedDuration(uint32_t trackId, int64_t offset, uint64_t* durationMs);
  bool GetOffsetForTime(uint64_t timeMs, uint64_t* offset);

  // filesourcehelper_seek.cpp
  bool IsSeekDenied();
  FileSourceStatus requestSeek(const SeekRequest& request);

 private:
  /// What OpenFile was given, and how far the open of a port has come. Only the thread that has moved the state to
  /// FS_STATE_OPENING or FS_STATE_CLOSING touches it.
  struct OpenState {
    FILESOURCE_STRING audioName;
    FILESOURCE_STRING videoName;
    FILESOURCE_STRING textName;
    bool openFlag = true;
    uint64_t availableBytes = 0;
    std::optional<TrackCounts> present;          // known once the first instance has parsed its header
    PARSER_ERRORTYPE lost = PARSER_ErrorNone;    // a failed read or exhausted memory that kept a track out
    PerMediaType<MomentaryFaults> faultsBefore;  // on the open's thread, when each further instance was made
  };

  enum class OpenProgress { kFinished, kShortOfData };
  using MediaTypes = std::initializer_list<FileSourceMjMediaType>;

  bool isReady() const { return !m_bClosePending && m_eState == FS_STATE_READY; }
  void report(SourceCallbackStatus status) const;

  HeldInstance hold(FileSourceMjMediaType type) { return HeldInstance(type != kUnlisted ? &m_slots[type] : nullptr); }
  /// The instance of the first of these types that has one.
  HeldInstance holdFirst(MediaTypes types);
  /// The instance that counts and describes the protection systems, which are the clip's: one count, told for any
  /// track, holds for the descriptions of all. It is one that reads its tracks, and so meets the headers of later
  /// fragments. Other calls go to the track's own.
  HeldInstance holdForTrack(const TrackKind& track, bool ofProtectionSystems);
  /// Not listed unless the source is ready.
  TrackKind readyTrack(uint32_t trackId) const { return isReady() ? m_tracks.find(trackId) : TrackKind{}; }
  /// Puts an instance, or none, in a slot and gives back the one that was there.
  Tracked<FileBase> exchangeInstance(FileSourceMjMediaType type, Tracked<FileBase> instance);

  static void handleCommand(void* helper, Worker::Signal command);
  bool beginOpening(FileSourceHelperState from);
  int startOpen();
  int refuseOpen() const;
  void beginClosing();
  void HandleCloseFileCommand();
  void DestroyMediaHandles();
  void BaseInitData();

  // filesourcehelper_open.cpp
  SourceCallbackStatus HandleOpenFileCommand();
  OpenedFile createInstance(FileSourceMjMediaType type, const wchar_t* name = nullptr);
  void openByNames();
  OpenProgress openByPort();
  OpenProgress openFirstInstance();
  OpenProgress openFurtherInstances();
  void UpdateMediaBufferOffset();
  bool keepOpenPending();
  void noteLost(PARSER_ERRORTYPE error);
  void noteLostTracks(FileSourceMjMediaType type, uint32_t expected);
  SourceCallbackStatus finishOpen();
  void alignBaseTimes();

  void fillTracks(FileSourceMjMediaType type);
  FileSourceMjMediaType firstProtectedType();

  FileSourceMediaStatus GetNextMediaSampleInternal(MediaSlot& slot, const TrackKind& track, uint8_t* buf,
                                                   uint32_t* size, FileSourceSampleInfo& info);
  FileSourceMediaStatus GetNextAccessUnit(MediaSlot& slot, const TrackKind& track, MutableByteSpan out, uint32_t& size,
                                          FileSourceSampleInfo& info);
  FileSourceMediaStatus GetCurrentSampleInfo(MediaSlot& slot, const TrackKind& track, FileSourceSampleInfo& info);
  uint64_t lastSampleTimeMs() const { return m_nLastSampleInfoTime / kMicrosecondsPerMillisecond; }

  void HandleSeekFileCommand();
  SourceCallbackStatus serveSeek(const SeekRequest& request);
  Result<uint64_t> seekAbsolute(const SeekRequest& request);
  Result<uint64_t> seekRelative(const SeekRequest& request);
  /// `steppedBack` tells whether the target was moved back to one that the track should reach.
  Result<uint64_t> SeekToTime(FileSourceMjMediaType type, uint32_t trackId, const SeekRequest& request,
                              bool* steppedBack = nullptr);
  bool retrySeek(FileSourceMjMediaType type, FileBase& instance, uint32_t trackId, const SeekRequest& request,
                 uint64_t& reached) const;
  void passVideoTimeToAudio(uint32_t videoTrackId);

  const FileSourceCallback m_fileSourceHelperCallBackFunc;
  void* const m_pUserData;
  const bool m_bAsync;
  const Factory m_factory;

  std::atomic<FileSourceHelperState> m_eState = FS_STATE_INVALID;
  std::atomic<bool> m_openRequested = false;  // an attempt is posted to the worker
  std::atomic<bool> m_bOpenPending = false;   // the last attempt ran short of data
  std::atomic<bool> m_bClosePending = false;
  std::atomic<video::iStreamPort*> m_pStreamPort = nullptr;
  std::atomic<FileSourceFileFormat> m_eFormatHint = FILE_SOURCE_UNKNOWN;
  std::atomic<uint64_t> m_nLastSampleInfoTime = 0;  // microseconds
  OpenState m_open;

  /// Guards what waits for the worker, and, together with a slot's own lock, the pointer to that slot's instance.
  Lock m_commandLock;
  SeekRequest m_seekRequest;
  uint32_t m_seeksWaiting = 0;
  uint32_t m_closesWaiting = 0;  // the callback may close while the client's own close, or the destructor, waits

  Lock m_clipLock;
  WindowPool m_windows;
  ClipBudget m_budget;
  ClipFacts m_facts;
  PerMediaType<MediaSlot> m_slots;
  TrackTable m_tracks;
  Worker m_worker{handleCommand, this};
};

}  // namespace sarn
