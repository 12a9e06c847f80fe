// The format blocks: what a decoder needs before a track's first sample.
#include "answers.h"
#include "codecrecords.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Track = Mpeg4File::Track;

bool isAvc(const Track& track) { return track.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H264); }
bool isHevc(const Track& track) { return track.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_HEVC); }

// The record that describes the samples of an H.264 track; null for another track.
const video_fmt_avcc_type* avcConfigInForce(const Track& track) {
  // The 'mvcC' is in force only if the track has one and its 'vwid' tells of more than one view.
  // Otherwise it is the 'avcC', or null if that is absent.
  if (!isAvc(track)) return nullptr;
  if (track.vwid && track.vwid->num_views > 1 && track.mvcc) return &*track.mvcc;
  return track.avcc ? &*track.avcc : nullptr;
}

// Those of the 'mvcC' come first.
template <class Visit>
void forEachAvcParameterSet(const Track& track, Visit visit) {
  // Both the converted block and getNextParamSetNAL go through this walk, so they agree on the
  // order and both pass over empty sets.
  const auto walk = [&](const auto& config) {
    if (!config) return;
    for (ParameterSetReader sets = config->parameterSets(); const auto set = sets.next();) {
      if (!set->bytes.empty()) visit(set->bytes);
    }
  };
  walk(track.mvcc);
  walk(track.avcc);
}

// Writes the unit behind a start code and moves `room` past it, if both fit.
bool appendNalUnit(ByteSpan unit, MutableByteSpan& room) {
  // All or nothing: a unit that does not fit leaves `room` as it was, so a smaller one may still
  // go in after it.
  if (kStartCode.size() + unit.size() > room.size()) return false;
  room = room.subspan(copyBytes(kStartCode, room));
  room = room.subspan(copyBytes(unit, room));
  return true;
}

// Where there is room, the size of the length field and a zero follow the sets. A query does not count those two
// bytes, and only a buffer with four to spare is called sufficient.
PARSER_ERRORTYPE getConvertedAvcConfig(const Track& track, uint8_t* buf, uint32_t& size) {
  MutableByteSpan room = clientBytes(buf, size);
  uint64_t total = 0;
  bool fits = true;
  forEachAvcParameterSet(track, [&](ByteSpan set) {
    // The call stands before `&& fits` so that it is made for every set, even after one did not
    // fit. `total` grows either way and so tells the full size.
    fits = appendNalUnit(set, room) && fits;
    total += kStartCode.size() + set.size();
  });
  const std::array<uint8_t, 2> trailer = {static_cast<uint8_t>(Mpeg4File::GetSizeOfNALLengthField(track)), 0};
  if (room.size() >= trailer.size()) total += copyBytes(trailer, room);
  size = saturate<uint32_t>(total);
  // Sets of 20 and 6 bytes take 34 with their start codes. A buffer of 34 holds them but is called
  // insufficient, and so is one of 36, which also gets the trailer. One of 38 succeeds, with
  // `size` set to 36.
  return fits && room.size() >= kStartCode.size() ? PARSER_ErrorNone : PARSER_ErrorInsufficientBufSize;
}

// A unit that does not fit is left out with the rest of its array.
void getConvertedHevcConfig(const video_fmt_hvcc_type& config, uint8_t* buf, uint32_t& size) {
  if (buf == nullptr) {
    size = config.total_size;
    return;
  }
  MutableByteSpan room(buf, size);
  std::optional<uint8_t> leftOut;
  for (ParameterSetReader sets = config.parameterSets(); const auto set = sets.next();) {
    // Once a unit has not fitted, later units of its type are skipped even if they would fit,
    // while another type may still be written.
    if (!set->bytes.empty() && set->type != leftOut && !appendNalUnit(set->bytes, room)) leftOut = set->type;
  }
  // What remains is the number of bytes written: a buffer of 100 with 30 left over gives 70. Units
  // left out are not reported.
  size -= static_cast<uint32_t>(room.size());
}

// Unlike avcConfigInForce, this prefers the 'avcC' however many views there are, and turns to the
// 'mvcC' only without one.
ByteSpan storedConfig(const Track& track) {
  if (isHevc(track)) return track.hvcc ? track.hvcc->data : ByteSpan();
  if (track.avcc) return track.avcc->data;
  return track.mvcc ? track.mvcc->data : ByteSpan();
}

}  // namespace

PARSER_ERRORTYPE Mpeg4File::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return PARSER_ErrorDefault;

  // Text and metadata tracks may have several descriptions, so their block is the one for the
  // sample at the current position.
  const uint32_t description = stateOf(*track).position.sampleInfo.sample_description_index;
  if (track->type == VIDEO_FMT_STREAM_META) {
    m_descriptions.getMetaDataConfig(track->stream_num, description, buf, *size);
    return PARSER_ErrorNone;
  }
  if (track->is(VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_TX3G) || track->is(VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_STPP)) {
    m_descriptions.getTextConfig(track->stream_num, description, buf, *size);
    return PARSER_ErrorNone;
  }
  if (track->is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_AV1)) return getAv1Config(*track, buf, *size);
  if (!isAvc(*track) && !isHevc(*track)) {
    const PARSER_ERRORTYPE error = answerWithBytes(track->decSpecificInfo(), buf, size);
    // A call without a buffer is a query for the size, and it is answered with this error even
    // though `size` has been filled in.
    return buf != nullptr ? error : PARSER_ErrorInsufficientBufSize;
  }

  // From here on a buffer of size 0 counts as a query as well.
  if (*size == 0) buf = nullptr;
  if (m_bRawCodecData) return answerWithBytes(storedConfig(*track), buf, size);
  if (isAvc(*track)) return getConvertedAvcConfig(*track, buf, *size);
  if (track->hvcc) {
    getConvertedHevcConfig(*track->hvcc, buf, *size);
  } else {
    *size = 0;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mpeg4File::getAv1Config(const Track& track, uint8_t* buf, uint32_t& size) {
  // Worked out before `size` is overwritten with the true size. A buffer that is too small is left
  // alone without an error, so a caller has to compare the size it gets back with the one it gave.
  const bool fits = buf != nullptr && size >= track.config_size;
  size = track.config_size;
  if (!fits || size == 0) return PARSER_ErrorNone;
  const ClipBytes got = readClip(track.config_offset, {buf, size}, kAllOfIt);
  return got.bytes.size() == size ? PARSER_ErrorNone : PARSER_ErrorReadFail;
}

PARSER_ERRORTYPE Mpeg4File::getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) {
  if (kind == FS_FORMAT_DATA_RAW) return getTrackDecoderSpecificInfoContent(trackId, buf, size);
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // Tracks are tried before images. An id that belongs to neither returns no error and leaves
  // `size` as it was.
  if (const Track* track = getTrackInfoForID(trackId)) {
    getNamedConfig(*track, buf, *size, kind);
  } else if (const auto image = m_images.getImageIndex(trackId)) {
    m_images.getTrackCSD(*image, buf, *size, kind);
  }
  return PARSER_ErrorNone;
}

// The named blocks tell their size, and a buffer that is too small for it is no error.
void Mpeg4File::getNamedConfig(const Track& track, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind) {
  // Tested first, so any track whose descriptor was loaded can answer this kind. A track that
  // matches none of the branches leaves `size` untouched.
  if (kind == FS_FORMAT_DATA_ES_DESCRIPTOR && track.esds_loaded) {
    answerWithBytes(track.esds_data, buf, &size);
  } else if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEGH)) {
    m_mpegh.getTrackCSD(track.stream_num, buf, size, kind);
  } else if (track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_VORBIS)) {
    answerWithBytes(VorbisHeader(stateOf(track).vorbisHeaders).packet(kind), buf, &size);
  } else if (track.type == VIDEO_FMT_STREAM_VIDEO) {
    answerWithBytes(kind == FS_FORMAT_DATA_DOLBY_VISION ? ByteSpan(track.dv_config) : ByteSpan(), buf, &size);
  }
}

uint8_t Mpeg4File::getNumSeqParamSet(uint32_t trackId) {
  const video_fmt_avcc_type* config = avcConfigInForce(record(trackId));
  return config != nullptr ? config->num_sps : 0;
}

uint8_t Mpeg4File::getNumPicParamSet(uint32_t trackId) {
  const video_fmt_avcc_type* config = avcConfigInForce(record(trackId));
  return config != nullptr ? config->num_pps : 0;
}

// Hands out one set for each call. The walk starts afresh every time and picks the set whose index
// is `m_nextParamSet`, until 0 says that there are no more.
int Mpeg4File::getNextParamSetNAL(uint32_t trackId, MutableByteSpan out) {
  const Track& track = record(trackId);
  if (!isAvc(track)) return 0;
  ByteSpan next;
  uint32_t index = 0;
  forEachAvcParameterSet(track, [&](ByteSpan set) {
    if (index++ == m_nextParamSet) next = set;
  });
  if (next.empty()) return 0;
  // The buffer must be larger than the set, not just equal: a set of 20 bytes needs 21. The
  // counter has not moved yet, so a call with a larger buffer gets the same set.
  if (next.size() >= out.size()) return kParamSetTooLong;
  ++m_nextParamSet;
  return static_cast<int>(copyBytes(next, out));
}

// The record stores the length less one, so a stored 3 gives 4. The result is 0 for other codecs
// and for a track without its record.
uint32_t Mpeg4File::GetSizeOfNALLengthField(const Track& track) {
  if (isHevc(track)) return track.hvcc ? track.hvcc->length_size_minus_one + 1U : 0;
  const video_fmt_avcc_type* config = avcConfigInForce(track);
  return config != nullptr ? config->length_size_minus_one + 1U : 0;
}

}  // namespace sarn
