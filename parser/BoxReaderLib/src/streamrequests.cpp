// The requests for a track's samples. Each is a function that can be run again, and may hand over to another.
#include "reader.h"

namespace sarn {
namespace {

using Stop = DataChannel::Stop;

// Frees the track before the report, so that a client which asks again from its callback is not
// turned away as busy. Callers return straight after this, because the request may by then be a
// new one.
bool complete(ReaderTrack& track, uint64_t bytes) {
  track.request.run = nullptr;
  track.channel.info().io_done.bytes = bytes;
  track.channel.report(VIDEO_FMT_IO_DONE);
  return true;
}

// Ends a request that can't go on. A stop at the data limit or an under-run is reported as
// incomplete, so the client may ask again later; other stops are failures. In both cases the
// request is dropped and not kept for a further run.
[[gnu::cold]] void giveUp(ReaderTrack& track) {
  const Stop stop = track.channel.stop();
  if (stop == Stop::kPastLimit) SARN_LOG(kLogError, "stream_process: VIDEO_FMT_DATA_INCOMPLETE!");
  if (stop == Stop::kUnderRun) SARN_LOG(kLogError, "Read File Error due to under-run!");
  if (stop == Stop::kEndOfData) SARN_LOG(kLogError, "Read File Error!");
  track.request.run = nullptr;
  const bool later = stop == Stop::kPastLimit || stop == Stop::kUnderRun;
  track.channel.report(later ? VIDEO_FMT_DATA_INCOMPLETE : VIDEO_FMT_FAILURE);
}

// After a partial stop the request keeps its function, and video_fmt_mp4r_stream_process runs it
// again.
void stopped(ReaderTrack& track) {
  if (track.channel.stop() != Stop::kPartly) giveUp(track);
}

template <bool (*kRun)(ReaderTrack&)>
bool handOver(ReaderTrack& track) {
  // Stored before the call, so that if the new function stops, the next run resumes there. The
  // earlier function may have changed the request's fields and must not run on them twice.
  track.request.run = kRun;
  return kRun(track);
}

template <bool (*kRun)(ReaderTrack&)>
void start(ReaderTrack& track) {
  // The first run takes place inside the client's call, so the request may be complete, and
  // reported, before that call returns.
  if (!handOver<kRun>(track)) stopped(track);
}

/// `service` names the request in the log; null to say nothing.
[[gnu::cold]] void refuse(video_fmt_client_type client, video_fmt_status_type status, const char* service,
                          const char* reason) {
  if (service != nullptr) SARN_LOG(kLogError, "%s: %s", service, reason);
  video_fmt_status_cb_info_type_t nothing;
  // The client is called directly and not through the track's channel, which may still be serving
  // another request.
  client.callback_ptr(status, client.client_data, nothing);
}

/// The track, if it can take a request. Otherwise the client has been told.
[[gnu::always_inline]] inline ReaderTrack* admit(video_fmt_mp4r_context_type& context, uint32_t stream_num,
                                                 video_fmt_client_type client, const char* service) {
  Reader& reader = readerOf(context);
  // The order matters: readiness comes before the stream number, and the number is checked before
  // it indexes the tracks.
  if (!reader.servicesReady) {
    refuse(client, VIDEO_FMT_BUSY, service, "format services not ready!");
  } else if (stream_num >= reader.num_streams) {
    refuse(client, VIDEO_FMT_FAILURE, service, "invalid stream number given!");
  } else if (ReaderTrack& track = *reader.tracks[stream_num]; track.request.run != nullptr) {
    refuse(client, VIDEO_FMT_BUSY, service, "stream services not ready!");
  } else {
    track.channel.begin(client, track.state.data_limit);
    // Only `done` is reset here. The other fields keep what an earlier request left, so each
    // service must set those that its function reads.
    track.request.done = 0;
    return &track;
  }
  return nullptr;
}

/// The track, if it can take a request, set for work that uses only what the reader holds.
ReaderTrack* admitAtHand(video_fmt_mp4r_context_type& context, uint32_t stream_num) {
  Reader& reader = readerOf(context);
  if (!reader.servicesReady || stream_num >= reader.num_streams) return nullptr;
  ReaderTrack& track = *reader.tracks[stream_num];
  if (track.request.run != nullptr) return nullptr;
  // The channel gets an empty client and `run` stays null, so work that stops here is dropped and
  // will not be resumed.
  track.channel.begin({}, track.state.data_limit);
  return &track;
}

// Sample records

/// The edit's media time is taken as signed, as 'elst' stores it.
int64_t applyEdit(int64_t time, const video_fmt_mp4r_stream_type& state) {
  // The sum is taken in 128 bits so that it can't overflow on the way. With a delay of 200 and a
  // media time of 1024, a sample at 3000 is presented at 2176; one before the media time can come
  // out negative.
  const __int128_t edited = __int128_t{time} + state.edit_start_delay - static_cast<int64_t>(state.edit_media_time);
  return edited <= INT64_MAX ? static_cast<int64_t>(edited) : INT64_MAX;
}

// Samples from movie_frames on belong to the fragments, those before it to the movie's tables. The
// edit is applied only after the record has been filled, as a describe that stops is repeated from
// its beginning.
[[gnu::always_inline]] inline bool describe(ReaderTrack& track, uint64_t sample, video_fmt_sample_info_type& record) {
  if (sample >= track.state.movie_frames) {
    if (!track.fragment.describe(sample, record, track.channel)) return false;
    if (std::exchange(track.state.fragment_timestamp_set, false)) {
      SARN_LOG(kLogLow, "using current fragment timestamp %llu as sample TS", track.state.cur_fragment_timestamp);
    }
  } else if (!track.movie.describe(sample, record, track.channel)) {
    return false;
  }
  record.time = applyEdit(record.time, track.state);
  return true;
}

// Samples between the movie and the current fragment can't be described any more, so the request
// moves on to the fragment. With 100 movie samples and a fragment that begins at 250, 99 stays,
// 120 becomes 250 and 300 stays.
uint64_t firstAtHand(const ReaderTrack& track, uint64_t sample) {
  return sample < track.state.movie_frames ? sample : std::max(sample, track.record.fragment_first_sample);
}

bool runSampleInfo(ReaderTrack& track) {
  ReaderTrack::Request& request = track.request;
  // `done` and `start` advance together and live in the request, so a run after a stop goes on
  // with the record that was not filled.
  for (; request.done < request.records.size(); ++request.done, ++request.start) {
    // Repeated for each record, because the list may run over the end of the movie and into a
    // fragment that begins later.
    request.start = firstAtHand(track, request.start);
    if (request.start >= track.record.frames) break;
    if (!describe(track, request.start, request.records[request.done])) return false;
    track.position = request.start + 1;
  }
  // Where the track ends early, the byte count covers just the records that were filled.
  return complete(track, request.done * sizeof(video_fmt_sample_info_type));
}

/// Ends the request with the sample `start`, or with none, and leaves the track `step` samples further on.
[[gnu::always_inline]] inline bool answerWithSample(ReaderTrack& track, uint64_t step) {
  const uint64_t sample = track.request.start;
  // Zero bytes tell the client that there is no such sample.
  if (sample >= track.record.frames) return complete(track, 0);
  if (!describe(track, sample, track.request.records[0])) return false;
  track.position = sample + step;
  return complete(track, sizeof(video_fmt_sample_info_type));
}

bool runNextSample(ReaderTrack& track) { return answerWithSample(track, 1); }
// A step of 0 leaves the track on the sample that a search has found, and so does not count it as
// passed.
bool runAnswer(ReaderTrack& track) { return answerWithSample(track, 0); }

// The answer is read from request.start as findSync leaves it. As a separate function, a search
// that stops resumes in the fragment and does not go through runSyncSearch again.
bool runFragmentSyncSearch(ReaderTrack& track) {
  return track.fragment.findSync(track.request.start, track.request.rewind, track.channel) &&
         handOver<runAnswer>(track);
}

bool runSyncSearch(ReaderTrack& track) {
  ReaderTrack::Request& request = track.request;
  // Also catches a track without samples, where a rewinding search starts at 0 and `frames` is 0.
  if (request.start >= track.record.frames) return complete(track, 0);
  if (request.start >= track.state.movie_frames) return handOver<runFragmentSyncSearch>(track);
  const std::optional<uint64_t> found = track.movie.findSync(request.start, request.rewind, track.channel);
  if (!found) return false;
  // `start` is replaced only when the search has succeeded; until then a repeated run needs the
  // sample first asked for.
  request.start = *found;
  return handOver<runAnswer>(track);
}

bool runTimeSearch(ReaderTrack& track) {
  const uint64_t count = track.state.movie_frames;
  if (count == 0) return complete(track, 0);
  // The current position is the hint for where to look. It may be one behind the last sample,
  // hence the cap. The state of the search is kept in the request from run to run.
  if (!track.movie.findTime(track.request.search, std::min(track.position, count - 1), track.channel)) return false;
  track.request.start = track.request.search.answer;
  return handOver<runAnswer>(track);
}

// Sample data

[[gnu::always_inline]] inline std::optional<DataExtent> locate(ReaderTrack& track, uint64_t position) {
  // Positions here count the bytes of the track's own samples, not of the file; the extent gives
  // the matching file offset and how many bytes follow it there.
  return track.fragment.beginsBy(position) ? track.fragment.locate(position, track.channel)
                                           : track.movie.locate(position, track.channel);
}

bool runRead(ReaderTrack& track) {
  ReaderTrack::Request& request = track.request;
  // Checked here and not when the request is made, since a read by frames knows its size in bytes
  // only after runFrameRead has converted it.
  if (request.count > request.buffer.size()) return track.channel.damaged();
  // Copies extent by extent: 5000 bytes, of which the first 3000 lie together, take a piece of
  // 3000 and one of up to 2000. `done` moves only when a piece is complete, so a later run asks
  // for the unfinished piece again.
  while (request.done < request.count) {
    const std::optional<DataExtent> extent = locate(track, saturatingAdd(request.start, request.done));
    if (!extent) return false;
    if (request.done == 0) track.state.sample_offset = extent->fileOffset;
    const uint64_t size = std::min(extent->size, request.count - request.done);
    if (!track.channel.fetch(request.buffer.subspan(request.done, size), extent->fileOffset)) return false;
    request.done += size;
  }
  return complete(track, request.done);
}

// The movie also answers for the sample equal to movie_frames, unlike in describe: with 100
// samples, the offset of number 100 is the end of number 99.
std::optional<uint64_t> offsetOf(ReaderTrack& track, uint64_t sample) {
  return sample <= track.state.movie_frames ? track.movie.offsetOf(sample, track.channel)
                                            : track.fragment.offsetOf(sample, track.channel);
}

bool runFrameRead(ReaderTrack& track) {
  ReaderTrack::Request& request = track.request;
  if (request.count == 0) return complete(track, 0);
  // Kept in the request, so that if finding the end stops, the next run does not look up the start
  // again.
  if (!request.firstByte) request.firstByte = offsetOf(track, request.start);
  if (!request.firstByte) return false;
  const uint64_t firstByte = *request.firstByte;
  const std::optional<uint64_t> end = offsetOf(track, request.start + request.count);
  if (!end) return false;
  // From here `start` and `count` are bytes and no longer samples: three samples between offsets
  // 4000 and 5200 become a start of 4000 and a count of 1200. Only runRead may continue the
  // request after that.
  request.start = firstByte;
  request.count = saturatingSub(*end, firstByte);
  return handOver<runRead>(track);
}

bool runFileOffset(ReaderTrack& track) {
  const std::optional<DataExtent> extent = locate(track, track.request.start);
  if (!extent) return false;
  track.state.sample_offset = extent->fileOffset;
  track.request.run = nullptr;
  // Reports the last byte, not the one behind it, and stays within one extent: at offset 1000 with
  // 300 bytes to hand, a count of 500 gives 1299.
  const uint64_t end = saturatingAdd(extent->fileOffset, std::min(extent->size, track.request.count));
  track.channel.info().info.file_offset = saturatingSub(end, 1);
  track.channel.report(VIDEO_FMT_ABS_FILE_OFFSET);
  return true;
}

}  // namespace

void video_fmt_mp4r_stream_process(void* track) {
  ReaderTrack& self = *static_cast<ReaderTrack*>(track);
  if (self.request.run == nullptr) return;
  // The limit may have changed since the request stopped, so it is taken afresh before each run.
  self.channel.setLimit(self.state.data_limit);
  if (!self.request.run(self)) stopped(self);
}

void video_fmt_mp4r_get_sample_info(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t first,
                                    std::span<video_fmt_sample_info_type> records, video_fmt_client_type client) {
  ReaderTrack* track = admit(context, stream_num, client, "get_sample_info");
  if (track == nullptr) return;
  // runNextSample uses `start` as it is, so a sample that is no longer at hand has to be replaced
  // here.
  track->request.start = firstAtHand(*track, first);
  track->request.records = records;
  if (records.size() == 1) return start<runNextSample>(*track);
  start<runSampleInfo>(*track);
}

bool video_fmt_mp4r_sample_at_hand(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t sample,
                                   video_fmt_sample_info_type& record) {
  ReaderTrack* track = admitAtHand(context, stream_num);
  // A sample that would have to be replaced by a later one is refused, so the record is filled for
  // exactly the sample asked for or the call returns false.
  if (track == nullptr || firstAtHand(*track, sample) != sample || sample >= track->record.frames) return false;
  if (!describe(*track, sample, record)) return false;
  track->position = sample + 1;
  return true;
}

void video_fmt_mp4r_find_sync_sample(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t sample,
                                     bool rewind, video_fmt_sample_info_type& record, video_fmt_client_type client) {
  ReaderTrack* track = admit(context, stream_num, client, "find_sync_sample");
  if (track == nullptr) return;
  // A rewinding search from behind the end starts at the last sample: with 300 samples, 500
  // becomes 299. A forward search from there ends with no sample.
  track->request.start =
      rewind ? std::min(sample, saturatingSub(track->record.frames, 1)) : firstAtHand(*track, sample);
  track->request.rewind = rewind;
  // The request points at the caller's record, which has to stay alive until the report.
  track->request.records = {&record, 1};
  start<runSyncSearch>(*track);
}

void video_fmt_mp4r_find_sample_at_timestamp(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t time,
                                             video_fmt_sample_info_type& record, video_fmt_client_type client) {
  constexpr const char* kService = "find_sample_at_timestamp";
  constexpr int64_t kAfterEverySample = int64_t{1} << 61;
  ReaderTrack* track = admit(context, stream_num, client, kService);
  if (track == nullptr) return;
  // Only the movie's tables are searched by time. `run` is still null at this point, so the
  // refusal leaves the track free.
  if (context.dash_mode || context.mvex_present) {
    return refuse(client, VIDEO_FMT_FAILURE, kService, "dash or fragmented clip");
  }
  // Undoes applyEdit: with a delay of 200 and a media time of 1024, a time of 2176 leads back to
  // 3000. A time within the delay counts as its end, so 100 gives 1024.
  const int64_t target = saturatingAddSigned(saturate<int64_t>(saturatingSub(time, track->state.edit_start_delay)),
                                             static_cast<int64_t>(track->state.edit_media_time));
  // Assigned as a whole, which also clears the progress of an earlier search.
  track->request.search = {.target = std::clamp<int64_t>(target, 0, kAfterEverySample)};
  track->request.records = {&record, 1};
  start<runTimeSearch>(*track);
}

void video_fmt_mp4r_read_stream(video_fmt_mp4r_context_type& context, uint32_t stream_num,
                                video_fmt_data_unit_type unit, uint64_t from, uint64_t count, MutableByteSpan buffer,
                                video_fmt_client_type client) {
  ReaderTrack* track = admit(context, stream_num, client, "read_stream");
  if (track == nullptr) return;
  ReaderTrack::Request& request = track->request;
  request.buffer = buffer;
  request.start = from;
  request.count = count;
  if (unit == VIDEO_FMT_DATA_UNIT_BYTE) return start<runRead>(*track);
  if (unit != VIDEO_FMT_DATA_UNIT_FRAME) {
    return refuse(client, VIDEO_FMT_FAILURE, "read_stream", "invalid read unit given!");
  }
  // With a constant sample size, `from` is a byte position: 400 with samples of 4 bytes means
  // sample 100. For a listed table that size is 0, the divisor becomes 1, and `from` is the
  // sample's number. The cap keeps the subtraction below from wrapping.
  request.start = std::min(from / std::max(track->state.constant_sample_size, 1U), track->record.frames);
  request.count = std::min(count, track->record.frames - request.start);
  // A value left by an earlier frame read would otherwise be taken as this one's start.
  request.firstByte.reset();
  start<runFrameRead>(*track);
}

bool video_fmt_mp4r_data_at_hand(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t position,
                                 uint64_t size) {
  ReaderTrack* track = admitAtHand(context, stream_num);
  if (track == nullptr || size == 0) return false;
  const std::optional<DataExtent> extent = locate(*track, position);
  // A data limit of 0 stands for no limit.
  const uint64_t limit = track->state.data_limit != 0 ? track->state.data_limit : UINT64_MAX;
  // The whole range has to lie in one extent and below the limit. The sample data itself is not
  // read here.
  if (!extent || extent->size < size || !fitsWithin(extent->fileOffset, size, limit)) return false;
  track->state.sample_offset = extent->fileOffset;
  return true;
}

void video_fmt_mp4r_abs_file_offset(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t position,
                                    uint32_t size, video_fmt_client_type client) {
  // Without a service name, refusals reach the client but not the log.
  ReaderTrack* track = admit(context, stream_num, client, nullptr);
  if (track == nullptr) return;
  track->request.start = position;
  track->request.count = size;
  start<runFileOffset>(*track);
}

void video_fmt_mp4r_find_access_point(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t, int32_t,
                                      bool, video_fmt_tfra_entry_type&, video_fmt_client_type client) {
  // Only a bad stream number is logged. Readiness is tested as well because admit reports that
  // first, whatever the number.
  const bool badStream = readerOf(context).servicesReady && stream_num >= context.num_streams;
  if (ReaderTrack* track = admit(context, stream_num, client, badStream ? "find_access_point" : nullptr))
    complete(*track, 0);
}

void video_fmt_mp4r_largest_frame_size(video_fmt_mp4r_context_type& context, uint32_t stream_num) {
  Reader& reader = readerOf(context);
  if (stream_num >= reader.num_streams || reader.moof_seen) return;
  ReaderTrack& track = *reader.tracks[stream_num];
  if (track.record.largest_valid) return;

  SizeTable::Cursor cursor = {};
  uint32_t largest = 0;
  // No request is there to be resumed, so partial stops are repeated on the spot; the cursor and
  // `largest` carry the progress. Other stops leave the record unmarked, and a later call measures
  // again.
  while (!track.movie.sizes.measure(cursor, largest, reader.channel)) {
    if (reader.channel.stop() != Stop::kPartly) return;
  }
  // At the end of the walk the cursor's offset is the sum of the sample sizes.
  track.setMovieBytes(cursor.offset);
  track.record.largest = largest;
  track.record.largest_valid = true;
}

}  // namespace sarn
