/*
 * Enters FLAC clips, each made by a shell recipe, in the shared playback suite; the helper sets
 * the format and codec they have in common.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

Clip flac(const char* name, const std::string& recipe, uint32_t flags = 0) {
  return Clip{name, recipe, flags}.format(FILE_SOURCE_FLAC).codecs({FILE_SOURCE_MN_TYPE_FLAC});
}

// FLAC written to a pipe cannot have its sample count filled in afterwards, so the piped clip has
// no duration to check.
INSTANTIATE_TEST_SUITE_P(
    Flac, Playback,
    Values(
        flac("s16.flac", "ffmpeg $TONE -metadata title=Tone $OUT", kEveryFault),
        flac("s24-mono.flac", "ffmpeg $TONE -ar 11000 -ac 1 -c:a pcm_s24le in.wav && flac -s -b 1000 -o $OUT in.wav"),
        flac("piped.flac", "ffmpeg $TONE -ar 22050 -f flac - > $OUT", kNoDuration),
        // Frames of some 15 KiB, in which a checksum matches by chance.
        flac("six-channels.flac", "ffmpeg $TONE -filter_complex 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' $OUT")));

}  // namespace
}  // namespace sarn::test
