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

}  // namespace sarn::mp2
