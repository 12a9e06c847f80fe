#pragma once

#include "amrparser.h"
#include "framedaudiofile.h"

namespace sarn {

template <const AmrBand& band>
class AmrBandFile final : public FramedAudioFile {
 public:
  explicit AmrBandFile(const OpenRequest& request) : FramedAudioFile(request, band.format, kMillisecondsPerSecond) {
    open();
  }

  bool randomAccessDenied() override { return getMovieDuration() == 0; }

 private:
  AudioEngine& engine() const override { return m_parser; }

  mutable amrParser m_parser{m_clip, band};
};

using AMRFile = AmrBandFile<kAmrNarrowBand>;
using AMRWBFile = AmrBandFile<kAmrWideBand>;

}  // namespace sarn
