#pragma once

#include <optional>
#include <utility>

#include "outputmodes.h"
#include "samplebytes.h"
#include "seektable.h"
#include "singletrackfile.h"

namespace sarn {

/// The frame-level half of a FramedAudioFile: a position, a clock, and the ways to read and seek that need no more of
/// a format than its parse_frame_header. Times are in the file's timescale.
class AudioEngine : public IAudioParser {
 public:
  /// Fills all of `track` but its duration. After PARSER_ErrorDataUnderRun it is called again.
  virtual PARSER_ERRORTYPE StartParsing(AudioTrack& track) = 0;
  /// As SingleTrackFile::readSample.
  virtual PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) = 0;
  /// Gives the time reached, or fails and moves nothing.
  virtual Result<uint64_t> Seek(uint64_t time) = 0;
  /// The first call may scan the clip.
  virtual uint64_t GetClipDuration() = 0;
  /// Whether the mode was taken.
  virtual bool SetAudioOutputMode(FileSourceConfigItemEnum item) = 0;

  /// Whether the clock moves on with each sample. Otherwise it stays at the time of the last seek.
  virtual bool timesEachSample() const { return m_modes.singleFrame; }
  /// Whether even a clock that stands still is to be reported with each sample.
  virtual bool hasHlsTimestamp() const { return false; }

  void set_newfile_position(uint64_t offset) override { m_readOffset = offset; }
  uint64_t readOffset() const { return m_readOffset; }
  const AudioOutputModes& modes() const { return m_modes; }
  /// When the sample last returned begins.
  uint64_t GetCurrentTime() const { return m_clock.current; }

 protected:
  struct Clock {
    void advance(uint32_t duration) {
      current = next;
      next += duration;
    }

    uint64_t current = 0;
    uint64_t next = 0;
    uint32_t fraction = 0;  // thousandths of a tick that `next` has yet to gain
  };

  struct FrameTally {
    uint64_t framesIn(uint64_t size) const { return size / (bytes / frames); }

    uint32_t frames = 0;
    uint64_t bytes = 0;
  };

  enum PastTheEnd { kFail, kLandOnLastFrame };

  explicit AudioEngine(ClipReader& clip) : m_clip(clip) {}

  /// The frame whose header is at `offset`. PARSER_ErrorInvalidFrame when there is none. A final engine names itself
  /// as `Self`, so that its parse_frame_header is called directly.
  template <class Self = AudioEngine>
  Result<AudioFrame> frameAt(uint64_t offset) {
    if (offset >= m_frames.end) return PARSER_ErrorEndOfFile;
    const ClipBytes header = m_clip.view(offset, m_frames.headerSize);
    SARN_TRY(header);
    // The parse writes to locals: had it written into the frame, copying that out would wait for the two writes.
    uint32_t length = 0;
    uint32_t duration = 0;
    if (static_cast<Self&>(*this).parse_frame_header(header.bytes, length, duration) != kFrame) {
      return PARSER_ErrorInvalidFrame;
    }
    return AudioFrame{.offset = offset, .length = length, .duration = duration};
  }
  /// Delivers `first` without its first `dropped` bytes and moves past it. In byte-stream mode, unless this is the
  /// first read after a seek, the frames that directly follow come too, as many as fit.
  PARSER_ERRORTYPE deliverFrames(const AudioFrame& first, uint32_t dropped, MutableByteSpan out, uint32_t& size) {
    size = first.length - dropped;
    SARN_TRY(readWholeFrame(m_clip, first.offset + dropped, size, out));
    m_readOffset = first.end();
    if (std::exchange(m_oneFrameAfterSeek, false) || m_modes.singleFrame) return PARSER_ErrorNone;
    deliverFollowingFrames(out, size);
    return PARSER_ErrorNone;
  }
  /// Delivers as many bytes as fit, without regard to frames, and moves past them.
  PARSER_ERRORTYPE deliverBytes(MutableByteSpan out, uint32_t& size);

  /// Builds the seek table, once, over those of m_frames that begin before `end`.
  uint64_t scanDuration(uint64_t end = kUnknownSize);
  bool hasSeekTable() const { return m_seek.has_value(); }
  /// For a clip that is too large to scan: its first `count` frames, and the others that begin in the same block of
  /// bytes as the last of them. Fails only when there is no frame at all.
  Result<FrameTally> tallyFirstFrames(uint32_t count, uint32_t blockSize = 0);

  // The ways to seek. Each gives the time reached.

  uint64_t init_file_position();
  /// Moves to `frame` if all of it can be read.
  Result<uint64_t> seekToFrame(const Result<AudioFrame>& frame, uint64_t time);
  /// The table's last frame may be cut short, which counts as past the end.
  Result<uint64_t> seekByTable(uint64_t time, PastTheEnd pastTheEnd);
  /// Walks from the first frame to the frame boundary that is nearest to `time`.
  Result<uint64_t> seekByFrameScan(uint64_t time, PastTheEnd pastTheEnd);

  ClipReader& m_clip;
  FrameRange m_frames;
  uint64_t m_readOffset = 0;
  Clock m_clock;
  AudioOutputModes m_modes;

 private:
  /// Adds to the `size` bytes in `out` the frames that follow, as many as fit.
  void deliverFollowingFrames(MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE checkWhole(const Result<AudioFrame>& frame);
  uint64_t landAt(const seektable_entry& place);

  std::optional<seek> m_seek;
  bool m_oneFrameAfterSeek = false;
};

}  // namespace sarn
