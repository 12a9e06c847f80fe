#include "support/playback.h"

namespace sarn::test {
namespace {

Clip flac(const char* name, const std::string& recipe, uint32_t flags = 0) {
  return Clip{name, recipe, flags}.format(FILE_SOURCE_FLAC).codecs({FILE_SOURCE_MN_TYPE_FLAC});
}

INSTANTIATE_TEST_SUITE_P(
    Flac, Playback,
    Values(flac("s16.flac", "ffmpeg $TONE -metadata title=Tone $OUT", kEveryFault),
           flac("s24-mono.flac",
                "ffmpeg $TONE -ar 11000 -ac 1 -c:a pcm_s24le in.wav && flac -s -b 1000 -o $OUT in.wav"),
           flac("piped.flac", "ffmpeg $TONE -ar 22050 -f flac - > $OUT", kNoDuration)));

}  // namespace
}  // namespace sarn::test
