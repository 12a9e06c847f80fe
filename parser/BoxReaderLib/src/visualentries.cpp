// Visual sample entries and their decoder configurations (ISO/IEC 14496-12, 12.1, and 14496-15).
#include "boxtable.h"

namespace sarn {
namespace {

/// The fields of a VisualSampleEntry.
Step video_fmt_mp4r_process_vse(video_fmt_stream_info_type& record, ByteReader in) {
  if (in.remaining() < kVisualEntrySize) return Step::kDone;
  in.skip(24);
  record.width = in.be16();
  record.height = in.be16();
  in.skip(14);  // resolutions and frame_count
  copyBytes(in.bytes(32), record.compressor_name);
  return {Step::kChildren, kVisualEntrySize};
}

/// Copies a configuration box into `block` and has `parse` read it there. A track keeps only its first.
template <class Parse>
Step loadConfiguration(Reader& reader, OpenBox& box, ClientBlock& block, Parse parse) {
  if (!box.begun) {
    if (block || box.size == 0) return Step::kDone;
    if (reader.mayHold(box.offset, box.size)) block = ClientBlock(reader.channel.client(), box.size);
    if (!block && box.type == fourCC("mvcC")) {
      SARN_LOG(kLogError, "process_atom_mvcc malloc failed for %u", static_cast<uint32_t>(box.size));
      return Step::kFail;
    }
    if (!block) return refuse("memory not allocated to alloc_atom.ptr ");
    box.begun = true;
  }
  return reader.channel.fetch(block.bytes(), box.offset) ? parse(block.bytes()) : Step::kWait;
}

/// A record may end between two sets, but not inside one.
Step readAvcRecord(ByteSpan payload, const char* name, video_fmt_avcc_type& config) {
  ByteReader in(payload);
  config = {
      .data = payload,
      .configuration_version = in.u8(),
      .profile = in.u8(),
      .profile_compatibility = in.u8(),
      .level = in.u8(),
      .length_size_minus_one = static_cast<uint8_t>(in.u8() & 3),
  };
  ParameterSetReader sets = config.parameterSets();
  while (const auto set = sets.next()) ++(set->type == kAvcSps ? config.num_sps : config.num_pps);
  const std::optional<uint8_t> cut = sets.cutSetType();
  if (!cut) return Step::kDone;
  SARN_LOG(kLogError, "error while parsing %s %s parameters", name, *cut == kAvcSps ? "sequence" : "picture");
  return Step::kFail;
}

Step readHevcRecord(ByteSpan payload, video_fmt_hvcc_type& config) {
  ByteReader in(payload);
  config.data = payload;
  config.configuration_version = in.u8();
  BitReader profile(in.bytes(1));
  config.general_profile_space = bitsOf(profile, 2);
  config.general_tier_flag = bitsOf(profile, 1);
  config.general_profile_idc = bitsOf(profile, 5);
  config.general_profile_compatibility_flags = in.be32();
  config.general_constraint_indicator_flags = in.be(6);
  config.general_level_idc = in.u8();
  in.skip(6);  // segmentation, parallelism, chroma format and bit depths
  config.avg_frame_rate = in.be16();
  config.length_size_minus_one = in.u8() & 3;
  config.num_arrays = in.u8();

  ParameterSetReader sets = config.parameterSets();
  uint64_t total = 0;
  while (const auto set = sets.next()) total += set->bytes.empty() ? 0 : kStartCode.size() + set->bytes.size();
  config.total_size = saturate<uint32_t>(total);
  return sets.cutSetType() ? refuse("error while parsing HVCC NAL parameters") : Step::kDone;
}

video_fmt_av1c_type readAv1Record(ByteSpan payload) {
  constexpr uint32_t kMarkerAndVersion = 0x81;
  BitReader in(payload);
  if (in.ReadBits(8) != kMarkerAndVersion) return {};
  video_fmt_av1c_type config{
      .seq_profile = bitsOf(in, 3),
      .seq_level_idx_0 = bitsOf(in, 5),
      .seq_tier_0 = bitsOf(in, 1),
      .high_bitdepth = bitsOf(in, 1),
      .twelve_bit = bitsOf(in, 1),
      .monochrome = bitsOf(in, 1),
      .chroma_subsampling_x = bitsOf(in, 1),
      .chroma_subsampling_y = bitsOf(in, 1),
      .chroma_sample_position = bitsOf(in, 2),
  };
  if (in.ReadBits(3) != 0) return config;
  const bool hasDelay = in.flag();
  const uint8_t delay = bitsOf(in, 4);
  config.initial_presentation_delay_present = hasDelay;
  if (hasDelay) config.initial_presentation_delay = static_cast<uint8_t>(delay + 1);
  config.av1c_valid = hasDelay || delay == 0;
  return config;
}

}  // namespace

Step video_fmt_mp4r_process_atom_avc1(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.parent_type != fourCC("stsd")) return Step::kDone;
  ReaderTrack& track = reader.track();
  if (track.boxes.avc_entry_done) return Step::kDone;
  track.record.avcc.reset();
  track.record.mvcc.reset();
  track.boxes.avcc = {};
  track.boxes.mvcc = {};
  setCodec(track.record, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H264);
  return video_fmt_mp4r_process_vse(track.record, in);
}

Step finish_atom_avc1(Reader& reader, OpenBox&) {
  reader.track().boxes.avc_entry_done = true;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_hvc1(Reader& reader, OpenBox&, ByteReader in) {
  ReaderTrack& track = reader.track();
  if (track.boxes.hevc_entry_done) return Step::kDone;
  track.record.hvcc.reset();
  track.boxes.hvcc = {};
  return video_fmt_mp4r_process_vse(track.record, in);
}

Step finish_atom_hvc1(Reader& reader, OpenBox&) {
  reader.track().boxes.hevc_entry_done = true;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_av01(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.parent_type != fourCC("stsd")) return outsideStsd();
  reader.record().av1c = {};
  return video_fmt_mp4r_process_vse(reader.record(), in);
}

Step finish_atom_av01(Reader& reader, OpenBox&) {
  if (reader.record().av1c.av1c_valid) setCodec(reader.record(), VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_AV1);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_avcC(Reader& reader, OpenBox& box, ByteReader) {
  video_fmt_stream_info_type& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H264);
  return loadConfiguration(reader, box, reader.track().boxes.avcc, [&record](ByteSpan payload) {
    video_fmt_avcc_type& config = record.avcc.emplace();
    const Step step = readAvcRecord(payload, "AVCC", config);
    record.profile = config.profile;
    record.level = config.level;
    return step;
  });
}

Step video_fmt_mp4r_process_atom_mvcC(Reader& reader, OpenBox& box, ByteReader) {
  return loadConfiguration(reader, box, reader.track().boxes.mvcc, [&reader](ByteSpan payload) {
    video_fmt_mvcc_type& config = reader.record().mvcc.emplace();
    BitReader flags(slice(payload, 4, 1));
    config.complete_representation = flags.flag();
    config.explicit_au_track = flags.flag();
    return readAvcRecord(payload, "MVCC", config);
  });
}

Step video_fmt_mp4r_process_atom_vwid(Reader& reader, OpenBox&, ByteReader in) {
  in.skip(FullBox::kSize);
  const uint8_t temporalIds = in.u8();
  const video_fmt_vwid_type views{
      .min_temporal_id = static_cast<uint8_t>(temporalIds >> 3 & 7),
      .max_temporal_id = static_cast<uint8_t>(temporalIds & 7),
      .num_views = in.be16(),
  };
  if (in.ok() && !reader.record().vwid) reader.record().vwid = views;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_hvcC(Reader& reader, OpenBox& box, ByteReader) {
  video_fmt_stream_info_type& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_HEVC);
  return loadConfiguration(reader, box, reader.track().boxes.hvcc, [&record](ByteSpan payload) {
    video_fmt_hvcc_type& config = record.hvcc.emplace();
    const Step step = readHevcRecord(payload, config);
    record.profile = config.general_profile_idc;
    record.level = config.general_level_idc;
    return step;
  });
}

Step video_fmt_mp4r_process_atom_dvcC(Reader& reader, OpenBox& box, ByteReader in) {
  video_fmt_stream_info_type& record = reader.record();
  const uint16_t version = ByteReader(in.rest()).be16();
  if (box.size != record.dv_config.size() || (version != 0x0100 && version != 0x0201)) return Step::kDone;
  copyBytes(in.rest(), record.dv_config);
  record.type = VIDEO_FMT_STREAM_VIDEO;
  record.dolby_vision = true;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_av1C(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.parent_type != fourCC("av01") && box.parent_type != fourCC("dav1")) return Step::kDone;
  // The configOBUs may be left out.
  if (box.size < 4) return tooShort(4);
  video_fmt_stream_info_type& record = reader.record();
  record.av1c = readAv1Record(in.rest());
  record.config_offset = box.offset;
  record.config_size = record.av1c.av1c_valid ? saturate<uint32_t>(box.size) : 0;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_colr(Reader& reader, OpenBox&, ByteReader in) {
  if (reader.depth < 4) return checkFailed("context->atom_stack_top >= 4");
  const uint32_t kind = in.be32();
  const bool hasRange = kind == fourCC("nclx");
  if (!reader.isInside(2, fourCC("stsd")) || (kind != fourCC("nclc") && !hasRange)) return Step::kDone;
  if (in.remaining() < (hasRange ? 7U : 6U)) return Step::kDone;

  video_fmt_stream_info_type& record = reader.record();
  record.colour_present = true;
  record.colour_primaries = in.be16();
  record.transfer_characteristics = in.be16();
  record.matrix_coefficients = in.be16();
  if (hasRange) record.full_range_flag = in.u8() >> 7;
  return Step::kDone;
}

}  // namespace sarn
