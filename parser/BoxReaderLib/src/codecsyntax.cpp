// What only the coded data tells of a track: three descriptions in the language of bitsyntax.h, and where their
// variables go. Each ends by setting 'end'.
#include "audioheaders.h"
#include "bitsyntax.h"
#include "reader.h"

namespace sarn {
namespace {

// ISO/IEC 11172-3, 2.4.1.3
constexpr std::string_view kMpegAudioHeader = R"(
f'header'{
  c12'syncword'#FFF# v1'mp3_id' v2'layer' v1'protection_bit'
  v4'bitrate_index' v2'mp3_sampling_frequency' v1'padding_bit' v1'private_bit'
  v2'mp3_mode' v2'mode_extension' v1'copyright' v1'original' v2'emphasis'
}
f'frame'{ s'header' ='end'#1# }
w n12#FFF# { s'frame' }
)";

// ISO/IEC 14496-2, 6.2.2 and 6.2.3, as far as the picture size
constexpr std::string_view kVisualConfig = R"(
f'marker'{ c1'marker_bit'#1# }
f'vsig'{
  v1'vsig_v'
  ?'vsig_v'{
    v3'video_format' v1'video_range' v1'colour_description'
    ?'colour_description'{ v8'colour_primaries' v8'transfer_characteristics' v8'matrix_coefficients' }{}
  }{}
}
f'next'{ c1''#0# w Ao#7# { r1''#0##1# } }
f'user'{ c32'user_data_start_code'#1B2# w !n24#1# { r8''#0##FF# } }
f'vbv'{
  v15'first_half_bit_rate' s'marker' v15'latter_half_bit_rate' s'marker'
  v15'first_half_vbv_buffer_size' s'marker' v3'latter_half_vbv_buffer_size'
  v11'first_half_vbv_occupancy' s'marker' v15'latter_half_vbv_occupancy' s'marker'
}
f'fixed_increment'{
  ='bits'#0#
  ?'vop_time_increment_resolution'{
    ='rest' -'vop_time_increment_resolution'#1#
    d{ ='bits' +'bits'#1# ='rest' >'rest'#1# }'rest'
  }{}
  v'bits''fixed_vop_time_increment'
}
f'vol'{
  ? r32#120##12F# {}{ ='end'#1# }
  ='short'#0#
  v32'vol_start_code' v1'random_accessible_vol' v8'video_object_type_indication'
  v1'is_object_layer_identifier'
  ?'is_object_layer_identifier'{ v4'vol_verid' v3'vol_priority' }{ ='vol_verid'#1# }
  v4'aspect_ratio_info'
  ? ='aspect_ratio_info'#F# { v8'par_width' v8'par_height' }{}
  v1'vol_control_parameters'
  ?'vol_control_parameters'{ v2'chroma_format' v1'low_delay' v1'vbv_parameters' ?'vbv_parameters'{ s'vbv' }{} }{}
  v2'vol_shape'
  ? & ='vol_shape'#3# !='vol_verid'#1# { v4'vol_shape_ext' }{}
  s'marker' v16'vop_time_increment_resolution' s'marker'
  v1'fixed_vop_rate'
  ?'fixed_vop_rate'{ s'fixed_increment' }{}
  ? ='vol_shape'#2# { ! }{}
  ? ='vol_shape'#0# { s'marker' v13'vol_width' s'marker' v13'vol_height' s'marker' }{}
  ='end'#1#
}
f'video_object'{ r32'video_object_start_code'#100##11F# s'vol' }
f'vo'{
  c32'visual_object_start_code'#1B5#
  v1'is_visual_object_identifier'
  ?'is_visual_object_identifier'{ v4'vo_verid' v3'vo_priority' }{}
  v4'visual_object_type'
  ? | ='visual_object_type'#1# ='visual_object_type'#2# { s'vsig' }{}
  s'next'
  w n32#1B2# { s'user' }
  ? ='visual_object_type'#1# { s'video_object' }{ ! }
}
f'vos'{
  w !n32#1B1# {
    c32'visual_object_sequence_start_code'#1B0# v8'profile_and_level_indication'
    w n32#1B2# { s'user' }
    s'vo'
  }
  c32'visual_object_sequence_end_code'#1B1#
}
='short'#1#
w !| n32#1B0# r32#100##11F# { r8''#0##FF# }
? n32#1B0# { s'vos' }{ s'video_object' }
)";

// ISO/IEC 14496-3, 1.6.2.1 and 4.4.1. 'type' has one bit set, for the object type, to be tested against sets of them.
constexpr std::string_view kAudioSpecificConfig = R"(
f'byte_alignment'{ w Ao#7# { r1''#0##1# } }
f'channel_elements'{ w'i'{ v1'is_cpe' v4'tag_select' ='count' +'count' +'is_cpe'#1# ='i' -'i'#1# } }
f'other_elements'{ w'i'{ v'width''element' ='i' -'i'#1# } }
f'program_config_element'{
  v4'element_instance_tag' v2'object_type' v4'sampling_frequency_index'
  v4'num_front' v4'num_side' v4'num_back' v2'num_lfe' v3'num_assoc_data' v4'num_valid_cc'
  v1'mono_mixdown_present' ?'mono_mixdown_present'{ v4'mono_mixdown_element_number' }{}
  v1'stereo_mixdown_present' ?'stereo_mixdown_present'{ v4'stereo_mixdown_element_number' }{}
  v1'matrix_mixdown_present' ?'matrix_mixdown_present'{ v2'matrix_mixdown_idx' v1'pseudo_surround_enable' }{}
  ='count''num_lfe'
  ='i' +'num_front' +'num_side''num_back' s'channel_elements'
  ='pce_channels''count'
  ='width'#4# ='i' +'num_lfe''num_assoc_data' s'other_elements'
  ='width'#5# ='i''num_valid_cc' s'other_elements'
  s'byte_alignment'
  ='width'#8# v8'i' s'other_elements'
}
f'sbr_extension'{
  v11'sync_word'
  ? ='sync_word'#2B7# {}{ R }
  v5'ext_audio_object_type'
  ? ='ext_audio_object_type'#5# {}{ R }
  v1'sbr_present_flag'
  ?'sbr_present_flag'{}{ R }
  v4'ext_sampling_freq_index'
  ? ='ext_sampling_freq_index'#F# { v24'ext_sampling_freq' }{}
  ? n11#548# { v11'sync_word' v1'ps_present_flag' }{}
}
f'ga_specific_config'{
  v1'frame_length_flag'
  v1'depends_on_core_coder' ?'depends_on_core_coder'{ v14'core_coder_delay' }{}
  v1'extension_flag'
  ?'channel_configuration'{}{ s'program_config_element' }
  ? A'type''scalable_types' { v3'layer_nr' }{}
  ?'extension_flag'{
    ? ='audio_object_type'#16# { v5'num_of_sub_frame' v11'layer_length' }{}
    ? A'type''resilient_aac_types' {
      v1'aac_section_data_resilience_flag'
      v1'aac_scalefactor_data_resilience_flag'
      v1'aac_spectral_data_resilience_flag'
    }{}
    v1'extension_flag_3'
  }{}
  ? ='audio_object_type'#2# { s'sbr_extension' }{}
}
='general_audio_types'#FA00DE#
='scalable_types'#100040#
='resilient_aac_types'#9A0000#
='error_protected_types'#FFA0000#
='unread_types'#F01F300#

v5'audio_object_type'
? ='audio_object_type'#1F# { v6'audio_object_type_ext' }{}
v4'm4a_sampling_freq_index'
? ='m4a_sampling_freq_index'#F# { v24'm4a_sampling_freq' }{}
v4'channel_configuration'
='type' <#1#'audio_object_type'
? A'type''general_audio_types' { s'ga_specific_config' }{}
? A'type''unread_types' { ! }{}
? A'type''error_protected_types' { v2'ep_config' ? G'ep_config'#1# { ! }{} }{}
='end'#1#
)";

using Record = video_fmt_stream_info_type;

// The callback sees this through an untyped pointer. Besides the record it keeps the one bit that
// must outlive its own variable: the sampling index of an MPEG audio header can't be turned into a
// rate without the ID bit that came before it.
struct Target {
  Record& record;
  bool mpeg1 = false;
};

// Gives a plain field its own function with the signature that Variable::take needs, chosen at
// compile time from the member pointer. The cast narrows to the member's type, so the width of the
// field in the syntax must fit it: 'vol_width' has 13 bits and is at most 8191. Unlike setRate and
// setChannels, it also writes a value of 0.
template <auto kMember>
void store(Target& target, uint32_t value) {
  auto& member = target.record.*kMember;
  member = static_cast<std::remove_reference_t<decltype(member)>>(value);
}

/// A value of 0 says nothing, and leaves what the sample entry gave.
void setRate(Target& target, uint32_t rate) {
  if (rate != 0) target.record.sample_rate = rate;
}

// A count of 0 leaves the channels as they are. With channel configuration 0 the layout stands in
// a program config element, whose 'pce_channels' arrives here later in the same parse.
void setChannels(Target& target, uint32_t count) {
  if (count != 0) target.record.channels = static_cast<uint8_t>(count);
}

// Types 5 and 29 state the extension outright, and 29 implies both: it sets sbr_present and
// ps_present, 5 sets the first alone. Other types leave the flags untouched, so that for type 2
// the extension read at the end of the configuration can still set them.
void setObjectType(Target& target, uint32_t type) {
  constexpr uint32_t kSbr = 5;
  constexpr uint32_t kParametricStereo = 29;
  target.record.audio_object_type = static_cast<uint8_t>(type);
  if (type == kSbr || type == kParametricStereo) target.record.sbr_present = true;
  if (type == kParametricStereo) target.record.ps_present = true;
}

// Runs after setObjectType has stored the escape value 31, and replaces it. An extension of 10
// gives type 42; the six bits end at 63, so the largest sum is 95 and fits the byte.
void setEscapedObjectType(Target& target, uint32_t value) {
  target.record.audio_object_type_ext = static_cast<uint8_t>(value);
  target.record.audio_object_type = static_cast<uint8_t>(32 + value);
}

// Keeps the raw configuration as well as the count derived from it, since the count alone does not
// tell which configuration was coded.
void setChannelConfiguration(Target& target, uint32_t configuration) {
  target.record.channel_configuration = static_cast<uint8_t>(configuration);
  setChannels(target, aacChannelCount(configuration));
}

// Relies on 'mp3_id' having been delivered already, which the order of the header ensures: the
// same index stands for different rates in MPEG-1 and MPEG-2.
void setMpegAudioRate(Target& target, uint32_t index) {
  setRate(target, mpegAudioSampleRate(target.mpeg1 ? tech_data_mp3::kMpeg1 : tech_data_mp3::kMpeg2, index));
}

// Ties a quoted name of the syntax to its effect. The name must match the syntax text exactly, as
// a variable without a row here is dropped without a message.
struct Variable {
  std::string_view name;
  void (*take)(Target&, uint32_t value);
};

// One table serves all three descriptions, so a name must mean the same in each of them. Effects
// follow the order of the bits and not the order of the rows: a sampling index of 15 is followed
// by 'm4a_sampling_freq', whose explicit rate then replaces whatever the index gave.
constexpr Variable kVariables[] = {
    {"vol_width", store<&Record::width>},
    {"vol_height", store<&Record::height>},
    {"audio_object_type", setObjectType},
    {"audio_object_type_ext", setEscapedObjectType},
    {"m4a_sampling_freq_index", [](Target& target, uint32_t index) { setRate(target, aacSampleRate(index)); }},
    {"m4a_sampling_freq", store<&Record::sample_rate>},
    {"channel_configuration", setChannelConfiguration},
    {"pce_channels", setChannels},
    {"sbr_present_flag", store<&Record::sbr_present>},
    {"ps_present_flag", store<&Record::ps_present>},
    {"ep_config", store<&Record::ep_config>},
    {"aac_section_data_resilience_flag", store<&Record::aac_section_data_resilience_flag>},
    {"aac_scalefactor_data_resilience_flag", store<&Record::aac_scalefactor_data_resilience_flag>},
    {"aac_spectral_data_resilience_flag", store<&Record::aac_spectral_data_resilience_flag>},
    {"mp3_id", [](Target& target, uint32_t id) { target.mpeg1 = id == 1; }},
    {"mp3_sampling_frequency", setMpegAudioRate},
    {"mp3_mode",
     [](Target& target, uint32_t mode) { setChannels(target, mode == tech_data_mp3::kSingleChannel ? 1 : 2); }},
};

// Called for the variables that a description sets, its helpers such as 'count' and 'i' included;
// those find no row and pass through without effect.
bool video_fmt_mp4r_bs_callback(void* target, std::string_view name, uint32_t value) {
  for (const Variable& variable : kVariables) {
    if (variable.name == name) variable.take(*static_cast<Target*>(target), value);
  }
  // False is given for 'end' alone, which a description sets once it has what it was written to
  // find. The data may well go on behind that point.
  return name != "end";
}

// Values go into the record as they are read, so a failure does not undo those taken before it.
// The Target lives for this one call, and its MPEG-1 bit starts out false for each header.
bool decode(std::string_view syntax, ByteSpan data, Record& record) {
  Target target{record};
  if (video_fmt_bs_decode(syntax, data, video_fmt_mp4r_bs_callback, &target) == VIDEO_FMT_BS_DONE) return true;
  SARN_LOG(kLogMedium, "bs_callback: failure during bitstream parsing!");
  return false;
}

}  // namespace

// These three differ only in the description they run. A false result means the description did
// not run to its end, while the record may still have gained some fields.
bool decodeMpegAudioHeader(ByteSpan frame, Record& record) { return decode(kMpegAudioHeader, frame, record); }
bool decodeAudioSpecificConfig(ByteSpan config, Record& record) { return decode(kAudioSpecificConfig, config, record); }
bool decodeVideoObjectLayer(ByteSpan config, Record& record) { return decode(kVisualConfig, config, record); }

}  // namespace sarn
