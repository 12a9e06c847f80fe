/*
 * Encodes a test tone with ffmpeg into the common kinds of WAV and runs each through the shared
 * Playback checks. The helper wraps the encoder options into a full command and records the format
 * and codec that the library must report.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

Clip wav(const char* name, const std::string& encoding, FileSourceMnMediaType codec, uint32_t flags = 0) {
  return Clip{name, "ffmpeg $TONE " + encoding + " $OUT", flags}.format(FILE_SOURCE_WAV).codecs({codec});
}

// IMA ADPCM is expected to be reported as PCM, not as a codec of its own. The cut clip spells out
// its command because it needs a second step after ffmpeg, which the helper has no place for.
INSTANTIATE_TEST_SUITE_P(Wav, Playback,
                         Values(wav("s16.wav", "-ar 22050 -c:a pcm_s16le", FILE_SOURCE_MN_TYPE_PCM, kEveryFault),
                                wav("s24-mono.wav", "-ar 16000 -ac 1 -c:a pcm_s24le", FILE_SOURCE_MN_TYPE_PCM),
                                wav("u8.wav", "-ar 11025 -c:a pcm_u8", FILE_SOURCE_MN_TYPE_PCM),
                                // WAVE_FORMAT_EXTENSIBLE
                                wav("s32.wav", "-ar 8000 -c:a pcm_s32le", FILE_SOURCE_MN_TYPE_PCM),
                                wav("alaw.wav", "-ar 8000 -ac 1 -c:a pcm_alaw", FILE_SOURCE_MN_TYPE_G711_ALAW),
                                wav("mulaw.wav", "-ar 8000 -c:a pcm_mulaw", FILE_SOURCE_MN_TYPE_G711_MULAW),
                                wav("ima.wav", "-ar 22050 -c:a adpcm_ima_wav", FILE_SOURCE_MN_TYPE_PCM),
                                // Its last block is cut short.
                                Clip{"ima-cut.wav",
                                     "ffmpeg $TONE -ar 22050 -c:a adpcm_ima_wav in.wav && head -c -700 in.wav > $OUT"}
                                    .format(FILE_SOURCE_WAV)
                                    .codecs({FILE_SOURCE_MN_TYPE_PCM})));

}  // namespace
}  // namespace sarn::test
