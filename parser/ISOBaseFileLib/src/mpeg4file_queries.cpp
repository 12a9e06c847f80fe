// The properties of tracks that take more than a look at their records.
#include <algorithm>
#include <bit>

#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Track = Mpeg4File::Track;

// These replace a picture size that is missing, and the buffer estimate also uses them for one
// that is out of range.
constexpr uint16_t kDefaultWidth = 1920;
constexpr uint16_t kDefaultHeight = 1080;
constexpr uint32_t kLeastBufferSize = 65536;
constexpr uint32_t kSubtitleBufferSize = 512000;
// This is 20 ms at 8 kHz. The wideband codecs run at 16 kHz and so take twice as many.
constexpr uint32_t kSpeechFrameSamples = 160;

// This relies on the order of the enumeration: every subtype from VIDEO_FMT_AUDIO_DTS up to, but
// not including, PCM passes for DTS. A value inserted between them would be taken for DTS too.
bool isDts(const Track& track) {
  return track.type == VIDEO_FMT_STREAM_AUDIO && track.subtype >= VIDEO_FMT_AUDIO_DTS &&
         track.subtype < VIDEO_FMT_AUDIO_PCM;
}

// That of the highest mode in the set.
uint32_t amrBitRate(uint16_t modeSet) {
  // The index is the position of the highest set bit, counted from 1. A set of 0x81 gives 8 and so
  // 12200, 0x04 gives 3 and so 5900, and an empty set gives 0. Narrowing to eight bits keeps the
  // index within the nine entries.
  constexpr uint32_t kRates[] = {0, 4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  return kRates[std::bit_width(static_cast<uint8_t>(modeSet))];
}

bool isSingleAmrFrame(uint32_t size) { return size == 13 || size == 18 || size == 21 || size == 32; }

// An uncompressed 4:2:0 picture, of which less is asked as pictures grow.
uint32_t leastVideoBufferSize(uint32_t width, uint32_t height) {
  constexpr uint32_t kMostSide = 32768;
  constexpr uint32_t kWholeUpTo = 8294400;
  constexpr uint32_t kHalfUpTo = 33177600;
  constexpr uint32_t kForLarger = 12441600;
  // One bad side replaces both. The upper limit also keeps the product below within 32 bits: 32768
  // * 32768 * 3 is about 3.2 billion, under the 4.29 billion that fit.
  if (width == 0 || height == 0 || width > kMostSide || height > kMostSide) {
    SARN_LOG(kLogError, "Possible corrupted width %u or height %u", width, height);
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  const uint32_t picture = width * height * 3 / 2;
  // 1920x1080 needs 3110400 bytes and gets them whole. 3840x2160 comes to 12441600 and gets half,
  // 6220800. 7680x4320 comes to 49766400 and gets the fixed kForLarger.
  if (picture <= kWholeUpTo) return picture;
  return picture <= kHalfUpTo ? picture / 2 : kForLarger;
}

uint64_t bufferSize(const Track& track, uint64_t largestRead, uint32_t maxBitRate) {
  // The decoder configuration is counted on top of the largest read for video, AAC and the other
  // non-audio tracks. The remaining audio formats are sized without it.
  const uint64_t withConfig = largestRead + track.dec_specific_info_size;
  if (track.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H264)) return withConfig + 1;
  if (track.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H263)) return withConfig + 3;
  if (track.is(VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_STPP)) return kSubtitleBufferSize;
  if (track.type != VIDEO_FMT_STREAM_AUDIO || track.subtype == VIDEO_FMT_AUDIO_MPEG4_AAC) return withConfig;
  // A fifth of the bit rate, taken as bytes, is 1.6 seconds of sound.
  return maxBitRate != 0 ? std::min<uint64_t>(largestRead, maxBitRate / 5) : largestRead;
}

}  // namespace

uint32_t Mpeg4File::trackDependsOn(uint32_t trackId) {
  const Track& track = record(trackId);
  // Only the first track referred to is reported, and 0 stands for no dependency.
  return track.tref_type == fourCC("dpnd") ? track.tref_track_ids[0] : 0;
}

uint64_t Mpeg4File::getTrackMediaDuration(uint32_t trackId) {
  const Track& track = record(trackId);
  const uint64_t duration = track.media_duration;
  SARN_LOG(kLogLow, "m_isFragmentedFile is %d, p_track->media_duration is %lld", m_isFragmentedFile, duration);
  // A duration of all ones, in 32 or 64 bits, means that it is unknown. The header of a fragmented
  // file is not relied on at all.
  const bool stated = !m_isFragmentedFile && duration != 0 && duration != UINT32_MAX && duration != UINT64_MAX;
  // Without a movie timescale nothing can be converted, so the track's own figure is returned even
  // if it is 0 or all ones.
  if (stated || movie().timescale == 0) return duration;
  SARN_LOG(kLogLow, "Fragmented file duration value %llu", movie().fragment_duration);
  // The result has to be in the track's units: 5000 at 1000 per second becomes 240000 at 48000 per
  // second.
  return rescale(movie().fragment_duration, track.media_timescale, movie().timescale);
}

int32_t Mpeg4File::getTrackMaxBufferSizeDB(uint32_t trackId) {
  Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return 0;
  // 'stsz' may claim samples that the clip cannot hold, and the track header a picture larger than the clip.
  const uint64_t held = m_clip.largestReadable();
  // The cap is written back to the track, so this query changes what later calls see in its
  // record.
  track->largest = saturate<uint32_t>(std::min<uint64_t>(track->largest, held));
  if (track->type == VIDEO_FMT_STREAM_VIDEO) {
    const uint64_t picture = std::min<uint64_t>(leastVideoBufferSize(track->width, track->height), held);
    track->largest = std::max(track->largest, static_cast<uint32_t>(picture));
  } else if (!readsInBatches(*track)) {
    // The floor is left out for tracks read in batches, because their figure is the size of one
    // frame and is multiplied below. Raising it first would inflate the whole batch.
    track->largest = std::max(track->largest, kLeastBufferSize);
  }
  uint64_t largestRead = track->largest;
  if (readsInBatches(*track)) {
    // The frames of a fragmented movie are known only once its fragments have been parsed.
    largestRead = track->largest != 0 ? std::min(uint64_t{track->largest} * kPcmBatchFrames, held) : kLeastBufferSize;
  }
  const uint64_t size = bufferSize(*track, largestRead, getTrackMaxBitrate(trackId));
  // A size that was refused during reading is a lower bound, so a client that asks again after a
  // refusal gets one that fits. The limit to int32_t keeps a huge size from turning negative.
  return saturate<int32_t>(std::max<uint64_t>(size, stateOf(*track).largestRefused));
}

uint32_t Mpeg4File::getLargestFrameSize(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return 0;
  // The search runs only while the figure is not valid. The flag is tested again afterwards, so a
  // search that brings no result gives 0 and not an unproven figure.
  if (!track->largest_valid) video_fmt_mp4r_largest_frame_size(*m_reader, track->stream_num);
  return track->largest_valid ? saturate<uint32_t>(std::min<uint64_t>(track->largest, m_clip.largestReadable())) : 0;
}

uint32_t Mpeg4File::getTotalNumberOfFrames(uint32_t trackId) {
  const Track& track = record(trackId);
  const bool counted = track.type == VIDEO_FMT_STREAM_VIDEO || track.type == VIDEO_FMT_STREAM_AUDIO;
  return counted ? static_cast<uint32_t>(track.frames) : 0;
}

uint32_t Mpeg4File::getTrackAverageBitrate(uint32_t trackId) {
  const Track& track = record(trackId);
  if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AMR)) return amrBitRate(track.amr_mode_set);
  if (isDts(track)) return track.dts.avg_bitrate;
  if (track.avg_bitrate == 0) SARN_LOG(kLogHigh, "Avg bitRate set to 0: p_track->bytes not available");
  return track.avg_bitrate;
}

uint32_t Mpeg4File::getTrackMaxBitrate(uint32_t trackId) {
  const Track& track = record(trackId);
  // An AMR mode set yields one rate, which serves as both the average and the maximum.
  if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_AMR)) return amrBitRate(track.amr_mode_set);
  return isDts(track) ? track.dts.max_bitrate : track.max_bitrate;
}

// QuickTime has codes of its own in that field, which are no letters.
void Mpeg4File::getTrackLanguage(uint32_t trackId, uint8_t* language) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr || language == nullptr) return;
  // Each letter is stored in five bits with 'a' as 1, so 0x15C7 unpacks to 5, 14 and 7, which is
  // "eng".
  const auto letter = [](int code) { return static_cast<uint8_t>(code + 0x60); };
  const int packed = track->language;
  // The top letter is not masked: with bit 15 set it lands beyond 'z' and fails the test below.
  std::array<uint8_t, 4> code = {letter(packed >> 10), letter(packed >> 5 & 0x1F), letter(packed & 0x1F), 0};
  // A single bad letter discards all three. Four bytes are written in either case, the closing
  // zero included, so the caller's buffer must have room for them.
  if (!std::all_of(code.begin(), code.end() - 1, [](uint8_t c) { return c >= 'a' && c <= 'z'; })) {
    code = {'u', 'n', 'd', 0};
  }
  copyBytes(code, {language, code.size()});
}

bool Mpeg4File::getBaseTime(uint32_t trackId, uint64_t* time) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr || time == nullptr) return false;
  const video_fmt_mp4r_stream_type& stream = streamState(*track);
  // When no fragment time has been set, the caller's value stays as it was and false is returned.
  if (stream.fragment_timestamp_set) *time = stream.cur_fragment_timestamp;
  return stream.fragment_timestamp_set;
}

bool Mpeg4File::setBaseTime(uint32_t trackId, uint64_t time) {
  const Track* track = getTrackInfoForID(trackId);
  // currentTime subtracts this from the sample times it reports.
  if (track != nullptr) stateOf(*track).position.baseTime = time;
  return track != nullptr;
}

uint32_t Mpeg4File::getTrackVideoFrameWidth(uint32_t trackId) {
  Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return 0;
  // The default is stored in the track, so a later buffer estimate works with it too.
  if (track->width == 0) track->width = kDefaultWidth;
  return track->width;
}

uint32_t Mpeg4File::getTrackVideoFrameHeight(uint32_t trackId) {
  Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return 0;
  if (track->height == 0) track->height = kDefaultHeight;
  return track->height;
}

bool Mpeg4File::UpdateImageTrackInfo(uint32_t trackId, FileSourceImageInfo* info) {
  const auto image = m_images.getImageIndex(trackId);
  // The order of the tests matters: the image must be found and info must not be null before
  // either is dereferenced.
  return image && info != nullptr && m_images.UpdateImageTrackInfo(m_clip, *image, *info);
}

int32_t Mpeg4File::GetNumAudioChannels(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  // A known track has at least one channel, even if its record states 0, so a result of 0 means
  // that the track is unknown.
  return track != nullptr ? std::max<int32_t>(track->channels, 1) : 0;
}

uint32_t Mpeg4File::getTrackEncoderPadding(uint32_t trackId) {
  return saturate<uint32_t>(audio(trackId).encoder_padding);
}

uint32_t Mpeg4File::getAudioSamplesPerFrame(uint32_t trackId) {
  Track* track = getTrackInfoForID(trackId);
  if (track == nullptr || track->type != VIDEO_FMT_STREAM_AUDIO) return 0;
  // Some writers state ten frames to a sample, and store one.
  if (track->subtype == VIDEO_FMT_AUDIO_AMR && track->frames_per_sample == 10) {
    // The size of the first sample at hand shows which is true. The correction is stored in the
    // track, so the test is not repeated. If the sample cannot be described, the stated count
    // stands.
    const auto first = getSampleInfo(*track, stateOf(*track).atHand.first);
    if (first && isSingleAmrFrame(first->size)) {
      SARN_LOG(kLogError, "SamplesPerFrame=%d for AMR track, but using 1.", track->frames_per_sample);
      track->frames_per_sample = 1;
    }
  }
  switch (track->subtype) {
    case VIDEO_FMT_AUDIO_QCELP_ESDS:
    case VIDEO_FMT_AUDIO_EVRC_ESDS:
    case VIDEO_FMT_AUDIO_EVRC_B: return kSpeechFrameSamples;
    case VIDEO_FMT_AUDIO_AMR:
    case VIDEO_FMT_AUDIO_EVRC:
    // Ten frames to a sample give 1600, and the corrected count of one gives 160.
    case VIDEO_FMT_AUDIO_QCELP: return kSpeechFrameSamples * track->frames_per_sample;
    case VIDEO_FMT_AUDIO_AMR_WB:
    case VIDEO_FMT_AUDIO_EVRC_WB: return 2 * kSpeechFrameSamples;
    case VIDEO_FMT_AUDIO_MPEG1:
    case VIDEO_FMT_AUDIO_MPEG2: return 576;
    case VIDEO_FMT_AUDIO_AMR_WB_PLUS: return 2048;
    // 0 says that the count is not known here, as for AAC.
    default: return 0;
  }
}

uint8_t Mpeg4File::getTrackAudioFormat(uint32_t trackId) {
  const Track& track = record(trackId);
  // UINT8_MAX marks a track that is not audio.
  return track.type == VIDEO_FMT_STREAM_AUDIO ? static_cast<uint8_t>(track.subtype) : UINT8_MAX;
}

}  // namespace sarn
