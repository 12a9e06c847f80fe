// The metadata blocks and frame headers of FLAC (RFC 9639), native or in Ogg.
#pragma once

#include <optional>

#include "clipreader.h"
#include "sarnbuffer.h"
#include "sarnparser/streamparameters.h"
#include "vorbiscomments.h"

namespace sarn {

struct flac_meta_block_t {
  static constexpr size_t kHeaderSize = 4;
  enum Type : uint8_t { kStreamInfo = 0, kVorbisComment = 4, kPicture = 6 };

  static flac_meta_block_t of(ByteSpan header);

  uint32_t size = 0;  // without the header
  bool last = false;
  uint8_t type = 0;
};

struct FlacFrameHeader {
  static constexpr size_t kLargestSize = 16;

  uint64_t number = 0;  // of the frame, or with `variableBlocking` of its first sample
  uint32_t blockSize = 0;
  bool variableBlocking = false;
};

class FlacParser {
 public:
  static constexpr std::string_view kMarker = "fLaC";

  /// Reads the marker at `offset` and every block behind it. Gives the offset of the first frame.
  Result<uint64_t> StartParsing(ClipReader& clip, uint64_t offset);
  /// Takes one block, with its header, from an Ogg packet. Tags and pictures are not kept.
  PARSER_ERRORTYPE StartParsing(ByteSpan packet);
  /// Ends the metadata of a stream that has reached its frames.
  PARSER_ERRORTYPE finishMetadata();
  bool isReady() const { return m_ready; }

  /// Nothing unless `data` begins with a whole header that agrees with STREAMINFO.
  std::optional<FlacFrameHeader> DecodeFrameHeader(ByteSpan data) const;

  bool hasStreamInfo() const { return m_info.samplingRate != 0; }
  const flac_format_data& streamInfo() const { return m_info; }
  bool GetFlacCodecData(flac_format_data* data) const;
  uint64_t durationMs() const { return rescale(m_info.totalSamples, kMillisecondsPerSecond, m_info.samplingRate); }
  /// Room for a frame that is offered whatever STREAMINFO says.
  static constexpr uint32_t kLeastLargestFrameSize = 260000;
  /// What STREAMINFO lets a frame take.
  uint32_t claimedFrameSize() const;
  /// What STREAMINFO lets a frame take, and no more than a clip of that size holds, but never less than the floor.
  uint32_t largestFrameSize(uint64_t clipSize = UINT64_MAX) const;
  /// The STREAMINFO block with its header and, unless that is flagged last, an empty block that is.
  ByteSpan codecData() const { return m_codecData.bytes(); }

  const VorbisComments& comments() const { return m_comments; }
  std::optional<FlacPicture> picture() const;

 private:
  PARSER_ERRORTYPE readBlock(ClipReader& clip, const flac_meta_block_t& block, uint64_t offset);
  PARSER_ERRORTYPE parseStreamInfo(ByteSpan block);
  PARSER_ERRORTYPE UpdateCodecData(ByteSpan block);

  flac_format_data m_info{};
  SARNBuffer m_codecData;
  std::optional<TrackedBytes> m_commentBlock;
  VorbisComments m_comments;
  std::optional<TrackedBytes> m_pictureBlock;
  bool m_ready = false;
};

}  // namespace sarn
