// What the first bytes of an elementary stream tell about it.
#pragma once

#include "bitreader.h"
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

/// An H.264 sequence parameter set from chroma_format_idc to the scaling lists, which only the high profiles have
/// (ITU-T H.264, 7.3.2.1.1).
struct AvcChroma {
  uint32_t format = 1;  // chroma_format_idc
  bool separatePlanes = false;
};
AvcChroma parseAvcChroma(cRbspParser& in, uint32_t profile);
/// An HEVC sequence parameter set from its first field to sps_seq_parameter_set_id (ITU-T H.265, 7.3.2.2).
void skipHevcSpsHead(cRbspParser& in);

/// What the parameter sets of H.264 or HEVC tell of how a slice header counts the order of its picture.
struct PictureOrderSets {
  bool known = false;
  uint32_t countType = 0;  // H.264's pic_order_cnt_type
  uint32_t countBits = 0;
  uint32_t frameNumBits = 0;
  bool frameMbsOnly = true;
  bool separateColourPlane = false;
  bool outputFlag = false;
  uint32_t extraSliceHeaderBits = 0;
};

/// Where a picture is shown among those near it, as its slice header counts it, modulo `range`.
struct PictureOrder {
  uint32_t count = 0;
  uint32_t range = 1;
  bool restarts = false;  // an IDR picture, from which the counting begins anew

  /// How many counts `later` is shown after this picture, if the two are less than half the range apart.
  int64_t distanceTo(const PictureOrder& later) const;
};

/// Takes in the sequence and picture parameter sets among the units.
void readPictureOrderSets(ByteSpan units, bool hevc, PictureOrderSets& sets);
/// The order of the picture whose first slice `unit` is, from its header byte on.
std::optional<PictureOrder> pictureOrderOf(ByteSpan unit, bool hevc, const PictureOrderSets& sets);

/// A key picture of H.264 or HEVC that begins behind the first picture of a sample.
struct NalKeyPicture {
  size_t offset = 0;  // where its access unit begins
  PictureOrder order;
};

/// The first key picture behind the first picture of the sample, as `isKeyFrame` tells one. `sets` takes in the
/// parameter sets of the sample.
std::optional<NalKeyPicture> findNalKeyPicture(ByteSpan sample, bool hevc, PictureOrderSets& sets);
/// The order of the first picture to begin in the payload.
std::optional<PictureOrder> firstPictureOrder(ByteSpan payload, bool hevc, const PictureOrderSets& sets);

}  // namespace sarn::mp2
