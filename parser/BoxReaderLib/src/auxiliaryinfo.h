// Where the clip holds each sample's auxiliary information, the IV and sub-sample map of common encryption, by a
// 'saiz' and a 'saio' (ISO/IEC 14496-12, 8.7.8 and 8.7.9). A 'stbl' may have them for the movie's samples, and a
// track fragment for its own.
#pragma once

#include "boxreader.h"
#include "tablewindow.h"

namespace sarn {

struct AuxiliaryTables {
  /// The file offset that a 'saio' entry stands for.
  uint64_t locate(uint64_t entry) const;
  bool isListed() const { return sizes.entry_count != 0 && offsets.entry_count != 0; }
  bool hasSenc() const { return sencEnd > sencStart; }

  video_fmt_mp4r_table_type sizes;
  uint32_t defaultSize;
  video_fmt_mp4r_table_type offsets;
  // The offsets of a 'stbl' are the clip's. Those of a track fragment count from `base`, and the rest is its own.
  uint64_t base;
  uint64_t moofOffset;
  uint32_t firstRun;
  uint64_t sencStart, sencEnd;  // of the payload; both 0 without such a box
};

/// Finds the entry of a sample. Whatever gives false has stopped its channel, and goes on when it is called again.
class AuxiliaryWalk {
 public:
  AuxiliaryWalk() {}

  void reset() { m_place = {}; }
  /// `listedFrom` is the first sample that the sizes list, and `origin` the first that the offset entry `entry`
  /// stands for: 'saio' has one for all of them, or one for each chunk or run.
  [[nodiscard]] bool describe(const AuxiliaryTables& aux, uint64_t listedFrom, uint64_t entry, uint64_t origin,
                              video_fmt_sample_info_type& record, DataChannel& channel);

 private:
  struct Place {
    uint64_t origin = UINT64_MAX;  // the sample that the 'saio' entry points at
    uint64_t sample = 0;
    uint64_t offset = 0;  // the sizes from `origin` up to `sample`
  } m_place;

  TableWindow<1> m_sizes;
  TableWindow<4> m_offsets;
};

}  // namespace sarn
