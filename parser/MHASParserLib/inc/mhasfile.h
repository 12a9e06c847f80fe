/*
 * Presents an MHAS stream as a file with one track, whose overrides pass header, samples and seeks
 * on to the parser.
 */
#pragma once

#include "mhasparser.h"
#include "singletrackfile.h"

namespace sarn {

class MHASFile final : public SingleTrackFile {
 public:
  explicit MHASFile(const OpenRequest& request);
  ~MHASFile() override;

  bool isMHASFile() const { return _success; }

  uint32_t getTrackAudioSamplingFreq(uint32_t /*trackId*/) override { return m_parser.getSamplingFrequency(); }
  PARSER_ERRORTYPE getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) override;

 private:
  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  // Keeps a reference to the base's clip reader, which is constructed before it and destroyed
  // after it.
  MHASParser m_parser{m_clip};
};

}  // namespace sarn
