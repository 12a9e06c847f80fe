/*
 * Runs the shared Playback suite over AVI clips that ffmpeg and GStreamer write, so that the
 * parser meets real muxers as well as clips built by hand. Each entry joins a name and a command
 * line with the container and codecs to expect, and flags tell the suite what else to try or what
 * the clip cannot do.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

// For commands that write straight to a file; the piped and GStreamer clips spell out their own.
Clip muxed(const char* name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " $OUT", flags}.format(FILE_SOURCE_AVI);
}

// Shared by a clip written to a file and one written through a pipe, where ffmpeg cannot go back
// to fill in lengths and the index position. The two differ in that alone.
const std::string kMpeg4Mp3 = "$PICTURE $TONE -c:v mpeg4 -g 12 -c:a libmp3lame -b:a 48k";

INSTANTIATE_TEST_SUITE_P(
    Avi, Playback,
    Values(muxed("mpeg4-mp3.avi", kMpeg4Mp3, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_MPEG4, FILE_SOURCE_MN_TYPE_MP3}),
           muxed("h264-ac3.avi", "$PICTURE $TONE $H264 -bf 0 -c:a ac3 -b:a 96k", kEveryFault)
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AC3}),
           // B-frames make ffmpeg write empty audio chunks, which hold no time.
           muxed("h264-bframes-mp3.avi", "$PICTURE $TONE $H264 -c:a libmp3lame -b:a 48k")
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_MP3}),
           muxed("mjpeg-pcm.avi", "$PICTURE $TONE -c:v mjpeg -q:v 31 -ar 8000 -ac 1 -c:a pcm_s16le")
               .codecs({FILE_SOURCE_MN_TYPE_MJPEG, FILE_SOURCE_MN_TYPE_PCM}),
           muxed("two-aac.avi", "$TONE $NOISE -map 0 -map 1 -c:a aac -b:a 48k")
               .codecs({FILE_SOURCE_MN_TYPE_AAC, FILE_SOURCE_MN_TYPE_AAC}),
           Clip{"piped.avi", "ffmpeg " + kMpeg4Mp3 + " -f avi - > $OUT", kUnseekable | kNoDuration},
           // GStreamer writes the audio's length a chunk short.
           Clip{"avimux-h264-mp3.avi",
                "gst-launch-1.0 -q avimux name=m ! filesink location=$OUT videotestsrc num-buffers=100 ! "
                "video/x-raw,width=160,height=120,framerate=25/1 ! videoconvert ! x264enc key-int-max=12 bframes=2 "
                "bitrate=100 speed-preset=ultrafast ! h264parse ! m. audiotestsrc num-buffers=90 ! "
                "audio/x-raw,rate=22050,channels=1 ! audioconvert ! lamemp3enc ! mpegaudioparse ! m."}
               .format(FILE_SOURCE_AVI)
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_MP3})));

}  // namespace
}  // namespace sarn::test
