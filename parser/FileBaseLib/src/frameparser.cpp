#include "frameparser.h"

#include "audioheaders.h"
#include "bitreader.h"
#include "checked.h"
#include "log.h"
#include "nalunits.h"
#include "sampleinfo.h"

namespace sarn {
namespace {

constexpr size_t kPrefixSize = 3;

class AC4Parser final : public FrameParser {
  static constexpr size_t kHeaderSize = 8;

  size_t findStartOffset(ByteSpan data) const override {
    for (size_t offset = 0; offset + kHeaderSize <= data.size(); ++offset) {
      if (ParseAC4HeaderInfo(data.subspan(offset))) return offset;
    }
    return kNotFound;
  }

  Result<size_t> findUnitEnd(ByteSpan held, Scan& scan) override {
    const size_t distance = findStartOffset(slice(held, scan.position));
    if (distance == kNotFound) {
      scan.position = saturatingSub(held.size(), kHeaderSize);
      return PARSER_ErrorDataUnderRun;
    }
    scan.position += distance;
    scan.syncFrame = true;
    const size_t end = scan.position + ParseAC4HeaderInfo(held.subspan(scan.position))->frameSize;
    return end <= held.size() ? Result<size_t>(end) : PARSER_ErrorDataUnderRun;
  }
};

class VideoCodecParser : public FrameParser {
 protected:
  /// What the headers of a unit tell of it being a key picture.
  static constexpr uint8_t kKey = 1;
  static constexpr uint8_t kIntra = 2;  // a key picture behind both parameter sets
  static constexpr uint8_t kSequenceSet = 4;
  static constexpr uint8_t kPictureSet = 8;
  static constexpr uint8_t kNoMark = 0;

  /// What follows a start code. As bits it is returned in one piece, which counts with a start code for each slice.
  struct Header {
    bool endsPicture : 1 = false;  // it belongs to the next unit, if this one has its picture
    bool isPicture : 1 = false;
    bool isInspected : 1 = false;  // `inspect` gives its marks once it is whole
    bool isPrefix : 1 = false;     // it goes with the unit that follows it
    uint8_t marks = 0;
  };

  /// Called in the order of the stream, and again for the unit that begins the next access unit.
  virtual Header classify(ByteSpan header) = 0;
  /// The marks of a whole NAL unit, from its header on.
  virtual uint8_t inspect(ByteSpan /*unit*/) const { return 0; }
  /// Hears of each start code of a unit, from position 0 on. False when there is no memory.
  virtual bool noteStartCode(size_t /*position*/) { return true; }
  /// The next start code that `classify` is to hear of.
  virtual size_t findCode(ByteSpan held, size_t from) const { return findStartCode(held, from); }

 private:
  // Enough for every field that is looked at: the longest way is to the type of an HEVC slice.
  static constexpr size_t kHeaderSize = 8;

  // Past a seek the data may begin with the last pieces of a picture that is not there, so a unit starts at a code
  // that can begin one. Data that holds none is taken from its first start code.
  size_t findStartOffset(ByteSpan data) const final {
    const size_t unit = findCode(data, 0);
    return unit != kNotFound ? unit : findStartCode(data);
  }

  Result<size_t> findUnitEnd(ByteSpan held, Scan& scan) final {
    for (size_t code = 0; (code = findCode(held, scan.position)) != kNotFound; scan.position += kPrefixSize) {
      scan.position = code;
      const ByteSpan bytes = slice(held, code + kPrefixSize);
      if (bytes.size() < kHeaderSize && !isEOS()) return PARSER_ErrorDataUnderRun;
      inspectPending(held.first(code), scan);
      const Header header = bytes.empty() ? Header{} : classify(bytes);
      if (header.endsPicture && scan.pictureSeen) return scan.prefixFrom != kNotFound ? scan.prefixFrom : code;
      if (!noteStartCode(code)) return PARSER_ErrorMemAllocFail;
      scan.pictureSeen = scan.pictureSeen || header.isPicture;
      mark(scan, header.marks);
      scan.inspectFrom = header.isInspected ? code + kPrefixSize : kNotFound;
      scan.prefixFrom = header.isPrefix ? code : kNotFound;
    }
    // A start code that the bytes to come may finish, with the byte after it that `findCode` may look at.
    scan.position = std::max<size_t>(scan.position, saturatingSub(held.size(), kPrefixSize));
    if (!isEOS() || held.empty()) return PARSER_ErrorDataUnderRun;
    inspectPending(held, scan);
    return held.size();
  }

  void inspectPending(ByteSpan untilNextCode, Scan& scan) const {
    if (scan.inspectFrom != kNotFound) mark(scan, inspect(slice(untilNextCode, scan.inspectFrom)));
  }

  static void mark(Scan& scan, uint8_t marks) {
    constexpr uint8_t kIntraBehindSets = kIntra | kSequenceSet | kPictureSet;
    scan.marks |= marks;
    scan.syncFrame = (scan.marks & kKey) != 0 || (scan.marks & kIntraBehindSets) == kIntraBehindSets;
  }
};

class MPEG4Parser final : public VideoCodecParser {
  Header classify(ByteSpan header) override {
    constexpr uint8_t kVideoObject = 0x00;
    constexpr uint8_t kSequence = 0xB0;
    constexpr uint8_t kGroup = 0xB3;
    constexpr uint8_t kVisualObject = 0xB5;
    constexpr uint8_t kVop = 0xB6;
    ByteReader in(header);
    const uint8_t code = in.u8();
    const bool intra = in.u8() >> 6 == 0;
    const bool startsUnit =
        code == kVop || code == kVideoObject || code == kSequence || code == kGroup || code == kVisualObject;
    return {.endsPicture = startsUnit, .isPicture = code == kVop, .marks = code == kVop && intra ? kKey : kNoMark};
  }
};

class MPEGVideoParser final : public VideoCodecParser {
  static constexpr uint8_t kPicture = 0x00;
  static constexpr uint8_t kSequence = 0xB3;
  static constexpr uint8_t kGroup = 0xB8;

  // The slices, a few hundred bytes apart, neither end a picture nor tell what it is.
  size_t findCode(ByteSpan held, size_t from) const override {
    static constexpr StartCodeIds kUnitCodes = {kPicture, kSequence, kGroup};
    return findStartCode(held, kUnitCodes, from);
  }

  Header classify(ByteSpan header) override {
    constexpr uint32_t kIntraCoded = 1;
    ByteReader in(header);
    const uint8_t code = in.u8();
    if (code == kPicture) {
      const bool intra = (in.be16() >> 3 & 7) == kIntraCoded;
      return {.endsPicture = true, .isPicture = true, .marks = intra ? kKey : kNoMark};
    }
    return {.endsPicture = code == kSequence || code == kGroup};
  }
};

/// Hands out NAL units behind four-byte start codes, without the zeros that pad them.
class NalUnitParser : public VideoCodecParser {
 protected:
  /// Whether an SEI unit, after its header, holds a recovery point: ITU-T H.264 D.1.8 and H.265 D.2.8.
  static bool hasRecoveryPoint(ByteSpan messages) {
    constexpr uint32_t kRecoveryPoint = 6;
    constexpr uint32_t kByteBits = 8;
    cRbspParser in(messages);
    const auto codedValue = [&in] {
      uint64_t value = 0;
      for (uint32_t byte = 0xFF; byte == 0xFF && in.ok();) value = saturatingAdd(value, byte = in.u(kByteBits));
      return value;
    };
    for (;;) {
      const uint64_t type = codedValue();
      const uint64_t size = codedValue();
      if (!in.ok()) return false;
      if (type == kRecoveryPoint) return true;
      in.skip(saturate<uint32_t>(saturatingMul(size, kByteBits)));
    }
  }

 private:
  bool noteStartCode(size_t position) final {
    if (position == 0) m_startCodes.clear();
    return m_startCodes.append(position);
  }

  void writeUnit(ByteSpan unit, ByteWriter& out) const final {
    for (size_t n = 0; n < m_startCodes.size(); ++n) {
      const size_t end = n + 1 < m_startCodes.size() ? m_startCodes[n + 1] : unit.size();
      ByteSpan payload = slice(unit.first(end), m_startCodes[n] + kPrefixSize);
      while (payload.size() > 1 && payload.back() == 0) payload = payload.first(payload.size() - 1);
      if (payload.empty()) continue;
      out.bytes(kStartCode);
      out.bytes(payload);
    }
  }

  ZArray<size_t> m_startCodes;
};

// A unit ends where ITU-T H.264 7.4.1.2.3 ends it: at a delimiter, a parameter set, SEI, types 13 and 15 to 18 or the
// first slice of the next picture, with the prefix unit (type 14) that the slices of multi-view and scalable streams
// have ahead of them. Broadcasts have few IDR pictures; an I picture behind its parameter sets, or one that a recovery
// point announces, is where a decoder may join.
class H264Parser final : public NalUnitParser {
  static constexpr uint8_t kSei = 6;

  Header classify(ByteSpan header) override {
    constexpr uint8_t kDelimiter = 9;
    constexpr uint8_t kSpsExtension = 13;
    constexpr uint8_t kPrefix = 14;
    constexpr uint8_t kLastReserved = 18;
    constexpr uint32_t kSliceTypes = 5;
    constexpr uint32_t kIntraSlice = 2;
    constexpr uint32_t kSwitchingIntraSlice = 4;
    const uint8_t type = nalUnitType(header[0], false);
    const bool idr = isRandomAccessNalUnit(type, false);
    const bool slice = type == kAvcSlice || idr;
    cRbspParser in(header.subspan(1));
    const bool firstSlice = slice && in.ue() == 0;
    const uint32_t sliceType = firstSlice ? in.ue() % kSliceTypes : 0;
    const bool intra = firstSlice && (sliceType == kIntraSlice || sliceType == kSwitchingIntraSlice);
    uint8_t marks = idr ? kKey : intra ? kIntra : kNoMark;
    if (type == kAvcSps) marks = kSequenceSet;
    if (type == kAvcPps) marks = kPictureSet;
    const bool startsUnit = firstSlice || (type >= kSei && type <= kDelimiter) || type == kSpsExtension ||
                            (type > kPrefix && type <= kLastReserved);
    return {.endsPicture = startsUnit,
            .isPicture = slice,
            .isInspected = type == kSei,
            .isPrefix = type == kPrefix,
            .marks = marks};
  }

  uint8_t inspect(ByteSpan unit) const override { return hasRecoveryPoint(slice(unit, 1)) ? kKey : kNoMark; }
};

// A unit ends where ITU-T H.265 7.4.2.4.4 ends it: at a parameter set, a delimiter, prefix SEI, types 41 to 44 or the
// first slice of the next picture. As in H.264, an I picture behind its parameter sets is a place to join.
class HEVCParser final : public NalUnitParser {
  static constexpr size_t kNalHeaderSize = 2;

  Header classify(ByteSpan header) override {
    constexpr uint8_t kLastSlice = 21;
    constexpr uint8_t kDelimiter = 35;
    constexpr uint8_t kPrefixSei = 39;
    constexpr uint8_t kFirstReserved = 41;
    constexpr uint8_t kLastReserved = 44;
    const uint8_t type = nalUnitType(header[0], true);
    cRbspParser in(slice(header, kNalHeaderSize));
    if (type == kHevcPps) notePictureSet(in);
    const bool isSlice = type <= kLastSlice;
    const bool firstSlice = isSlice && in.u(1) != 0;
    uint8_t marks = isRandomAccessNalUnit(type, true) ? kKey : kNoMark;
    if (firstSlice && marks == kNoMark && isIntraSlice(type, in)) marks = kIntra;
    if (type == kHevcSps) marks = kSequenceSet;
    if (type == kHevcPps) marks = kPictureSet;
    const bool startsUnit = firstSlice || (type >= kHevcVps && type <= kDelimiter) || type == kPrefixSei ||
                            (type >= kFirstReserved && type <= kLastReserved);
    return {.endsPicture = startsUnit, .isPicture = isSlice, .isInspected = type == kPrefixSei, .marks = marks};
  }

  uint8_t inspect(ByteSpan unit) const override {
    return hasRecoveryPoint(slice(unit, kNalHeaderSize)) ? kKey : kNoMark;
  }

  // ITU-T H.265 7.3.2.3.1: a slice header holds as many reserved bits as its picture parameter set says.
  void notePictureSet(cRbspParser in) {
    const uint32_t id = in.ue();
    in.skipCodes(1);
    in.skip(2);
    const uint32_t extraBits = in.u(3);
    if (in.ok() && id < m_extraSliceHeaderBits.size()) m_extraSliceHeaderBits[id] = static_cast<uint8_t>(extraBits);
  }

  // ITU-T H.265 7.3.6.1, after first_slice_segment_in_pic_flag.
  bool isIntraSlice(uint8_t type, cRbspParser in) const {
    constexpr uint8_t kFirstIrap = 16;
    constexpr uint8_t kLastIrap = 23;
    constexpr uint32_t kIntraSliceType = 2;
    if (type >= kFirstIrap && type <= kLastIrap) in.skip(1);
    const uint32_t set = in.ue();
    if (set >= m_extraSliceHeaderBits.size()) return false;
    in.skip(m_extraSliceHeaderBits[set]);
    return in.ue() == kIntraSliceType && in.ok();
  }

  std::array<uint8_t, 64> m_extraSliceHeaderBits{};
};

template <class Parser>
Tracked<FrameParser> create() {
  return makeTracked<Parser>(Here());
}

struct ParserKind {
  FileSourceMnMediaType codec;
  int number;  // for the log
  Tracked<FrameParser> (*create)();
};

constexpr ParserKind kParserKinds[] = {
    {FILE_SOURCE_MN_TYPE_AC4, 3, create<AC4Parser>},      {FILE_SOURCE_MN_TYPE_H264, 5, create<H264Parser>},
    {FILE_SOURCE_MN_TYPE_HEVC, 6, create<HEVCParser>},    {FILE_SOURCE_MN_TYPE_MPEG2, 9, create<MPEGVideoParser>},
    {FILE_SOURCE_MN_TYPE_MPEG4, 10, create<MPEG4Parser>},
};

const ParserKind* kindOf(FileSourceMnMediaType codec) {
  const ParserKind* kind = std::ranges::find(kParserKinds, codec, &ParserKind::codec);
  return kind != std::end(kParserKinds) ? kind : nullptr;
}

}  // namespace

FrameInfo FrameInfo::of(const FileSourceSampleInfo& info, size_t size) {
  FrameInfo frame{
      .queuedBytes = size,
      .timestamp = info.startTime,
      .delta = info.delta,
      .pcrTime = info.formatSpecificValues[0],
      .lostBytes = info.formatSpecificWord,
      .timeValid = info.timeValid,
      .extraInfoPresent = info.extraInfoPresent,
      .isEncrypted = info.encryptionInfo.isEncrypted,
      .ivSize = info.encryptionInfo.ivSize,
  };
  copyBytes(info.encryptionInfo.iv, frame.iv);
  return frame;
}

void FrameInfo::describe(FileSourceSampleInfo& info, bool syncFrame) const {
  clearInUse(info);
  info.startTime = timestamp;
  info.endTime = saturatingAdd(timestamp, delta);
  info.delta = delta;
  info.sync = syncFrame ? 1 : 0;
  info.timeValid = timeValid;
  info.formatSpecificWord = lostBytes;
  info.formatSpecificValues[0] = pcrTime;
  info.extraInfoPresent = extraInfoPresent;
  info.encryptionInfo.isEncrypted = isEncrypted;
  info.encryptionInfo.ivSize = ivSize;
  copyBytes(iv, info.encryptionInfo.iv);
}

// The queue gets its room here too, so that a sample that has been read is never lost for want of memory.
MutableByteSpan FrameParser::ensureBufferCapacity(size_t size) {
  if (size > m_input.spare().size()) {
    SARN_LOG(kLogMedium, "FrameParser::ensureBufferCapacity buffer capacity %llu", m_input.size() + size);
  }
  const bool hasRoom = m_frameInfoQueue.MakeRoomFor(m_frameInfoQueue.size() + 1) && m_input.reserveSpare(size);
  return hasRoom ? m_input.spare() : MutableByteSpan();
}

bool FrameParser::queueData(size_t size, const FileSourceSampleInfo& info) {
  SARN_LOG(kLogMedium, "FrameParser::queueData size %llu timestamp %llu", size, info.startTime);
  size_t start = 0;
  if (m_input.empty()) {
    start = findStartOffset(slice(m_input.spare(), 0, size));
    if (start == kNotFound) return false;
    SARN_LOG(kLogMedium, "FrameParser::queueData found frame start @offset %llu", start);
  }
  if (!m_frameInfoQueue.append(FrameInfo::of(info, size - start))) return false;
  m_input.commit(size);
  m_input.consume(start);
  return true;
}

void FrameParser::setEOS() {
  m_bEOS = true;
  SARN_LOG(kLogMedium, "FrameParser::setEOS m_bIsDataPending %d", !m_input.empty());
}

void FrameParser::reset() {
  SARN_LOG(kLogMedium, "FrameParser::reset");
  dequeueData(m_input.size());
  m_bEOS = false;
}

PARSER_ERRORTYPE FrameParser::getAccessUnit(MutableByteSpan out, uint32_t& size, FileSourceSampleInfo& info) {
  size = 0;
  const Result<size_t> end = findUnitEnd(m_input.bytes(), m_scan);
  if (end.error() == PARSER_ErrorDataUnderRun && m_bEOS) return PARSER_ErrorEndOfFile;
  SARN_TRY(end);
  ByteWriter writer(out);
  writeUnit(m_input.bytes().first(*end), writer);
  size = saturate<uint32_t>(writer.size());
  if (!writer.ok()) {
    SARN_LOG(kLogError, "FrameParser::dequeueData insufficient buffer size!! %llu > %llu", writer.size(), out.size());
    return PARSER_ErrorInsufficientBufSize;
  }
  if (m_bEOS && *end == m_input.size()) SARN_LOG(kLogHigh, "FrameParser::dequeueFrame last remaining data");
  m_frameInfoQueue[0].describe(info, m_scan.syncFrame);
  SARN_LOG(kLogMedium, "FrameParser::getFrameInfo size %llu timestamp %llu sync %d", *end, info.startTime, info.sync);
  dequeueData(*end);
  return PARSER_ErrorNone;
}

void FrameParser::dequeueData(size_t size) {
  m_input.consume(size);
  m_scan = {};
  size_t spent = 0;
  for (; spent < m_frameInfoQueue.size() && m_frameInfoQueue[spent].queuedBytes <= size; ++spent) {
    size -= m_frameInfoQueue[spent].queuedBytes;
  }
  m_frameInfoQueue.erase(0, spent);
  if (!m_frameInfoQueue.empty()) m_frameInfoQueue[0].queuedBytes -= size;
}

bool hasFrameParser(FileSourceMnMediaType codec) { return kindOf(codec) != nullptr; }

Tracked<FrameParser> CreateFrameParser(FileSourceMnMediaType codec) {
  const ParserKind* kind = kindOf(codec);
  if (kind == nullptr) return nullptr;
  SARN_LOG(kLogHigh, "FrameParser::Created %d", kind->number);
  return kind->create();
}

}  // namespace sarn
