/*
 * Runs the Playback tests over clips encoded by ffmpeg and GStreamer, once for transport streams
 * and once for program streams. stream() and gstreamerDts() pair a command with the container and
 * codecs that the parser must report for its output. The two suites hand these Clips to the tests
 * as parameters, so a new combination needs a row here and no new test code.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

// Ends in a space because the audio options are appended straight to it.
const std::string kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 -b:v 300k ";

Clip stream(const char* name, const std::string& encoding, std::vector<FileSourceMnMediaType> codecs,
            uint32_t flags = 0) {
  const bool program = std::string_view(name).ends_with(".vob");
  return Clip{name, "ffmpeg " + encoding + " $OUT", flags}
      .format(program ? FILE_SOURCE_MP2PS : FILE_SOURCE_MP2TS)
      .codecs(std::move(codecs));
}

// GStreamer signals DTS by a stream type of its own, 0x8A, with no descriptor, in M2TS as in TS.
Clip gstreamerDts(const char* name, uint32_t rate, const char* muxer) {
  // A buffer holds a tenth of a second, so 60 of them last six seconds at either rate: 4800
  // samples at 48000 Hz, 4410 at 44100 Hz.
  const std::string source = "audiotestsrc num-buffers=60 samplesperbuffer=" + std::to_string(rate / 10) +
                             " ! audio/x-raw,rate=" + std::to_string(rate) + ",channels=2 ! audioconvert";
  return Clip{name, "gst-launch-1.0 -q " + source + " ! avenc_dca strict=-2 ! dcaparse ! " + muxer +
                        " ! filesink location=$OUT"}
      .format(FILE_SOURCE_MP2TS)
      .codecs({FILE_SOURCE_MN_TYPE_DTS});
}

constexpr auto kH264 = FILE_SOURCE_MN_TYPE_H264;
constexpr auto kMpeg2Video = FILE_SOURCE_MN_TYPE_MPEG2;
constexpr auto kAac = FILE_SOURCE_MN_TYPE_AAC_ADTS;
// Expected for E-AC-3 as well, as in hevc-eac3.ts.
constexpr auto kAc3 = FILE_SOURCE_MN_TYPE_AC3;

// In two-audio.ts the maps put the AAC tone before the AC-3 noise, and the codecs follow that
// order. Its system_b flag makes ffmpeg signal AC-3 the DVB way, as private data with a
// descriptor, rather than by a stream type of its own.
INSTANTIATE_TEST_SUITE_P(
    Transport, Playback,
    Values(stream("h264-aac.ts", "$PICTURE $TONE $H264 -c:a aac -b:a 64k", {kH264, kAac}, kEveryFault),
           // Its I pictures, which are no IDR pictures, are marked by recovery points and their parameter sets.
           stream("h264-open-gop.ts", "$PICTURE $TONE $H264 -x264-params open-gop=1 -c:a aac -b:a 64k", {kH264, kAac}),
           stream("hevc-eac3.ts", "$PICTURE $TONE $HEVC -s 160x128 -ar 48000 -c:a eac3 -b:a 96k",
                  {FILE_SOURCE_MN_TYPE_HEVC, kAc3}),
           stream("h264-ac3.m2ts", "$PICTURE $TONE $H264 -ar 48000 -c:a ac3 -b:a 96k", {kH264, kAc3}),
           stream("mpeg2-mp2.ts", "$PICTURE $TONE " + kMpeg2 + "-c:a mp2 -b:a 64k",
                  {kMpeg2Video, FILE_SOURCE_MN_TYPE_MP2}),
           stream("mpeg4-mp3.ts", "$PICTURE $TONE -c:v mpeg4 -g 12 -c:a libmp3lame -b:a 64k",
                  {FILE_SOURCE_MN_TYPE_MPEG4, FILE_SOURCE_MN_TYPE_MP3}, kJoined),
           stream("two-audio.ts",
                  "$TONE $NOISE -map 0 -map 1 -c:a:0 aac -c:a:1 ac3 -ar 48000 -b:a 64k -mpegts_flags system_b",
                  {kAac, kAc3}),
           stream("dts.ts", "$TONE -c:a dca -strict -2 -b:a 384k", {FILE_SOURCE_MN_TYPE_DTS}),
           stream("aac-runs.ts", "$TONE -c:a aac -b:a 64k", {kAac}, kByteStream),
           gstreamerDts("gst-dts.ts", 48000, "mpegtsmux"),
           gstreamerDts("gst-dts.m2ts", 44100, "mpegtsmux m2ts-mode=true")));

// The last clip holds an MPEG-1 system stream, which opens only when the client names the format,
// hence its hint.
INSTANTIATE_TEST_SUITE_P(Program, Playback,
                         Values(stream("mpeg2-ac3.vob", "$PICTURE $TONE " + kMpeg2 + "-ar 48000 -c:a ac3 -b:a 96k",
                                       {kMpeg2Video, kAc3}, kEveryFault),
                                stream("h264-mp2.vob", "$PICTURE $TONE $H264 -c:a mp2 -b:a 64k",
                                       {kH264, FILE_SOURCE_MN_TYPE_MP2}),
                                stream("mpeg4.vob", "$PICTURE -c:v mpeg4 -g 12 -q:v 2", {FILE_SOURCE_MN_TYPE_MPEG4}),
                                stream("dvd.vob", "$PICTURE $TONE " + kMpeg2 + "-c:a dca -strict -2 -b:a 384k -f dvd",
                                       {kMpeg2Video, FILE_SOURCE_MN_TYPE_DTS}),
                                stream("mpeg1-system.vob", "$TONE -c:a mp2 -b:a 64k -f mpeg", {FILE_SOURCE_MN_TYPE_MP2})
                                    .hint(FILE_SOURCE_MP2PS)));

}  // namespace
}  // namespace sarn::test
