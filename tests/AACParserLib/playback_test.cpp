/*
 * Runs the shared Playback suite on AAC clips that ffmpeg encodes at 64 kbit/s, as ADTS or LATM,
 * each with flags for its case.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

// The encoding text lands just before $OUT, so it can set output options or, as with -f latm, the
// container.
Clip aac(const char* name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg $TONE -c:a aac -b:a 64k " + encoding + " $OUT", flags}.format(FILE_SOURCE_AAC);
}

// In cut.aac, tail -c +1235 starts at byte 1235 and so drops the first 1234.
INSTANTIATE_TEST_SUITE_P(Aac, Playback,
                         Values(aac("tagged.aac", "-write_id3v2 1 -metadata title=T", kEveryFault),
                                aac("stream-8k-mono.aac", "-ar 8000 -ac 1", kByteStream),
                                aac("six-channels.aac", "-ar 48000 -ac 6"), aac("loas.latm", "-f latm", kUnseekable),
                                // A recording that begins inside a frame.
                                Clip{"cut.aac", "ffmpeg $TONE -c:a aac -b:a 64k in.aac && tail -c +1235 in.aac > $OUT"}
                                    .format(FILE_SOURCE_AAC),
                                aac("stream.latm", "-f latm", kUnseekable | kNoDuration | kByteStream)));

}  // namespace
}  // namespace sarn::test
