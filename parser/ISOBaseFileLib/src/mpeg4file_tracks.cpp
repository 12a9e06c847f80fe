// Which of the box reader's records become tracks, under which ids and with which codecs.
#include <algorithm>
#include <array>

#include "audioheaders.h"
#include "codecrecords.h"
#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Track = Mpeg4File::Track;

// record, video and audio return references, so when no track fits they need an empty one to refer
// to.
const Track kNoTrack;
const video_fmt_file_info_type kNoMovie;

constexpr uint8_t kBsacAudioObjectType = 22;

struct CodecOfEntry {
  video_fmt_stream_type type;
  video_fmt_subtype subtype;
  CodecByte codec;
};

// Any other track goes by its objectTypeIndication.
constexpr CodecOfEntry kCodecs[] = {
    {VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H264, kCodecH264},
    {VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_HEVC, kCodecHEVC},
    {VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_AV1, kCodecAV1},
    {VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_MPEG2, kCodecMPEG2},
    {VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H263, kCodecH263},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_QCELP_ESDS, kCodecQCELP},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EVRC, kCodecEVRC},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EVRC_ESDS, kCodecEVRC},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AMR, kCodecAMR},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG1, kCodecMP3},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG2, kCodecMP3},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_QCELP, kCodecQCELP210},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AMR_WB, kCodecAMRWB},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AMR_WB_PLUS, kCodecAMRWBPlus},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EVRC_B, kCodecCode214},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EVRC_WB, kCodecEVRCWB},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AC3, kCodecAC3},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EAC3, kCodecEAC3},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EAC3_JOC, kCodecEAC3JOC},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS, kCodecDTS},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS_HD, kCodecDTS},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS_LOSSLESS, kCodecDTS},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS_EXPRESS, kCodecDTS},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_PCM, kCodecPCMLittleEndianMP4},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_ALAC, kCodecALAC},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEGH, kCodecMPEGH},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_VORBIS, kCodecVorbis},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_OPUS, kCodecOpus},
    {VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_FLAC, kCodecFLAC},
    {VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_TX3G, kCodecTimedText3GPP},
    {VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_STPP, kCodecTTML},
    {VIDEO_FMT_STREAM_META, VIDEO_FMT_META_METT, kCodecTimedMetadata},
};

// The order of the rules decides. A video track of one frame whose object_type is kCodecMPEG4 or
// kCodecCode254 is a still even if its subtype stands in kCodecs. Dolby Vision comes before the
// table, where an HEVC track would otherwise match as plain HEVC.
uint8_t codecOf(const Track& track, bool asDolbyVision) {
  const bool isStill = track.frames == 1 && (track.object_type == kCodecMPEG4 || track.object_type == kCodecCode254);
  if (isStill && track.type == VIDEO_FMT_STREAM_VIDEO) return kCodecCode254;
  if (asDolbyVision) return kCodecH264MVC;
  for (const CodecOfEntry& entry : kCodecs) {
    if (track.is(entry.type, entry.subtype)) return entry.codec;
  }
  if (isStill) return kCodecCode254;
  if (track.object_type == kCodecAAC && track.audio_object_type == kBsacAudioObjectType) return kCodecBSAC;
  return track.object_type;
}

bool hasMediaType(const Track& track) {
  return track.type != VIDEO_FMT_STREAM_UNKNOWN && track.type != VIDEO_FMT_STREAM_INVALID;
}

// Whether a decoder that knows nothing of Dolby Vision can play the track, by its DOVIDecoderConfigurationRecord.
bool hasCompatibleBaseLayer(const Track& track) {
  const bool hasLayers = track.subtype == VIDEO_FMT_VIDEO_H264 || track.subtype == VIDEO_FMT_VIDEO_HEVC ||
                         track.subtype == VIDEO_FMT_VIDEO_AV1;
  if (track.type != VIDEO_FMT_STREAM_VIDEO || !track.dolby_vision || !hasLayers) return false;
  // The profile is the upper seven bits of byte 2 and the compatibility the upper four of byte 4.
  // Bytes of 0x10 in both places give profile 8 and compatibility 1, which passes; 0x0A in byte 2
  // gives profile 5, which does not.
  const int profile = track.dv_config[2] >> 1;
  const int compatibility = track.dv_config[4] >> 4;
  return profile == 4 || profile == 7 || (profile >= 8 && profile <= 10 && compatibility != 0 && compatibility != 15);
}

// `value` × `to` / `from`, to the nearest whole number; 0 when `from` is 0.
uint64_t rescaleRounded(uint64_t value, uint64_t to, uint64_t from) {
  // Scales to halves, adds one and halves again, so an exact half goes up: 3 × 1 / 2 becomes 3
  // halves, then 4 / 2 = 2. The saturating steps keep a huge product from wrapping to a small one.
  return saturatingAdd(rescale(value, saturatingMul(to, 2), from), 1) / 2;
}

/// 0, unknown, when the pictures last no time.
float wholeFrameRate(const Track& track) {
  if (track.media_duration == 0) return 0;
  // 300 frames in 900900 ticks of a 90000 timescale are 29.97 a second and give 30. One frame in
  // ten seconds would round to 0, which means unknown, so the rate is held at 1 or more.
  return std::max(static_cast<float>(rescaleRounded(track.frames, track.media_timescale, track.media_duration)), 1.0F);
}

// What the edit leaves out at the end. The times are microseconds × the movie's timescale.
uint64_t encoderPadding(const Track& track, uint64_t movieTimescale) {
  // In this unit the edit's duration, which counts the movie's ticks, needs no division. With a
  // movie timescale of 1000 and a media timescale of 48000, a media duration of 96000 gives
  // 2,000,000,000. An edit of 1900 from media time 2400 ends at 1,950,000,000. The 50,000,000 left
  // are 2400 samples at 48000 Hz.
  const uint64_t second = movieTimescale * kMicrosecondsPerSecond;
  const uint64_t media =
      saturatingMul(rescale(track.media_duration, kMicrosecondsPerSecond, track.media_timescale), movieTimescale);
  const uint64_t editEnd = saturatingAdd(saturatingMul(track.edit_duration, kMicrosecondsPerSecond),
                                         rescale(track.edit_media_time, second, track.media_timescale));
  // A product that has saturated gives no padding. Nor does an edit that ends at or behind the end
  // of the media, since the subtraction stops at 0.
  return media < INT64_MAX ? rescaleRounded(saturatingSub(media, editEnd), track.sample_rate, second) : 0;
}

void logListed(const Track& track) {
  // Indexed by the stream type, so the order has to follow the enumeration's values. Only listed
  // tracks come here, and isPlayable has turned away the unknown and invalid types.
  constexpr const char* kNames[] = {"", "VIDEO", "AUDIO", "TEXT", "DATA", "META"};
  SARN_LOG(kLogMedium, "%s: p_track->frames = %llu", kNames[track.type], track.frames);
}

}  // namespace

// Decides for each track whether it is listed, then derives the times. An error from isPlayable
// ends the walk before the later tracks and the timing are done, so the whole call has to be
// repeated; it then starts again at the first track.
PARSER_ERRORTYPE Mpeg4File::process_video_fmt_info() {
  m_tracks = m_reader->streams();
  for (Track& track : m_tracks) {
    TrackState& state = stateOf(track);
    const auto playable = isPlayable(track);
    SARN_TRY(playable);
    state.listed = *playable;
    // Such a track is offered twice: under its own id as Dolby Vision, and under a second id as
    // its plain base layer.
    state.hasSecondView = state.listed && hasCompatibleBaseLayer(track);
    state.atHand = {0, track.frames};
    // Opus is decoded at one fixed rate whatever the entry states. This has to be set before
    // deriveTiming, which counts delay and padding in samples of that rate.
    if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_OPUS)) track.sample_rate = kOpusSampleRate;
    if (state.listed) takeChannelsOfDtsFrames(track);
    if (state.listed) logListed(track);
    if (track.type == VIDEO_FMT_STREAM_VIDEO && m_playVideo && !streamState(track).has_sync_table) {
      SARN_LOG(kLogHigh, "no Video STSS, assuming all frames are sync frames");
    }
  }
  deriveTiming();
  return PARSER_ErrorNone;
}

// False means that the track is left out; an error means that its headers could not be loaded this
// time and the question has to be asked again. For Vorbis, a true answer also leaves the loaded
// headers in the track's state.
Result<bool> Mpeg4File::isPlayable(const Track& track) {
  if (!track.valid) return false;
  if (!hasMediaType(track)) {
    SARN_LOG(kLogHigh, "Unsupported VideoFMT track=%u", track.stream_num);
    return false;
  }
  if (track.type == VIDEO_FMT_STREAM_DATA) return track.subtype <= VIDEO_FMT_DATA_OBJECT_DESCRIPTOR;
  if (!m_descriptions.isReadable(track.stream_num)) return false;
  if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEGH)) return m_mpegh.hasStream(track.stream_num);
  if (!track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_VORBIS)) return true;

  if (track.config_size < 2) return false;
  auto headers = m_clip.load(track.config_offset, track.config_size);
  if (isTransient(headers.error())) return headers.error();
  if (!headers || !VorbisHeader(*headers).complete) return false;
  stateOf(track).vorbisHeaders = std::move(*headers);
  return true;
}

// DTS carried in 'mp4a' has no box that describes it, and writers may leave the entry at the two channels that ISO
// files state for any sound: then the first frame's core header tells. Any other count stands, as do the channels
// that an extension adds to those of the core; so does the entry's where that frame has not arrived.
void Mpeg4File::takeChannelsOfDtsFrames(Track& track) {
  constexpr uint8_t kStatedChannels = 2;
  if (!track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS) || track.dts.sampling_frequency != 0) return;
  if (track.channels != kStatedChannels) return;
  const Result<Sample> first = getSampleInfo(track, 0);
  if (!first || first->size < DtsCoreHeader::kFullSize) return;
  std::array<uint8_t, DtsCoreHeader::kFullSize> head{};
  if (readTrackData(track, first->offset, head) != PARSER_ErrorNone) return;
  // Only a frame that begins with the core's sync word in big-endian order is parsed; anything
  // else leaves the two channels as they are.
  if (ByteReader(head).be32() != DtsCoreHeader::kSyncWord) return;
  if (const uint32_t channels = parseDtsCoreHeader(head).channels(); channels != 0) {
    track.channels = static_cast<uint8_t>(channels);
  }
}

void Mpeg4File::deriveTiming() {
  const uint32_t movieTimescale = movie().timescale;
  for (Track& track : m_tracks) {
    if (!track.valid) continue;
    if (track.type == VIDEO_FMT_STREAM_VIDEO && m_playVideo && track.frame_rate == 0) {
      track.frame_rate = wholeFrameRate(track);
    }
    if (track.type == VIDEO_FMT_STREAM_AUDIO && track.edit_duration != 0) {
      track.encoder_delay = rescaleRounded(track.edit_media_time, track.sample_rate, track.media_timescale);
      track.encoder_padding = encoderPadding(track, movieTimescale);
    }
    video_fmt_mp4r_stream_type& stream = streamState(track);
    stream.edit_media_time = track.edit_media_time;
    // The start delay comes in the movie's ticks, unlike the media time: 500 at a movie timescale
    // of 1000 become 45000 at a media timescale of 90000.
    stream.edit_start_delay = rescaleRounded(track.edit_start_delay, track.media_timescale, movieTimescale);
  }
}

// An upper bound for getTrackWholeIDList, which writes no id for a track with a zero timescale nor
// for a second view whose id would overflow.
int32_t Mpeg4File::getNumTracks() {
  if (!_success) return 0;
  uint32_t count = m_images.imageCount();
  for (const Track& track : m_tracks) count += (hasMediaType(track) ? 1 : 0) + (stateOf(track).hasSecondView ? 1 : 0);
  return saturate<int32_t>(count);
}

// Writes the tracks' own ids, then the images', then those of the second views. The array's size
// is not passed in, so the caller must provide room for getNumTracks ids.
uint32_t Mpeg4File::getTrackWholeIDList(uint32_t* ids) {
  if (ids == nullptr || !_success) return 0;
  uint32_t count = 0;
  for (const Track& track : m_tracks) {
    if (track.media_timescale == 0) {
      SARN_LOG(kLogError, "Non Playable Track=%u, TimeScale is zero", track.stream_num);
    } else if (hasMediaType(track)) {
      ids[count++] = track.track_id;
    }
  }
  // Takes the ids already given out and the place behind them, so the tracks must be written
  // first.
  m_images.assignTrackIds({ids, count}, ids + count);
  count += m_images.imageCount();
  for (const Track& track : m_tracks) {
    if (!stateOf(track).hasSecondView || track.media_timescale == 0) continue;
    if (track.track_id <= UINT32_MAX - kSecondViewId) ids[count++] = track.track_id + kSecondViewId;
  }
  return count;
}

// One track can answer with two codecs. An HEVC track with Dolby Vision and id 1 gives
// kCodecH264MVC for id 1, and kCodecHEVC for 1 + kSecondViewId, where the comparison with track_id
// fails.
uint8_t Mpeg4File::getTrackOTIType(uint32_t trackId) {
  if (m_images.getImageIndex(trackId)) return kCodecCode251;
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return kCodecNone;
  return codecOf(*track, track->type == VIDEO_FMT_STREAM_VIDEO && track->dolby_vision && track->track_id == trackId);
}

// Own ids are searched through all tracks before any second view, so a track whose real id equals
// another's second id wins. Unlisted tracks are not found.
Track* Mpeg4File::getTrackInfoForID(uint32_t trackId) {
  for (Track& track : m_tracks) {
    if (track.track_id == trackId && stateOf(track).listed) return &track;
  }
  for (Track& track : m_tracks) {
    // Added in 64 bits, since a 32-bit sum could wrap and match a small id.
    if (uint64_t{track.track_id} + kSecondViewId == trackId && stateOf(track).hasSecondView) return &track;
  }
  return nullptr;
}

bool Mpeg4File::isPlayed(const Track& track) const {
  if (!m_trackStates[track.stream_num].listed) return false;
  switch (track.type) {
    case VIDEO_FMT_STREAM_VIDEO: return m_playVideo;
    case VIDEO_FMT_STREAM_AUDIO: return m_playAudio;
    case VIDEO_FMT_STREAM_TEXT: return m_playText;
    case VIDEO_FMT_STREAM_META: return m_playMeta;
    default: return false;
  }
}

const video_fmt_file_info_type& Mpeg4File::movie() const {
  return m_reader != nullptr ? m_reader->file_info : kNoMovie;
}

const Track& Mpeg4File::record(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  return track != nullptr ? *track : kNoTrack;
}

// A track of another type counts as none, so its fields cannot be mistaken for those of a video.
const Track& Mpeg4File::video(uint32_t trackId) {
  const Track& track = record(trackId);
  return track.type == VIDEO_FMT_STREAM_VIDEO ? track : kNoTrack;
}

const Track& Mpeg4File::audio(uint32_t trackId) {
  const Track& track = record(trackId);
  return track.type == VIDEO_FMT_STREAM_AUDIO ? track : kNoTrack;
}

}  // namespace sarn
