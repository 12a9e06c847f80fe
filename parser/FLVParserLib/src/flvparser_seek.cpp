// Seeks: by the key-frame table where that reaches, else by a walk over the tags.
#include <algorithm>

#include "flvparser.h"
#include "log.h"

namespace sarn::flv {
namespace {

uint64_t distance(uint64_t left, uint64_t right) { return left > right ? left - right : right - left; }

// The nearer of the two entries around a time, or the earlier if they are equally near. Nothing when none lies after
// it.
std::optional<_flv_keyframe_entry_t> SeekUsingInternalSeekTable(std::span<const _flv_keyframe_entry_t> table,
                                                                uint64_t timeMs) {
  const auto next = std::ranges::upper_bound(table, timeMs, {}, &_flv_keyframe_entry_t::ullTime);
  if (next == table.end()) return std::nullopt;
  const auto previous = next == table.begin() ? next : next - 1;
  const auto chosen = distance(next->ullTime, timeMs) < distance(previous->ullTime, timeMs) ? next : previous;
  SARN_LOG(kLogMedium, "SeekUsingInternalSeekTable, updated offset & time are %llu, %llu", chosen->ullOffset,
           chosen->ullTime);
  return *chosen;
}

bool isSampleOf(const Track& track, const _tag_info_t& tag) { return tag.ucTagType == track.tagType && tag.isSample(); }

}  // namespace

bool FLVParser::prepareRandomAccess() {
  if (!m_metadata.keyFrames.empty() || m_sCustomSeekTable.exists()) return true;
  return m_metadata.duration != 0 && m_sCustomSeekTable.create(m_metadata.duration);
}

Result<uint64_t> FLVParser::Seek(uint32_t trackId, uint64_t timeMs) {
  Track& track = m_tracks[trackId];
  // The table of a clip that was cut short goes on past its end.
  const std::span<const Place> table = m_metadata.keyFrames;
  const auto cut = std::ranges::find_if(table, [&](const Place& entry) { return entry.ullOffset >= m_clip.size(); });
  const std::span<const Place> inClip(table.begin(), cut);
  auto listed = timeMs != 0 ? SeekUsingInternalSeekTable(inClip, timeMs) : std::nullopt;
  std::optional<uint64_t> walkFrom;
  if (listed && track.tagType == kVideoTag) {
    // Some writers list tags of audio as well, which no video can start from: the walk then starts from the first
    // entry after the time, and goes back to the key frame before it as it does without a table.
    const auto keyFrame = isKeyFrameAt(track, listed->ullOffset);
    SARN_TRY(keyFrame);
    if (!*keyFrame) {
      walkFrom = std::ranges::upper_bound(inClip, timeMs, {}, &Place::ullTime)->ullOffset;
      listed.reset();
    }
  }
  const Result<Place> place = listed ? *listed : findPlace(track, timeMs, walkFrom);
  SARN_TRY(place);
  m_nCurrOffset = place->ullOffset;
  m_nSeekTime = listed ? place->ullTime : 0;
  // A seek back past a splice lands where the configuration before it holds.
  const auto behind = std::ranges::lower_bound(track.changes, place->ullOffset, {}, &Configuration::offset);
  if (behind != track.changes.begin() && !std::ranges::equal((behind - 1)->bytes.span(), track.configuration.span())) {
    putInForce(track, (behind - 1)->bytes);
    track.changeDue = true;
  }
  return place->ullTime;
}

// The last key frame that is known at or before a time, and lies inside the clip.
std::optional<FLVParser::Place> FLVParser::keyFrameBefore(uint64_t timeMs) const {
  const auto indexed = m_sCustomSeekTable.keyFrameBefore(timeMs);
  std::optional<Place> found;
  if (indexed) found = Place{indexed->ullOffset, indexed->ullTime};
  for (const Place& entry : m_metadata.keyFrames) {
    if (entry.ullTime <= timeMs && entry.ullOffset < m_clip.size()) found = entry;
  }
  return found;
}

// Whether the video can start at the tag at `offset`.
Result<bool> FLVParser::isKeyFrameAt(const Track& track, uint64_t offset) {
  const auto tag = ParseFLVTag(m_clip, offset);
  if (!tag) return isTransient(tag.error()) ? Result<bool>(tag.error()) : false;
  return isSampleOf(track, *tag) ? isUsable(track, *tag) : false;
}

Result<FLVParser::Place> FLVParser::findPlace(const Track& track, uint64_t timeMs, std::optional<uint64_t> from) {
  if (timeMs == 0) return Place{track.startOffset, 0};
  const auto known = from ? from : m_sCustomSeekTable.nearest(timeMs);
  const auto keyFrame = keyFrameBefore(timeMs);
  const uint64_t offset = known ? *known : std::max(m_nCurrOffset, keyFrame ? keyFrame->ullOffset : 0);
  const auto first = ParseFLVTag(m_clip, offset);
  if (!first) return isTransient(first.error()) ? first.error() : lastUsableBefore(track, timeMs);
  const bool forward = first->ullTime <= timeMs;
  // A walk forward may land on the video's key frame known to lie before where it starts, which an entry of the table
  // need not be.
  const bool knowsKeyFrames = forward && track.tagType == kVideoTag && keyFrame;
  const Result<bool> usable = knowsKeyFrames ? isKeyFrameAt(track, keyFrame->ullOffset) : false;
  SARN_TRY(usable);
  Result<Place> place = walkToNearest(track, *first, timeMs, forward, *usable ? keyFrame : std::nullopt);
  // A walk back sees nothing behind the tag it started from, where a nearer key frame may follow.
  if (!forward && place && place->ullTime <= timeMs) place = walkToNearest(track, *first, timeMs, true, *place);
  return place || isTransient(place.error()) ? place : lastUsableBefore(track, timeMs);
}

// Whether the track can start at one of its samples. The index learns of it too.
Result<bool> FLVParser::isUsable(const Track& track, const _tag_info_t& tag) {
  // The tag that a cut goes through is never handed out.
  const PARSER_ERRORTYPE held = m_clip.checkHeld(tag.payloadOffset(), tag.nPayloadSize);
  if (held == PARSER_ErrorEndOfFile) return false;
  SARN_TRY(held);
  Result<bool> usable = tag.bKeyFrame;
  if (track.codec == FLV_CODEC_AVC && tag.bKeyFrame) {
    usable = tag.codec == FLV_CODEC_AVC ? IsKeyFrame(m_clip, tag, track.nalLengthSize) : false;
  }
  if (usable) offerToIndex(tag, *usable);
  return usable;
}

Result<_tag_info_t> FLVParser::tagBefore(const _tag_info_t& tag) {
  const uint64_t step = uint64_t{tag.nPrevTagSize} + kPreviousTagSizeBytes;
  const auto before = ParseFLVTag(m_clip, saturatingSub(tag.ullTagOffset, step));
  return before && before->end() != tag.ullTagOffset ? PARSER_ErrorStreamCorrupt : before;
}

// Walks from `tag` towards the time, and on beyond it until no tag can be nearer than the last usable one before it.
// An index entry can start the walk behind that one: `before`, a usable tag known to lie in front of it, stands for it.
Result<FLVParser::Place> FLVParser::walkToNearest(const Track& track, _tag_info_t tag, uint64_t timeMs, bool forward,
                                                  std::optional<Place> before) {
  SARN_LOG(kLogMedium, "FLVParser::Seek for track %u starts @ %llu, direction %d",
           static_cast<uint32_t>(&track - m_tracks.data()), tag.ullTagOffset, forward);
  Result<Place> candidate = PARSER_ErrorSeekFail;
  if (before && before->ullOffset < tag.ullTagOffset) candidate = *before;
  for (;;) {
    if (isSampleOf(track, tag)) {
      const auto usable = isUsable(track, tag);
      if (!usable) return isTransient(usable.error()) ? usable.error() : candidate;
      const bool reached = forward ? tag.ullTime >= timeMs : tag.ullTime <= timeMs;
      if (reached && candidate && distance(tag.ullTime, timeMs) > distance(candidate->ullTime, timeMs)) break;
      if (*usable) {
        candidate = Place{tag.ullTagOffset, tag.ullTime};
        if (reached) break;
        SARN_LOG(kLogLow, "FLVParser::Seek prev entry time %llu offset %llu", tag.ullTime, tag.ullTagOffset);
      }
    }
    // Back at the start of the track's data, the nearest usable tag lies after the time, if any does.
    if (!forward && tag.ullTagOffset <= track.startOffset) return candidate ? candidate : Place{track.startOffset, 0};
    const auto next = forward ? ParseTagAtOrAfter(m_clip, tag.end()) : tagBefore(tag);
    if (isTransient(next.error())) return next.error();
    if (!next) break;
    tag = *next;
  }
  return candidate;
}

// For a track that has ended, and a walk that found nothing. It goes forwards, and so trusts no PreviousTagSize.
Result<FLVParser::Place> FLVParser::lastUsableBefore(const Track& track, uint64_t timeMs) {
  const auto walkFrom = [&](uint64_t offset) -> Result<Place> {
    Result<Place> found = PARSER_ErrorSeekFail;
    auto tag = ParseFLVTag(m_clip, offset);
    for (; tag; tag = ParseTagAtOrAfter(m_clip, tag->end())) {
      if (!isSampleOf(track, *tag)) continue;
      const auto usable = isUsable(track, *tag);
      if (isTransient(usable.error())) return usable.error();
      if (!*usable) continue;
      if (tag->ullTime > timeMs) return found ? found : Place{tag->ullTagOffset, tag->ullTime};
      found = Place{tag->ullTagOffset, tag->ullTime};
    }
    return isTransient(tag.error()) ? tag.error() : found;
  };
  // The audio may end before the last key frame.
  const auto known = keyFrameBefore(timeMs);
  const auto near = known ? walkFrom(known->ullOffset) : PARSER_ErrorSeekFail;
  return near.error() == PARSER_ErrorSeekFail ? walkFrom(track.startOffset) : near;
}

}  // namespace sarn::flv
