// The interface between the source layer and every parser.
#pragma once

#include <atomic>

#include "clipreader.h"
#include "codecbyte.h"
#include "parsererror.h"
#include "sampleinfo.h"
#include "sarnparser/filesourcestring.h"
#include "sarnparser/streamparameters.h"

namespace sarn {

struct _FILE_INFO_TYPE_ {
  uint64_t availableBytes = 0;                            // of a port, when the attempt to open began
  FileSourceFileFormat fileFormat = FILE_SOURCE_UNKNOWN;  // the client's hint
};

/// What every parser is constructed from. The source layer makes one instance for each media type of a clip and sets
/// at most one of the four flags; none means the image instance.
struct OpenRequest {
  ClipSource source;
  bool bPlayVideo = false;
  bool bPlayAudio = false;
  bool bPlayText = false;
  bool bPlayMeta = false;
  bool openFlag = true;
  _FILE_INFO_TYPE_ info;
};

/// A parser. Its constructor opens the clip and parses what headers there are; every operation must be safe on an
/// object whose parse failed or is still waiting for data.
///
/// The source layer holds the instance's lock around every operation but setMediaAbort, so a parser needs no lock of
/// its own. An operation that fills a buffer answers a null one with the size needed.
class FileBase {
 public:
  FileBase() = default;
  FileBase(const FileBase&) = delete;
  FileBase& operator=(const FileBase&) = delete;
  virtual ~FileBase() = default;

  // The clip

  virtual PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) = 0;
  /// kUnknownSize or 0 when unknown.
  virtual uint64_t GetFileSize() { return 0; }
  virtual int32_t getNumTracks() = 0;
  /// Writes getNumTracks() ids.
  virtual uint32_t getTrackWholeIDList(uint32_t* ids) = 0;
  virtual uint64_t getMovieDuration() const = 0;
  virtual uint32_t getMovieTimescale() const = 0;
  virtual bool isAC3FileInstance() { return false; }
  virtual bool isAviFileInstance() { return false; }
  virtual bool isGenericAudioFileInstance() { return false; }
  virtual bool isM2TSFileInstance() { return false; }

  // Samples

  /// `*size` is the capacity going in and the bytes written coming out. After PARSER_ErrorInsufficientBufSize (with the
  /// size needed), PARSER_ErrorDataUnderRun and PARSER_ErrorReadFail nothing is consumed. A clip that is cut short
  /// gives every complete sample and then PARSER_ErrorEndOfFile.
  virtual PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) = 0;
  /// These three describe the sample last returned. Times are in the track's timescale.
  virtual PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) = 0;
  virtual uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) = 0;
  /// peekCurSample, then the track's timescale and getMediaTimestampForCurrentSample, unless the first fails: what
  /// each sample's description asks, for a parser to answer with one look-up of the track.
  virtual PARSER_ERRORTYPE describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                                 uint64_t& time);
  virtual uint64_t GetLastRetrievedSampleOffset(uint32_t /*trackId*/) { return 0; }
  virtual bool isExtraMetaPresent(uint32_t /*trackId*/) { return false; }

  // Seeking. Times are milliseconds. A seek leaves its verdict in `*failed` and `_fileErrorCode`, and one that fails
  // moves nothing.

  virtual bool randomAccessDenied() { return false; }
  /// Returns the time reached.
  virtual uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                                 FS_SEEK_MODE mode) = 0;
  virtual uint64_t skipNSyncSamples(int count, uint32_t trackId, bool* failed, uint64_t currentTimeMs);

  // Progressive download

  /// Goes on with the header. False asks to be called again, unless `_fileErrorCode` is PARSER_ErrorFileCorrupt.
  virtual bool parseHTTPStream() { return true; }
  virtual void updateBufferWritePtr(uint64_t /*offset*/) {}
  virtual bool CanPlayTracks(uint64_t /*playbackTimeMs*/) { return true; }
  virtual bool getBufferedDuration(uint32_t /*trackId*/, int64_t /*offset*/, uint64_t* /*durationMs*/) { return false; }
  virtual bool GetOffsetForTime(uint64_t /*timeMs*/, uint64_t* /*offset*/, uint32_t /*trackId*/,
                                uint64_t /*currentTimeMs*/, uint64_t& /*reposTime*/) {
    return false;
  }

  // Any track

  /// A CodecByte.
  virtual uint8_t getTrackOTIType(uint32_t trackId) = 0;
  virtual uint64_t getTrackMediaDuration(uint32_t trackId) = 0;
  virtual uint32_t getTrackMediaTimescale(uint32_t trackId) = 0;
  /// The size of buffer that the client should bring.
  virtual int32_t getTrackMaxBufferSizeDB(uint32_t trackId) = 0;
  virtual uint32_t getLargestFrameSize(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTotalNumberOfFrames(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackAverageBitrate(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackMaxBitrate(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackMinBitrate(uint32_t /*trackId*/) { return 0; }
  /// Writes three letters and a zero byte.
  virtual void getTrackLanguage(uint32_t /*trackId*/, uint8_t* /*language*/) {}
  virtual bool getBaseTime(uint32_t /*trackId*/, uint64_t* /*time*/) { return false; }
  virtual bool setBaseTime(uint32_t /*trackId*/, uint64_t /*time*/) { return false; }

  // Video and images

  virtual float getTrackVideoFrameRate(uint32_t /*trackId*/) { return 0; }
  virtual float getTrackVideoCapturedFrameRate(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackVideoFrameWidth(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackVideoFrameHeight(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackVideoDisplayWidth(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackVideoDisplayHeight(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getRotationDegrees(uint32_t /*trackId*/) { return 0; }
  /// Fills the record behind its id and minor type.
  virtual bool UpdateImageTrackInfo(uint32_t /*trackId*/, FileSourceImageInfo* /*info*/) { return false; }

  // Audio

  virtual uint32_t getTrackAudioSamplingFreq(uint32_t trackId) = 0;
  virtual int32_t GetNumAudioChannels(uint32_t trackId) = 0;
  virtual uint32_t GetAudioBitsPerSample(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetAudioChannelMask(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackEncoderDelay(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getTrackEncoderPadding(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t getAudioSamplesPerFrame(uint32_t /*trackId*/) { return 0; }
  virtual uint8_t getFramesPerSample(uint32_t /*trackId*/) { return 0; }
  virtual uint8_t getTrackAudioFormat(uint32_t /*trackId*/) { return 0; }
  virtual uint8_t GetAACAudioProfile(uint32_t /*trackId*/) { return 0; }
  /// A FileSourceAACFormat.
  virtual uint8_t GetAACAudioFormat(uint32_t /*trackId*/) { return 0; }
  virtual bool GetFlacCodecData(uint32_t /*trackId*/, flac_format_data* /*data*/) { return false; }
  virtual uint16_t GetFormatTag(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetBlockAlign(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetFixedAsfAudioPacketSize(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetAudioVirtualPacketSize(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetAudioASFPacketDuration(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetAudioEncoderOptions(uint32_t /*trackId*/) { return 0; }
  virtual uint16_t GetAudioAdvancedEncodeOptions(uint32_t /*trackId*/) { return 0; }
  virtual uint32_t GetAudioAdvancedEncodeOptions2(uint32_t /*trackId*/) { return 0; }

  // Codec configuration

  /// Chooses the stored or the converted form for the calls that follow.
  virtual void getCodecDatainRawFormat(bool /*raw*/) {}
  virtual PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* /*buf*/,
                                                              uint32_t* /*size*/) {
    return PARSER_ErrorInvalidParam;
  }
  virtual PARSER_ERRORTYPE getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind);

  // Modes and parameters

  virtual FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum /*item*/) { return FILE_SOURCE_FAIL; }
  /// Succeeds, and sets the flag, only when `item` is a mode in force.
  virtual FileSourceStatus GetAudioOutputMode(bool* /*isSet*/, FileSourceConfigItemEnum /*item*/) {
    return FILE_SOURCE_FAIL;
  }
  virtual FileSourceStatus SetConfiguration(FileSourceConfigItemEnum /*item*/) { return FILE_SOURCE_FAIL; }
  virtual PARSER_ERRORTYPE GetStreamParameter(uint32_t /*trackId*/, uint32_t /*paramIndex*/, void* /*param*/) {
    return PARSER_ErrorNotSupported;
  }
  virtual PARSER_ERRORTYPE SetStreamParameter(uint32_t /*trackId*/, uint32_t /*paramIndex*/, void* /*param*/) {
    return PARSER_ErrorNotSupported;
  }
  virtual bool setAudioInfo(const FileSourceAudioInfo& /*info*/) { return false; }
  virtual bool setVideoInfo(const FileSourceVideoInfo& /*info*/) { return false; }
  virtual void SetIDX1Cache(void* /*cache*/) {}
  virtual void* GetIDX1Cache() { return nullptr; }

  // Metadata

  virtual PARSER_ERRORTYPE GetClipMetaData(wchar_t* /*buf*/, uint32_t* /*size*/, FileSourceMetaDataType /*type*/) {
    return PARSER_ErrorNotSupported;
  }
  /// The encoding of the text last returned.
  virtual FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() { return FS_ENCODING_TYPE_UNKNOWN; }
  virtual PARSER_ERRORTYPE getAlbumArt(wchar_t* /*buf*/, uint32_t* /*size*/) { return PARSER_ErrorNotSupported; }
  /// The source layer falls back on these when GetClipMetaData is not supported.
  virtual FILESOURCE_STRING getTitle() const { return {}; }
  virtual FILESOURCE_STRING getAuthor() const { return {}; }
  virtual FILESOURCE_STRING getDescription() const { return {}; }
  virtual FILESOURCE_STRING getRating() const { return {}; }
  virtual FILESOURCE_STRING getCopyright() const { return {}; }
  virtual FILESOURCE_STRING getVersion() const { return {}; }
  virtual FILESOURCE_STRING getCreationDate() const { return {}; }
  virtual FILESOURCE_STRING getPerf() const { return {}; }
  virtual FILESOURCE_STRING getGenre() const { return {}; }
  virtual FILESOURCE_STRING getClsf() const { return {}; }
  virtual FILESOURCE_STRING getKywd() const { return {}; }
  virtual FILESOURCE_STRING getLoci() const { return {}; }
  virtual FILESOURCE_STRING getArtist() const { return {}; }
  virtual FILESOURCE_STRING getAlbum() const { return {}; }
  virtual FILESOURCE_STRING getYear() const { return {}; }

  // Protection

  virtual bool IsDRMProtection() { return false; }
  virtual PARSER_ERRORTYPE GetDRMType(FileSourceDrmType& type);
  virtual PARSER_ERRORTYPE GetNumberOfDRMSupported(uint32_t* count);
  virtual FileSourceStatus GetJanusDRMInfo(void* /*data*/, uint32_t* /*size*/) { return FILE_SOURCE_FAIL; }
  virtual PARSER_ERRORTYPE GetClipPSSHData(uint8_t* /*buf*/, uint32_t* /*size*/) { return PARSER_ErrorNotSupported; }
  virtual bool RegisterDRMDecryptMethod(FileSourceDecryptMethod /*decrypt*/, void* /*userData*/) { return false; }
  virtual uint32_t getEncryptionType() { return 0; }
  virtual uint32_t getEncryptionType(uint32_t /*trackId*/) { return 0; }

  // Life

  /// Hands over the lock that the instances of one port share.
  virtual void SetCriticalSection(void* /*lock*/) {}
  /// May come from any thread. Every later read of the clip ends at once.
  virtual void setMediaAbort() { _mediaAbort = true; }
  virtual void resetInitialization() { _initialized = false; }

  /// One unbuffered read at an offset, on which ClipReader is built. Only a port sets `status` to anything but
  /// READ_FAILURE; other reads are judged by their count.
  static uint32_t readFile(_OSCL_FILE* file, uint8_t* buf, uint64_t offset, uint32_t length,
                           eDataReadStatus* status = nullptr, bool abort = false);

  bool _success = false;  // the header is parsed
  PARSER_ERRORTYPE _fileErrorCode = PARSER_ErrorDefault;
  bool _initialized = false;
  std::atomic<bool> _mediaAbort = false;

 protected:
  /// Records the verdict of a seek and returns the time reached, 0 after a failure. Any error but the two
  /// under-runs becomes PARSER_ErrorSeekFail.
  uint64_t finishSeek(const Result<uint64_t>& reached, bool* failed);
};

/// A parser that reads its clip through a ClipReader.
class ClipFile : public FileBase {
 public:
  uint64_t GetFileSize() override { return m_clip.size(); }
  /// False when the clip could not be opened for this parser, though it may have been for others.
  bool hasClip() const { return m_clip.isOpen(); }
  void SetCriticalSection(void* lock) override { m_clip.setLock(static_cast<SARN_CriticalSection*>(lock)); }

 protected:
  explicit ClipFile(const OpenRequest& request) : m_clip(request.source, &_mediaAbort) {}

  ClipReader m_clip;
};

}  // namespace sarn
