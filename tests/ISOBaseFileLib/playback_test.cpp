#include "support/playback.h"

namespace sarn::test {
namespace {

Clip mp4(const char* name, const std::string& arguments, std::vector<FileSourceMnMediaType> codecs,
         uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + arguments + " $OUT", flags}.format(FILE_SOURCE_MPEG4).codecs(std::move(codecs));
}

// ffmpeg writes no 'mehd', which alone gives such a clip a duration. Nor does it shift the pictures of a fragment back
// by the delay of their reordering.
Clip fragmented(const char* name, const std::string& arguments, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + arguments + " $OUT", flags | kNoDuration}.format(FILE_SOURCE_3G2);
}

constexpr auto kH264 = FILE_SOURCE_MN_TYPE_H264;
constexpr auto kAac = FILE_SOURCE_MN_TYPE_AAC;

INSTANTIATE_TEST_SUITE_P(
    Mp4, Playback,
    Values(mp4("movie-first.mp4", "$PICTURE $TONE $H264 -c:a aac -movflags faststart", {kH264, kAac}, kEveryFault),
           mp4("movie-last.mp4", "$PICTURE $TONE $H264 -c:a libmp3lame", {kH264, FILE_SOURCE_MN_TYPE_MP3}),
           mp4("hevc-eac3.mp4", "$PICTURE $TONE $HEVC -c:a eac3", {FILE_SOURCE_MN_TYPE_HEVC, FILE_SOURCE_MN_TYPE_EAC3}),
           mp4("mpeg4-ac3.mov", "$PICTURE $TONE -c:v mpeg4 -c:a ac3",
               {FILE_SOURCE_MN_TYPE_MPEG4, FILE_SOURCE_MN_TYPE_AC3}),
           mp4("h263.3gp", "$PICTURE $TONE -s 176x144 -c:v h263 -c:a aac", {FILE_SOURCE_MN_TYPE_H263, kAac}),
           mp4("pcm-aac.mov", "$TONE -map 0 -map 0 -ar 8000 -c:a:0 pcm_s16le -c:a:1 aac -movflags faststart",
               {FILE_SOURCE_MN_TYPE_PCM_LE_MP4, kAac}),
           mp4("alac.m4a", "$TONE -ar 16000 -c:a alac", {FILE_SOURCE_MN_TYPE_ALAC}),
           mp4("flac.mp4", "$TONE -ar 16000 -c:a flac -strict -2", {FILE_SOURCE_MN_TYPE_FLAC}),
           mp4("opus.mp4", "$TONE -c:a libopus", {FILE_SOURCE_MN_TYPE_OPUS}),
           mp4("vorbis.mp4", "$TONE -c:a libvorbis", {FILE_SOURCE_MN_TYPE_VORBIS})));

INSTANTIATE_TEST_SUITE_P(
    FragmentedMp4, Playback,
    Values(fragmented("fragments.mp4", "$PICTURE $TONE $H264 -c:a aac -movflags frag_keyframe+empty_moov", kEveryFault),
           fragmented("after-movie.mp4", "$PICTURE $TONE $H264 -bf 0 -c:a aac -movflags frag_keyframe"),
           fragmented("apart.mp4",
                      "$PICTURE $TONE -map 0 -map 1 -map 1 $H264 -c:a aac -b:a:1 32k -frag_duration 130000 "
                      "-movflags empty_moov+separate_moof"),
           fragmented("pcm.mov", "$TONE -ar 8000 -c:a pcm_s16le -frag_duration 700000"),
           // One fragment of the whole clip, with a run for each sample in turn: some hundreds in a track fragment.
           fragmented("interleaved.mp4",
                      "$PICTURE $TONE $H264 -c:a aac -frag_interleave 1 -frag_duration 100000000 -movflags empty_moov"),
           fragmented("dash.m4a", "$TONE -c:a aac -frag_duration 500000 -movflags dash"),
           // global_sidx adds the brand 'dash'.
           fragmented("dash-brand.mp4",
                      "$PICTURE $TONE $H264 -c:a aac -movflags "
                      "frag_keyframe+empty_moov+default_base_moof+dash+global_sidx")));

}  // namespace
}  // namespace sarn::test
