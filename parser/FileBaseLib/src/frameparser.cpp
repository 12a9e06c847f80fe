#include "frameparser.h"

#include "audioheaders.h"
#include "checked.h"
#include "log.h"
#include "nalunits.h"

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
  /// What follows a start code. As bits it is returned in one piece, which counts with a start code for each slice.
  struct Header {
    bool endsPicture : 1 = false;  // it belongs to the next unit, if this one has its picture
    bool isPicture : 1 = false;
    bool isSync : 1 = false;
  };

  virtual Header classify(ByteSpan header) const = 0;
  /// Hears of each start code of a unit, from position 0 on. False when there is no memory.
  virtual bool noteStartCode(size_t /*position*/) { return true; }

 private:
  // The longest look is at the flags of a group of pictures.
  static constexpr size_t kHeaderSize = 5;

  size_t findStartOffset(ByteSpan data) const final { return findStartCode(data); }

  Result<size_t> findUnitEnd(ByteSpan held, Scan& scan) final {
    for (size_t code = 0; (code = findStartCode(held, scan.position)) != kNotFound; scan.position += kPrefixSize) {
      scan.position = code;
      const ByteSpan bytes = slice(held, code + kPrefixSize);
      if (bytes.size() < kHeaderSize && !isEOS()) return PARSER_ErrorDataUnderRun;
      const Header header = bytes.empty() ? Header{} : classify(bytes);
      if (header.endsPicture && scan.pictureSeen) return code;
      if (!noteStartCode(code)) return PARSER_ErrorMemAllocFail;
      scan.pictureSeen = scan.pictureSeen || header.isPicture;
      scan.syncFrame = scan.syncFrame || header.isSync;
    }
    scan.position = std::max<size_t>(scan.position, saturatingSub(held.size(), kPrefixSize - 1));
    return isEOS() && !held.empty() ? Result<size_t>(held.size()) : PARSER_ErrorDataUnderRun;
  }
};

class MPEG4Parser final : public VideoCodecParser {
  Header classify(ByteSpan header) const override {
    constexpr uint8_t kVideoObject = 0x00;
    constexpr uint8_t kVop = 0xB6;
    ByteReader in(header);
    const uint8_t code = in.u8();
    const bool intra = in.u8() >> 6 == 0;
    return {code == kVop || code == kVideoObject, code == kVop, code == kVop && intra};
  }
};

class MPEGVideoParser final : public VideoCodecParser {
  Header classify(ByteSpan header) const override {
    constexpr uint8_t kPicture = 0x00;
    constexpr uint8_t kSequence = 0xB3;
    constexpr uint8_t kGroup = 0xB8;
    ByteReader in(header);
    const uint8_t code = in.u8();
    const bool openWithBrokenLink = (in.be32() >> 5 & 3) == 1;
    return {code == kPicture || code == kSequence || code == kGroup, code == kPicture,
            code == kGroup && !openWithBrokenLink};
  }
};

/// Hands out NAL units behind four-byte start codes, without the zeros that pad them.
class NalUnitParser : public VideoCodecParser {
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

class H264Parser final : public NalUnitParser {
  Header classify(ByteSpan header) const override {
    constexpr uint8_t kDelimiter = 9;
    ByteReader in(header);
    const uint8_t type = nalUnitType(in.u8(), false);
    const bool idr = isRandomAccessNalUnit(type, false);
    const bool slice = type == kAvcSlice || idr;
    // As an Exp-Golomb code, a first_mb_in_slice of 0 is a single set bit.
    const bool firstSlice = slice && in.u8() >> 7 != 0;
    return {firstSlice || type == kAvcSps || type == kDelimiter, slice, idr};
  }
};

class HEVCParser final : public NalUnitParser {
  Header classify(ByteSpan header) const override {
    constexpr uint8_t kLastSlice = 21;
    constexpr uint8_t kDelimiter = 35;
    ByteReader in(header);
    const uint8_t type = nalUnitType(in.u8(), true);
    const bool slice = type <= kLastSlice;
    const bool firstSlice = slice && (in.be16() & 0x80) != 0;
    return {firstSlice || (type >= kHevcVps && type <= kDelimiter), slice, isRandomAccessNalUnit(type, true)};
  }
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
  std::memset(&info, 0, sizeof info);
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
