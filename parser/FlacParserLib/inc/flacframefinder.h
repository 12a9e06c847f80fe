// The frames of a native FLAC clip. A frame does not state its size, and audio can look like a header: only the
// numbering tells the two apart.
#pragma once

#include "flacparser.h"

namespace sarn {

struct FlacFrame {
  uint64_t offset = 0;
  uint64_t timeMs = 0;
  ByteSpan bytes;  // up to the next frame; valid until the next read of the clip

  uint64_t end() const { return offset + bytes.size(); }
  /// The frame without what may follow it before the next one: a tag, junk or zeros. Only its checksum tells.
  ByteSpan content() const;
};

/// Reads fail with the statuses of ClipReader. PARSER_ErrorEndOfFile means that no whole frame is left.
class FlacFrameFinder {
 public:
  FlacFrameFinder(ClipReader& clip, const FlacParser& parser) : m_clip(clip), m_parser(parser) {}

  /// The frame at `offset`, where one is due; after damage, the next one.
  Result<FlacFrame> frameAt(uint64_t offset);
  /// The first frame from any `offset` on that its successor or the clip's end confirms.
  Result<FlacFrame> frameAfter(uint64_t offset);

 private:
  class Candidates;

  struct Search {
    std::optional<size_t> header;  // counted from where the search began
    ByteSpan bytes;                // all that it looked at
    bool reachedEnd = false;
  };

  Result<uint64_t> findFrameStart(uint64_t offset);
  Result<FlacFrame> measureFrame(uint64_t offset);
  std::optional<Search> findLikelySuccessor(uint64_t offset, const FlacFrameHeader& current);
  Result<Search> findHeader(uint64_t offset, const FlacFrameHeader* current);
  bool follows(const FlacFrameHeader& earlier, const FlacFrameHeader& later);
  uint64_t firstSampleOf(const FlacFrameHeader& header) const;
  bool endsStream(const FlacFrameHeader& header) const;
  bool holdsWholeFrame(ByteSpan tail, const FlacFrameHeader& header) const;

  ClipReader& m_clip;
  const FlacParser& m_parser;
  size_t m_lastFrameSize = 0;
  // Encoders from before the blocking-strategy bit number samples without saying so.
  bool m_numbersSamples = false;
};

}  // namespace sarn
