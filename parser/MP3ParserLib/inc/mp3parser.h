#pragma once

#include <array>
#include <optional>

#include "mp3vbrheader.h"
#include "pace.h"
#include "taggedaudio.h"

namespace sarn {

/// The codec configuration of an MPEG audio track, laid out like the tail of MPEG1WAVEFORMAT.
struct mpeg1_tag {
  uint16_t layer = 0;
  uint16_t mode = 0;
  uint16_t modeExtension = 0;
  uint16_t emphasis = 0;
  uint16_t flags = 0;
  uint16_t unused = 0;
  uint32_t bitRate = 0;
  uint64_t timeStamp = 0;
};
static_assert(sizeof(mpeg1_tag) == 24);

/// MPEG-1, MPEG-2 and MPEG-2.5 audio of Layers I to III. Frames unlike the first are skipped.
class mp3Parser final : public TaggedAudioEngine {
 public:
  explicit mp3Parser(ClipReader& clip) : TaggedAudioEngine(clip) {}

  FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) override;
  PARSER_ERRORTYPE StartParsing(AudioTrack& track) override;
  PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> Seek(uint64_t time) override;
  uint64_t GetClipDuration() override;
  bool SetAudioOutputMode(FileSourceConfigItemEnum item) override;

  /// The first audio frame's header, with a bit rate of 0 when the rate varies.
  const tech_data_mp3& GetMP3Metadata() const { return m_reference; }
  mpeg1_tag GetMP3DecodeInfo() const;
  uint32_t GetEncoderDelay() const { return m_vbrHeader ? m_vbrHeader->encoderDelay() : 0; }
  uint32_t GetPaddingDelay() const { return m_vbrHeader ? m_vbrHeader->padding() : 0; }

 private:
  struct SyncPoint {
    uint64_t offset = 0;
    tech_data_mp3 header;
  };

  enum SyncPurpose { kOpening, kResuming };

  Result<SyncPoint> find_mp3_frame_sync(uint64_t from, SyncPurpose purpose);
  Result<bool> beginsRun(const SyncPoint& candidate, SyncPurpose purpose);
  /// The size of the ID3v2 tag at `offset`, which lies among the frames.
  Result<uint64_t> inStreamTagSize(uint64_t offset);
  /// Whether the first frames differ from the reference frame in their rate.
  Result<bool> rateVariesEarly();
  Result<AudioFrame> resynchronise(uint64_t from);

  PARSER_ERRORTYPE findFirstFrame(uint64_t from);
  /// Where the VBR header says that the audio ends, else kUnknownSize.
  uint64_t statedEnd() const;
  void deriveTimes();
  /// Settles m_rate once the frames that tell it are at hand.
  PARSER_ERRORTYPE learnRate();
  bool isVbr() const { return m_rate == kRateVaries || (m_vbrHeader && m_vbrHeader->is_vbr_clip()); }
  bool hasVbrTable() const { return m_vbrHeader && m_vbrHeader->get_seek_function_defined(); }
  bool hasDirectSeek() const;
  Result<uint64_t> seekDirectly(uint64_t targetMs);

  tech_data_mp3 m_reference;
  /// A word and, if it is a header, its frame's length. They begin at 0, which is none.
  struct KnownHeader {
    uint32_t word = 0;
    std::optional<uint32_t> length;
  };
  std::array<KnownHeader, 2> m_knownHeaders{};  // by the padding bit
  Tracked<mp3vbrheader> m_vbrHeader;
  uint32_t m_vbrHeaderFrameSize = 0;  // which encoders count in the header's bytes
  /// Whether the frames' rate varies though no VBR header says so; a header settles it as constant. Until that is
  /// known it is taken to be constant, but a seek waits to know it, so that it lands in a download where it does in
  /// the whole clip.
  enum RateKnowledge : uint8_t { kRateUnknown, kRateConstant, kRateVaries } m_rate = kRateUnknown;
  uint64_t m_clipSize = kUnknownSize;  // for a port that tells none, by the VBR header
  uint64_t m_duration = 0;             // as the headers give it
  Pace m_pace;                         // of a clip of constant rate
  uint32_t m_frameTime = 0;
  uint32_t m_frameTimeFraction = 0;  // nanoseconds
  struct {
    uint64_t from = kUnknownSize;
    uint64_t rejectedUpTo = 0;  // no frame run begins between `from` and here
  } m_openingSearch;
};

}  // namespace sarn
