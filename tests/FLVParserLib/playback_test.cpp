/*
 * Makes FLV clips with ffmpeg and GStreamer command lines and gives them to the Playback tests as
 * parameters. Each Clip carries the command that makes it, flags for what it lacks or undergoes,
 * and in some cases the codecs to expect.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

Clip muxed(const char* name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " $OUT", flags}.format(FILE_SOURCE_FLV);
}

const std::string kH264Aac = "$PICTURE $TONE $H264 -c:a aac";

// GStreamer's key-frame table lists the audio's tags too.
Clip flvmux(const char* name, const std::string& audio) {
  // A hundred frames at 25 a second make four seconds of video, with key frames at most 25 frames,
  // one second, apart.
  return Clip{name,
              "gst-launch-1.0 -q flvmux name=m ! filesink location=$OUT videotestsrc num-buffers=100 ! "
              "video/x-raw,width=160,height=120,framerate=25/1 ! videoconvert ! x264enc key-int-max=25 bframes=0 "
              "bitrate=100 speed-preset=ultrafast ! h264parse ! m. audiotestsrc num-buffers=180 ! " +
                  audio + " ! m."}
      .format(FILE_SOURCE_FLV);
}

// ffmpeg fills in the duration after the last packet by going back to the header. It cannot do so
// through a pipe, so piped.flv expects no duration.
INSTANTIATE_TEST_SUITE_P(
    Flv, Playback,
    Values(muxed("h264-aac.flv", kH264Aac, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AAC}),
           muxed("h264-mp3-indexed.flv", "$PICTURE $TONE $H264 -c:a libmp3lame -b:a 48k -flvflags add_keyframe_index")
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_MP3}),
           muxed("aac.flv", "$TONE -c:a aac"),
           muxed("no-metadata.flv", kH264Aac + " -flvflags no_metadata", kUnseekable | kNoDuration | kNoParameters),
           Clip{"piped.flv", "ffmpeg " + kH264Aac + " -f flv - > $OUT", kUnseekable | kNoDuration},
           flvmux("flvmux-aac-48k-mono.flv", "audio/x-raw,rate=48000,channels=1 ! audioconvert ! voaacenc ! aacparse")
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AAC}),
           flvmux("flvmux-mp3-22k.flv",
                  "audio/x-raw,rate=22050,channels=1 ! audioconvert ! lamemp3enc ! mpegaudioparse")
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_MP3})));

}  // namespace
}  // namespace sarn::test
