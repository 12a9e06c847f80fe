// Whole access units out of samples that are cut anywhere, as those of MPEG-2 program and transport streams are.
#pragma once

#include <optional>

#include "parsererror.h"
#include "sarnbuffer.h"
#include "sarnparser/filesourcetypes.h"
#include "ztl.h"

namespace sarn {

/// What those streams tell about a sample: its public record without the 6 KB that they never fill.
struct FrameInfo {
  static FrameInfo of(const FileSourceSampleInfo& info, size_t size);
  void describe(FileSourceSampleInfo& info, bool syncFrame) const;

  size_t queuedBytes = 0;
  uint64_t timestamp = 0;
  uint64_t delta = 0;
  uint64_t pcrTime = 0;
  uint32_t lostBytes = 0;
  uint8_t timeValid = 0;
  uint8_t extraInfoPresent = 0;
  uint8_t isEncrypted = 0;
  uint8_t ivSize = 0;
  uint8_t iv[16] = {};
};

class FrameParser {
 public:
  virtual ~FrameParser() = default;

  /// Room for a sample of up to `size` bytes, to be read in place; empty when there is no memory.
  MutableByteSpan ensureBufferCapacity(size_t size);
  /// Takes in the first `size` bytes of that room. False, and drops them, when nothing is held and no unit starts
  /// there.
  bool queueData(size_t size, const FileSourceSampleInfo& info);
  /// The end of the data ends the last unit.
  void setEOS();
  bool isEOS() const { return m_bEOS; }
  void reset();

  /// Hands out the next unit with the record of the sample in which it begins. PARSER_ErrorDataUnderRun asks for more
  /// input. PARSER_ErrorInsufficientBufSize gives the size needed and keeps the unit.
  PARSER_ERRORTYPE getAccessUnit(MutableByteSpan out, uint32_t& size, FileSourceSampleInfo& info);

 protected:
  /// How far the search for the end of the first held unit has come.
  struct Scan {
    size_t position = 0;
    bool pictureSeen = false;
    bool syncFrame = false;
    uint8_t marks = 0;               // what a codec has seen that tells a key picture
    size_t inspectFrom = kNotFound;  // a unit that a codec looks into once its end has come
    size_t prefixFrom = kNotFound;   // a unit that goes with the one after it
  };

  /// The first place at which a unit can start, or kNotFound.
  virtual size_t findStartOffset(ByteSpan data) const = 0;
  /// The held bytes that make the unit, or PARSER_ErrorDataUnderRun. Asked again, it gives the same.
  virtual Result<size_t> findUnitEnd(ByteSpan held, Scan& scan) = 0;
  virtual void writeUnit(ByteSpan unit, ByteWriter& out) const { out.bytes(unit); }

 private:
  void dequeueData(size_t size);

  SARNBuffer m_input;
  ZArray<FrameInfo> m_frameInfoQueue;
  Scan m_scan;
  bool m_bEOS = false;
};

/// Whether the codec has a frame parser.
bool hasFrameParser(FileSourceMnMediaType codec);
/// Null when there is no memory.
Tracked<FrameParser> CreateFrameParser(FileSourceMnMediaType codec);

}  // namespace sarn
