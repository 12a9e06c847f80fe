/*
 * Translates between the library's enumerators and text by means of constant tables, one for each
 * enumeration. The nameOf overloads search their table by value through lookUp, formatNamed
 * searches the formats by name, and textTags hands out its table whole. A value without a row is
 * shown as its number, so a new enumerator still prints something until it is given a row.
 */
#include "names.h"

#include <algorithm>
#include <array>

namespace {

// clang-format off
#define N(name) {FILE_SOURCE_##name, #name}
// N joins the prefix to the bare name and also quotes that name, so N(MKV) becomes
// {FILE_SOURCE_MKV, "MKV"} and the two cannot drift apart. These texts are also the names that
// --format accepts, so changing one changes the command line.
constexpr auto kFormats = std::to_array<Named<FileSourceFileFormat>>({
    N(UNKNOWN), N(AC3), N(AAC), N(AMR_NB), N(AMR_WB), N(ASF), N(AVI), N(EVRCB), N(EVRC_WB), N(FLAC), N(MPEG4), N(3G2),
    N(MP2PS), N(MP2TS), N(MKV), N(MP3), N(OGG), N(QCP), N(WAV), N(CLIENT_VIDEO), N(DTS), N(DASH_MP4), N(AIFF), N(FLV),
    N(APE), N(DSF), N(DSDIFF), N(WEBM), N(MP2TS_WFD), N(MP2TS_LIVE), N(MOV), N(MHAS), N(CLIENT_AUDIO),
});
#undef N

// N is defined again for each table because the prefix differs; here N(H264) stands for
// FILE_SOURCE_MN_TYPE_H264. The #undef after each table makes the next definition legal.
#define N(name) {FILE_SOURCE_MN_TYPE_##name, #name}
constexpr auto kCodecs = std::to_array<Named<FileSourceMnMediaType>>({
    N(UNKNOWN), N(EVRC), N(QCELP), N(AAC), N(AAC_ADTS), N(AAC_ADIF), N(AAC_LOAS), N(GSM_AMR), N(MPEG4), N(MPEG4_MS),
    N(H263), N(H264), N(HEVC), N(H264_MVC), N(VP6), N(CODE_254), N(TIMED_TEXT_3GPP), N(AVI_SUBTITLE_7),
    N(AVI_SUBTITLE_6), N(TTML), N(CODE_242), N(CODE_241), N(CODE_239), N(CODE_240), N(CODE_238), N(CODE_243),
    N(CODE_244), N(CODE_249), N(CODE_248), N(MP3), N(MP2), N(WMA), N(WMA_VOICE), N(WMA_PRO), N(WMA_LOSSLESS), N(WMV1),
    N(WMV2), N(VC1), N(WMV3), N(AMR_WB), N(AMR_WB_PLUS), N(EVRC_WB), N(CODE_216), N(CODE_114), N(CODE_113),
    N(CODE_121), N(CODE_128), N(BSAC), N(DTS), N(AC3), N(EAC3), N(EAC3_JOC), N(PCM_BIG_ENDIAN), N(PCM), N(G711_ALAW),
    N(G711_MULAW), N(GSM_FR), N(G721), N(G723), N(MPEG2), N(VORBIS), N(FLAC), N(ALAC), N(PCM_LE_MP4), N(CODE_201),
    N(SORENSON_SPARK), N(VP8), N(VP9), N(CODE_233), N(MJPEG), N(OPUS), N(APE), N(DSD), N(TIMED_METADATA), N(CODE_251),
    N(MPEGH_AUDIO), N(AV1), N(AC4), N(CODE_1),
});
#undef N

#define N(name) {FILE_SOURCE_MD_##name, #name}
// This table decides which tags are asked for and in what order they are listed: describeTags
// walks it row by row, so a new row adds a query for each clip.
constexpr auto kTextTags = std::to_array<Named<FileSourceMetaDataType>>({
    N(TITLE), N(AUTHOR), N(DESCRIPTION), N(RATING), N(COPYRIGHT), N(VERSION), N(CREATION_DATE), N(PERFORMANCE),
    N(GENRE), N(CLASSIFICATION), N(KEYWORD), N(LOCATION), N(GEOTAG), N(ARTIST), N(ALBUM), N(COMMENT), N(YEAR),
    N(COMPOSER), N(TRACK_NUM), N(ENCODER), N(ALBUM_ARTIST), N(DISK_NUM), N(COMPILATION), N(WRITER), N(MUXING_APP),
    N(WRITING_APP), N(MKV_VIDEO_TRACK_STRING), N(ANDROID_LOOP), N(ANDROID_HAPTIC), N(MANUFACTURER),
});
#undef N

#define N(name) {FILE_SOURCE_DATA_##name, #name}
// The text ends up in the report and in complaints, where FILE_SOURCE_DATA_ERROR on track 2 reads
// "reading track 2 ended with ERROR".
constexpr auto kReadStatuses = std::to_array<Named<FileSourceMediaStatus>>({
    N(OK), N(END), N(ERROR), N(MALLOC_FAILED), N(FRAGMENT), N(INSUFFICIENT), N(CODEC_INFO), N(UNDERRUN),
    N(NOT_SUPPORTED), N(INVALID),
});
#undef N

#define N(name) {FILE_SOURCE_##name, #name}
// Only the shared prefix FILE_SOURCE_ is dropped, so the names keep their DRM part.
constexpr auto kSchemes = std::to_array<Named<FileSourceDrmType>>({
    N(NO_DRM), N(DRM_UNKNOWN), N(JANUS_DRM), N(PLAYREADY_DRM), N(CENC_DRM), N(MARLIN_DRM), N(HDCP_DRM),
});
#undef N

#define N(name) {FILE_SOURCE_IMAGE_##name, #name}
constexpr auto kImageFormats = std::to_array<Named<FileSourceImageFormat>>({
    N(PNG), N(JPEG), N(BMP), N(GIF),
});
#undef N
// clang-format on

constexpr auto kMediaTypes = std::to_array<Named<FileSourceMjMediaType>>({
    {FILE_SOURCE_MJ_TYPE_AUDIO, "audio"},
    {FILE_SOURCE_MJ_TYPE_VIDEO, "video"},
    {FILE_SOURCE_MJ_TYPE_TEXT, "text"},
    {FILE_SOURCE_MJ_TYPE_IMAGE, "image"},
    {FILE_SOURCE_MJ_TYPE_META, "meta"},
});

// Written out by hand because the prefixes vary. Opening and seeking share texts, so "COMPLETE"
// alone does not tell which of them it was; a search from text back to value would be ambiguous
// here.
constexpr auto kOutcomes = std::to_array<Named<SourceCallbackStatus>>({
    {OPEN_COMPLETE, "COMPLETE"},
    {OPEN_FAIL, "FAIL"},
    {FILE_SOURCE_SEEK_COMPLETE, "COMPLETE"},
    {FILE_SOURCE_SEEK_FAIL, "FAIL"},
    {FILE_SOURCE_SEEK_UNDERRUN, "UNDERRUN"},
    {FILE_SOURCE_SEEK_FRAGMENT, "FRAGMENT"},
});

// Compares each row's value member with the one sought and takes the first match. The fallback
// needs an unscoped enumeration, which converts to an integer by itself for std::to_string. The
// pointer type of row relies on a standard library whose array iterators are plain pointers.
template <typename Enum, size_t kCount>
std::string lookUp(const std::array<Named<Enum>, kCount>& table, Enum value) {
  const auto* row = std::ranges::find(table, value, &Named<Enum>::value);
  return row != table.end() ? std::string(row->name) : std::to_string(value);
}

}  // namespace

std::string nameOf(FileSourceFileFormat format) { return lookUp(kFormats, format); }
std::string nameOf(FileSourceMjMediaType type) { return lookUp(kMediaTypes, type); }
std::string nameOf(FileSourceMnMediaType codec) { return lookUp(kCodecs, codec); }
std::string nameOf(FileSourceMediaStatus status) { return lookUp(kReadStatuses, status); }
std::string nameOf(SourceCallbackStatus status) { return lookUp(kOutcomes, status); }
std::string nameOf(FileSourceDrmType scheme) { return lookUp(kSchemes, scheme); }
std::string nameOf(FileSourceImageFormat format) { return lookUp(kImageFormats, format); }

// The match is exact, capitals included: "MKV" is found and "mkv" is not. "UNKNOWN" has a row of
// its own, so it returns a value, unlike a name that is not in the table.
std::optional<FileSourceFileFormat> formatNamed(std::string_view name) {
  const auto* row = std::ranges::find(kFormats, name, &Named<FileSourceFileFormat>::name);
  return row != kFormats.end() ? std::optional(row->value) : std::nullopt;
}

// The span points into a constant with static storage, so callers may keep it.
std::span<const Named<FileSourceMetaDataType>> textTags() { return kTextTags; }
