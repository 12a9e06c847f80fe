/*
 * Turns the one-byte codec code that a parser reports for a track into the major and minor media
 * type under which the track is listed. Both public functions search the same constant table
 * through one helper, so the two answers for a byte come from the same row. The track code uses
 * the major type to choose which list a track belongs to, and the minor type to name its codec
 * within that list. Nothing here changes at run time, so calls need no order and no lock.
 */
#include "mediatypes.h"

#include <algorithm>
#include <array>

#include "codecbyte.h"

namespace sarn {
namespace {

// One row of the table. The two types are set independently: kCodecUnknownText has a major type
// but an unknown minor one, while kCodecCode112 has a minor type but is kUnlisted. Code that needs
// both has to test both.
struct Codec {
  CodecByte byte;
  FileSourceMjMediaType majorType;
  FileSourceMnMediaType minorType;
};

// Several bytes may share a minor type, so the mapping can't be turned round: kCodecAAC and
// kCodecMPEG2AAC both give AAC, and kCodecMPEG1 gives the MPEG2 type. A kUnlisted row keeps its
// tracks out of the counts that IdentifyTracksMajorType makes. The number of rows is deduced from
// the list, so a new codec needs only its row. The search does not depend on the order of the
// rows, but a byte must appear once, since a second row for it would never be reached.
constexpr auto kCodecs = std::to_array<Codec>({
    {kCodecCode1, kMeta, FILE_SOURCE_MN_TYPE_CODE_1},
    {kCodecVC1, kVideo, FILE_SOURCE_MN_TYPE_VC1},
    {kCodecMPEG4, kVideo, FILE_SOURCE_MN_TYPE_MPEG4},
    {kCodecG711Alaw, kAudio, FILE_SOURCE_MN_TYPE_G711_ALAW},
    {kCodecG711Mulaw, kAudio, FILE_SOURCE_MN_TYPE_G711_MULAW},
    {kCodecG721, kAudio, FILE_SOURCE_MN_TYPE_G721},
    {kCodecG723, kAudio, FILE_SOURCE_MN_TYPE_G723},
    {kCodecGSM, kAudio, FILE_SOURCE_MN_TYPE_GSM_FR},
    {kCodecAAC, kAudio, FILE_SOURCE_MN_TYPE_AAC},
    {kCodecBSAC, kAudio, FILE_SOURCE_MN_TYPE_BSAC},
    {kCodecMPEG2AAC, kAudio, FILE_SOURCE_MN_TYPE_AAC},
    {kCodecMP3, kAudio, FILE_SOURCE_MN_TYPE_MP3},
    {kCodecCode112, kUnlisted, FILE_SOURCE_MN_TYPE_MP3},
    {kCodecCode113, kUnlisted, FILE_SOURCE_MN_TYPE_CODE_113},
    {kCodecCode114, kAudio, FILE_SOURCE_MN_TYPE_CODE_114},
    {kCodecCode121, kUnlisted, FILE_SOURCE_MN_TYPE_CODE_121},
    {kCodecCode128, kUnlisted, FILE_SOURCE_MN_TYPE_CODE_128},
    {kCodecQCELP134, kAudio, FILE_SOURCE_MN_TYPE_QCELP},
    {kCodecWMAPro, kAudio, FILE_SOURCE_MN_TYPE_WMA_PRO},
    {kCodecWMALossless, kAudio, FILE_SOURCE_MN_TYPE_WMA_LOSSLESS},
    {kCodecMPEG4MS, kVideo, FILE_SOURCE_MN_TYPE_MPEG4_MS},
    {kCodecMPEG2, kVideo, FILE_SOURCE_MN_TYPE_MPEG2},
    {kCodecPCMLittleEndianMP4, kAudio, FILE_SOURCE_MN_TYPE_PCM_LE_MP4},
    {kCodecALAC, kAudio, FILE_SOURCE_MN_TYPE_ALAC},
    {kCodecAC3, kAudio, FILE_SOURCE_MN_TYPE_AC3},
    {kCodecEAC3, kAudio, FILE_SOURCE_MN_TYPE_EAC3},
    {kCodecEAC3JOC, kAudio, FILE_SOURCE_MN_TYPE_EAC3_JOC},
    {kCodecDTS, kAudio, FILE_SOURCE_MN_TYPE_DTS},
    {kCodecAPE, kAudio, FILE_SOURCE_MN_TYPE_APE},
    {kCodecAC4, kAudio, FILE_SOURCE_MN_TYPE_AC4},
    {kCodecH263, kVideo, FILE_SOURCE_MN_TYPE_H263},
    {kCodecH264, kVideo, FILE_SOURCE_MN_TYPE_H264},
    {kCodecWMV1, kVideo, FILE_SOURCE_MN_TYPE_WMV1},
    {kCodecWMV2, kVideo, FILE_SOURCE_MN_TYPE_WMV2},
    {kCodecWMV3, kVideo, FILE_SOURCE_MN_TYPE_WMV3},
    {kCodecWMA, kAudio, FILE_SOURCE_MN_TYPE_WMA},
    {kCodecPCM, kAudio, FILE_SOURCE_MN_TYPE_PCM},
    {kCodecVP6, kVideo, FILE_SOURCE_MN_TYPE_VP6},
    {kCodecVorbis, kAudio, FILE_SOURCE_MN_TYPE_VORBIS},
    {kCodecCode201, kVideo, FILE_SOURCE_MN_TYPE_CODE_201},
    {kCodecSorensonSpark, kVideo, FILE_SOURCE_MN_TYPE_SORENSON_SPARK},
    {kCodecVP8, kVideo, FILE_SOURCE_MN_TYPE_VP8},
    {kCodecVP9, kVideo, FILE_SOURCE_MN_TYPE_VP9},
    {kCodecMP2, kAudio, FILE_SOURCE_MN_TYPE_MP2},
    {kCodecUnknownText, kText, FILE_SOURCE_MN_TYPE_UNKNOWN},
    {kCodecEVRC, kAudio, FILE_SOURCE_MN_TYPE_EVRC},
    {kCodecQCELP210, kAudio, FILE_SOURCE_MN_TYPE_QCELP},
    {kCodecAMR, kAudio, FILE_SOURCE_MN_TYPE_GSM_AMR},
    {kCodecAMRWB, kAudio, FILE_SOURCE_MN_TYPE_AMR_WB},
    {kCodecAMRWBPlus, kAudio, FILE_SOURCE_MN_TYPE_AMR_WB_PLUS},
    {kCodecEVRCWB, kAudio, FILE_SOURCE_MN_TYPE_EVRC_WB},
    {kCodecCode216, kAudio, FILE_SOURCE_MN_TYPE_CODE_216},
    {kCodecFLAC, kAudio, FILE_SOURCE_MN_TYPE_FLAC},
    {kCodecOpus, kAudio, FILE_SOURCE_MN_TYPE_OPUS},
    {kCodecPCMBigEndian, kAudio, FILE_SOURCE_MN_TYPE_PCM_BIG_ENDIAN},
    {kCodecDSD, kAudio, FILE_SOURCE_MN_TYPE_DSD},
    {kCodecH264MVC, kVideo, FILE_SOURCE_MN_TYPE_H264_MVC},
    {kCodecQCELP, kAudio, FILE_SOURCE_MN_TYPE_QCELP},
    {kCodecWMAVoice, kAudio, FILE_SOURCE_MN_TYPE_WMA_VOICE},
    {kCodecAACADTS, kAudio, FILE_SOURCE_MN_TYPE_AAC_ADTS},
    {kCodecAACADIF, kAudio, FILE_SOURCE_MN_TYPE_AAC_ADIF},
    {kCodecAACLOAS, kAudio, FILE_SOURCE_MN_TYPE_AAC_LOAS},
    {kCodecHEVC, kVideo, FILE_SOURCE_MN_TYPE_HEVC},
    {kCodecCode233, kVideo, FILE_SOURCE_MN_TYPE_CODE_233},
    {kCodecMJPEG, kVideo, FILE_SOURCE_MN_TYPE_MJPEG},
    {kCodecAVISubtitle6, kText, FILE_SOURCE_MN_TYPE_AVI_SUBTITLE_6},
    {kCodecAVISubtitle7, kText, FILE_SOURCE_MN_TYPE_AVI_SUBTITLE_7},
    {kCodecTTML, kText, FILE_SOURCE_MN_TYPE_TTML},
    {kCodecCode238, kText, FILE_SOURCE_MN_TYPE_CODE_238},
    {kCodecCode239, kText, FILE_SOURCE_MN_TYPE_CODE_239},
    {kCodecCode240, kText, FILE_SOURCE_MN_TYPE_CODE_240},
    {kCodecCode241, kText, FILE_SOURCE_MN_TYPE_CODE_241},
    {kCodecCode242, kText, FILE_SOURCE_MN_TYPE_CODE_242},
    {kCodecCode243, kText, FILE_SOURCE_MN_TYPE_CODE_243},
    {kCodecCode244, kText, FILE_SOURCE_MN_TYPE_CODE_244},
    {kCodecMPEG1, kVideo, FILE_SOURCE_MN_TYPE_MPEG2},
    {kCodecAV1, kVideo, FILE_SOURCE_MN_TYPE_AV1},
    {kCodecCode248, kImage, FILE_SOURCE_MN_TYPE_CODE_248},
    {kCodecCode249, kImage, FILE_SOURCE_MN_TYPE_CODE_249},
    {kCodecTimedMetadata, kMeta, FILE_SOURCE_MN_TYPE_TIMED_METADATA},
    {kCodecCode251, kImage, FILE_SOURCE_MN_TYPE_CODE_251},
    {kCodecMPEGH, kAudio, FILE_SOURCE_MN_TYPE_MPEGH_AUDIO},
    {kCodecTimedText3GPP, kText, FILE_SOURCE_MN_TYPE_TIMED_TEXT_3GPP},
    {kCodecCode254, kVideo, FILE_SOURCE_MN_TYPE_CODE_254},
});

// A linear search by the byte alone. The row is returned by value, so a byte that is not in the
// table can be answered with a temporary.
Codec findCodec(uint8_t byte) {
  const auto* codec = std::ranges::find(kCodecs, byte, &Codec::byte);
  // An unknown byte gives a value-initialised row, in which both types have the value zero of
  // their enumerations. Callers get no other sign that the byte was not found.
  return codec != kCodecs.end() ? *codec : Codec{};
}

}  // namespace

// Filtering by type needs this answer alone; describeTracks asks for the minor type only once a
// track has passed.
FileSourceMjMediaType MapCodecToMajorType(uint8_t codec) { return findCodec(codec).majorType; }
// A known minor type does not mean that the track is listed: kCodecCode112 gives MP3 here and
// kUnlisted above.
FileSourceMnMediaType MapCodecToMinorType(uint8_t codec) { return findCodec(codec).minorType; }

}  // namespace sarn
