/*
 * Gives AMR and AMR-WB one shared file class, which owns the parser and hands it to the framed
 * base through engine(). The final classes differ in the band they pass. They call open()
 * themselves because m_parser is not yet built, nor engine() overridden, while the base's
 * constructor runs.
 */
#pragma once

#include "amrparser.h"
#include "framedaudiofile.h"

namespace sarn {

class AmrBandFile : public FramedAudioFile {
 public:
  bool randomAccessDenied() override { return getMovieDuration() == 0; }
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;

 protected:
  AmrBandFile(const OpenRequest& request, const AmrBand& band);

 private:
  AudioEngine& engine() const final { return m_parser; }
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  bool isWideBand() const { return m_parser.band().format == FILE_SOURCE_AMR_WB; }
  bool isSupported(FileSourceConfigItemEnum item) const;

  // Mutable because engine() is const yet returns a reference through which the parser can be
  // changed.
  mutable amrParser m_parser;
};

class AMRFile final : public AmrBandFile {
 public:
  explicit AMRFile(const OpenRequest& request) : AmrBandFile(request, kAmrNarrowBand) { open(); }
};

class AMRWBFile final : public AmrBandFile {
 public:
  explicit AMRWBFile(const OpenRequest& request) : AmrBandFile(request, kAmrWideBand) { open(); }
};

}  // namespace sarn
