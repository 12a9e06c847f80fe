// The parser that every ISO base media clip gets, fragmented or not.
#pragma once

#include "mpeg4file.h"
#include "ztl.h"

namespace sarn {

/// A stretch of one track: its samples in the 'moov', or in one movie fragment.
struct fragment_info_type {
  static constexpr uint64_t kMovie = 0;

  uint64_t moof_offset = kMovie;
  video_fmt_track_totals_type totals;  // up to its end
  bool iframe = true;                  // it may hold a sync sample
};

/// The box reader knows one fragment at a time. This class remembers those that it has parsed, and takes it to the
/// one that holds a sample or a time.
class Mp4FragmentFile final : public Mpeg4File {
 public:
  explicit Mp4FragmentFile(const OpenRequest& request);

  /// Milliseconds.
  uint64_t getMovieDuration() const override;

  // mp4fragmentfile_seek.cpp

  Result<Sample> getTimestampedSampleInfo(const Track& track, uint64_t timeMs, bool toSync,
                                          uint64_t currentTimeMs) override;
  /// The sample nearest to the time.
  Result<Sample> getSampleAtTimestamp(const Track& track, int64_t time, bool rewind) override;
  /// Seeks by `count` entries of the clip's random access table, and gives the time of the current sample.
  uint64_t repositionAccessPoint(int count, uint32_t trackId, bool& failed, uint64_t currentTimeMs);

 private:
  /// The 'moov' first, then each fragment that has samples of the track. Offsets and totals only grow.
  using FragmentTable = ZArray<fragment_info_type>;

  PARSER_ERRORTYPE process_video_fmt_info() override;
  PARSER_ERRORTYPE ParseStream() override;
  PARSER_ERRORTYPE getSampleInfoError(const Track& track, uint64_t& sample) override;
  Result<Sample> findSample(const Track& track, uint64_t sample) override;
  Result<Sample> findSyncSample(const Track& track, uint64_t sample, bool rewind) override;
  PARSER_ERRORTYPE findSamplesAround(const Track& track, int64_t time) override;
  std::optional<int64_t> arrivedFragmentsEnd(const Track& track, uint64_t offset) override;

  PARSER_ERRORTYPE parseFragmentAt(uint64_t offset);
  std::optional<uint64_t> afterDamagedFragment(PARSER_ERRORTYPE error);
  PARSER_ERRORTYPE recordFragment(uint64_t moofOffset);
  uint64_t offsetAfterMediaData(uint64_t offset);
  /// The entry that holds the sample. Further fragments are parsed if need be.
  Result<size_t> findiFrameFragment(const Track& track, uint64_t sample);
  /// Brings the samples of an entry to hand.
  PARSER_ERRORTYPE reinitializeFragmentData(const Track& track, size_t entry);
  void noteSamplesAtHand(std::optional<uint64_t> moofOffset);
  /// The index of the last entry before a file offset.
  size_t entryBefore(const Track& track, uint64_t offset) const;
  SampleRange samplesOf(const Track& track, size_t entry) const;
  const FragmentTable& tableOf(const Track& track) const { return fragmentInfoArray[track.stream_num]; }

  Result<Sample> findResumeSample(const Track& track, uint64_t timeMs, bool toSync, uint64_t currentTimeMs);
  Result<Sample> syncSampleInSegment(const Track& track, uint64_t from, int64_t time);
  Result<Sample> getAccessPointSampleInfo(const Track& track, int count, uint64_t currentTimeMs);

  std::array<FragmentTable, VIDEO_FMT_MAX_MEDIA_STREAMS> fragmentInfoArray;
  uint64_t m_unparsedOffset = 0;  // where the search for the next unknown fragment goes on
  bool m_parsedEndofFile = false;
};

}  // namespace sarn
