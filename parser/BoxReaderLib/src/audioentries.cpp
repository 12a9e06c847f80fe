// Audio sample entries and their configuration boxes, but for 'esds'.
#include "audioheaders.h"
#include "boxtable.h"
#include "codecbyte.h"
#include "codecrecords.h"

namespace sarn {
namespace {

using Record = video_fmt_stream_info_type;

/// An AudioSampleEntry. Versions 1 and 2 are QuickTime's sound descriptions, which are longer.
struct AudioEntry {
  uint16_t version = 0;
  uint8_t channels = 0;
  uint16_t sampleSize = 0;
  uint32_t sampleRate = 0;
  ByteSpan extension;
  size_t size = 0;
};

/// Leaves `in` at the entry's children. Nothing when it is too short.
std::optional<AudioEntry> readAudioEntry(ByteReader& in) {
  AudioEntry entry;
  in.skip(8);
  entry.version = in.be16();
  in.skip(6);  // revision and vendor
  entry.channels = static_cast<uint8_t>(in.be16());
  entry.sampleSize = in.be16();
  in.skip(4);  // compression ID and packet size
  entry.sampleRate = in.be32() >> 16;
  entry.extension = in.bytes(entry.version == 1 ? 16 : entry.version == 2 ? 36 : 0);
  entry.size = in.position();
  return in.ok() ? std::optional(entry) : std::nullopt;
}

/// Stores what every audio entry says.
Step video_fmt_mp4r_process_ase(Record& record, ByteReader& in) {
  const std::optional<AudioEntry> entry = readAudioEntry(in);
  if (!entry) return Step::kDone;
  record.sample_rate = entry->sampleRate;
  record.channels = entry->channels;
  return {Step::kChildren, entry->size};
}

/// For the entries that are read in one piece with their configuration.
std::optional<Box> findConfiguration(Record& record, ByteReader in, uint32_t type) {
  if (video_fmt_mp4r_process_ase(record, in).kind != Step::kChildren) return std::nullopt;
  return BoxCursor(in.rest()).find(type);
}

/// The channels at the speaker positions that `locations` has bits for, least significant first.
uint8_t channelsAt(uint32_t locations, uint32_t subtype) {
  static constexpr uint8_t kEac3[] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
  static constexpr uint8_t kDts[] = {1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1, 2, 1, 2};
  ByteSpan counts;
  if (subtype == VIDEO_FMT_AUDIO_EAC3) counts = kEac3;
  if (subtype >= VIDEO_FMT_AUDIO_DTS && subtype <= VIDEO_FMT_AUDIO_DTS_EXPRESS) counts = kDts;

  uint32_t channels = 0;
  for (size_t bit = 0; bit < counts.size(); ++bit) channels += (locations >> bit & 1) * counts[bit];
  return static_cast<uint8_t>(channels);
}

/// The fields from bsmod to lfeon, which 'dac3' and 'dec3' share.
void readChannelMode(BitReader& in, video_fmt_ac3_substream_type& substream) {
  substream.bsmod = bitsOf(in, 3);
  substream.acmod = bitsOf(in, 3);
  substream.lfeon = bitsOf(in, 1);
  substream.channels = static_cast<uint8_t>(ac3ChannelCount(substream.acmod, substream.lfeon != 0));
}

void readEac3Substream(ByteReader& bytes, Record& record) {
  video_fmt_ac3_substream_type& substream = record.ac3.substream;
  BitReader in(bytes.bytes(3));
  substream.fscod = bitsOf(in, 2);
  substream.bsid = bitsOf(in, 5);
  in.skip(2);  // asvc
  readChannelMode(in, substream);
  in.skip(3);
  substream.num_dep_sub = bitsOf(in, 4);
  if (substream.num_dep_sub == 0 || bytes.atEnd()) return;
  substream.chan_loc = static_cast<uint16_t>(in.ReadBits(1) << 8 | bytes.u8());
  substream.channels += channelsAt(substream.chan_loc, record.subtype);
}

/// The client gets ALACSpecificConfig with its numbers little-endian.
void readAlacConfig(Record& record, ByteReader in) {
  constexpr uint32_t kSize = 24;
  in.skip(FullBox::kSize);
  if (in.remaining() < kSize) return;
  ByteWriter out(record.dec_specific_info);
  const auto copy = [&](size_t width) {
    const auto value = static_cast<uint32_t>(in.be(width));
    out.le(value, width);
    return value;
  };
  copy(4);  // frameLength
  copy(1);  // compatibleVersion
  record.bits_per_sample = static_cast<uint8_t>(copy(1));
  out.bytes(in.bytes(3));  // tuning
  record.channels = static_cast<uint8_t>(copy(1));
  copy(2);  // maxRun
  record.largest = record.max_frame_bytes = copy(4);
  record.avg_bitrate = copy(4);
  record.sample_rate = copy(4);

  record.dec_specific_info_size = kSize;
  if (record.largest != 0) record.largest_valid = true;
  record.object_type = kCodecALAC;
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_ALAC);
}

}  // namespace

Step passOtherAudioEntry(OpenBox& box, ByteReader in) {
  static constexpr BoxRow kFieldsUnread{};
  if (box.parent_type != fourCC("stsd")) return Step::kDone;
  const std::optional<AudioEntry> entry = readAudioEntry(in);
  if (!entry) return Step::kDone;
  box.row = &kFieldsUnread;
  return {Step::kChildren, entry->size};
}

Step video_fmt_mp4r_process_atom_mp4a(Reader& reader, OpenBox& box, ByteReader in) {
  // QuickTime's 'wave' has a stub of this type.
  return box.parent_type == fourCC("stsd") ? video_fmt_mp4r_process_ase(reader.record(), in) : Step::kDone;
}

Step video_fmt_mp4r_process_atom_amr(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  Record& record = reader.record();
  record.type = VIDEO_FMT_STREAM_AUDIO;
  const Step step = video_fmt_mp4r_process_ase(record, in);
  if (step.kind != Step::kChildren) return step;
  if (box.type == fourCC("samr")) {
    record.subtype = VIDEO_FMT_AUDIO_AMR;
    record.sample_rate = 8000;
  } else if (box.type == fourCC("sawb")) {
    record.subtype = VIDEO_FMT_AUDIO_AMR_WB;
    record.sample_rate = 16000;
    record.channels = 1;
  } else {
    record.subtype = VIDEO_FMT_AUDIO_AMR_WB_PLUS;
  }
  return step;
}

Step video_fmt_mp4r_process_atom_damr(Reader& reader, OpenBox& box, ByteReader in) {
  Record& record = reader.record();
  record.channels = 1;
  if (box.size < 9) return Step::kDone;
  in.skip(5);  // vendor and decoder_version
  record.amr_mode_set = in.be16();
  record.amr_mode_change_period = in.u8();
  record.frames_per_sample = in.u8();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_mp3(Reader& reader, OpenBox& box, ByteReader) {
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  setCodec(reader.record(), VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG1);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_ec3(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  Record& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, box.type == fourCC("ac-3") ? VIDEO_FMT_AUDIO_AC3 : VIDEO_FMT_AUDIO_EAC3);
  record.ac3 = {};
  return video_fmt_mp4r_process_ase(record, in);
}

Step video_fmt_mp4r_process_atom_dac3(Reader& reader, OpenBox&, ByteReader bytes) {
  Record& record = reader.record();
  record.ac3 = {};
  BitReader in(bytes.rest());
  video_fmt_ac3_substream_type substream{.fscod = bitsOf(in, 2), .bsid = bitsOf(in, 5)};
  readChannelMode(in, substream);
  const uint32_t bitRate = ac3BitRate(in.ReadBits(5));
  if (!in.ok() || bitRate == 0) return Step::kDone;
  record.ac3 = {.data_rate = static_cast<uint16_t>(bitRate / 1000), .substream = substream};
  record.channels = substream.channels;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_dec3(Reader& reader, OpenBox&, ByteReader in) {
  Record& record = reader.record();
  record.ac3 = {.data_rate = static_cast<uint16_t>(in.be16() >> 3), .num_ind_sub = 1};
  if (in.remaining() >= 3) readEac3Substream(in, record);
  record.ac3.ec3_extension_type_a = in.u8() & 1;
  if (record.ac3.ec3_extension_type_a != 0) {
    record.subtype = VIDEO_FMT_AUDIO_EAC3_JOC;
    record.ac3.complexity_index_type_a = in.u8();
  }
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_dts(Reader& reader, OpenBox& box, ByteReader in) {
  Record& record = reader.record();
  record.type = VIDEO_FMT_STREAM_AUDIO;
  record.dts = {};
  switch (box.type) {
    case fourCC("dtsc"): record.subtype = VIDEO_FMT_AUDIO_DTS; break;
    case fourCC("dtsh"): record.subtype = VIDEO_FMT_AUDIO_DTS_HD; break;
    case fourCC("dtsl"): record.subtype = VIDEO_FMT_AUDIO_DTS_LOSSLESS; break;
    case fourCC("dtse"): record.subtype = VIDEO_FMT_AUDIO_DTS_EXPRESS; break;
    default: break;
  }
  return video_fmt_mp4r_process_ase(record, in);
}

Step video_fmt_mp4r_process_atom_ddts(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < 20) return Step::kDone;
  Record& record = reader.record();
  video_fmt_dts_type& dts = record.dts;
  dts.sampling_frequency = in.be32();
  dts.max_bitrate = in.be32();
  dts.avg_bitrate = in.be32();
  record.bits_per_sample = in.u8();
  const uint32_t packed = in.be32();
  dts.frame_duration = static_cast<uint8_t>(packed >> 30);
  dts.representation_type = packed & 7;
  dts.channel_layout = in.be16();

  // These two representations are matrixed or binaural stereo, which needs no layout.
  const bool stereo = dts.representation_type == 2 || dts.representation_type == 3;
  record.channels = dts.channel_layout == 0 && stereo ? 2 : channelsAt(dts.channel_layout, record.subtype);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_mhas(Reader& reader, OpenBox& box, ByteReader) {
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  Record& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEGH);
  if (record.sample_rate == 0) record.sample_rate = record.media_timescale;
  reader.reportBox(VIDEO_FMT_CODEC_CONFIG);
  return Step::kDone;
}

// 'dOps' is the identification header of RFC 7845 without its signature, and big-endian. Its version is that of the
// box, 0, where the header that decoders check must say 1.
Step video_fmt_mp4r_process_atom_opus(Reader& reader, OpenBox& box, ByteReader entry) {
  constexpr size_t kLeastSize = 19;
  constexpr uint64_t kNanosecondsPerSample = 20833;
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  Record& record = reader.record();
  const std::optional<Box> config = findConfiguration(record, entry, fourCC("dOps"));
  if (!config || config->headerSize != BoxHeader::kLeastSize) return Step::kDone;
  if (config->size() < kLeastSize || config->size() > record.dec_specific_info.size()) return Step::kDone;

  ByteReader in(config->payload);
  ByteWriter out(record.dec_specific_info);
  constexpr uint8_t kHeaderVersion = 1;
  out.bytes(bytesOf("OpusHead"));
  in.skip(1);
  out.u8(kHeaderVersion);
  out.u8(in.u8());  // channels
  const uint16_t preSkip = in.be16();
  out.le(preSkip, 2);
  out.le(in.be32(), 4);  // input rate
  out.le(in.be16(), 2);  // gain
  out.bytes(in.rest());
  record.dec_specific_info_size = static_cast<uint32_t>(out.size());
  record.codec_delay = preSkip * kNanosecondsPerSample;
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_OPUS);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_flac(Reader& reader, OpenBox& box, ByteReader entry) {
  constexpr size_t kBlockHeaderSize = 4;
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  Record& record = reader.record();
  const std::optional<Box> config = findConfiguration(record, entry, fourCC("dfLa"));
  if (!config || config->payload.size() != FullBox::kSize + kBlockHeaderSize + kFlacStreamInfoSize) return Step::kDone;

  const ByteSpan block = slice(config->payload, FullBox::kSize);
  ByteWriter out(record.dec_specific_info);
  out.bytes(bytesOf("fLaC"));
  out.bytes(block);
  record.dec_specific_info_size = static_cast<uint32_t>(out.size());
  // The entry's own field cannot hold a rate above 65535 Hz.
  const std::optional<flac_format_data> info = parseFlacStreamInfo(slice(block, kBlockHeaderSize));
  if (info && info->samplingRate != 0) record.sample_rate = info->samplingRate;
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_FLAC);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_sowt(Reader& reader, OpenBox&, ByteReader in) {
  const std::optional<AudioEntry> entry = readAudioEntry(in);
  if (!entry) return Step::kDone;
  Record& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_PCM);
  record.object_type = kCodecPCMLittleEndianMP4;
  record.channels = entry->channels;
  record.sample_rate = entry->sampleRate;
  record.bits_per_sample = static_cast<uint8_t>(entry->sampleSize);
  if (entry->version != 1) return Step::kDone;

  ByteReader extension(entry->extension);
  const auto bitsOfBytes = [&extension] { return static_cast<uint8_t>(uint64_t{extension.be32()} * 8); };
  record.samples_per_packet = static_cast<uint8_t>(extension.be32());
  record.bits_per_packet = bitsOfBytes();
  record.bits_per_frame = bitsOfBytes();
  record.bits_per_sample = bitsOfBytes();
  return Step::kDone;
}

// The sample entry and the configuration box inside it have the same type.
Step video_fmt_mp4r_process_atom_alac(Reader& reader, OpenBox& box, ByteReader in) {
  if (reader.depth < 3) return Step::kDone;
  const bool inWave = box.parent_type == fourCC("wave") && reader.isInside(2, box.type);
  if (box.parent_type == box.type || inWave) {
    readAlacConfig(reader.record(), in);
    return {Step::kChildren, box.size};
  }
  const std::optional<AudioEntry> entry = readAudioEntry(in);
  return entry ? Step(Step::kChildren, entry->size) : Step::kDone;
}

Step finish_atom_alac(Reader& reader, OpenBox& box) {
  Record& record = reader.record();
  if (box.parent_type == box.type || record.channel_layout_tag == 0) return Step::kDone;
  ByteWriter out(slice(MutableByteSpan(record.dec_specific_info), record.dec_specific_info_size));
  out.be(record.channel_layout_tag, 4);
  if (out.ok()) record.dec_specific_info_size += 4;
  return Step::kDone;
}

}  // namespace sarn
