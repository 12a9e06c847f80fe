// 'esds': the ES_Descriptor of MPEG-4 systems (ISO/IEC 14496-1, 7.2.6), which names the codec of several entries.
#include "boxtable.h"
#include "codecbyte.h"

namespace sarn {
namespace {

using Record = video_fmt_stream_info_type;

// Bounds both the whole box and the size that its descriptor declares.
constexpr uint32_t kLargestDescriptor = 10000;
constexpr uint8_t kDecoderSpecificInfoTag = 5;
/// DTS, which writers also carry in 'mp4a' by these numbers of the MP4 registration authority. The first is the codec
/// byte of AC-4 too, so it must not reach the client.
constexpr uint8_t kDtsObjectType = 0xA9;
constexpr uint8_t kDtsHdObjectType = 0xAA;
constexpr uint8_t kDtsMasterAudioObjectType = 0xAB;
constexpr uint8_t kDtsExpressObjectType = 0xAC;

// Values of the six-bit stream type; those from kPrivate upwards are left to private use.
enum StreamType : uint8_t { kObjectDescriptors = 1, kScene = 3, kVisual = 4, kAudio = 5, kPrivate = 32 };
// What a row changes in the record beyond type and subtype.
enum class Also : uint8_t { kNothing, kNoSize, kDisplaySize, kNarrowBandMono };
// Marks a row that sets the type but leaves the subtype that the record already has.
constexpr uint32_t kSameSubtype = UINT32_MAX;

// Matches one stream type and a range of object types, both ends included. Since the first match
// wins, a catch-all of 0 to 255 must stand behind the specific rows of its stream type.
struct CodecRow {
  uint8_t streamType;
  uint8_t firstObject, lastObject;
  video_fmt_stream_type type;
  uint32_t subtype;
  Also also = Also::kNothing;
};

/// The first row that fits holds.
constexpr CodecRow kCodecs[] = {
    {kObjectDescriptors, 32, 32, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_MPEG4, Also::kNoSize},
    {kObjectDescriptors, 0, 255, VIDEO_FMT_STREAM_DATA, VIDEO_FMT_DATA_OBJECT_DESCRIPTOR},
    {kScene, 0, 255, VIDEO_FMT_STREAM_DATA, VIDEO_FMT_DATA_SCENE},
    {kVisual, 32, 32, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_MPEG4, Also::kDisplaySize},
    {kVisual, 96, 101, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_MPEG2, Also::kDisplaySize},
    {kVisual, 108, 108, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_JPEG, Also::kDisplaySize},
    {kVisual, 226, 226, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_OBJECT_226, Also::kDisplaySize},
    {kVisual, 254, 254, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_OBJECT_254, Also::kDisplaySize},
    {kVisual, 0, 255, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_OTHER, Also::kDisplaySize},
    {kAudio, 64, 64, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG4_AAC},
    {kAudio, 103, 103, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG2_AAC},
    {kAudio, 105, 105, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG2},
    {kAudio, 107, 107, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG1},
    {kAudio, 209, 209, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_EVRC_ESDS, Also::kNarrowBandMono},
    {kAudio, 210, 210, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_QCELP_ESDS, Also::kNarrowBandMono},
    {kAudio, 225, 225, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_QCELP_ESDS, Also::kNarrowBandMono},
    {kAudio, 221, 221, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_VORBIS},
    {kAudio, kDtsObjectType, kDtsObjectType, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS},
    {kAudio, kDtsHdObjectType, kDtsMasterAudioObjectType, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS_HD},
    {kAudio, kDtsExpressObjectType, kDtsExpressObjectType, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_DTS_EXPRESS},
    {kAudio, 0, 255, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_OTHER},
    {kPrivate, 208, 208, VIDEO_FMT_STREAM_TEXT, kSameSubtype},
    {kPrivate, 108, 108, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_JPEG, Also::kNoSize},
};

void chooseCodec(Record& record) {
  const auto* row = std::find_if(std::begin(kCodecs), std::end(kCodecs), [&record](const CodecRow& each) {
    return each.streamType == record.stream_type && record.object_type >= each.firstObject &&
           record.object_type <= each.lastObject;
  });
  if (row == std::end(kCodecs)) {
    // Without a row, the type set earlier is kept for the stream types in between, such as 2; only
    // 0 and the private range make the track unknown.
    if (record.stream_type == 0 || record.stream_type >= kPrivate) record.type = VIDEO_FMT_STREAM_UNKNOWN;
    return;
  }
  record.type = row->type;
  if (row->subtype != kSameSubtype) record.subtype = row->subtype;
  switch (row->also) {
    case Also::kNothing: break;
    case Also::kNoSize: record.width = record.height = 0; break;
    case Also::kDisplaySize:
      // The display size is a 16.16 fixed-point number: 0x02800000 gives 640. For MPEG-4 video the
      // coded size from the configuration may replace it later.
      record.width = static_cast<uint16_t>(record.display_width >> 16);
      record.height = static_cast<uint16_t>(record.display_height >> 16);
      break;
    case Also::kNarrowBandMono:
      // These codecs get a fixed rate and channel count. As the rate is then not 0,
      // readDescriptors won't put the media timescale in its place.
      record.sample_rate = 8000;
      record.channels = 1;
      break;
  }
}

/// Seven bits a byte, for as long as the eighth is set.
uint32_t readDescriptorSize(ByteReader& in) {
  uint32_t size = 0;
  uint8_t byte = 0;
  do {
    byte = in.u8();
    // The bytes 0x81 0x00 give 1 << 7 | 0 = 128. The sum is formed in 64 bits and saturated, so an
    // overlong chain of bytes ends at the largest value instead of wrapping to a small one that
    // would pass the later limits.
    size = saturate<uint32_t>(uint64_t{size} << 7 | (byte & 0x7FU));
  } while ((byte & 0x80) != 0);
  return size;
}

// The top three flag bits each announce an optional field, in this order. They must all be passed
// to land on the next descriptor: flags of 0xA0 mean two bytes for the first field and two for the
// last, with no URL between them.
void skipStreamFields(ByteReader& in) {
  in.skip(2);  // ES_ID
  const uint8_t flags = in.u8();
  if ((flags & 0x80) != 0) in.skip(2);        // dependsOn_ES_ID
  // The URL is preceded by its length in one byte.
  if ((flags & 0x40) != 0) in.skip(in.u8());  // URL
  if ((flags & 0x20) != 0) in.skip(2);        // OCR_ES_Id
}

void readDecoderSpecificInfo(Record& record, const OpenBox& box, ByteReader in, uint64_t configEnd) {
  const uint32_t declared = readDescriptorSize(in);
  // A size that leaves its parent is only logged; what is used of it is limited below.
  if (!fitsWithin(in.position(), declared, configEnd)) {
    SARN_LOG(kLogError, "process_atom_esds: invalid descriptor size!");
  }
  // The position counts from the start of the payload, so adding the box offset gives a place in
  // the file.
  record.config_offset = box.offset + in.position();
  // Limited by the box, while the copy below is limited by the bytes at hand and the room in the
  // record. The two sizes can therefore differ for a long configuration.
  record.config_size = static_cast<uint32_t>(std::min<uint64_t>(declared, box.size - in.position()));
  const ByteSpan kept = slice(in.rest(), 0, std::min<size_t>(declared, record.dec_specific_info.size()));
  record.dec_specific_info_size = static_cast<uint32_t>(kept.size());

  if (record.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_JPEG) ||
      record.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_OBJECT_226)) {
    ByteReader size(kept, 2);
    // With too few bytes the size that chooseCodec set stays as it is.
    if (size.remaining() < 4) return;
    record.width = size.be16();
    record.height = size.be16();
    return;
  }
  // Only the message depends on this; the bytes kept were already cut to the room.
  if (declared > record.dec_specific_info.size()) {
    SARN_LOG(kLogError, "VOL size=%u, Can Store=%u, skipping rest", declared,
             uint32_t{VIDEO_FMT_MAX_DEC_SPECIFIC_INFO});
  }
  copyBytes(kept, record.dec_specific_info);
  // A configuration that breaks off or breaks its syntax is still the decoder's to judge.
  if (record.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_MPEG4)) {
    // Overwrites the display size with the coded picture size, if the parse gets that far. This
    // needs the subtype, so chooseCodec has to run before.
    decodeVideoObjectLayer(kept, record);
  } else if (record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG4_AAC) ||
             record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG2_AAC)) {
    decodeAudioSpecificConfig(kept, record);
  }
}

Step readDescriptors(Record& record, const OpenBox& box, ByteReader in) {
  // Passes the version, the flags and the one-byte tag of the outer descriptor.
  in.skip(FullBox::kSize + 1);
  const uint32_t streamSize = readDescriptorSize(in);
  // The position is behind the size field here, so the comparison is with what the box has left.
  if (streamSize > kLargestDescriptor || streamSize > box.size - in.position()) {
    SARN_LOG(kLogError, "process_atom_esds: invalid ES_Descriptor!! size= %u", streamSize);
    return Step::kFail;
  }
  const uint64_t streamEnd = in.position() + streamSize;
  skipStreamFields(in);
  in.skip(1);
  const uint32_t configSize = readDescriptorSize(in);
  // A descriptor that breaks off is no failure: the track keeps what its sample entry said. The
  // test precedes the use of the position and size for the limits below.
  if (!in.ok()) return Step::kDone;
  if (!fitsWithin(in.position(), configSize, streamEnd)) {
    SARN_LOG(kLogError, "process_atom_esds: invalid DecoderConfigDescriptor!! size= %u", configSize);
    return Step::kFail;
  }
  const uint64_t configEnd = in.position() + configSize;
  // The fixed fields take 1 + 1 + 3 + 4 + 4 = 13 bytes; with fewer, none of them is stored.
  if (in.remaining() < 13) return Step::kDone;

  record.object_type = in.u8();
  // The stream type is in the upper six bits: 0x15 >> 2 gives 5, audio.
  record.stream_type = in.u8() >> 2;
  record.buffer_size_db = in.be24();
  record.max_bitrate = in.be32();
  record.avg_bitrate = in.be32();
  // Needs both types from above, and must run before the DTS number is replaced, as the table
  // finds DTS by it.
  chooseCodec(record);
  if (record.object_type == kDtsObjectType) record.object_type = kCodecNone;

  if (in.u8() == kDecoderSpecificInfoTag) {
    readDecoderSpecificInfo(record, box, in, configEnd);
  } else if (record.sample_rate == 0) {
    // Without a configuration that could tell the rate, the timescale of the media stands in for
    // it.
    record.sample_rate = record.media_timescale;
  }
  return Step::kDone;
}

/// Without memory the client goes without its copy, and the parse goes on.
void offerCopy(Reader& reader, const OpenBox& box) {
  ReaderTrack& track = reader.track();
  // The flag is set by the first call whatever its outcome, so a handler that runs again, or a
  // second 'esds' of the track, makes no second block and no second report.
  if (std::exchange(track.record.esds_loaded, true) || box.size == FullBox::kSize) return;
  track.boxes.esds = ClientBlock(reader.channel.client(), box.size - FullBox::kSize);
  if (!track.boxes.esds) return;
  track.record.esds_data = track.boxes.esds.bytes();
  // Cleared before the report, so the client never sees leftover contents of the block.
  zeroBytes(track.record.esds_data);
  reader.reportBox(VIDEO_FMT_CODEC_CONFIG);
}

}  // namespace

Step video_fmt_mp4r_process_atom_esds(Reader& reader, OpenBox& box, ByteReader in) {
  constexpr uint32_t kParents[] = {fourCC("mp4a"), fourCC("mp4v"), fourCC("mp4s"),
                                   fourCC("enca"), fourCC("encv"), fourCC("wave")};
  if (std::find(std::begin(kParents), std::end(kParents), box.parent_type) == std::end(kParents)) {
    SARN_LOG(kLogError, "process_atom_esds: Wrong parent atom");
    // In another parent the box is skipped, and the parse goes on.
    return Step::kDone;
  }
  // The lower bound must hold before offerCopy subtracts the size of the version and flags from
  // the box size.
  if (box.size < FullBox::kSize || box.size > kLargestDescriptor) {
    SARN_LOG(kLogError, "process_atom_esds: seemingly invalid esds atom!! size= %llu", box.size);
    return Step::kFail;
  }
  // Comes before the descriptors are read, so the client is offered its copy even when they turn
  // out to be invalid.
  offerCopy(reader, box);
  return readDescriptors(reader.record(), box, in);
}

}  // namespace sarn
