/*
 * Lists the clips on which the Playback suite runs, each as a file name and the shell command that
 * makes it. The two helpers fill in what a family of commands shares, and the calls chained behind
 * them add what that clip should report, such as its codecs. Nothing is encoded here: the words
 * with a dollar sign stay plain text in the command.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

// The encoding has to stand in front of $OUT, since ffmpeg applies options to the output named
// after them.
Clip muxed(const std::string& name, const std::string& encoding, uint32_t flags = 0) {
  // Only the suffix decides: flac.mka and s24be.mka are expected as MKV like any name that does
  // not end in .webm.
  const auto format = name.ends_with(".webm") ? FILE_SOURCE_WEBM : FILE_SOURCE_MKV;
  return Clip{name, "ffmpeg " + encoding + " $OUT", flags}.format(format);
}

// Sets no format or codecs, unlike muxed. The && keeps mkvmerge from running on an in.mp4 that
// ffmpeg failed to write.
Clip merged(const char* name, const std::string& encoding, const std::string& options, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " in.mp4 && mkvmerge -q " + options + " -o $OUT in.mp4", flags};
}

const std::string kH264Aac = "$PICTURE $TONE $H264 -c:a aac";

// The commands differ in what they make the muxer write. With -reserve_index_space ffmpeg puts the
// cues in front of the clusters, no_simpleblocks has mkvmerge write block groups, and lacing_xiph
// picks the coding of the laces. The clip without cues has clusters of 480 ms, and its seeks are
// given 500 ms of slack, just over one cluster.
INSTANTIATE_TEST_SUITE_P(
    Matroska, Playback,
    Values(muxed("h264-aac.mkv", kH264Aac, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AAC}),
           muxed("hevc-ac3.mkv", "$PICTURE $TONE $HEVC -c:a ac3 -b:a 96k -reserve_index_space 2000")
               .codecs({FILE_SOURCE_MN_TYPE_HEVC, FILE_SOURCE_MN_TYPE_AC3}),
           muxed("vp8-vorbis.webm", "$PICTURE $TONE -c:v libvpx -g 12 -c:a libvorbis")
               .codecs({FILE_SOURCE_MN_TYPE_VP8, FILE_SOURCE_MN_TYPE_VORBIS}),
           muxed("vp9-opus.webm", "$PICTURE $TONE -c:v libvpx-vp9 -deadline realtime -g 12 -c:a libopus")
               .codecs({FILE_SOURCE_MN_TYPE_VP9, FILE_SOURCE_MN_TYPE_OPUS}),
           muxed("wmv2-wma.mkv", "$PICTURE $TONE -c:v wmv2 -c:a wmav2 -b:a 32k")
               .codecs({FILE_SOURCE_MN_TYPE_WMV2, FILE_SOURCE_MN_TYPE_WMA}),
           // Clusters of a second inside groups of five: the cues, at the end, come last in a download.
           muxed("long-gop.mkv",
                 "$PICTURE $TONE -c:v libx264 -preset veryfast -crf 32 -g 125 -sc_threshold 0 -threads 1 -c:a aac "
                 "-cluster_time_limit 1000"),
           muxed("flac.mka", "$TONE -ar 11025 -c:a flac").codecs({FILE_SOURCE_MN_TYPE_FLAC}),
           muxed("s24be.mka", "$TONE -ar 8000 -ac 1 -c:a pcm_s24be").codecs({FILE_SOURCE_MN_TYPE_PCM}),
           // Neither has a duration or cues, and both are sought through their clusters.
           Clip{"piped.mkv", "ffmpeg " + kH264Aac + " -live 1 -f matroska - > $OUT", kNoDuration},
           muxed("live.webm", "$PICTURE $TONE -c:v libvpx -g 12 -c:a libopus -live 1", kNoDuration)
               .codecs({FILE_SOURCE_MN_TYPE_VP8, FILE_SOURCE_MN_TYPE_OPUS}),
           merged("laced-groups.mkv", kH264Aac, "--engage no_simpleblocks", kEveryFault),
           merged("laced-mono.mka", "$NOISE -c:a eac3 -b:a 48k -ar 48000", "--engage lacing_xiph"),
           Clip{"vfw-mpeg4.mkv", "ffmpeg $PICTURE -c:v mpeg4 in.avi && mkvmerge -q -o $OUT in.avi"},
           merged("no-cues.mkv", kH264Aac, "--no-cues --cluster-length 480ms").seekSlackMs(500),
           // GStreamer cues key frames inside its clusters, without naming the block.
           Clip{"matroskamux-short-gop.mkv",
                "gst-launch-1.0 -q matroskamux name=m ! filesink location=$OUT videotestsrc num-buffers=100 ! "
                "video/x-raw,width=160,height=120,framerate=25/1 ! videoconvert ! x264enc key-int-max=10 bframes=0 "
                "bitrate=100 speed-preset=ultrafast ! h264parse ! m. audiotestsrc num-buffers=180 ! "
                "audio/x-raw,rate=48000,channels=1 ! audioconvert ! voaacenc ! aacparse ! m."}
               .format(FILE_SOURCE_MKV)
               .codecs({FILE_SOURCE_MN_TYPE_H264, FILE_SOURCE_MN_TYPE_AAC}),
           // Laced MP3 without a DefaultDuration is timed by its frame headers.
           Clip{"laced-mp3.mka",
                "ffmpeg $TONE -c:a libmp3lame -b:a 64k in.mp3 && mkvmerge -q -o $OUT in.mp3 && "
                "mkvpropedit -q $OUT --edit track:a1 --delete default-duration",
                kSingleFrames}
               .codecs({FILE_SOURCE_MN_TYPE_MP3})));

}  // namespace
}  // namespace sarn::test
