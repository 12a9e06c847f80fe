// The inside of a reader, and what the engine asks of a box handler.
#pragma once

#include <memory>

#include "boxcursor.h"
#include "track.h"

namespace sarn {

struct Reader;
struct BoxRow;

/// An entry of the box stack.
struct OpenBox : video_fmt_mp4r_atom_entry_type {
  enum class Phase : uint8_t { kOpening, kChildren, kClosing };

  const BoxRow* row = nullptr;
  Phase phase = Phase::kOpening;
  bool begun = false;  // for a handler that must not repeat its first part when it runs again
};

/// What a handler has come to.
struct [[nodiscard]] Step {
  enum Kind : uint8_t {
    kDone,      // leave the box
    kChildren,  // read what follows `fixedPart` as boxes
    kWait,      // the reader's channel stopped; run the handler again later
    kNotYet,    // the same, but the bytes that came cannot be the real ones
    kFail,
  };

  constexpr Step(Kind stepKind, uint64_t fixedBytes = 0) : kind(stepKind), fixedPart(fixedBytes) {}

  Kind kind;
  uint64_t fixedPart;
};

/// `in` holds the start of the payload, as much as the box's row asks for.
using OpenHandler = Step(Reader& reader, OpenBox& box, ByteReader in);
/// Runs when a box's children are done.
using CloseHandler = Step(Reader& reader, OpenBox& box);

/// These log, and fail the parse.
Step refuse(const char* message);
Step checkFailed(const char* condition);
Step tooShort(uint32_t leastSize);

/// A header without its 64-bit size, which any box may have.
constexpr BoxHeader readShortHeader(ByteReader& in) {
  const uint32_t size = in.be32();
  return {.type = in.be32(), .size = size};
}
constexpr bool hasLargeSize(const BoxHeader& header) { return header.size == BoxHeader::kLargeSizeFollows; }

/// A stretch of the clip that boxes are read from.
class InputBuffer {
 public:
  static constexpr size_t kSize = 1024;

  InputBuffer() {}

  /// `size` bytes at `offset`. When they are not held it asks for them, and the step must end.
  std::optional<ByteReader> peek(uint64_t offset, size_t size, DataChannel& channel) {
    const ByteSpan held = at(offset);
    if (held.size() >= size) return ByteReader(held.first(size));
    refill(offset, channel);
    return std::nullopt;
  }
  void clear() { m_size = 0; }

 private:
  ByteSpan at(uint64_t offset) const {
    return offset >= m_offset ? slice(ByteSpan(m_bytes).first(m_size), offset - m_offset) : ByteSpan();
  }
  /// Drops what lies before `offset`, and asks once for as much as then fits.
  void refill(uint64_t offset, DataChannel& channel);

  uint64_t m_offset = 0;
  size_t m_size = 0;
  std::array<uint8_t, kSize> m_bytes;
};

/// The state of a search for the 'moov' or a 'moof'.
struct FragmentScan {
  uint32_t requested = 0;
  bool foundMovie = false;
  InputBuffer input;
  /// No 'moof' before `knownOffset` has a number from `knownNumber` on, so a peek for one need not look there.
  uint64_t knownNumber = 0;
  uint64_t knownOffset = 0;
};

/// The state of the parse of a 'moof'.
struct FragmentParse {
  uint64_t moofOffset = 0;
  /// Where the data of the last track fragment ends. Nothing when that one was skipped.
  std::optional<uint64_t> dataEnd;
  // The 'traf' being read
  ReaderTrack* track = nullptr;
  SampleDefaults defaults = {};
  uint64_t baseDataOffset = 0;
  AuxiliaryTables aux = {};
};

struct Reader : video_fmt_mp4r_context_type {
  enum class Activity : uint8_t { kNone, kParse, kPeek, kSizeScan };
  static constexpr size_t kMaxDepth = 19;

  struct TrackExtends {
    uint32_t track_id = 0;
    SampleDefaults defaults = {};
  };

  Reader() {}

  /// The newest track. A handler whose row needs a track can rely on it.
  ReaderTrack& track() { return *tracks[num_streams - 1]; }
  video_fmt_stream_info_type& record() { return stream_info[num_streams - 1]; }
  std::span<const std::unique_ptr<ReaderTrack, ClientDeleter>> allTracks() const {
    return {tracks.data(), num_streams};
  }

  /// The box `levels` above the one being read; null beyond the file's own level.
  const OpenBox* ancestor(size_t levels) const { return levels < depth ? &stack[depth - 1 - levels] : nullptr; }
  bool isInside(size_t levels, uint32_t type) const { return levels < depth && ancestor(levels)->type == type; }
  bool sizeIsKnown() const { return file_size != 0 && file_size != UINT64_MAX; }
  bool mayHold(uint64_t offset, uint64_t size) const { return !sizeIsKnown() || fitsWithin(offset, size, file_size); }

  /// A track's boxes that stray outside the movie must not change a track that is being played.
  bool tracksAreFinal() const { return (moov_seen || moof_seen) && !trackIsOpen; }

  void start(Activity started) {
    activity = started;
    servicesReady = false;
    video_fmt_mp4r_process(static_cast<video_fmt_mp4r_context_type*>(this));
  }
  /// Tells the client of the box being read.
  void reportBox(video_fmt_status_type status);
  /// Ends the parse or the scan, with the info record.
  void finish(video_fmt_status_type status);

  Activity activity = Activity::kNone;
  bool servicesReady = false;
  bool dead = false;
  bool afterHeaderBox = false;  // a 'moov' or 'moof' is done, and its report waits for the next box header
  bool moof_seen = false;
  bool trackIsOpen = false;

  DataChannel channel{video_fmt_mp4r_process, static_cast<video_fmt_mp4r_context_type*>(this)};
  size_t depth = 0;
  std::array<OpenBox, kMaxDepth> stack;
  std::array<uint8_t, 8> firstSample = {};  // its start, where a track must be probed

  std::array<std::unique_ptr<ReaderTrack, ClientDeleter>, VIDEO_FMT_MAX_MEDIA_STREAMS> tracks;
  std::array<video_fmt_mp4r_stream_type, VIDEO_FMT_MAX_MEDIA_STREAMS> stream_state;
  std::array<TrackExtends, VIDEO_FMT_MAX_MEDIA_STREAMS> trex;
  uint32_t trex_count = 0;
  FragmentParse fragment;

  ClientBlock home;
  InputBuffer input;
  FragmentScan scan;
};

inline Reader& readerOf(video_fmt_mp4r_context_type& context) { return static_cast<Reader&>(context); }

/// One box of a scan. kChildren does not occur, and kDone says that the scan goes on or has reported its answer.
Step scanBox(Reader& reader);

/// Rate, channels, picture size and the like, from the coded data. False when the data breaks its syntax; what was
/// found until then is kept.
bool decodeMpegAudioHeader(ByteSpan frame, video_fmt_stream_info_type& record);
bool decodeAudioSpecificConfig(ByteSpan config, video_fmt_stream_info_type& record);
bool decodeVideoObjectLayer(ByteSpan config, video_fmt_stream_info_type& record);

}  // namespace sarn
