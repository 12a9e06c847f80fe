// A seek finds a start from the cues, the coarse index or the clusters' timecodes, and scans block headers from there.
#include <algorithm>

#include "log.h"
#include "mkavparser.h"

namespace sarn::mkav {
namespace {

// It may take a walk through all of a cluster to find it damaged, and any number of cue points can name the same one.
constexpr uint32_t kMostDamagedClusters = 16;

}  // namespace

PARSER_ERRORTYPE MKAVParser::loadCues() {
  if (m_cuesOffset) return PARSER_ErrorNone;
  if (m_seekHead && m_seekHead->cues && m_clip.availability().complete) {
    const uint64_t offset = *m_seekHead->cues;
    SARN_TRY(followSeekEntry(m_seekHead->cues, kCues));
    if (m_cuesOffset) return PARSER_ErrorNone;
    SARN_LOG(kLogHigh, "CUE not available at @offset %llu (Seek Head is corrupted)", offset);
  }
  return finishWalk();
}

bool MKAVParser::prepareRandomAccess() {
  if (!m_ready) return false;
  if (m_seekTable.exists()) return true;
  // The seek will try again, and report why it cannot.
  if (loadCues() != PARSER_ErrorNone || !m_cues.empty()) return true;
  // A live clip has neither a duration nor cues, and is sought through its clusters' timecodes.
  return clipDuration() == 0 || m_seekTable.create(clipDuration());
}

PARSER_ERRORTYPE MKAVParser::Seek(Track& track, uint64_t targetMs, FS_SEEK_MODE mode,
                                  std::optional<uint64_t>& seekPosition) {
  SARN_LOG(kLogMedium, "MKAVParser::Seek id %u nReposTime %llu eSeekMode %d", saturate<uint32_t>(track.ullTrackNumber),
           targetMs, mode);
  if (track.eCodecType == MKAV_CODEC_UNKNOWN || m_clusters.empty()) {
    SARN_LOG(kLogError, "FindNearestCluster failed 'invalid params'");
    return PARSER_ErrorSeekFail;
  }
  if (targetMs > UINT64_MAX / kMicrosecondsPerMillisecond) return PARSER_ErrorSeekFail;
  const uint64_t target =
      saturatingSub(targetMs * kMicrosecondsPerMillisecond, track.ullSeekPreRoll / kNanosecondsPerMicrosecond);
  if (target == 0) {
    SARN_LOG(kLogMedium, "MKAVParser::Seek Seeking to the begining...");
    moveTo(walkerAtStart());
    track.sample = {.ullOffset = m_clusters[0].element.dataOffset, .nSampleCount = 1, .bSync = true};
    SARN_LOG(kLogMedium, "MKAVParser::Seek Seeking to the begining successful TIME %llu ", target);
    return PARSER_ErrorNone;
  }
  if (mode >= FS_SEEK_ACCURATE) return PARSER_ErrorSeekFail;

  SARN_TRY(loadCues());
  if (!prepareRandomAccess()) return PARSER_ErrorSeekFail;
  const Result<BlockPosition> cued = FindCuePoint(track, target);
  if (isTransient(cued.error())) return cued.error();
  const std::optional<BlockPosition> indexed = cued ? std::nullopt : indexedStart(target);
  const Result<BlockPosition> start = cued ? cued : indexed ? *indexed : FindNearestCluster(target, mode);
  SARN_TRY(start);
  Result<Landing> landing = SeekToTime(track, *start, target, mode);
  if (landing.error() == PARSER_ErrorSeekFail) {
    landing = findSyncBefore(track, start->cluster, target);
  } else if (!cued && landing && landing->time > target) {
    landing = track.isVideo() ? landBeforeTarget(track, start->cluster, target, mode, *landing)
                              : firstAtTargetBehind(track, start->cluster, target, *landing);
  } else if (landing && landing->time < target && track.isVideo() &&
             (mode == FS_SEEK_DEFAULT || mode == FS_SEEK_PREVIOUS_SYNC)) {
    landing = lastSyncUpTo(track, *landing, target);
  }
  SARN_TRY(landing);

  SARN_LOG(kLogMedium, "SeekToTime sample @offset %llu @time %llu", landing->position.offset, landing->time);
  moveTo(BlockWalker(m_segment, landing->position));
  track.sample.ullTimestamp = landing->time;
  if (cued && mode == FS_SEEK_PREVIOUS_SYNC_TARGET_TIME) {
    seekPosition = saturatingMul(landing->stopTime, kNanosecondsPerMicrosecond);
  }
  return PARSER_ErrorNone;
}

// The last timecode whose time, which is rounded down, is not later than `time`.
uint64_t MKAVParser::timecodeAt(uint64_t time) const {
  if (timecodeScale() == 0) return time;
  const uint64_t nanoseconds = saturatingMul(time, kNanosecondsPerMicrosecond);
  return saturatingAdd(nanoseconds, kNanosecondsPerMicrosecond - 1) / timecodeScale();
}

// Muxers index the video, and the other tracks start where it does.
bool MKAVParser::isCueFor(const Track& track, const CueTable::Position& cue) {
  if (cue.ulCueTrack == track.ullTrackNumber) return true;
  if (track.isVideo()) return false;
  const Track* indexed = findTrack(cue.ulCueTrack);
  return (indexed != nullptr && indexed->isVideo()) || std::ranges::none_of(m_tracks, &Track::isVideo);
}

Result<BlockPosition> MKAVParser::FindCuePoint(const Track& track, uint64_t target) {
  SARN_LOG(kLogMedium, "FindCuePoint: track %u requestedTime %llu", saturate<uint32_t>(track.ullTrackNumber), target);
  const uint64_t timecode = timecodeAt(target);
  uint32_t damaged = 0;
  for (auto cues = m_cues.upTo(timecode); !cues.empty() && damaged < kMostDamagedClusters;) {
    size_t first = cues.size() - 1;
    while (first > 0 && cues[first - 1].cuePoint == cues.back().cuePoint) --first;
    const auto point = cues.subspan(first);
    cues = cues.first(first);

    const auto cue = std::ranges::find_if(point, [&](const auto& position) { return isCueFor(track, position); });
    if (cue == point.end() || cue->ullCueTime > timecode) continue;
    const Result<_cluster_info_t> cluster = MapFileOffsetToCluster(cue->ullCueClusterPosition);
    if (isTransient(cluster.error())) return cluster.error();
    if (cluster.error() == PARSER_ErrorStreamCorrupt) ++damaged;
    if (!cluster) continue;
    SARN_LOG(kLogMedium, "Seek is at cue point @time %llu", cue->ullCueTime);
    return findNumberedBlock(*cluster, cue->ulCueBlockNumber);
  }
  SARN_LOG(kLogError, "Failed to find cue point @time %llu", target);
  return PARSER_ErrorSeekFail;
}

Result<_cluster_info_t> MKAVParser::MapFileOffsetToCluster(uint64_t offset) {
  if (offset >= m_walkOffset) {
    const Result<Element> element = readSegmentChild(m_clip, m_segment, offset);
    if (isTransient(element.error())) return element.error();
    if (element->id == kCluster) {
      const Result<_cluster_info_t> cluster = ParseClusterElement(m_clip, *element);
      if (cluster || isTransient(cluster.error()) || m_walkEnded) return cluster;
    }
    SARN_LOG(kLogHigh, "MapFileOffsetToCluster does not find desired cluster");
    while (m_walkOffset <= offset && !m_walkEnded) SARN_TRY(stepWalk());
  }
  const auto* behind = std::ranges::upper_bound(m_clusters, offset, {},
                                                [](const _cluster_info_t& cluster) { return cluster.element.offset; });
  if (behind != m_clusters.begin() && offset < std::min((behind - 1)->element.end(), m_walkOffset)) {
    SARN_LOG(kLogMedium, "MapFileOffsetToCluster noffset %llu Cluster# %llu", offset, behind - 1 - m_clusters.begin());
    return *(behind - 1);
  }
  SARN_LOG(kLogHigh, "MapFileOffsetToCluster failed at noffset %llu retError %d", offset, PARSER_ErrorSeekFail);
  return PARSER_ErrorSeekFail;
}

// Blocks count from 1. A number that the cluster does not have gives its start.
Result<BlockPosition> MKAVParser::findNumberedBlock(const _cluster_info_t& cluster, uint32_t number) {
  constexpr uint64_t kNoTrack = UINT64_MAX;
  const BlockPosition start = BlockPosition::startOf(cluster);
  if (number <= 1) return start;
  BlockWalker walker(m_segment, start);
  _block_info_t block;
  for (uint32_t met = 0; met < number; ++met) {
    const PARSER_ERRORTYPE error = walker.next(m_clip, kNoTrack, block);
    if (isTransient(error)) return error;
    if (error != PARSER_ErrorNone || walker.positionOf(block).cluster.element.offset != cluster.element.offset) {
      return start;
    }
  }
  return walker.positionOf(block);
}

std::optional<BlockPosition> MKAVParser::indexedStart(uint64_t target) const {
  if (!m_seekTable.exists()) return std::nullopt;
  SARN_LOG(kLogMedium, "MKAVParser::Seek to TIME %llu using Seek Table", target);
  return m_seekTable.startFor(target);
}

Result<BlockPosition> MKAVParser::FindNearestCluster(uint64_t target, FS_SEEK_MODE mode) {
  const auto startTime = [this](const _cluster_info_t& cluster) {
    return saturate<uint64_t>(timeOf(saturate<int64_t>(cluster.ullTimecode)));
  };
  const auto isEarlier = [&](const _cluster_info_t& cluster) { return startTime(cluster) < target; };
  while (!m_walkEnded && isEarlier(m_clusters.back())) {
    if (const PARSER_ERRORTYPE error = stepWalk(); error != PARSER_ErrorNone) {
      SARN_LOG(kLogMedium, "MKAVParser::FindNearestCluster failed with error %x @ %llu", error, m_walkOffset);
      return error;
    }
  }

  const _cluster_info_t* next = m_clustersSorted ? std::ranges::partition_point(m_clusters, isEarlier)
                                                 : std::ranges::find_if_not(m_clusters, isEarlier);
  // No cluster starts behind the target, so the last one holds it.
  if (next == m_clusters.end()) {
    SARN_LOG(kLogMedium, "MKAVParser::FindNearestCluster last cluster time and offset %llu, %llu",
             m_clusters.back().ullTimecode, m_clusters.back().element.dataOffset);
    return BlockPosition::startOf(m_clusters.back());
  }
  SARN_LOG(kLogMedium, "MKAVParser::FindNearestCluster next cluster time and offset %llu, %llu", next->ullTimecode,
           next->element.dataOffset);
  if (next == m_clusters.begin()) return BlockPosition::startOf(*next);
  const _cluster_info_t& previous = *(next - 1);
  SARN_LOG(kLogMedium, "MKAVParser::FindNearestCluster prev cluster time and offset %llu, %llu", previous.ullTimecode,
           previous.element.dataOffset);
  return BlockPosition::startOf(startTime(*next) == target && mode != FS_SEEK_PREVIOUS_SYNC ? *next : previous);
}

Result<MKAVParser::Landing> MKAVParser::SeekToTime(const Track& track, const BlockPosition& start, uint64_t target,
                                                   FS_SEEK_MODE mode) {
  SARN_LOG(kLogMedium, "SeekToTime start search @offset %llu", start.offset);
  const bool takesFirstSync = track.isVideo() && (mode == FS_SEEK_DEFAULT || mode == FS_SEEK_PREVIOUS_SYNC);
  const bool staysBefore = track.isVideo() && mode == FS_SEEK_PREVIOUS_SYNC_TARGET_TIME;
  const bool takesCloser = track.isVideo() && mode == FS_SEEK_CLOSEST;

  BlockWalker walker(m_segment, start);
  std::optional<Landing> before;
  _block_info_t block;
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  while ((error = nextBlockOf(track, walker, block)) == PARSER_ErrorNone) {
    const auto time = saturate<uint64_t>(timeOf(block.timecode));
    // A block timed past the clip's end has a damaged header, and is no place to land.
    if (clipDuration() != 0 && time > clipDuration()) continue;
    if (staysBefore && before && time >= target) return Landing{before->position, before->time, time};
    if (track.isVideo() && !block.sync) continue;
    const Result<bool> damaged = hasDamagedLacing(block);
    SARN_TRY(damaged);
    if (*damaged) continue;
    const Landing here{walker.positionOf(block), time, time};
    if (takesFirstSync) return here;
    if (time >= target) return takesCloser && before && time - target > target - before->time ? *before : here;
    before = here;
  }
  if (isTransient(error)) return error;
  if (!before) return PARSER_ErrorSeekFail;
  return *before;
}

// Reading drops such a block, so a seek cannot land on it. A block without lacing needs no read to tell.
Result<bool> MKAVParser::hasDamagedLacing(const _block_info_t& block) {
  BlockFrames frames;
  const PARSER_ERRORTYPE error = frames.CalcFrameSizes(m_clip, block);
  if (isTransient(error)) return error;
  return error == PARSER_ErrorStreamCorrupt;
}

// Hands `visit` each block of the track in the cluster, in their order there, with its place and time, while it
// answers true. A read that fails for good ends the walk as the end of the cluster does.
template <class Visit>
PARSER_ERRORTYPE MKAVParser::forEachBlockIn(const _cluster_info_t& cluster, const Track& track, Visit visit) {
  BlockWalker walker(m_segment, BlockPosition::startOf(cluster));
  _block_info_t block;
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  while ((error = walker.next(m_clip, track.ullTrackNumber, block)) == PARSER_ErrorNone) {
    const BlockPosition position = walker.positionOf(block);
    if (position.cluster.element.offset != cluster.element.offset) break;
    if (block.nTrackNumber != track.ullTrackNumber) continue;
    const Result<bool> goesOn = visit(block, position, saturate<uint64_t>(timeOf(block.timecode)));
    SARN_TRY(goesOn);
    if (!*goesOn) break;
  }
  return isTransient(error) ? error : PARSER_ErrorNone;
}

// A clip with few key frames may have none from where the search starts: the last one at or before the target, which
// is what a cue point would name, is then the nearest. The clusters are searched backwards, each on its own; a frame
// of the track shown after the target ends a cluster's search, whatever the other tracks' blocks before it say.
Result<MKAVParser::Landing> MKAVParser::findSyncBefore(const Track& track, const _cluster_info_t& start,
                                                       uint64_t target) {
  while (!m_walkEnded && m_walkOffset <= start.element.offset) SARN_TRY(stepWalk());
  const auto offsetOf = [](const _cluster_info_t& cluster) { return cluster.element.offset; };
  for (const auto* cluster = std::ranges::upper_bound(m_clusters, start.element.offset, {}, offsetOf);
       cluster != m_clusters.begin();) {
    --cluster;
    std::optional<Landing> last;
    const PARSER_ERRORTYPE walked = forEachBlockIn(
        *cluster, track, [&](const _block_info_t& block, const BlockPosition& position, uint64_t time) -> Result<bool> {
          if (time > target) return false;
          if (!block.sync && track.isVideo()) return true;
          const Result<bool> damaged = hasDamagedLacing(block);
          SARN_TRY(damaged);
          if (!*damaged) last = Landing{position, time, time};
          return true;
        });
    SARN_TRY(walked);
    if (last) {
      SARN_LOG(kLogMedium, "SeekToTime takes the last sync sample up to the target @time %llu", last->time);
      return *last;
    }
  }
  return PARSER_ErrorSeekFail;
}

// Without cues a seek starts from an index entry or in the cluster that holds the target, and neither need have a key
// frame before the target where an earlier cluster has one: that is where the cues would have sent the seek, and where
// the same seek lands before the index has filled or, while the clip downloads, once the cues have come.
Result<MKAVParser::Landing> MKAVParser::landBeforeTarget(const Track& track, const _cluster_info_t& start,
                                                         uint64_t target, FS_SEEK_MODE mode, const Landing& landing) {
  if (mode == FS_SEEK_NEXT_SYNC) return landing;
  const Result<Landing> before = findSyncBefore(track, start, target);
  if (!before) return isTransient(before.error()) ? before : landing;
  const bool fartherBack = target - before->time >= landing.time - target;
  return mode == FS_SEEK_CLOSEST && fartherBack ? landing : before;
}

// A seek table's entry, the start of a cluster, or a cue point that names no block, as GStreamer writes them, may lie
// key frames before the target: the walk goes on from the first of them to the last at or before the target.
Result<MKAVParser::Landing> MKAVParser::lastSyncUpTo(const Track& track, const Landing& first, uint64_t target) {
  BlockWalker walker(m_segment, first.position);
  Landing last = first;
  _block_info_t block;
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  while ((error = nextBlockOf(track, walker, block)) == PARSER_ErrorNone) {
    const auto time = saturate<uint64_t>(timeOf(block.timecode));
    if (!block.sync || (clipDuration() != 0 && time > clipDuration())) continue;
    if (time > target) break;
    const Result<bool> damaged = hasDamagedLacing(block);
    SARN_TRY(damaged);
    if (!*damaged) last = Landing{walker.positionOf(block), time, time};
  }
  if (isTransient(error)) return error;
  return last;
}

// Clusters are timed by their first block, and a muxer that laces audio may leave a block in one cluster that is timed
// past the start of the next: the track's first block at or after the target can then lie in a cluster before the one
// that the search by time starts in, where a cue point would have started it. The clusters before are searched back
// while each holds such a block, or none of the track at all.
Result<MKAVParser::Landing> MKAVParser::firstAtTargetBehind(const Track& track, const _cluster_info_t& start,
                                                            uint64_t target, Landing landing) {
  // Small clusters of video alone may stand between two of the track's; a muxer keeps its blocks nearer than that.
  constexpr int kMostClustersWithoutTheTrack = 4;
  const auto offsetOf = [](const _cluster_info_t& cluster) { return cluster.element.offset; };
  int without = 0;
  for (const auto* cluster = std::ranges::lower_bound(m_clusters, start.element.offset, {}, offsetOf);
       cluster != m_clusters.begin() && without < kMostClustersWithoutTheTrack;) {
    --cluster;
    std::optional<Landing> first;
    bool holdsTrack = false;
    const PARSER_ERRORTYPE walked = forEachBlockIn(
        *cluster, track, [&](const _block_info_t& block, const BlockPosition& position, uint64_t time) -> Result<bool> {
          holdsTrack = true;
          if (time < target || time > landing.time) return true;
          const Result<bool> damaged = hasDamagedLacing(block);
          SARN_TRY(damaged);
          if (!*damaged) first = Landing{position, time, time};
          return !first;
        });
    SARN_TRY(walked);
    if (!first && holdsTrack) break;
    if (first) landing = *first;
    without = holdsTrack ? 0 : without + 1;
  }
  return landing;
}

}  // namespace sarn::mkav
