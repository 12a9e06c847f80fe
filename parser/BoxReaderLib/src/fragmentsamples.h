// The samples that one movie fragment holds of a track (ISO/IEC 14496-12, 8.8).
#pragma once

#include "moviesamples.h"

namespace sarn {

constexpr bool isSyncSample(uint32_t sampleFlags) {
  constexpr uint32_t kNonSync = 0x10000;
  const uint32_t dependsOn = sampleFlags >> 24 & 3;
  return dependsOn == 2 || (dependsOn == 0 && (sampleFlags & kNonSync) == 0);
}

/// From 'trex' and 'tfhd'.
struct SampleDefaults {
  uint32_t description, duration, size, flags;
};

/// A place between two samples.
struct RunPlace {
  uint64_t sample, offset, dts;
};

/// A 'trun'.
struct TrackRun {
  enum Flag : uint32_t {
    kDataOffset = 0x001,
    kFirstSampleFlags = 0x004,
    kDurations = 0x100,
    kSizes = 0x200,
    kFlags = 0x400,
    kOffsets = 0x800,
  };
  struct Entry {
    uint32_t duration, size, flags;
    int32_t compositionOffset;
  };

  uint32_t flags;
  uint32_t firstSampleFlags;
  SampleDefaults defaults;
  video_fmt_mp4r_table_type entries;  // of size 0 when all samples are alike
  uint64_t dataOffset;                // in the clip
  RunPlace start, end;
  AuxiliaryTables aux;

  bool has(uint32_t flag) const { return (flags & flag) != 0; }
  Entry read(ByteReader in) const {
    return {
        .duration = has(kDurations) ? in.be32() : defaults.duration,
        .size = has(kSizes) ? in.be32() : defaults.size,
        .flags = has(kFlags) ? in.be32() : defaults.flags,
        .compositionOffset = has(kOffsets) ? static_cast<int32_t>(in.be32()) : 0,
    };
  }
  bool isSync(uint64_t sample, const Entry& entry) const {
    if (!has(kFirstSampleFlags)) return isSyncSample(entry.flags);
    if (sample == start.sample) return isSyncSample(firstSampleFlags);
    // The first-sample flags stand in for the defaults of one sample, and the others keep them. A run that carries
    // flags for every entry as well, which the standard forbids, has its first sample alone marked.
    return !has(kFlags) && isSyncSample(entry.flags);
  }
};

/// Whatever gives false or nothing has stopped its channel, and goes on when it is called again.
class FragmentSamples {
 public:
  FragmentSamples() {}

  // Building, as the 'moof' is parsed

  /// Drops the runs. The next begins where `totals` end.
  void reset(const video_fmt_track_totals_type& totals);
  /// With every run added so far.
  const video_fmt_track_totals_type& totals() const { return m_totals; }
  void setDecodeTime(uint64_t dts) { m_totals.end_dts = dts; }
  uint32_t runCount() const { return m_runCount; }
  uint32_t largest() const { return m_largest; }

  /// Room for one run more, in the client's memory. False when there is none.
  [[nodiscard]] bool makeRoom(video_fmt_client_type client);
  /// Takes a run without its places. There must be room for it.
  void beginRun(const TrackRun& run);
  /// Adds up the entries of the run that was begun, and keeps it.
  [[nodiscard]] bool finishRun(DataChannel& channel);
  /// Where the data of the last run ends in the clip.
  uint64_t dataEnd() const;
  /// For the runs from `aux.firstRun` on.
  void attach(const AuxiliaryTables& aux);

  // Serving

  [[nodiscard]] bool describe(uint64_t sample, video_fmt_sample_info_type& record, DataChannel& channel);
  /// Moves `sample` along with the search; to kEndless when there is no sync sample.
  [[nodiscard]] bool findSync(uint64_t& sample, bool rewind, DataChannel& channel);
  /// The sizes before `sample`, which may be the one behind the last run.
  [[nodiscard]] std::optional<uint64_t> offsetOf(uint64_t sample, DataChannel& channel);
  bool beginsBy(uint64_t position) const { return m_runCount != 0 && position >= m_runs[0].start.offset; }
  /// From that byte of the track's data to the end of its run.
  [[nodiscard]] std::optional<DataExtent> locate(uint64_t position, DataChannel& channel);

 private:
  bool enterRunOf(uint64_t sample, DataChannel& channel);
  void enter(uint32_t run);
  bool seek(uint64_t sample, DataChannel& channel);
  bool advance(uint64_t sample, DataChannel& channel);
  bool readEntry(const TrackRun& run, uint64_t sample, TrackRun::Entry& entry, DataChannel& channel);
  bool describeAuxiliary(video_fmt_sample_info_type& record, DataChannel& channel);

  video_fmt_track_totals_type m_totals;
  uint32_t m_largest = 0;
  uint32_t m_runCount = 0;

  static constexpr uint32_t kNoRun = UINT32_MAX;

  std::span<const TrackRun> runs() const { return {m_runs, m_runCount}; }

  uint32_t m_current = kNoRun;  // the run that the places and the window belong to
  RunPlace m_place = {};
  RunPlace m_next = {};  // behind the sample described last
  TableWindow<16> m_entries;
  AuxiliaryWalk m_aux;
  // As many runs as a track fragment has, which ffmpeg's interleaving makes hundreds.
  ClientBlock m_runBlock;
  TrackRun* m_runs = nullptr;  // in the block
  uint32_t m_capacity = 0;
};

}  // namespace sarn
