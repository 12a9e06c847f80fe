// What the box reader knows of a movie, of its tracks and of their samples.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"
#include "nalunits.h"

namespace sarn {

/// Later tracks are passed over. Tracks that cannot be played count too.
constexpr uint32_t VIDEO_FMT_MAX_MEDIA_STREAMS = 6;
constexpr size_t VIDEO_FMT_MAX_DEC_SPECIFIC_INFO = 276;

struct video_fmt_file_info_type {
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t next_track_id = 0;
  uint8_t rand = 0;  // from a 'udta' at file level, like `rqmt`; 1 forbids seeking
  std::array<uint8_t, 2> rqmt = {1, 1};
  uint64_t fragment_duration = 0;  // 'mehd'
};

enum video_fmt_stream_type : uint32_t {
  VIDEO_FMT_STREAM_UNKNOWN = 0,  // no sample entry was understood, or the handler type was refused
  VIDEO_FMT_STREAM_VIDEO = 1,
  VIDEO_FMT_STREAM_AUDIO = 2,
  VIDEO_FMT_STREAM_TEXT = 3,
  VIDEO_FMT_STREAM_DATA = 4,  // an MPEG-4 systems stream
  VIDEO_FMT_STREAM_META = 5,
  VIDEO_FMT_STREAM_INVALID = 6,  // the sample tables contradict each other
};

/// The values of `subtype`, which mean something only together with the track's `type`.
enum video_fmt_subtype : uint32_t {
  VIDEO_FMT_VIDEO_MPEG2 = 1,
  VIDEO_FMT_VIDEO_MPEG4 = 2,
  VIDEO_FMT_VIDEO_H263 = 3,
  VIDEO_FMT_VIDEO_H264 = 4,
  VIDEO_FMT_VIDEO_HEVC = 5,
  VIDEO_FMT_VIDEO_JPEG = 6,
  VIDEO_FMT_VIDEO_OBJECT_226 = 7,  // known only by its private objectTypeIndication, like the next
  VIDEO_FMT_VIDEO_OBJECT_254 = 8,
  VIDEO_FMT_VIDEO_AV1 = 9,
  VIDEO_FMT_VIDEO_OTHER = 10,

  VIDEO_FMT_AUDIO_QCELP_ESDS = 1,
  VIDEO_FMT_AUDIO_EVRC = 3,
  VIDEO_FMT_AUDIO_EVRC_ESDS = 4,
  VIDEO_FMT_AUDIO_AMR = 5,
  VIDEO_FMT_AUDIO_MPEG1 = 6,
  VIDEO_FMT_AUDIO_MPEG2 = 7,
  VIDEO_FMT_AUDIO_MPEG2_AAC = 8,
  VIDEO_FMT_AUDIO_MPEG4_AAC = 9,
  VIDEO_FMT_AUDIO_QCELP = 10,
  VIDEO_FMT_AUDIO_AMR_WB = 11,
  VIDEO_FMT_AUDIO_AMR_WB_PLUS = 12,
  VIDEO_FMT_AUDIO_EVRC_B = 13,
  VIDEO_FMT_AUDIO_EVRC_WB = 14,
  VIDEO_FMT_AUDIO_AC3 = 15,
  VIDEO_FMT_AUDIO_EAC3 = 16,
  VIDEO_FMT_AUDIO_EAC3_JOC = 17,
  VIDEO_FMT_AUDIO_DTS = 18,
  VIDEO_FMT_AUDIO_DTS_HD = 19,
  VIDEO_FMT_AUDIO_DTS_LOSSLESS = 20,
  VIDEO_FMT_AUDIO_DTS_EXPRESS = 21,
  VIDEO_FMT_AUDIO_PCM = 24,
  VIDEO_FMT_AUDIO_ALAC = 25,
  VIDEO_FMT_AUDIO_MPEGH = 26,
  VIDEO_FMT_AUDIO_VORBIS = 27,
  VIDEO_FMT_AUDIO_OPUS = 28,
  VIDEO_FMT_AUDIO_FLAC = 29,
  VIDEO_FMT_AUDIO_OTHER = 30,

  VIDEO_FMT_TEXT_TX3G = 1,
  VIDEO_FMT_TEXT_STPP = 2,

  VIDEO_FMT_DATA_SCENE = 0,
  VIDEO_FMT_DATA_OBJECT_DESCRIPTOR = 1,

  VIDEO_FMT_META_METT = 1,
};

/// An 'avcC'. Its parameter sets stay in `data`, which the reader owns.
struct video_fmt_avcc_type {
  ByteSpan data;  // the payload as stored
  uint8_t configuration_version = 0;
  uint8_t profile = 0;
  uint8_t profile_compatibility = 0;
  uint8_t level = 0;
  uint8_t length_size_minus_one = 0;
  /// The sets that the box really holds, empty ones included.
  uint8_t num_sps = 0;
  uint8_t num_pps = 0;

  /// The sequence sets, then the picture sets.
  ParameterSetReader parameterSets() const { return ParameterSetReader::ofAvcC(data); }
};

struct video_fmt_mvcc_type : video_fmt_avcc_type {
  bool complete_representation = false;
  bool explicit_au_track = false;
};

struct video_fmt_vwid_type {
  uint8_t min_temporal_id = 0;
  uint8_t max_temporal_id = 0;
  uint16_t num_views = 0;
};

/// An 'hvcC'. Its NAL units stay in `data`, which the reader owns.
struct video_fmt_hvcc_type {
  ByteSpan data;  // the payload as stored
  uint8_t configuration_version = 0;
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint64_t general_constraint_indicator_flags = 0;  // 48 bits
  uint8_t general_level_idc = 0;
  uint16_t avg_frame_rate = 0;
  uint8_t length_size_minus_one = 0;
  uint8_t num_arrays = 0;
  uint32_t total_size = 0;  // of the units that are not empty, each behind a start code

  ParameterSetReader parameterSets() const { return ParameterSetReader::ofHvcC(data); }
};

struct video_fmt_av1c_type {
  bool av1c_valid = false;
  uint8_t seq_profile = 0;
  uint8_t seq_level_idx_0 = 0;
  uint8_t seq_tier_0 = 0;
  uint8_t high_bitdepth = 0;
  uint8_t twelve_bit = 0;
  uint8_t monochrome = 0;
  uint8_t chroma_subsampling_x = 0;
  uint8_t chroma_subsampling_y = 0;
  uint8_t chroma_sample_position = 0;
  uint8_t initial_presentation_delay_present = 0;
  uint8_t initial_presentation_delay = 0;
};

struct video_fmt_ac3_substream_type {
  uint8_t fscod = 0;
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  uint8_t lfeon = 0;
  uint8_t num_dep_sub = 0;
  uint8_t channels = 0;  // with those that `chan_loc` adds
  uint16_t chan_loc = 0;
};

struct video_fmt_ac3_type {
  uint16_t data_rate = 0;   // kbit/s
  uint8_t num_ind_sub = 0;  // 0 for 'dac3', 1 for 'dec3'
  uint8_t ec3_extension_type_a = 0;
  uint8_t complexity_index_type_a = 0;
  video_fmt_ac3_substream_type substream;  // the first independent one
};

struct video_fmt_dts_type {
  uint32_t sampling_frequency = 0;
  uint32_t max_bitrate = 0;
  uint32_t avg_bitrate = 0;
  uint8_t frame_duration = 0;  // the code, 0 to 3
  uint8_t representation_type = 0;
  uint16_t channel_layout = 0;
};

/// From protection boxes that lie outside a 'sinf'. A 'sinf' itself is left to the client.
struct video_fmt_protection_type {
  uint32_t original_format = 0;
  uint32_t scheme_type = 0;
  uint32_t scheme_version = 0;
  // 'ohdr'
  uint8_t encryption_method = 0;
  uint8_t padding_scheme = 0;
  uint64_t plaintext_length = 0;
  uint16_t content_id_length = 0;
  uint16_t rights_issuer_url_length = 0;
  uint16_t textual_headers_length = 0;
  // 'odaf'
  uint8_t selective_encryption = 0;  // in bit 7
  uint8_t key_indicator_length = 0;
  uint8_t iv_length = 0;
};

/// One track. The record belongs to the reader and keeps its address until video_fmt_mp4r_end. The client may amend
/// what describes the codec (`width`, `height`, `frame_rate`, `sample_rate`, `frames_per_sample`, `largest` and the
/// like); the sample totals and the fragment members are the reader's alone.
struct video_fmt_stream_info_type {
  uint32_t stream_num = 0;  // the record's index, by which requests name the track
  uint32_t track_id = 0;
  video_fmt_stream_type type = VIDEO_FMT_STREAM_UNKNOWN;
  uint32_t subtype = 0;  // a video_fmt_subtype
  bool valid = false;    // the 'stbl' is complete and consistent; no other track may be listed

  // Sample totals. `frames`, `bytes` and `media_duration` grow with each whole movie fragment.
  uint64_t frames = 0;
  uint64_t bytes = 0;  // 0 when unknown
  uint32_t largest = 0;
  bool largest_valid = false;

  // Media and track header
  uint32_t media_timescale = 0;
  uint64_t media_duration = 0;
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint16_t language = 0;       // packed ISO 639-2/T, as stored
  uint32_t rotation = 0;       // 0, 90, 180 or 270
  uint32_t display_width = 0;  // 16.16, like the height
  uint32_t display_height = 0;

  // Edit list, as stored. It takes effect through video_fmt_mp4r_stream_type.
  uint64_t edit_media_time = 0;   // media timescale
  uint64_t edit_duration = 0;     // movie timescale
  uint64_t edit_start_delay = 0;  // movie timescale

  // The last child of 'tref'
  uint32_t tref_type = 0;
  uint32_t tref_count = 0;
  std::array<uint32_t, VIDEO_FMT_MAX_MEDIA_STREAMS> tref_track_ids = {};

  // Track user data
  uint16_t content_version = 0;
  uint8_t track_rand = 0;

  // The movie fragment parsed last
  uint32_t fragment_sequence_number = 0;
  uint64_t moof_offset = 0;
  bool fragment_sync_info = false;  // it may hold a sync sample of this track
  // The last fragment that had this track. Earlier fragments' samples are no longer at hand.
  uint64_t fragment_first_sample = 0;
  uint64_t fragment_start_time = 0;  // `media_duration` before it
  uint32_t fragment_trun_count = 0;
  uint32_t fragment_sample_description_index = 0;

  // Decoder configuration
  uint8_t object_type = 0;  // objectTypeIndication, or the codec byte of an entry without 'esds'
  uint8_t stream_type = 0;
  uint32_t buffer_size_db = 0;
  uint32_t max_bitrate = 0;
  uint32_t avg_bitrate = 0;
  /// The start of the DecoderSpecificInfo, or an OpusHead, a FLAC stream header or an ALAC configuration.
  std::array<uint8_t, VIDEO_FMT_MAX_DEC_SPECIFIC_INFO> dec_specific_info = {};
  uint32_t dec_specific_info_size = 0;
  /// Where the clip holds the whole DecoderSpecificInfo or 'av1C' payload.
  uint64_t config_offset = 0;
  uint32_t config_size = 0;
  /// Room for the first 'esds' from its fifth byte on. The client fills it at VIDEO_FMT_CODEC_CONFIG.
  MutableByteSpan esds_data;
  bool esds_loaded = false;
  video_fmt_protection_type protection;

  // Video
  uint16_t width = 0;
  uint16_t height = 0;
  float frame_rate = 0;
  uint16_t vinf_word = 0;
  uint8_t profile = 0;
  uint8_t level = 0;
  std::array<uint8_t, 33> compressor_name = {};  // a length, 31 bytes and a zero
  bool colour_present = false;
  uint16_t colour_primaries = 0;
  uint16_t transfer_characteristics = 0;
  uint16_t matrix_coefficients = 0;
  uint8_t full_range_flag = 0;
  bool dolby_vision = false;
  std::array<uint8_t, 24> dv_config = {};
  std::optional<video_fmt_avcc_type> avcc;
  std::optional<video_fmt_mvcc_type> mvcc;
  std::optional<video_fmt_vwid_type> vwid;
  std::optional<video_fmt_hvcc_type> hvcc;
  video_fmt_av1c_type av1c;

  // Audio
  uint32_t sample_rate = 0;
  uint8_t channels = 0;
  uint8_t bits_per_sample = 0;
  uint8_t frames_per_sample = 0;  // speech codecs
  // MPEG-4 audio
  uint8_t audio_object_type = 0;
  uint8_t audio_object_type_ext = 0;
  uint8_t channel_configuration = 0;
  bool sbr_present = false;
  bool ps_present = false;
  uint8_t ep_config = 0;
  bool aac_section_data_resilience_flag = false;
  bool aac_scalefactor_data_resilience_flag = false;
  bool aac_spectral_data_resilience_flag = false;
  // AMR
  uint16_t amr_mode_set = 0;
  uint8_t amr_mode_change_period = 0;
  // PCM
  uint8_t samples_per_packet = 0;
  uint8_t bits_per_frame = 0;
  uint8_t bits_per_packet = 0;
  // ALAC
  uint32_t max_frame_bytes = 0;
  uint32_t channel_layout_tag = 0;
  // Opus
  uint64_t codec_delay = 0;  // nanoseconds
  video_fmt_ac3_type ac3;
  video_fmt_dts_type dts;

  // Text
  uint32_t text_entry_count = 0;

  // Kept here for the client; the reader never touches them.
  uint64_t encoder_delay = 0;
  uint64_t encoder_padding = 0;
  uint32_t canplay_sample = 0;

  ByteSpan decSpecificInfo() const { return slice(ByteSpan(dec_specific_info), 0, dec_specific_info_size); }
  bool is(video_fmt_stream_type mediaType, video_fmt_subtype codec) const {
    return type == mediaType && subtype == codec;
  }
};

/// One sample. Times are in the media timescale.
struct video_fmt_sample_info_type {
  uint64_t sample = 0;  // from 0; fragments go on counting
  uint32_t size = 0;
  uint64_t offset = 0;  // the sum of the sizes of the track's earlier samples; not a file offset
  int64_t time = 0;     // composition time. The track's edit, which applies in fragments too, can make it negative.
  uint64_t dts = 0;
  uint64_t delta = 0;
  uint32_t sync = 0;
  uint32_t sample_description_index = 0;  // from 1; 0 for a track without 'stsc'
  /// Where the clip holds the sample's encryption data, by the 'saiz' and 'saio' of its 'stbl' or fragment; else both
  /// 0. A fragment without those may still have a 'senc': these then give its payload, and `senc_entry` the sample's
  /// entry there, counted from 1, which the client finds by the track's IV size.
  uint32_t aux_info_size = 0;
  uint64_t aux_info_offset = 0;
  uint32_t senc_entry = 0;
};

struct video_fmt_tfra_entry_type {
  uint64_t time = 0;
  uint32_t moof_offset = 0;
  uint8_t traf_number = 0;
  uint8_t trun_number = 0;
  uint8_t sample_number = 0;
};

}  // namespace sarn
