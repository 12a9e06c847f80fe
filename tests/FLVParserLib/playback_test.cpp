#include "support/playback.h"

namespace sarn::test {
namespace {

Clip muxed(const char* name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " $OUT", flags}.format(FILE_SOURCE_FLV);
}

const std::string kH264Aac = "$PICTURE $TONE $H264 -c:a aac";

INSTANTIATE_TEST_SUITE_P(
    Flv, Playback,
    Values(muxed("h264-aac.flv", kH264Aac, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AAC}),
           muxed("h264-mp3-indexed.flv", "$PICTURE $TONE $H264 -c:a libmp3lame -b:a 48k -flvflags add_keyframe_index")
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_MP3}),
           muxed("aac.flv", "$TONE -c:a aac"),
           muxed("no-metadata.flv", kH264Aac + " -flvflags no_metadata", kUnseekable | kNoDuration | kNoParameters),
           Clip{"piped.flv", "ffmpeg " + kH264Aac + " -f flv - > $OUT", kUnseekable | kNoDuration}));

}  // namespace
}  // namespace sarn::test
