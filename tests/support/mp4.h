// Builds the ISO base media files that no tool writes:
//
//     const Bytes clip = Mp4Movie{.tracks = {aacTrack({noise(10), noise(20)})}, .movieBoxes = box("udta", title)};
#pragma once

#include <string>

#include "support/bytes.h"

namespace sarn::test {

Bytes box(std::string_view type, const Bytes& payload = {});
Bytes fullBox(std::string_view type, const Bytes& fields = {}, uint8_t version = 0, uint32_t flags = 0);

/// Sample entries: one with only the fields that all have before `rest`, one of 48 kHz stereo and one of 160x120.
Bytes sampleEntry(std::string_view type, const Bytes& rest);
Bytes audioEntry(std::string_view type, const Bytes& children = {});
Bytes visualEntry(std::string_view type, const Bytes& children = {});
/// The 'esds' of AAC-LC at 48 kHz in stereo, and an 'avcC' with one sequence set and one picture set.
Bytes aacEsds();
Bytes avcC(uint32_t nalLengthSize = 4);

/// Its timescale is 1000. Every sample is a sync sample and a chunk of its own.
struct Mp4Track {
  std::string handler;
  std::vector<Bytes> entries;
  std::vector<Bytes> samples;
  uint32_t sampleMs = 100;
  /// One for each sample, or none for all `sampleMs`. Not in fragments.
  std::vector<uint32_t> sampleDurations;
  /// One for each sample, or none for all 1. A fragment takes that of its first sample.
  std::vector<uint32_t> descriptionIndexes;
  /// One for each sample, or none. Only in fragments, which get 'saiz', 'saio' and 'senc' unless all of theirs are
  /// empty.
  std::vector<Bytes> auxiliaryInfo;
  Bytes tableBoxes;  ///< further children of 'stbl'
  Bytes trackBoxes;  ///< and of 'trak'
  uint32_t id = 0;   ///< 0 for its place among the tracks, counted from 1
};

Mp4Track aacTrack(std::vector<Bytes> samples = {noise(10)});

/// The movie box comes before the samples.
struct Mp4Movie {
  operator Bytes() const;

  std::vector<Mp4Track> tracks;
  Bytes movieBoxes;                ///< further children of 'moov'
  size_t samplesPerFragment = 0;   ///< 0 for a movie without fragments
  Bytes fragmentBoxes;             ///< further children of every 'moof'
  bool longFragmentSizes = false;  ///< each 'moof' with a 64-bit size
  uint64_t creationTime = 0;
};

}  // namespace sarn::test
