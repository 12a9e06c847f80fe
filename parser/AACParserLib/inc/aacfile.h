/*
 * Serves an AAC clip to clients: the tagged-audio base class reaches the AAC engine through
 * engine(), samples are read through the same engine, and the answers about object type, framing
 * and decoder configuration come from the stream it recognised.
 */
#pragma once

#include "aacparser.h"

namespace sarn {

class AACFile final : public TaggedAudioFile {
 public:
  explicit AACFile(const OpenRequest& request);

  bool CheckAacFormat() const { return _success; }

  bool randomAccessDenied() override { return m_parser.RandomAccessDenied(); }
  /// After a failure it answers the time that the last good seek reached.
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;
  uint64_t getMovieDuration() const override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override;
  int32_t GetNumAudioChannels(uint32_t trackId) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint8_t GetAACAudioProfile(uint32_t trackId) override;
  uint8_t GetAACAudioFormat(uint32_t trackId) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

 private:
  TaggedAudioEngine& engine() const override { return m_parser; }
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  PARSER_ERRORTYPE findAlbumArt(wchar_t* buf, uint32_t& size) override;

  // Mutable because engine() is const and yet hands out a reference through which the parser can
  // be changed.
  mutable aacParser m_parser;
  // Kept across failed seeks; 0 until one succeeds.
  uint64_t m_seekTimeMs = 0;
};

}  // namespace sarn
