/*
 * Recognises raw audio by trying positions in the head until several frames follow each other from
 * one of them. isChain does the walking; a length function for MPEG audio, ADTS or LOAS tells it
 * where the next frame starts. A chance sync word seldom leads to another valid header, which is
 * why one header alone is not enough.
 */
#include "framechains.h"

#include <algorithm>

#include "aacheaders.h"
#include "log.h"

namespace sarn {
namespace {

// Whether `count` frames follow each other, all with the first one's header under `mask`. `lengthOf` gives 0 for
// what is no frame. The last needs only its header.
bool isChain(ByteSpan bytes, int count, uint32_t mask, uint32_t (*lengthOf)(ByteSpan)) {
  const uint32_t first = ByteReader(bytes).be32();
  for (int frame = 0; frame < count; ++frame) {
    const uint32_t length = lengthOf(bytes);
    // The XOR leaves the bits that differ from the first header, and the mask picks those that
    // must not. With mask 0 only the lengths count.
    if (length == 0 || ((ByteReader(bytes).be32() ^ first) & mask) != 0) return false;
    bytes = slice(bytes, length);
  }
  return true;
}

uint32_t mpegAudioLength(ByteSpan frame) {
  const auto header = ParseMP3FrameHeader(ByteReader(frame).be32());
  return header ? header->frameLength : 0;
}

uint32_t adtsLength(ByteSpan frame) {
  const auto header = parseAdtsHeader(frame);
  return header && frame.size() >= AdtsHeader::kSize && header->sampleRate() != 0 ? header->frameLength : 0;
}

uint32_t loasLength(ByteSpan frame) {
  if (frame.size() < AdtsHeader::kSize) {
    SARN_LOG(kLogHigh, "Data is not sufficient to validate AAC-LOAS");
    return 0;
  }
  return loasFrameLength(frame);
}

// A StreamMuxConfig of one sub-frame, programme and layer, at 8 to 48 kHz (ISO/IEC 14496-3, 1.7.3).
bool beginsLoasStream(ByteSpan frame) {
  SARN_LOG(kLogLow, "ParseLOASFrameHeader");
  ByteReader in(frame, kLoasHeaderSize);
  const uint32_t muxConfig = in.be16();
  const uint32_t rateIndex = in.be16() >> 7 & 15;
  return muxConfig == 0x2000 && rateIndex >= 3 && rateIndex <= 11 && isChain(frame, 3, 0, loasLength);
}

}  // namespace

bool hasMpegAudioFrames(ByteSpan head) {
  // After a failed chain the search resumes one byte on, not behind the supposed frame, whose
  // length may be false.
  for (size_t at = findByte(head, 0xFF); at != kNotFound; at = findByte(head, 0xFF, at + 1)) {
    if (isChain(head.subspan(at), 4, tech_data_mp3::kStreamMask, mpegAudioLength)) return true;
  }
  return false;
}

bool hasAacFrames(ByteSpan head) {
  constexpr size_t kMostPositions = 4096;
  constexpr int kMostCandidates = 10;
  // The zero bits, 16, 9 and 5 to 0, may differ between frames of one stream.
  constexpr uint32_t kAdtsStreamMask = 0xFFFEFDC0;
  int candidates = 0;
  // Work is bounded twice: by the positions tried and by the headers that led to no chain, the
  // eleventh of which ends the search.
  for (size_t at = 0; at < kMostPositions && at + AdtsHeader::kSize <= head.size() && candidates <= kMostCandidates;
       ++at) {
    const ByteSpan rest = head.subspan(at);
    // These signatures suffice without a chain, at any position tried.
    if (matchesAt(rest, 0, "ADIF") || (rest.size() >= kLatmSignatureSize && matchesAt(rest, 0, kLatmSignature)))
      return true;
    if (parseAdtsHeader(rest)) {
      if (isChain(rest, 4, kAdtsStreamMask, adtsLength)) return true;
      ++candidates;
    } else if (loasFrameLength(rest) != 0) {
      if (beginsLoasStream(rest)) return true;
      ++candidates;
    }
  }
  return false;
}

}  // namespace sarn
