#include "support/playback.h"

namespace sarn::test {
namespace {

Clip ogg(const char* name, const std::string& recipe, FileSourceMnMediaType codec, uint32_t flags = 0) {
  return Clip{name, recipe, flags}.format(FILE_SOURCE_OGG).codecs({codec});
}

INSTANTIATE_TEST_SUITE_P(
    Ogg, Playback,
    Values(ogg("vorbis.ogg", "ffmpeg $TONE -c:a libvorbis -metadata title=Tone $OUT", FILE_SOURCE_MN_TYPE_VORBIS,
               kEveryFault),
           ogg("oggenc.ogg", "ffmpeg $NOISE in.wav && oggenc -Q -q 8 -o $OUT in.wav", FILE_SOURCE_MN_TYPE_VORBIS),
           // The first packet has a page of its own, whose granule position is 0.
           ogg("small-pages.ogg", "ffmpeg $TONE -c:a libvorbis -page_duration 1000 $OUT", FILE_SOURCE_MN_TYPE_VORBIS),
           ogg("opus.opus", "ffmpeg $TONE -c:a libopus $OUT", FILE_SOURCE_MN_TYPE_OPUS),
           ogg("flac.oga", "ffmpeg $TONE -ar 22050 -c:a flac $OUT", FILE_SOURCE_MN_TYPE_FLAC),
           // Its padding block spans pages.
           ogg("long-block.oga", "ffmpeg $TONE -ar 22050 in.wav && flac -s --ogg -P 70000 -o $OUT in.wav",
               FILE_SOURCE_MN_TYPE_FLAC)));

}  // namespace
}  // namespace sarn::test
