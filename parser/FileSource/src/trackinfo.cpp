/*
 * Asks a parser instance for its tracks and turns the answers into rows for the track table, with
 * times in microseconds. One walk over the track ids serves both the count by media type and the
 * full description; the description keeps the tracks of one type and has a filler for that type
 * complete a zeroed info. Running out of memory for the ids is told apart from having no tracks,
 * so that a caller can keep the rows it has. The base time of a track is converted here too, in
 * both directions.
 */
#include "trackinfo.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace sarn {
namespace {

// Calls `visit` with the id and the codec byte of each track that can be listed. False when there is no memory.
bool forEachTrack(FileBase& instance, auto visit) {
  // No tracks is a success with nothing to visit.
  const auto count = saturate<uint32_t>(instance.getNumTracks());
  if (count == 0) return true;
  if (count > FILE_SOURCE_MAX_NUM_TRACKS) SARN_LOG(kLogHigh, "Clip has more tracks than what FileSource supports!!!");
  std::array<uint32_t, FILE_SOURCE_MAX_NUM_TRACKS> few{};
  // getTrackWholeIDList is given no size, so the buffer must have room for every id the instance
  // has, even though only the first FILE_SOURCE_MAX_NUM_TRACKS are visited. The heap is used only
  // when the count exceeds that limit.
  auto many = count > few.size() ? TrackedArray<uint32_t>::allocate(count) : TrackedArray<uint32_t>();
  if (count > few.size() && !many) return false;
  const std::span<uint32_t> ids = many ? many.span() : std::span(few).first(count);
  instance.getTrackWholeIDList(ids.data());
  for (const uint32_t id : slice(ids, 0, FILE_SOURCE_MAX_NUM_TRACKS)) visit(id, instance.getTrackOTIType(id));
  return true;
}

// Expects a zeroed info: with a timescale of 0 it returns early, and duration and timeScale stay
// 0.
template <class Info>
void fillCommon(FileBase& instance, const TrackKind& track, Info& info) {
  info.id = track.id;
  info.minorType = track.minorType;
  const uint32_t timescale = instance.getTrackMediaTimescale(track.id);
  if (timescale == 0) return;
  const uint64_t duration = toMicroseconds(instance.getTrackMediaDuration(track.id), timescale);
  // A duration that does not fit a signed 64-bit value counts as unknown and becomes 0. The
  // timescale reported is that of the converted value: 90000 ticks at 45000 per second give a
  // duration of 2000000 and a timeScale of 1000000.
  info.duration = duration <= INT64_MAX ? duration : 0;
  info.timeScale = kMicrosecondsPerSecond;
}

// Parsers give the encoder's delay and padding as narrow hexadecimal text.
uint32_t gaplessValue(FileBase& instance, FileSourceMetaDataType item) {
  constexpr uint32_t kCapacity = 32;
  // One zeroed element more than the parser is told of, which ends the text for strtoul even if
  // all 32 are filled.
  std::array<wchar_t, kCapacity + 1> text{};
  uint32_t size = kCapacity;
  instance.GetClipMetaData(text.data(), &size, item);
  // The text "840" gives 2112. Text that does not start with a hexadecimal number gives 0, just as
  // a missing item does.
  return size != 0 ? saturate<uint32_t>(std::strtoul(reinterpret_cast<const char*>(text.data()), nullptr, 16)) : 0;
}

// Needs info.id, so it runs after fillCommon. If the query fails, the info stays as it was.
void fillAc3Substreams(FileBase& instance, FileSourceAudioInfo& info) {
  FileSourceAC3Params params{.substreamIndex = 1};
  if (instance.GetStreamParameter(info.id, FS_IndexParamAudioAC3, &params) != PARSER_ErrorNone) return;
  info.ac3IndependentSubstreams = params.numIndependentSubstreams;
  // A channel count of 0 here does not displace the one from GetNumAudioChannels.
  if (params.numChannels != 0) info.numChannels = params.numChannels;
  SARN_LOG(kLogLow, "AC3/EC3: IndSub Stream = %d NoOfChannels = %d,ACMOD = %d BSMOD = %d",
           params.numIndependentSubstreams, params.numChannels, params.acmod, params.bsmod);
}

void FillAudioTrackInfo(FileBase& instance, const TrackKind& track, FileSourceAudioInfo& info) {
  fillCommon(instance, track, info);
  info.numChannels = saturate<uint32_t>(instance.GetNumAudioChannels(track.id));
  info.bitRate = instance.getTrackAverageBitrate(track.id);
  info.minBitRate = instance.getTrackMinBitrate(track.id);
  info.maxBitRate = instance.getTrackMaxBitrate(track.id);
  info.samplingRate = instance.getTrackAudioSamplingFreq(track.id);
  info.bitsPerSample = instance.GetAudioBitsPerSample(track.id);
  instance.getTrackLanguage(track.id, info.language);
  info.encoderDelay = gaplessValue(instance, FILE_SOURCE_MD_ENC_DELAY);
  info.paddingDelay = gaplessValue(instance, FILE_SOURCE_MD_PADDING_DELAY);
  // The clip's metadata comes first and is the same for each audio track; the track's own value is
  // used only where that gave 0.
  if (info.encoderDelay == 0) info.encoderDelay = instance.getTrackEncoderDelay(track.id);
  if (info.paddingDelay == 0) info.paddingDelay = instance.getTrackEncoderPadding(track.id);
  if (isAc3(track.minorType)) fillAc3Substreams(instance, info);
}

void FillVideoTrackInfo(FileBase& instance, const TrackKind& track, FileSourceVideoInfo& info) {
  fillCommon(instance, track, info);
  info.reserved1 = 1;
  info.bitRate = instance.getTrackAverageBitrate(track.id);
  info.frameRate = instance.getTrackVideoFrameRate(track.id);
  info.capturedFrameRate = instance.getTrackVideoCapturedFrameRate(track.id);
  info.frameWidth = instance.getTrackVideoFrameWidth(track.id);
  info.frameHeight = instance.getTrackVideoFrameHeight(track.id);
  info.displayWidth = instance.getTrackVideoDisplayWidth(track.id);
  info.displayHeight = instance.getTrackVideoDisplayHeight(track.id);
  info.rotationDegrees = instance.getRotationDegrees(track.id);
  info.totalFrames = instance.getTotalNumberOfFrames(track.id);
  instance.getTrackLanguage(track.id, info.language);
}

void FillTextTrackInfo(FileBase& instance, const TrackKind& track, FileSourceTextInfo& info) {
  fillCommon(instance, track, info);
  info.reserved1 = 1;
  // Zeroed, so the frame size is 0 if the parser leaves the parameters alone.
  FileSourceTrackParams params{};
  instance.GetStreamParameter(track.id, FS_IndexParamOtherTrackInfo, &params);
  info.textFrameSize = params.textFrameSize;
  instance.getTrackLanguage(track.id, info.language);
}

// The only filler that can fail, and then the track is left out of the list. It bypasses
// fillCommon, so no duration is asked for.
bool FillImageTrackInfo(FileBase& instance, const TrackKind& track, FileSourceImageInfo& info) {
  info.id = track.id;
  info.minorType = track.minorType;
  if (!instance.UpdateImageTrackInfo(track.id, &info)) {
    SARN_LOG(kLogError, "FileSource::FillImageTrackInfo failed to get image track info");
    return false;
  }
  SARN_LOG(kLogMedium, "FileSource::FillImageTrackInfo height %u, width %u", info.height, info.width);
  return true;
}

bool fillTrackInfo(FileBase& instance, const TrackKind& track, MediaTrackInfo& info) {
  std::memset(&info, 0, sizeof info);
  switch (track.majorType) {
    case kAudio: FillAudioTrackInfo(instance, track, info.audioTrackInfo); return true;
    case kVideo: FillVideoTrackInfo(instance, track, info.videoTrackInfo); return true;
    case kText: FillTextTrackInfo(instance, track, info.textTrackInfo); return true;
    case kImage: return FillImageTrackInfo(instance, track, info.imageTrackInfo);
    default: fillCommon(instance, track, info.metaTrackInfo); return true;
  }
}

}  // namespace

TrackCounts IdentifyTracksMajorType(FileBase& instance) {
  TrackCounts present;
  // If memory runs out nothing is visited, and the result is the same as for an instance without
  // tracks.
  forEachTrack(instance, [&](uint32_t /*id*/, uint8_t codec) {
    const FileSourceMjMediaType type = MapCodecToMajorType(codec);
    // kUnlisted is not a type to count under, so two video tracks and one unlisted track add only
    // two, both to kVideo.
    if (type != kUnlisted) ++present[type];
  });
  return present;
}

std::optional<TrackList> describeTracks(FileBase& instance, FileSourceMjMediaType type) {
  const char* name = kMediaTypeNames[type].title;
  SARN_LOG(kLogMedium, "FileSource::fill%sTrackInfo", name);
  SARN_LOG(kLogMedium, "FileSource::fill%sTrackInfo numTracks in file %d", name, instance.getNumTracks());
  TrackList tracks;
  const bool asked = forEachTrack(instance, [&](uint32_t id, uint8_t codec) {
    if (type == kAudio)
      SARN_LOG(kLogMedium, "FileSource::fillAudioTrackInfo codecType ret from getTrackOTIType %d", codec);
    // Each call walks all the ids and keeps one type, so listing every type takes one call for
    // each.
    if (MapCodecToMajorType(codec) != type) return;
    TrackRow track{.kind = {id, type, MapCodecToMinorType(codec)}};
    const char* label = type == kMeta ? "META " : type == kImage ? "IMAGE " : "";
    SARN_LOG(type == kMeta ? kLogMedium : kLogHigh, "FILE_SOURCE_MN_TYPE [%d] for %sTRACK_ID [%u]",
             track.kind.minorType, label, id);
    if (fillTrackInfo(instance, track.kind, track.info)) tracks.add(track);
  });
  // An empty list would make fillTracks clear its rows; nullopt leaves them.
  if (!asked) return std::nullopt;
  SARN_LOG(kLogMedium, "FileSource::fill%sTrackInfo m_n%sTracks %llu", name, name, tracks.all().size());
  return tracks;
}

std::optional<uint64_t> baseTimeOf(FileBase& instance, uint32_t trackId) {
  uint64_t ticks = 0;
  // No base time is not the same as a base time of 0, which is returned as a value.
  if (!instance.getBaseTime(trackId, &ticks)) return std::nullopt;
  return toMicroseconds(ticks, instance.getTrackMediaTimescale(trackId));
}

FileSourceStatus setBaseTimeOf(FileBase& instance, uint32_t trackId, uint64_t time) {
  // The reverse of baseTimeOf: 2000000 microseconds at a timescale of 45000 become 90000 ticks.
  const uint64_t ticks = rescale(time, instance.getTrackMediaTimescale(trackId), kMicrosecondsPerSecond);
  if (instance.setBaseTime(trackId, ticks)) return FILE_SOURCE_SUCCESS;
  SARN_LOG(kLogError, "FileSource::SetClipMetaData clipFileBase or pMetaData is NULL");
  return FILE_SOURCE_DATA_NOTAVAILABLE;
}

}  // namespace sarn
