#include <bit>

#include "bitreader.h"
#include "codecparameters.h"
#include "log.h"
#include "nalunits.h"

namespace sarn::mp2 {
namespace {

void skipScalingLists(cRbspParser& in, uint32_t count) {
  for (uint32_t list = 0; list < count; ++list) {
    if (in.u(1) == 0) continue;
    int64_t scale = 8;
    for (uint32_t left = list < 6 ? 16 : 64; left > 0 && scale != 0; --left) scale = (scale + in.se()) & 0xFF;
  }
}

}  // namespace

AvcChroma parseAvcChroma(cRbspParser& in, uint32_t profile) {
  constexpr uint32_t kHighProfiles[] = {83, 86, 100, 110, 122, 244};
  if (std::ranges::find(kHighProfiles, profile) == std::end(kHighProfiles)) return {};
  AvcChroma chroma{.format = in.ue()};
  if (chroma.format == 3) chroma.separatePlanes = in.u(1) != 0;
  in.skipCodes(2);
  in.skip(1);
  if (in.u(1) != 0) skipScalingLists(in, chroma.format == 3 ? 12 : 8);
  return chroma;
}

void skipHevcSpsHead(cRbspParser& in) {
  constexpr uint32_t kProfileBits = 88;
  constexpr uint32_t kLevelBits = 8;
  in.skip(4);
  const uint32_t subLayers = in.u(3);
  in.skip(1 + kProfileBits + kLevelBits);
  uint32_t subLayerBits = subLayers > 0 ? 2 * (8 - subLayers) : 0;
  for (uint32_t layer = 0; layer < subLayers; ++layer) {
    subLayerBits += in.u(1) * kProfileBits;
    subLayerBits += in.u(1) * kLevelBits;
  }
  in.skip(subLayerBits);
  in.skipCodes(1);
}

namespace {

enum StartCode : uint8_t {
  kPicture = 0x00,
  kVideoObject = 0x00,
  kVc1Frame = 0x0D,
  kVc1Sequence = 0x0F,
  kVideoObjectLayer = 0x20,
  kVisualObjectSequence = 0xB0,
  kSequenceHeader = 0xB3,
  kGroupOfVops = 0xB3,
  kVisualObject = 0xB5,
  kVop = 0xB6,
  kGroupOfPictures = 0xB8,
};

// The bits of vop_time_increment.
uint32_t vopTimeIncrementBits(uint32_t resolution) { return std::bit_width(std::max(resolution, 2U) - 1); }

struct Split {
  ByteSpan before;
  ByteSpan after;
};

// The bytes on either side of the first start code with this value.
std::optional<Split> splitAt(ByteSpan data, StartCode code) {
  for (size_t position = findStartCode(data); position != kNotFound; position = findStartCode(data, position + 3)) {
    ByteReader in(data, position + 3);
    if (in.u8() == code && in.ok()) return Split{data.first(position), in.rest()};
  }
  return std::nullopt;
}

void parseMpeg2Sequence(BitReader& in, StreamInfo& entry) {
  entry.picture.width = in.ReadBits(12);
  entry.picture.height = in.ReadBits(12);
  in.skip(4);
  entry.picture.frameRateCode = in.ReadBits(4);
  entry.bitRate = in.ReadBits(18);
}

// ISO/IEC 14496-2, 6.2.3
void parseVideoObjectLayer(BitReader& in, StreamInfo& entry) {
  constexpr uint32_t kExtendedAspectRatio = 15;
  constexpr uint32_t kVbvParameterBits = 79;
  in.skip(9);
  if (in.flag()) in.skip(7);
  if (in.ReadBits(4) == kExtendedAspectRatio) in.skip(16);
  if (in.flag()) {
    in.skip(3);
    if (in.flag()) in.skip(kVbvParameterBits);
  }
  in.skip(3);
  const uint32_t timeResolution = in.ReadBits(16);
  entry.picture.vopTimeResolution = timeResolution;
  in.skip(1);
  if (in.flag()) in.skip(vopTimeIncrementBits(timeResolution));
  in.skip(1);
  entry.picture.width = in.ReadBits(13);
  in.skip(1);
  entry.picture.height = in.ReadBits(13);
}

// The advanced profile's sequence header begins with its PROFILE field, of value 3 (SMPTE 421M, 6.1.1), whatever the
// registration descriptor says, and muxers often leave its profile and level out. A header of simple or main profile
// begins with the picture's width, which does not reach 0xC000.
void parseVc1Sequence(BitReader& in, StreamInfo& entry) {
  constexpr uint32_t kAdvancedProfile = 3;
  PictureInfo& picture = entry.picture;
  picture.vc1.isAdvancedProfile = BitReader(in).ReadBits(2) == kAdvancedProfile;
  if (picture.vc1.isAdvancedProfile) {
    in.skip(16);
    picture.width = 2 * in.ReadBits(12) + 2;
    picture.height = 2 * in.ReadBits(12) + 2;
    in.skip(1);
    picture.vc1.interlace = in.flag();
    return;
  }
  picture.width = in.ReadBits(16);
  picture.height = in.ReadBits(16);
  in.skip(24);
  picture.vc1.rangeReduction = in.flag();
  picture.vc1.hasBFrames = in.ReadBits(3) != 0;
  in.skip(2);
  picture.vc1.frameInterpolation = in.ReadBits(2) != 0;
}

void parseHeaderAt(StartCode code, void (*parse)(BitReader&, StreamInfo&), StreamInfo& entry, ByteSpan payload) {
  const auto split = splitAt(payload, code);
  if (!split) return;
  BitReader in(split->after);
  parse(in, entry);
  entry.complete = in.ok();
}

void skipPictureOrder(cRbspParser& in) {
  constexpr uint32_t kLongestCycle = 255;
  const uint32_t type = in.ue();
  if (type == 0) in.skipCodes(1);
  if (type != 1) return;
  in.skip(1);
  in.skipCodes(2);
  in.skipCodes(std::min(in.ue(), kLongestCycle));
}

struct CodedSize {
  uint64_t width;
  uint64_t height;
};

FileSourceFrameSize checkedSize(const cRbspParser& in, CodedSize size) {
  if (!in.ok() || size.width > UINT16_MAX || size.height > UINT16_MAX) return {};
  return {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
}

// The cropping window of both standards: left, right, top and bottom margins, counted in samples of the chroma and,
// in H.264, in lines of a field where pictures may be coded as fields.
FileSourceFrameSize croppedSize(cRbspParser& in, CodedSize size, uint32_t chromaFormat, uint64_t fields) {
  const auto margins = [&in] {
    const uint64_t first = in.ue();
    return first + in.ue();
  };
  size.width = saturatingSub(size.width, margins() * (chromaFormat == 1 || chromaFormat == 2 ? 2 : 1));
  size.height = saturatingSub(size.height, margins() * (chromaFormat == 1 ? 2 : 1) * fields);
  return checkedSize(in, size);
}

// ITU-T H.264, 7.3.2.1.1
FileSourceFrameSize parseAvcSize(ByteSpan sps) {
  cRbspParser in(slice(sps, 1));
  const uint32_t profile = in.u(8);
  in.skip(16);
  in.skipCodes(1);
  const uint32_t chromaFormat = parseAvcChroma(in, profile).format;
  in.skipCodes(1);
  skipPictureOrder(in);
  in.skipCodes(1);
  in.skip(1);
  uint64_t width = (uint64_t{in.ue()} + 1) * 16;
  uint64_t height = (uint64_t{in.ue()} + 1) * 16;
  const uint64_t fields = 2 - in.u(1);
  height *= fields;
  in.skip(fields == 2 ? 2 : 1);
  if (in.u(1) != 0) return croppedSize(in, {width, height}, chromaFormat, fields);
  return checkedSize(in, {width, height});
}

// ITU-T H.265, 7.3.2.2. The coded size is a whole number of coding blocks, and the conformance window takes off
// what the encoder added to reach it.
FileSourceFrameSize parseHevcSize(ByteSpan sps) {
  cRbspParser in(slice(sps, 2));
  skipHevcSpsHead(in);
  const uint32_t chromaFormat = in.ue();
  if (chromaFormat == 3) in.skip(1);
  const uint64_t width = in.ue();
  const uint64_t height = in.ue();
  if (in.u(1) != 0) return croppedSize(in, {width, height}, chromaFormat, 1);
  return checkedSize(in, {width, height});
}

std::optional<bool> isMpeg2KeyFrame(ByteSpan payload) {
  constexpr uint32_t kIntraCoded = 1;
  const auto picture = splitAt(payload, kPicture);
  if (!picture) return std::nullopt;
  if (picture->after.size() >= 2) return (picture->after[1] >> 3 & 7) == kIntraCoded;
  if (splitAt(picture->before, kSequenceHeader) && splitAt(picture->before, kGroupOfPictures)) return true;
  return std::nullopt;
}

// Broadcasts have few IDR pictures, and repeat their parameter sets wherever a decoder may join.
std::optional<bool> isNalKeyFrame(ByteSpan payload, bool hevc) {
  bool hasSps = false;
  bool hasPps = false;
  for (size_t code = findStartCode(payload); code != kNotFound; code = findStartCode(payload, code + 3)) {
    const uint8_t type = nalUnitType(ByteReader(payload, code + 3).u8(), hevc);
    if (isRandomAccessNalUnit(type, hevc)) return true;
    // A packet may hold more than one picture, and the first tells where reading from the packet begins.
    if (isPictureNalUnit(type, hevc)) return false;
    hasSps = hasSps || type == (hevc ? kHevcSps : kAvcSps);
    hasPps = hasPps || type == (hevc ? kHevcPps : kAvcPps);
    if (hasSps && hasPps) return true;
  }
  return std::nullopt;
}

std::optional<bool> isVc1KeyFrame(ByteSpan payload, const Vc1Sequence& sequence) {
  const auto frame = splitAt(payload, kVc1Frame);
  if (splitAt(frame ? frame->before : payload, kVc1Sequence)) return true;
  if (!frame || frame->after.empty()) return std::nullopt;
  BitReader in(frame->after);
  if (!sequence.isAdvancedProfile) {
    in.skip(2 + (sequence.frameInterpolation ? 1 : 0) + (sequence.rangeReduction ? 1 : 0));
    return !in.flag() && (!sequence.hasBFrames || in.flag());
  }
  const bool interlaced = sequence.interlace && in.flag();
  const bool fieldPair = interlaced && in.flag();
  return fieldPair ? in.ReadBits(3) <= 1 : in.ReadBits(3) == 0b110;
}

std::optional<bool> isMpeg4KeyFrame(ByteSpan payload) {
  const auto vop = splitAt(payload, kVop);
  if (!vop || vop->after.empty()) return std::nullopt;
  return vop->after[0] >> 6 == 0;
}

// ISO/IEC 13818-2, 6.3.3: the frame rates of frame_rate_code, as frames in so many seconds.
struct FrameRate {
  uint32_t frames = 0;
  uint32_t seconds = 1;
};

constexpr FrameRate kFrameRates[] = {{},      {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                     {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// The headers in front of a picture go with its access unit.
class UnitStart {
 public:
  void noteHeader(size_t code) {
    if (m_headers == kNotFound) m_headers = code;
  }
  size_t take(size_t picture) {
    const size_t start = m_headers != kNotFound ? m_headers : picture;
    m_headers = kNotFound;
    return start;
  }

 private:
  size_t m_headers = kNotFound;
};

// A key picture that begins a sample whose time stamp belongs to the picture behind it.
struct Tail {
  size_t start = 0;
  int64_t shown = 0;  // in the codec's own count
};

// A sample's time stamp is that of the first picture whose access unit begins in it. Packets may cut the headers in
// front of a picture anywhere, and a sample that begins with the rest of them, with an extension or user data that
// no slice follows, begins with a picture of the sample before.
bool beginsInsideMpeg2Headers(ByteSpan sample) {
  constexpr uint8_t kUserData = 0xB2;
  constexpr uint8_t kExtension = 0xB5;
  const size_t first = findStartCode(sample);
  for (size_t code = first; code != kNotFound; code = findStartCode(sample, code + 3)) {
    const uint8_t id = ByteReader(sample, code + 3).u8();
    if (id == kUserData || id == kExtension) continue;
    return code != first && (id == kPicture || id == kGroupOfPictures);
  }
  return false;
}

// temporal_reference numbers the pictures of a group in the order in which they are shown. A group is shown behind
// the one before it, whose last picture shown is its last one, or the reference picture that B pictures at its end
// are shown in front of.
std::optional<KeyPicture> findMpeg2KeyPicture(ByteSpan sample, FrameRate rate, int64_t minimumDelayUs) {
  constexpr uint32_t kIntraCoded = 1;
  constexpr uint32_t kBidirectional = 3;
  static constexpr StartCodeIds kUnitCodes = {kPicture, kSequenceHeader, kGroupOfPictures};
  const auto delayUs = [rate](int64_t frames) {
    return rescaleSigned(frames * rate.seconds, kMicrosecondsPerSecond, rate.frames);
  };
  const bool begunBefore = beginsInsideMpeg2Headers(sample);
  size_t pictures = 0;
  int64_t groupStart = 0;        // in frames after the first picture
  int64_t lastShown = 0;         // the number of the last picture shown of the group so far
  std::optional<int64_t> owner;  // the frames of the picture that the time stamp belongs to
  std::optional<Tail> tail;
  UnitStart unit;
  for (size_t code = findStartCode(sample, kUnitCodes); code != kNotFound;
       code = findStartCode(sample, kUnitCodes, code + 3)) {
    ByteReader in(sample, code + 3);
    const uint8_t id = in.u8();
    if (id != kPicture) {
      unit.noteHeader(code);
      if (id == kGroupOfPictures && pictures != 0) groupStart += lastShown + 1;
      continue;
    }
    const uint16_t bits = in.be16();
    if (!in.ok()) break;
    const int64_t reference = bits >> 6;
    const uint32_t type = bits >> 3 & 7;
    if (pictures == 0) groupStart = -reference;
    lastShown = reference + (type == kBidirectional ? 1 : 0);
    const int64_t frames = groupStart + reference;
    const size_t start = unit.take(code);
    const bool intra = type == kIntraCoded;
    if (pictures++ == 0 && begunBefore) {
      if (intra) tail = Tail{start, frames};
      continue;
    }
    if (!owner) {
      owner = frames;
      if (tail && delayUs(tail->shown - frames) >= minimumDelayUs) {
        return KeyPicture{tail->start, delayUs(tail->shown - frames)};
      }
      if (intra && minimumDelayUs <= 0) return KeyPicture{start, 0};
      continue;
    }
    if (!intra || frames <= *owner) continue;
    if (delayUs(frames - *owner) >= minimumDelayUs) return KeyPicture{start, delayUs(frames - *owner)};
  }
  return std::nullopt;
}

// User data and the layer's header follow other headers of the access unit.
bool beginsInsideMpeg4Headers(ByteSpan sample) {
  constexpr uint8_t kUserData = 0xB2;
  constexpr uint8_t kLastVideoObjectLayer = 0x2F;
  const size_t first = findStartCode(sample);
  const uint8_t id = ByteReader(sample, first != kNotFound ? first + 3 : sample.size()).u8();
  return first != kNotFound && (id == kUserData || (id >= kVideoObjectLayer && id <= kLastVideoObjectLayer));
}

// ISO/IEC 14496-2, 6.2.5. A picture's time is whole seconds, which modulo_time_base counts on from those of the
// reference picture before it or from a group's time code, and vop_time_increment in ticks of the layer's
// resolution. Pictures that one packet holds are less than a second apart, so the ticks alone tell how far, and a
// reference picture is shown after every picture decoded before it.
std::optional<KeyPicture> findMpeg4KeyPicture(ByteSpan sample, uint32_t resolution, int64_t minimumDelayUs) {
  const auto ticksAfter = [resolution](uint32_t from, int64_t to) {
    return (to + resolution - from % resolution) % resolution;
  };
  const auto delayUs = [resolution](int64_t ticks) { return rescaleSigned(ticks, kMicrosecondsPerSecond, resolution); };
  const bool begunBefore = beginsInsideMpeg4Headers(sample);
  size_t pictures = 0;
  std::optional<uint32_t> owner;  // the increment of the picture that the time stamp belongs to
  std::optional<Tail> tail;
  UnitStart unit;
  for (size_t code = findStartCode(sample); code != kNotFound; code = findStartCode(sample, code + 3)) {
    const uint8_t id = ByteReader(sample, code + 3).u8();
    if (id != kVop) {
      const bool header =
          id == kVisualObjectSequence || id == kVisualObject || id == kVideoObject || id == kGroupOfVops;
      if (header) unit.noteHeader(code);
      continue;
    }
    BitReader in(slice(sample, code + 4));
    const bool intra = in.ReadBits(2) == 0;
    while (in.flag()) {  // modulo_time_base
    }
    in.skip(1);
    const uint32_t increment = in.ReadBits(vopTimeIncrementBits(resolution));
    if (!in.ok()) break;
    const size_t start = unit.take(code);
    if (pictures++ == 0 && begunBefore) {
      if (intra) tail = Tail{start, increment};
      continue;
    }
    if (!owner) {
      owner = increment;
      // That key picture may be shown before this one or after it.
      int64_t ticks = tail ? ticksAfter(increment, tail->shown) : 0;
      if (ticks > resolution / 2) ticks -= resolution;
      if (tail && delayUs(ticks) >= minimumDelayUs) return KeyPicture{tail->start, delayUs(ticks)};
      if (intra && minimumDelayUs <= 0) return KeyPicture{start, 0};
      continue;
    }
    const int64_t ticks = ticksAfter(*owner, increment);
    if (intra && ticks != 0 && delayUs(ticks) >= minimumDelayUs) return KeyPicture{start, delayUs(ticks)};
  }
  return std::nullopt;
}

// A reference unit of type 7 with a profile and a level that ITU-T H.264 names, and reserved bits of zero. The slices
// of MPEG-2 pictures taller than 608 lines share its start code, but seldom all of this.
bool isAvcSps(ByteReader in) {
  constexpr uint8_t kProfiles[] = {44, 66, 77, 83, 86, 88, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
  constexpr uint8_t kLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
  constexpr uint8_t kReferenceBits = 0x60;
  constexpr uint8_t kForbiddenAndType = 0x9F;
  const uint8_t header = in.u8();
  const uint8_t profile = in.u8();
  const uint8_t constraints = in.u8();
  const uint8_t level = in.u8();
  return in.ok() && (header & kForbiddenAndType) == kAvcSps && (header & kReferenceBits) != 0 &&
         (constraints & 3) == 0 && std::ranges::find(kProfiles, profile) != std::end(kProfiles) &&
         std::ranges::find(kLevels, level) != std::end(kLevels);
}

// A parameter set or delimiter of ITU-T H.265, of the base layer at the lowest temporal level: the first unit of a
// stream. Its header byte, read as H.264's, would be of a type that no H.264 stream begins with.
bool isHevcStart(ByteReader in) {
  constexpr uint8_t kDelimiter = 35;
  constexpr uint8_t kForbiddenAndLayerBit = 0x81;
  constexpr uint8_t kBaseLayerLowestLevel = 0x01;
  const uint8_t header = in.u8();
  const uint8_t layerAndLevel = in.u8();
  const uint8_t type = nalUnitType(header, true);
  return in.ok() && (header & kForbiddenAndLayerBit) == 0 && layerAndLevel == kBaseLayerLowestLevel &&
         ((type >= kHevcVps && type <= kHevcPps) || type == kDelimiter);
}

// The first header that tells the codec. A program stream that was cut anywhere need not begin with one.
Codec findProgramVideoHeader(ByteSpan payload) {
  for (size_t code = findStartCode(payload); code != kNotFound; code = findStartCode(payload, code + 3)) {
    ByteReader in(payload, code + 3);
    const uint8_t id = in.u8();
    if (id == kSequenceHeader || id == kGroupOfPictures) return Codec::kMpeg2Video;
    if (id == kVisualObjectSequence || id == kVop) return Codec::kMpeg4Visual;
    // A video object's start code is directly followed by that of its layer.
    if (id < kVideoObjectLayer && in.be24() == 1 && in.u8() >> 4 == kVideoObjectLayer >> 4) return Codec::kMpeg4Visual;
    if (isAvcSps(ByteReader(payload, code + 3))) return Codec::kH264;
    if (isHevcStart(ByteReader(payload, code + 3))) return Codec::kHevc;
  }
  return Codec::kNone;
}

}  // namespace

Codec identifyProgramVideo(ByteSpan payload) {
  const uint32_t code = ByteReader(payload).be32();
  if (code == 1) return isHevcStart(ByteReader(payload, sizeof code)) ? Codec::kHevc : Codec::kH264;
  if (code == 0x1B0 || code == 0x1B6) return Codec::kMpeg4Visual;
  return code >= 0x1B2 && code <= 0x1B8 ? Codec::kMpeg2Video : findProgramVideoHeader(payload);
}

void parseVideoMetaData(StreamInfo& entry, ByteSpan payload) {
  SARN_LOG(kLogMedium, "parseVideoMetaData");
  // Their parameter sets are taken from the chosen stream's first pictures.
  if (carriesNalUnits(entry.codec)) entry.complete = true;
  if (entry.codec == Codec::kMpeg2Video) parseHeaderAt(kSequenceHeader, parseMpeg2Sequence, entry, payload);
  if (entry.codec == Codec::kMpeg4Visual) parseHeaderAt(kVideoObjectLayer, parseVideoObjectLayer, entry, payload);
  if (entry.codec == Codec::kVc1) parseHeaderAt(kVc1Sequence, parseVc1Sequence, entry, payload);
}

void parseParameterSets(StreamInfo& entry, ByteSpan parameterSets) {
  constexpr FileSourceFrameSize kAssumedHevcSize{3840, 2160};
  const bool hevc = entry.codec == Codec::kHevc;
  FileSourceFrameSize size{};
  const auto known = [&size] { return size.width != 0 && size.height != 0; };
  for (auto unit = GetNextNALUnitInfo(parameterSets, 0, hevc); unit && !known();
       unit = GetNextNALUnitInfo(parameterSets, unit->end, hevc)) {
    if (unit->type == (hevc ? kHevcSps : kAvcSps)) size = (hevc ? parseHevcSize : parseAvcSize)(unit->payload);
  }
  if (hevc && !known()) size = kAssumedHevcSize;
  entry.picture.width = size.width;
  entry.picture.height = size.height;
}

std::optional<bool> isKeyFrame(const StreamInfo& entry, ByteSpan payload) {
  switch (entry.codec) {
    case Codec::kMpeg2Video: return isMpeg2KeyFrame(payload);
    case Codec::kH264:
    case Codec::kHevc: return isNalKeyFrame(payload, entry.codec == Codec::kHevc);
    case Codec::kVc1: return isVc1KeyFrame(payload, entry.picture.vc1);
    case Codec::kMpeg4Visual: return isMpeg4KeyFrame(payload);
    default: return false;
  }
}

bool timesPicturesInSample(const StreamInfo& entry) {
  const PictureInfo& picture = entry.picture;
  switch (entry.codec) {
    case Codec::kMpeg2Video: return picture.frameRateCode != 0 && picture.frameRateCode < std::size(kFrameRates);
    case Codec::kMpeg4Visual: return picture.vopTimeResolution != 0;
    default: return false;
  }
}

std::optional<KeyPicture> findKeyPicture(const StreamInfo& entry, ByteSpan sample, int64_t minimumDelayUs) {
  if (!timesPicturesInSample(entry)) return std::nullopt;
  if (entry.codec == Codec::kMpeg2Video) {
    return findMpeg2KeyPicture(sample, kFrameRates[entry.picture.frameRateCode], minimumDelayUs);
  }
  return findMpeg4KeyPicture(sample, entry.picture.vopTimeResolution, minimumDelayUs);
}

}  // namespace sarn::mp2
