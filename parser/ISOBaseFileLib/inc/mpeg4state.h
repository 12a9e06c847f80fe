// The parts of Mpeg4File's state, each with one job.
#pragma once

#include <optional>

#include "atom.h"
#include "boxreader.h"

namespace sarn {

/// A 'moof', a 'moov' or a part of one, kept in memory. The box reader comes back to its tables as long as their
/// samples are played, when a streaming port may have let go of them.
class HeldBox {
 public:
  /// A box that is too large, is cut off or finds no memory is not held, which is no error.
  PARSER_ERRORTYPE load(ClipReader& clip, uint64_t offset, uint64_t size);
  /// The same in no more memory than the range takes. If it is held already, the clip is not read.
  PARSER_ERRORTYPE holdOnly(ClipReader& clip, uint64_t offset, uint64_t size);
  /// What it holds from that offset of the clip on.
  ByteSpan from(uint64_t offset) const { return offset >= m_offset ? slice(m_bytes, offset - m_offset) : ByteSpan(); }

 private:
  TrackedBytes m_storage;
  ByteSpan m_bytes;
  uint64_t m_offset = 0;
};

/// What the box reader has reported of one parse, scan or stream request.
struct ReaderReport {
  bool awaitsContinuation() const { return status == VIDEO_FMT_GET_DATA; }
  void resume() const { continuation(serverData); }
  /// Why the work ended without a result. The reader cannot tell a failed read from damage, but its client can.
  PARSER_ERRORTYPE error() const {
    if (cause != PARSER_ErrorNone) return cause;
    return status == VIDEO_FMT_DATA_INCOMPLETE ? PARSER_ErrorDataUnderRun : PARSER_ErrorReadFail;
  }

  video_fmt_status_type status = VIDEO_FMT_DONE;
  void (*continuation)(void*) = nullptr;
  void* serverData = nullptr;
  PARSER_ERRORTYPE cause = PARSER_ErrorNone;  // why the reader was last denied data or memory
};

/// The parse of one 'moov' or 'moof', or the search for one.
struct RegionParse {
  ReaderReport report;
  PARSER_ERRORTYPE boxError = PARSER_ErrorNone;  // of a box that the reader left to its client
  std::optional<uint64_t> moofOffset;
};

struct SampleRange {
  bool holds(uint64_t sample) const { return sample >= first && sample < end; }
  bool empty() const { return first >= end; }

  uint64_t first = 0;
  uint64_t end = 0;
};

/// Where a track is being read.
struct PlayPosition {
  uint64_t next() const { return repositionSample.value_or(nextSample); }
  void rewind() { *this = {.seekPosition = seekPosition, .baseTime = baseTime, .seekTried = true}; }

  video_fmt_sample_info_type sampleInfo;  // the sample last read, or the one that a seek found
  uint64_t nextSample = 0;
  std::optional<uint64_t> repositionSample;  // from a seek until the next read
  std::optional<uint64_t> seekPosition;      // microseconds: the sample that the last seek was after
  uint64_t baseTime = 0;
  bool seekTried = false;  // since the last read; even a seek that fails may move the box reader
  bool textEntryChanged = false;
};

/// How far the last query for the buffered duration came: the samples from `first` up to `last` lie below `offset`.
struct BufferedWalk {
  uint64_t first = 0;
  video_fmt_sample_info_type last;
  uint64_t offset = 0;
};

/// What is kept for each of the box reader's track records.
struct TrackState {
  bool listed = false;
  bool hasSecondView = false;  // Dolby Vision whose base layer is offered as a track of its own
  Atom sampleTables;           // its 'stbl'
  TrackedBytes vorbisHeaders;
  uint32_t largestRefused = 0;  // the most that a read has asked of the client's buffer
  SampleRange atHand;           // those of the 'moov' or 'moof' that the box reader stands in
  PlayPosition position;
  BufferedWalk buffered;
};

}  // namespace sarn
