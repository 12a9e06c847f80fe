// H.264 and HEVC in both their framings, and the start codes that they share with the older MPEG codecs.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"
#include "parsererror.h"
#include "sarnbuffer.h"
#include "sarnparser/filesourceenums.h"

namespace sarn {

/// What the library writes before each NAL unit.
constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};

/// The position of the first 00 00 01 that begins at or after `from`, or kNotFound.
size_t findStartCode(ByteSpan data, size_t from = 0);
/// The same for the first that one of `ids` follows, for a search that would stop at many others. Three, so that each
/// is compared sixteen bytes at a time.
using StartCodeIds = std::array<uint8_t, 3>;
size_t findStartCode(ByteSpan data, const StartCodeIds& ids, size_t from = 0);

constexpr uint8_t kAvcSlice = 1;  // of a picture that is no IDR picture
constexpr uint8_t kAvcSps = 7;
constexpr uint8_t kAvcPps = 8;
constexpr uint8_t kHevcVps = 32;
constexpr uint8_t kHevcSps = 33;
constexpr uint8_t kHevcPps = 34;

constexpr uint8_t nalUnitType(uint8_t headerByte, bool hevc) {
  return hevc ? headerByte >> 1 & 0x3F : headerByte & 0x1F;
}

constexpr bool isPictureNalUnit(uint8_t type, bool hevc) { return hevc ? type < 32 : type >= 1 && type <= 5; }
/// An IDR picture, or the CRA picture of HEVC.
constexpr bool isRandomAccessNalUnit(uint8_t type, bool hevc) { return hevc ? type >= 19 && type <= 21 : type == 5; }

/// Whether the first picture of a frame with start codes is one that decoding can start from. Nothing without a
/// picture.
std::optional<bool> firstPictureIsRandomAccess(ByteSpan frame, bool hevc);

/// A unit of a stream with start codes. It runs to the next start code or to the end of the data.
struct NalUnit {
  uint8_t type = 0;
  ByteSpan withStartCode;
  ByteSpan payload;  // from the header byte on
  size_t end = 0;    // where to look for the next unit
};

std::optional<NalUnit> GetNextNALUnitInfo(ByteSpan data, size_t offset, bool hevc);

/// Parameter sets collected from a stream, each with its start code.
struct CODEC_CONFIG_INFO_TYPE {
  SARNBuffer data;
  bool complete = false;  // an SPS and a PPS are there
};

/// Appends the parameter sets that come before the first picture of `data`. Unless they include an SPS and a PPS,
/// `info` is emptied and the result is PARSER_ErrorDefault.
PARSER_ERRORTYPE GetCodecConfigInfo(ByteSpan data, FileSourceMnMediaType type, CODEC_CONFIG_INFO_TYPE& info);

/// The whole length-prefixed units with which a sample begins.
struct NalLayout {
  uint32_t lengthSize = 0;
  uint32_t firstLengthSize = 0;
  size_t storedSize = 0;     // less than the sample's size when a length runs past its end
  size_t convertedSize = 0;  // with start codes in place of the lengths
};

/// `lengthSize` is 1 to 4.
NalLayout measureNalUnits(ByteSpan sample, uint32_t lengthSize);
/// Writes `layout.convertedSize` bytes, which `out` must hold. The two may overlap in any way, so a sample can be
/// read into the client's buffer and converted there.
void writeWithStartCodes(ByteSpan sample, const NalLayout& layout, MutableByteSpan out);

/// Both steps for a sample that must be whole units, though its first length may have three bytes, as some muxers
/// write it. `size` gets the bytes written or, with PARSER_ErrorInsufficientBufSize, needed.
/// PARSER_ErrorStreamCorrupt when the lengths do not add up.
PARSER_ERRORTYPE UpdateAVC1SampleWithStartCode(uint32_t lengthSize, ByteSpan sample, MutableByteSpan out,
                                               uint32_t& size);

/// Walks the parameter sets of a decoder configuration record (ISO/IEC 14496-15). 'mvcC' is laid out like 'avcC'.
class ParameterSetReader {
 public:
  struct Set {
    uint8_t type;  // the NAL unit type that the record lists it under
    ByteSpan bytes;
  };

  static ParameterSetReader ofAvcC(ByteSpan record, bool multiView = false);
  static ParameterSetReader ofHvcC(ByteSpan record);

  /// 1 to 4.
  uint32_t nalLengthSize() const { return m_nalLengthSize; }
  /// Nothing after the last set, or at one that is cut off; ok() tells which.
  std::optional<Set> next();
  bool ok() const { return m_in.ok(); }
  /// The type of the set inside which the record ended, as opposed to between two.
  std::optional<uint8_t> cutSetType() const { return m_cutSetType; }

  /// Writes every whole set behind a start code. A default ByteWriter measures them.
  void writeWithStartCodes(ByteWriter& out) const;

 private:
  void beginArray();

  ByteReader m_in;
  bool m_hevc = false;
  uint8_t m_spsCountMask = 0;
  uint32_t m_nalLengthSize = 0;
  uint32_t m_arraysLeft = 0;
  uint32_t m_setsLeft = 0;
  uint8_t m_type = 0;
  std::optional<uint8_t> m_cutSetType;
};

}  // namespace sarn
