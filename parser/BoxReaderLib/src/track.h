// All that the reader keeps of a track beside its record.
#pragma once

#include "fragmentsamples.h"

namespace sarn {

/// The continuation of stream requests. Its argument is a ReaderTrack.
void video_fmt_mp4r_stream_process(void* track);

struct ReaderTrack {
  /// The request under way. Its members change as it gets on.
  struct Request {
    /// Does the work and makes the last report, unless it gives false.
    bool (*run)(ReaderTrack&) = nullptr;
    uint64_t start = 0;  // a sample, or a position in the track's data
    uint64_t count = 0;
    uint64_t done = 0;  // records or bytes
    bool rewind = false;
    std::span<video_fmt_sample_info_type> records;
    MutableByteSpan buffer;
    std::optional<uint64_t> firstByte;  // of a read in frames
    TimeSearch search;
  };

  /// What the parse of the 'trak' needs to remember.
  struct Boxes {
    bool selected = false;       // the client takes its handler type
    bool overlongTable = false;  // a table counts more entries than its box holds
    bool avc_entry_done = false;
    bool hevc_entry_done = false;
    uint32_t stsd_entry_count = 0;
    uint32_t entries_opened = 0;  // of the 'stsd', so far
    ClientBlock avcc, mvcc, hvcc, esds;
  };

  ReaderTrack(video_fmt_stream_info_type& trackRecord, video_fmt_mp4r_stream_type& sharedState)
      : record(trackRecord), state(sharedState) {}

  video_fmt_track_totals_type totals() const { return {record.frames, record.bytes, record.media_duration, endDts}; }
  video_fmt_track_totals_type movieTotals() const {
    return {state.movie_frames, state.movie_bytes, movieDuration, movieDuration};
  }
  void setTotals(const video_fmt_track_totals_type& totals) {
    record.frames = totals.frames;
    record.bytes = totals.bytes;
    record.media_duration = totals.media_duration;
    endDts = totals.end_dts;
  }
  void setMovieBytes(uint64_t bytes) {
    if (record.frames != state.movie_frames) return;
    state.movie_bytes = record.bytes = bytes;
  }
  /// Leaves no sample of a fragment at hand.
  void dropFragment() {
    fragment.reset(totals());
    record.fragment_first_sample = record.frames;
    record.fragment_start_time = record.media_duration;
  }

  video_fmt_stream_info_type& record;
  video_fmt_mp4r_stream_type& state;
  uint64_t position = 0;  // where a search by time sets out
  uint64_t movieDuration = 0;
  uint64_t endDts = 0;
  bool inFragment = false;  // the 'moof' being parsed has had a 'tfhd' for it
  Request request;
  DataChannel channel{video_fmt_mp4r_stream_process, this};
  Boxes boxes;
  ClientBlock home;
  MovieSamples movie;
  FragmentSamples fragment;
};

}  // namespace sarn
