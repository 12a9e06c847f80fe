// libsarnparser_lite: opens a clip, lists its tracks, reads its samples and seeks. A client includes only this.
#pragma once

#include <cstdint>

#include "sarnparser/filesourceenums.h"
#include "sarnparser/filesourcetypes.h"
#include "sarnparser/oscl_file_io.h"
#include "sarnparser/streamparameters.h"
#include "sarnparser/streamport.h"

namespace sarn {
class FileSourceHelper;
}

/// One clip at a time: open it, use it, close it, and open the next.
///
/// Units. Sample times, durations, positions and base times are microseconds. Seek times, GetOffsetForTime and
/// GetBufferedDuration are in milliseconds.
///
/// Ownership. Every buffer and record belongs to the caller, and no call keeps a pointer to one. Only the stream
/// port, the callback's data and the decrypt function's data are kept.
///
/// Threads. One thread at a time opens, closes and destroys a source. Any thread may query, read and seek, and
/// tracks of different media types are read in parallel. The tracks of one media type share a parser, so calls on
/// them take turns. CloseFile ends the reads in progress. Sources share nothing with each other.
///
/// Until the clip is open, and once CloseFile has begun, queries give their failure value.
class [[gnu::visibility("default")]] FileSource {
 public:
  /// An asynchronous source opens, seeks and closes on a thread of its own and reports through `callback`, without
  /// which it is unusable. A synchronous source does all on the caller's thread, and the callback is optional.
  FileSource(FileSourceCallback callback, void* userData, bool bAsync = true);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  /// Releases a clip that is still open.
  virtual ~FileSource();

  /// Whether `buf`, the first `*size` bytes of a clip, holds `format`: FILE_SOURCE_SUCCESS or FILE_SOURCE_FAIL, but
  /// FILE_SOURCE_INVALID for "not AVI" and for null arguments. FILE_SOURCE_NOTAVAILABLE: the format has no test.
  /// FILE_SOURCE_DATA_NOTAVAILABLE: the test needs more bytes, and `*size` says how many.
  static FileSourceStatus CheckFileFormat(FileSourceFileFormat format, unsigned char* buf, unsigned int* size);

  // Opening and closing

  /// Opens local files. Audio and timed metadata come from the first name, video from the second, text and images
  /// from the third; a player gives the same name three times. A null or empty name leaves those tracks out.
  ///
  /// With a callback the result is FILE_SOURCE_SUCCESS, and the outcome goes to the callback, or
  /// FILE_SOURCE_NOTAVAILABLE when the source is not idle. Without one it is the outcome itself, or
  /// FILE_SOURCE_OPEN_REJECTED. Call CloseFile after a failed open too.
  ///
  /// `bRequireCodecInfo` makes an MPEG-2 open wait for the video parameter sets; no other container reads it.
  int OpenFile(const wchar_t* audioName, const wchar_t* videoName, const wchar_t* textName,
               FileSourceFileFormat format = FILE_SOURCE_UNKNOWN, bool bRequireCodecInfo = true);
  /// Opens a clip through a port, with the same results. While the headers have not arrived, an asynchronous source
  /// keeps trying; a synchronous one reports OPEN_UNDERRUN, and repeating the call goes on with the same clip.
  int OpenFile(video::iStreamPort * port, FileSourceFileFormat format = FILE_SOURCE_UNKNOWN,
               bool bRequireCodecInfo = true);
  /// Ends an open, a seek or a read in progress and returns when the clip is released. The callback may call it.
  FileSourceStatus CloseFile();

  // Tracks

  /// Copies the track list, unless `list` is null, and returns its length: FILE_SOURCE_MAX_NUM_TRACKS at most.
  uint32_t GetWholeTracksIDList(FileSourceTrackIdInfoType * list);
  FileSourceStatus GetMimeType(uint32_t trackId, FileSourceMjMediaType & majorType, FileSourceMnMediaType & minorType);
  FileSourceStatus GetMediaTrackInfo(uint32_t trackId, MediaTrackInfo * info);
  /// Describes the track of a FILE_SOURCE_CLIENT_AUDIO or FILE_SOURCE_CLIENT_VIDEO clip. No parser takes such a
  /// description, so an open source answers FILE_SOURCE_INVALID.
  FileSourceStatus SetMediaTrackInfo(MediaTrackInfo info);
  /// Makes this the track of its media type that seeks move. The first of each type starts selected.
  FileSourceStatus SetSelectedTrackID(uint32_t trackId);
  uint64_t GetTrackMediaDuration(uint32_t trackId);
  /// A size for the track's sample buffer. It is an estimate for some containers, so be ready to grow the buffer.
  uint32_t GetTrackMaxFrameBufferSize(uint32_t trackId);
  /// The views of a multi-view H.264 track, else 0.
  uint32_t GetNumberOfViews(uint32_t trackId);

  // Codec data

  /// The configuration that the track's decoder needs. `*size` is the capacity going in and the block's size coming
  /// out; the block is copied only if it fits, and the call succeeds either way. H.264 and HEVC parameter sets get
  /// start codes unless `bRawCodecData` is set.
  FileSourceStatus GetFormatBlock(uint32_t trackId, uint8_t * buf, uint32_t * size, bool bRawCodecData = false,
                                  FS_FORMAT_DATA_TYPE type = FS_FORMAT_DATA_RAW);
  bool GetWMACodecData(uint32_t trackId, wma_codec_data * data);
  bool GetWavCodecData(uint32_t trackId, wav_format_data * data);
  bool GetAACCodecData(uint32_t trackId, aac_codec_data * data);
  bool GetFlacCodecData(uint32_t trackId, flac_format_data * data);

  // Configuration

  FileSourceStatus GetConfiguration(uint32_t trackId, FileSourceConfigItem * item, FileSourceConfigItemEnum kind);
  /// For a mode, `item->nresult` comes back 1 when the parser took it.
  FileSourceStatus SetConfiguration(uint32_t trackId, FileSourceConfigItem * item, FileSourceConfigItemEnum kind);
  /// `paramIndex` is an FS_INDEXTYPE, and `param` points to the record named there.
  FileSourceStatus GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param);
  FileSourceStatus SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param);

  // Samples

  /// Reads the track's next sample. `*size` is the capacity going in and the bytes delivered coming out. After
  /// FILE_SOURCE_DATA_INSUFFICIENT, FILE_SOURCE_DATA_UNDERRUN or a failure of the source nothing is consumed, and
  /// the call can be repeated.
  FileSourceMediaStatus GetNextMediaSample(uint32_t trackId, uint8_t * buf, uint32_t * size,
                                           FileSourceSampleInfo & info);
  /// The time of the track's last sample.
  uint64_t GetMediaCurrentPosition(uint32_t trackId);
  /// The same for the selected video track, else the audio track, else the text track.
  uint64_t GetMediaCurrentPosition();
  /// Where in the clip the track's last sample lay, for the containers that tell.
  uint64_t GetLastRetrievedSampleOffset(uint32_t trackId, bool* pbError);

  // Progressive download

  /// How much of the track can be played from what the port holds.
  FileSourceStatus GetBufferedDuration(uint32_t trackId, uint64_t * durationMs);
  /// The same from the clip's first `bytesOffset` bytes.
  FileSourceStatus GetBufferedDuration(uint32_t trackId, int64_t bytesOffset, uint64_t * durationMs);
  /// Where in the clip a time lies.
  bool GetOffsetForTime(uint64_t timeMs, uint64_t * offset);

  // Seeking

  /// Moves the selected tracks to `timeMs`; with `bSeekToSync`, video goes to a sync sample. Some containers choose
  /// that sample by the direction from `currentPlaybackTimeMs`, for which -1 means the time of the last sample read.
  ///
  /// With a callback the result is FILE_SOURCE_SUCCESS and the outcome goes to the callback, once for each request;
  /// of the requests that wait together, the newest serves all. Without one the result is the outcome itself, a
  /// SourceCallbackStatus. FILE_SOURCE_FAIL: no clip is open, or it allows no seek but to 0. The seek completes only
  /// once every track has landed; after FILE_SOURCE_SEEK_UNDERRUN or FILE_SOURCE_SEEK_FRAGMENT some tracks may have
  /// moved, and the same seek, repeated when more has arrived, moves them all.
  FileSourceStatus SeekAbsolutePosition(int64_t timeMs, bool bSeekToSync = true, int64_t currentPlaybackTimeMs = -1,
                                        FS_SEEK_MODE mode = FS_SEEK_DEFAULT);
  /// Selects one track and moves it alone. For a HEIF image, a `timeMs` of -1 makes its next sample the thumbnail.
  FileSourceStatus SeekAbsolutePosition(int64_t trackId, int64_t timeMs, bool bSeekToSync,
                                        int64_t currentPlaybackTimeMs, FS_SEEK_MODE mode);
  /// MP4 only: moves video by `numSync` sync samples, backwards when negative, and audio and text to where it lands.
  FileSourceStatus SeekRelativeSyncPoint(uint64_t currentPlaybackTimeMs, int numSync);
  bool IsSeekDenied();

  // The clip

  FileSourceStatus GetFileFormat(FileSourceFileFormat & format);
  /// 0 when unknown.
  uint64_t GetClipDuration();
  /// One item of metadata. Ask with a null `buf` for the size, then with a zeroed buffer of that many wide
  /// characters, which is enough whether the container counts bytes or characters. Most containers hand out the
  /// text's stored bytes, so read it by `encoding`. An absent item fails or is empty.
  FileSourceStatus GetClipMetaData(wchar_t * buf, unsigned int* size, FileSourceMetaDataType type,
                                   FS_TEXT_ENCODING_TYPE* encoding = nullptr);
  FileSourceParserError GetFileError();

  // Protection

  bool IsDRMProtection();
  FileSourceStatus GetDRMType(FileSourceDrmType & type);
  /// The ASF content-encryption header. A null `data` asks for the size.
  FileSourceStatus GetJanusDRMInfo(void* data, unsigned int* size);
  /// The clip's raw protection-system data. A null `data` asks for the size.
  FileSourceStatus GetClipPSSHData(unsigned char* data, unsigned int* size);
  /// Describes the clip's protection-system headers, whichever track names them: `infos` holds as many records as
  /// FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS told last, for any track, and no more are written.
  FileSourceStatus GetProtectionSystemSpecificInfo(uint32_t trackId, FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE * infos);
  /// Fails for a header that the last description did not give at that index, as fragments read since can bring
  /// others: describe them again.
  FileSourceStatus GetProtectionSystemSpecificData(uint32_t trackId, FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE * request);
  /// `decrypt` runs inside GetNextMediaSample for protected MP4 tracks that do not use common encryption.
  bool RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData);

 private:
  sarn::FileSourceHelper* m_pHelper;
};
