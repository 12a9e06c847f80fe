// What the first bytes of an elementary stream tell about it.
#pragma once

#include "mp2packets.h"

namespace sarn::mp2 {

/// The stream_type of PES packets with private data.
constexpr uint8_t kPrivateDataStreamType = 0x06;

/// Completes the entry if the payload holds a frame of its codec, and tells whether it did. A private stream
/// may turn out to hold another codec than its descriptors said.
bool parseAudioMetaData(StreamInfo& entry, ByteSpan payload);
/// The audio of a program stream, which no map announces. Nothing unless the payload describes it.
std::optional<audio_info_> identifyProgramAudio(uint8_t streamId, ByteSpan payload);
/// Whether it is DVD LPCM of 20 or 24 bits, whose samples are packed in groups that no decoder here expects.
bool isDeepDvdLpcm(ByteSpan payload);
/// The two bytes that Blu-ray's LPCM header and its registration descriptor share.
bool parseHdmvLpcmFormat(audio_info_& audio, ByteSpan format);

/// The codec of a program stream's video, which no map announces.
Codec identifyProgramVideo(ByteSpan payload);
/// Completes the entry if the payload holds its sequence header. The size of H.264 and HEVC is left to the next.
void parseVideoMetaData(StreamInfo& entry, ByteSpan payload);
/// Takes the picture size from parameter sets with start codes.
void parseParameterSets(StreamInfo& entry, ByteSpan parameterSets);

/// Whether decoding can start at the first picture of a payload, of which the first bytes are enough. Nothing
/// when the bytes given end before they tell.
std::optional<bool> isKeyFrame(const StreamInfo& entry, ByteSpan payload);

/// A key picture inside a sample of a program stream, whose time stamp is that of the first picture whose access unit
/// begins in it.
struct KeyPicture {
  size_t offset = 0;    // where its access unit begins, with the headers in front of it
  int64_t delayUs = 0;  // how long after that picture it is shown
};

/// Whether `findKeyPicture` can tell when the later pictures of a sample are shown.
bool timesPicturesInSample(const StreamInfo& entry);
/// Of the key pictures in a sample, the first shown at least `minimumDelayUs` after the picture of its time stamp.
/// Nothing when the bytes given hold none, or the stream's pictures cannot be timed.
std::optional<KeyPicture> findKeyPicture(const StreamInfo& entry, ByteSpan sample, int64_t minimumDelayUs);

}  // namespace sarn::mp2
