#include "support/playback.h"

namespace sarn::test {
namespace {

// Silence, noise and a tone by turns, so that the bit rate swings.
const std::string kUneven =
    "ffmpeg $TONE $NOISE -filter_complex \"[1]volume='gt(mod(t,3),1.5)':eval=frame[n];[0][n]amix\" -ac 2";

Clip mp3(const char* name, const std::string& recipe, uint32_t flags = 0) {
  return Clip{name, recipe, flags}.format(FILE_SOURCE_MP3);
}

INSTANTIATE_TEST_SUITE_P(
    Mp3, Playback,
    Values(mp3("info-tagged.mp3", "ffmpeg $TONE -b:a 96k -metadata title=T -write_id3v1 1 $OUT", kEveryFault)
               .codecs({FILE_SOURCE_MN_TYPE_MP3}),
           mp3("stream.mp3", "ffmpeg $TONE -b:a 64k $OUT", kByteStream),
           mp3("bare-8k-mono.mp3", "ffmpeg $TONE -ar 8000 -ac 1 -b:a 16k -write_xing 0 -id3v2_version 0 $OUT"),
           mp3("xing.mp3", kUneven + " -q:a 4 $OUT").seekSlackMs(100),
           // ffprobe reckons the duration of this one from its first frames' rate.
           mp3("vbr-no-header.mp3", kUneven + " -q:a 4 -write_xing 0 $OUT", kNoDuration).seekSlackMs(100),
           mp3("lame-vbr.mp3", kUneven + " in.wav && lame --quiet -V4 in.wav $OUT").seekSlackMs(100),
           mp3("lame-22k.mp3", "ffmpeg $TONE -ar 22050 in.wav && lame --quiet -b 48 in.wav $OUT"),
           mp3("layer2.mp2", "ffmpeg $TONE -b:a 128k $OUT").codecs({FILE_SOURCE_MN_TYPE_MP2})));

}  // namespace
}  // namespace sarn::test
