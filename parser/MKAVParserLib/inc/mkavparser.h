// The engine under MKAVFile: the Segment's structure, the reading of samples, and seeking.
#pragma once

#include "mkavindex.h"
#include "mkavtrack.h"
#include "outputmodes.h"

namespace sarn::mkav {

constexpr uint64_t kNanosecondsPerMicrosecond = 1000;

struct _seg_info_t {
  uint64_t ullTimecodeScale = 1'000'000;  // nanoseconds per tick
  uint64_t duration = 0;                  // microseconds
  SharedBytes muxingApp;
  SharedBytes writingApp;
};

enum TagRow {
  kTagTitle,
  kTagArtist,
  kTagLeadPerformer,
  kTagComposer,
  kTagGenre,
  kTagAuthor,
  kTagAlbum,
  kTagDateRecorded,
  kTagDateReleased,
  kTagRows,
};

/// The first SimpleTag of a name, whatever its Targets.
struct _tag_info_type {
  bool found = false;
  bool hasString = false;
  SharedBytes pTagString;
};

/// One walk over the children of the Segment serves everything. The open takes it as far as the first cluster; a
/// query for tags, and a seek that has no cues, take it further. Sample reading goes its own way and needs no table.
///
/// Times are microseconds. Every operation that fails for a transient reason can be repeated.
class MKAVParser {
 public:
  explicit MKAVParser(ClipReader& clip);
  ~MKAVParser();

  /// After PARSER_ErrorDataUnderRun a further call goes on where this one stopped.
  PARSER_ERRORTYPE StartParsing();

  bool isWebm() const { return m_bIsWebm; }
  const std::optional<_seg_info_t>& segmentInfo() const { return m_segmentInfo; }
  uint64_t clipDuration() const { return m_segmentInfo ? m_segmentInfo->duration : 0; }
  /// None until the open has succeeded.
  std::span<Track> tracks() { return m_ready ? m_tracks.span() : std::span<Track>(); }
  Track* findTrack(uint64_t trackNumber);
  Result<const _tag_info_type*> GetClipMetaData(TagRow row);

  /// Empty when the track has none. `raw` asks for H.264 and HEVC configuration as it is stored.
  Result<ByteSpan> GetCodecHeader(Track& track, bool raw);

  /// Delivers the track's next sample and describes it in `track.sample`. All tracks share one reading position.
  /// `size` gets the bytes delivered, or with PARSER_ErrorInsufficientBufSize the bytes needed.
  PARSER_ERRORTYPE GetCurrentSample(Track& track, MutableByteSpan out, uint32_t& size);

  /// Gets ready to seek, and tells whether the clip allows it.
  bool prepareRandomAccess();
  /// Describes the sample reached in `track.sample`. FS_SEEK_PREVIOUS_SYNC_TARGET_TIME through a cue point also sets
  /// `seekPosition`, to the time in nanoseconds of the first sample at or after the target.
  PARSER_ERRORTYPE Seek(Track& track, uint64_t targetMs, FS_SEEK_MODE mode, std::optional<uint64_t>& seekPosition);

  AudioOutputModes& outputModes() { return m_outputModes; }

 private:
  /// What the first SeekHead names. An entry is cleared once it has been followed.
  struct SeekHead {
    std::optional<uint64_t> info;
    std::optional<uint64_t> tracks;
    std::optional<uint64_t> cues;
  };

  struct Landing {
    BlockPosition position;
    uint64_t time = 0;
    uint64_t stopTime = 0;  // of the sample that ended the scan
  };

  // mkavparser.cpp
  PARSER_ERRORTYPE findSegment();
  PARSER_ERRORTYPE ParseEBMLDocHeader(const Element& header);
  PARSER_ERRORTYPE ParseSegmentElement();
  bool headersParsed() const { return m_segmentInfo && !m_tracks.empty(); }
  bool IsMetaDataParsingDone() const { return headersParsed() && !m_clusters.empty(); }
  PARSER_ERRORTYPE EnsureDataCanBeRead(const Element& element) const;
  PARSER_ERRORTYPE followSeekEntry(std::optional<uint64_t>& entry, uint32_t id);
  PARSER_ERRORTYPE stepWalk();
  PARSER_ERRORTYPE walkOnBehind(uint64_t from);
  PARSER_ERRORTYPE endWalk();
  PARSER_ERRORTYPE finishWalk();
  PARSER_ERRORTYPE parseSegmentChild(const Element& child);
  PARSER_ERRORTYPE ParseSeekHeadElement(const Element& element);
  PARSER_ERRORTYPE ParseSegmentInfo(const Element& element);
  PARSER_ERRORTYPE ParseTracksElement(const Element& element);
  PARSER_ERRORTYPE ParseCuesElement(const Element& element);

  // mkavparser_tags.cpp
  PARSER_ERRORTYPE ParseTagsElement(const Element& element);
  PARSER_ERRORTYPE ParseTagElement(const Element& element);

  // mkavparser_samples.cpp
  uint64_t timecodeScale() const { return m_segmentInfo ? m_segmentInfo->ullTimecodeScale : 0; }
  int64_t timeOf(int64_t timecode) const;
  BlockWalker walkerAtStart() const;
  void moveTo(const BlockWalker& walker);
  PARSER_ERRORTYPE nextBlockOf(const Track& track, BlockWalker& walker, _block_info_t& block);
  PARSER_ERRORTYPE findFrame(const Track& track);
  ByteSpan strippedHeader(const Track& track) const;
  /// False when the frames were damaged, and have been passed over.
  Result<bool> ReadFrames(Track& track, MutableByteSpan out, uint32_t& size);
  bool dropFrames(uint32_t count, uint32_t& size);
  PARSER_ERRORTYPE reportSizeNeeded(const Track& track, uint32_t count, uint32_t& size);
  PARSER_ERRORTYPE readHdr10Plus(Track& track);
  void UpdateSampleProperties(Track& track, ByteSpan sample);
  PARSER_ERRORTYPE cutMpeg4Configuration(Track& track);

  // mkavparser_seek.cpp
  PARSER_ERRORTYPE loadCues();
  uint64_t timecodeAt(uint64_t time) const;
  bool isCueFor(const Track& track, const CueTable::Position& cue);
  Result<BlockPosition> FindCuePoint(const Track& track, uint64_t target);
  Result<_cluster_info_t> MapFileOffsetToCluster(uint64_t offset);
  Result<BlockPosition> findNumberedBlock(const _cluster_info_t& cluster, uint32_t number);
  std::optional<BlockPosition> indexedStart(uint64_t target) const;
  Result<BlockPosition> FindNearestCluster(uint64_t target, FS_SEEK_MODE mode);
  Result<Landing> SeekToTime(const Track& track, const BlockPosition& start, uint64_t target, FS_SEEK_MODE mode);
  Result<bool> hasDamagedLacing(const _block_info_t& block);
  template <class Visit>
  PARSER_ERRORTYPE forEachBlockIn(const _cluster_info_t& cluster, const Track& track, Visit visit);
  Result<Landing> findSyncBefore(const Track& track, const _cluster_info_t& start, uint64_t target);
  Result<Landing> landBeforeTarget(const Track& track, const _cluster_info_t& start, uint64_t target, FS_SEEK_MODE mode,
                                   const Landing& landing);
  Result<Landing> lastSyncUpTo(const Track& track, const Landing& first, uint64_t target);
  Result<Landing> firstAtTargetBehind(const Track& track, const _cluster_info_t& start, uint64_t target,
                                      Landing landing);

  ClipReader& m_clip;
  bool m_bIsWebm = false;
  bool m_ready = false;

  Element m_segment;
  uint64_t m_walkOffset = 0;
  uint64_t m_walkLast = 0;  // of the element that the walk last stepped over
  bool m_walkInUnknownSize = false;
  bool m_walkEnded = false;
  std::optional<SeekHead> m_seekHead;
  std::optional<_seg_info_t> m_segmentInfo;
  ZArray<Track> m_tracks;
  std::array<_tag_info_type, kTagRows> m_tags;
  ZArray<_cluster_info_t> m_clusters;  // every cluster that the walk has passed
  bool m_clustersSorted = true;
  CueTable m_cues;
  std::optional<uint64_t> m_cuesOffset;  // of the element that m_cues stands for
  CoarseIndex m_seekTable;

  AudioOutputModes m_outputModes;
  BlockWalker m_blocks;
  _block_info_t m_block;
  bool m_blockAwaitsSplit = false;
  BlockFrames m_frames;
};

}  // namespace sarn::mkav
