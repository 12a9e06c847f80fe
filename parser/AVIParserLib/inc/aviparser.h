// The RIFF engine behind AVIFile: the header walk, the walk over the samples, and seeks.
#pragma once

#include <array>

#include "aviindex.h"

namespace sarn::avi {

/// Later tracks are listed, but can be neither read nor sought.
constexpr uint32_t kMaxReadableTracks = 6;

/// The fields of "avih" that are of use.
struct avi_mainheader_avih_t {
  uint32_t dwMaxBytesPerSec = 0;
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
};

/// A place between two chunks, and how far each track has come by then.
struct Cursor {
  uint64_t offset = 0;
  std::array<Progress, kMaxReadableTracks> progress{};
};

/// Times are milliseconds.
struct avi_sample_info_t {
  Chunk chunk;
  uint64_t nTimeStamp = 0;
  uint64_t nDuration = 0;
  bool bSync = false;  // only a seek tells
};

/// A track's id is the position of its "strl" list. The tracks of one parser share the reading position.
class aviParser {
 public:
  /// `played` is the kind of track that will be read: no other's OpenDML index is looked at.
  aviParser(ClipReader& clip, cType played) : m_clip(clip), m_played(played) {}

  /// Starts afresh at each call, and keeps nothing of a walk that failed.
  PARSER_ERRORTYPE StartParsing();

  std::span<const Stream> streams() const { return m_layout.streams; }
  /// An unknown id gives a stream of no type.
  const Stream& stream(uint32_t trackId) const { return trackId < streams().size() ? streams()[trackId] : m_noStream; }
  const avi_mainheader_avih_t& GetAVIHeader() const { return m_layout.mainHeader; }
  uint64_t GetClipDurationInMsec() const;
  /// The text as stored; empty when the clip has none.
  ByteSpan getDataFromInfoChunk(uint32_t id) const;
  bool IsDRMProtection() const { return m_layout.drmProtected; }
  bool hasMovi() const { return m_layout.moviOffset != 0; }

  // Each operation below takes the id of a readable track.

  Cursor start() const;
  Cursor& position() { return m_position; }
  /// Moves `cursor` up to the track's next sample, and describes that. It stays the next until `pass` is called.
  Result<avi_sample_info_t> GetSampleInfo(Cursor& cursor, uint32_t trackId);
  void pass(Cursor& cursor, const Chunk& chunk, uint32_t trackId) const;
  /// Nothing without an index, and while the clip is still arriving.
  Result<std::optional<bool>> isIndexedKeyFrame(uint32_t trackId, const Chunk& chunk);

  bool randomAccessDenied();
  /// Describes the chunk reached, or fails and moves nothing.
  Result<avi_sample_info_t> Seek(uint32_t trackId, uint64_t timeMs, bool bSyncOnly);

 private:
  static constexpr uint32_t kMaxStreams = 22;
  static constexpr auto kInfoIds = std::to_array(
      {fourCC("IARL"), fourCC("IART"), fourCC("ICMS"), fourCC("ICMT"), fourCC("ICOP"), fourCC("ICRD"), fourCC("IGNR"),
       fourCC("IKEY"), fourCC("INAM"), fourCC("IPRD"), fourCC("ISBJ"), fourCC("ISFT"), fourCC("ISRC")});

  /// All that the header walk finds. An offset of 0 means that the thing was not met.
  struct Layout {
    avi_mainheader_avih_t mainHeader;
    ZArray<Stream> streams;
    ZArray<SuperIndex> superIndexes;
    std::array<TrackedBytes, kInfoIds.size()> info;
    std::optional<Idx1> idx1;
    uint64_t idx1Offset = 0;
    uint64_t moviOffset = 0;  // just behind the list's type
    uint64_t firstMediaChunkOffset = 0;
    bool stillArriving = false;  // so the walk stopped at "movi"
    bool hasExtendedRiff = false;
    bool drmProtected = false;
  };

  PARSER_ERRORTYPE walkClip(uint64_t& offset);
  PARSER_ERRORTYPE parseTopLevelChunk(const Chunk& chunk);
  PARSER_ERRORTYPE parseList(const Chunk& list);
  PARSER_ERRORTYPE parseHDRL(const Chunk& list);
  PARSER_ERRORTYPE parseAVIH(const Chunk& avih);
  PARSER_ERRORTYPE parseSTRL(const Chunk& list);
  cType admitStream(uint32_t fccType) const;
  PARSER_ERRORTYPE parseStreamChunk(Stream& stream, const Chunk& chunk, uint64_t listSize);
  PARSER_ERRORTYPE parseINDX(const Chunk& indx);
  PARSER_ERRORTYPE parseINFO(const Chunk& list);
  PARSER_ERRORTYPE parseMOVI(const Chunk& list);
  PARSER_ERRORTYPE parseIDX1(const Chunk& chunk);
  PARSER_ERRORTYPE SkipToNextValidMediaChunk(Idx1& idx1, const Idx1::Entry& first, uint32_t leadingOffset);
  bool isMediaChunk(uint32_t chunkId) const;

  Result<uint64_t> offsetBehindOtherChunk(const Chunk& chunk);
  /// False when the track has nothing left behind the damage.
  Result<bool> resynchronise(Cursor& cursor, uint32_t trackId, uint64_t damagedAt);
  /// PARSER_ErrorEndOfFile when there is none.
  Result<uint64_t> findChunkOfAStream(uint64_t offset);
  avi_sample_info_t describe(const Chunk& chunk, uint32_t trackId, const Progress& before) const;
  Result<avi_sample_info_t> describeSubtitle(const Chunk& chunk);

  /// Null unless the track has one with parts.
  const SuperIndex* superIndexOf(uint32_t trackId) const;
  Result<TrackIndex*> indexOf(uint32_t trackId);
  Result<TrackIndex*> searchableIndexOf(uint32_t trackId, bool openDml);
  /// Where the entry `number` of the track's index is, for the track and for the others of its kind.
  Result<Cursor> cursorAt(uint32_t trackId, TrackIndex& index, size_t number);
  Result<size_t> intactEntryFrom(uint32_t trackId, TrackIndex& index, size_t number, bool forward, bool keyFramesOnly);
  Result<avi_sample_info_t> seekInIndex(uint32_t trackId, uint64_t timeMs, bool bSyncOnly);

  ClipReader& m_clip;
  const cType m_played;
  const Stream m_noStream{};
  Layout m_layout;
  Cursor m_position;
  std::array<std::optional<TrackIndex>, kMaxReadableTracks> m_indexes;  // loaded when first needed
};

}  // namespace sarn::avi
