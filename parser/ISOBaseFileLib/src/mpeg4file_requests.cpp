// Requests to the box reader for the samples at hand, and the answers to its requests for data.
#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

// The cap counts continuations of a single request, not reads of the whole clip. runRequest
// resumes a request 50000 times at most, and gives up with a read failure if it still wants more.
constexpr int kMostRounds = 50000;

// A search that succeeds but writes no bytes has found no record, so `record` is still blank. That
// case becomes an end-of-file error, and an earlier error passes through unchanged.
Result<Mpeg4File::Sample> recordOrEnd(const Result<uint64_t>& bytesWritten, const Mpeg4File::Sample& record) {
  SARN_TRY(bytesWritten);
  if (*bytesWritten == 0) return PARSER_ErrorEndOfFile;
  return record;
}

void logReadFailure(const video_fmt_get_data_type& request, bool forParse, bool aborted) {
  if (forParse && aborted) {
    SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus read fail, User aborted playback..!!");
  } else if (forParse) {
    SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus Failed to readFile @ %llu, size %llu", request.offset, request.size);
  } else {
    SARN_LOG(kLogError, "Mpeg4File::mp4ReadStatus Failed to readFile%s", aborted ? ": User aborted playback..!!" : "");
  }
}

// Only an end of data and an underrun are logged here. A read failure has its own message from
// logReadFailure, so it is not reported twice.
void logParseDenial(const video_fmt_get_data_type& request, PARSER_ERRORTYPE status) {
  if (status == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogMedium, "Mpeg4File::mp4ParseStatus EndOfData flag is set to true");
  } else if (status == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogMedium, "Mpeg4File::mp4ParseStatus read underrun @ %llu, size %llu", request.offset, request.size);
  }
}

}  // namespace

// State of one request, kept on runRequest's stack and handed to the reader as an untyped pointer.
// The callback unpacks the members by position, so their order here must match the names it binds.
struct Mpeg4File::StreamRequest {
  Mpeg4File& file;
  ReaderReport report;
  uint64_t result = 0;  // a count of bytes, or a file offset
};

void Mpeg4File::mp4ReadStatusCallback(video_fmt_status_type status, void* request,
                                      video_fmt_status_cb_info_type_t& info) {
  // Binding by reference matters: what the callback writes must land in the object that runRequest
  // inspects afterwards.
  auto& [file, report, result] = *static_cast<StreamRequest*>(request);
  report.status = status;
  switch (status) {
    // Requests issued through runRequest want the full range they name, so a part that has not
    // arrived yet counts as an underrun instead of being delivered short.
    case VIDEO_FMT_GET_DATA: file.answerDataRequest(info.get_data, kAllOfIt, report); break;
    case VIDEO_FMT_IO_DONE: result = info.io_done.bytes; break;
    case VIDEO_FMT_ABS_FILE_OFFSET: result = info.info.file_offset; break;
    case VIDEO_FMT_FAILURE: SARN_LOG(kLogError, "Mpeg4File::mp4ReadStatus VIDEO_FMT_FAILURE"); break;
    case VIDEO_FMT_BUSY: SARN_LOG(kLogError, "Mpeg4File::mp4ReadStatus VIDEO_FMT_BUSY"); break;
    case VIDEO_FMT_DATA_INCOMPLETE: SARN_LOG(kLogMedium, "Mpeg4File::mp4ReadStatus underrun in media data"); break;
    default: SARN_LOG(kLogError, "Mpeg4File::mp4ReadStatus VIDEO_FMT_STATUS_INVALID"); break;
  }
}

// Issues the request once, then drives it from this loop until it wants no more data. The callback
// stores the latest status, the continuation and the result in `request`, which therefore has to
// stay in this frame for all rounds.
template <class Issue>
Result<uint64_t> Mpeg4File::runRequest(const Track& track, Issue issue) {
  StreamRequest request{*this};
  issue(video_fmt_client_type{mp4ReadStatusCallback, &request});
  for (int round = 0; request.report.awaitsContinuation(); ++round) {
    if (round == kMostRounds) {
      SARN_LOG(kLogError, "VideoFMT hangs. Stream=%u, StartSample=%llu", track.stream_num,
               stateOf(track).position.next());
      return PARSER_ErrorReadFail;
    }
    request.report.resume();
  }
  const video_fmt_status_type status = request.report.status;
  // Only these two statuses come with a value in `result`. Any other final status is turned into
  // an error by the report, which also carries the cause noted when data was denied.
  if (status != VIDEO_FMT_IO_DONE && status != VIDEO_FMT_ABS_FILE_OFFSET) return request.report.error();
  return request.result;
}

Result<Mpeg4File::Sample> Mpeg4File::getSampleInfo(const Track& track, uint64_t sample) {
  Sample found;
  SARN_TRY(describeSampleAt(track, sample, found));
  return found;
}

// Tries the cheapest source first: a sample outside the range at hand is refused without asking,
// then the reader's tables are consulted, and only then is a request run that may read from the
// clip.
PARSER_ERRORTYPE Mpeg4File::describeSampleAt(const Track& track, uint64_t sample, Sample& found) {
  if (!stateOf(track).atHand.holds(sample)) return PARSER_ErrorEndOfFile;
  if (video_fmt_mp4r_sample_at_hand(*m_reader, track.stream_num, sample, found)) return PARSER_ErrorNone;
  const auto written = runRequest(track, [&](video_fmt_client_type client) {
    video_fmt_mp4r_get_sample_info(*m_reader, track.stream_num, sample, {&found, 1}, client);
  });
  // Success needs all three: no error, some bytes written, and a record for the very number asked
  // for. A record for another sample is treated as a read failure below.
  if (written && *written != 0 && found.sample == sample) return PARSER_ErrorNone;
  if (written.error() == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogError, "getSampleInfo Under-run");
  } else {
    SARN_LOG(kLogError, "getSampleInfo FATAL sample %llu, count %llu", sample, uint64_t{1});
  }
  return written ? PARSER_ErrorReadFail : written.error();
}

// With `rewind` the search goes towards the start, otherwise towards the end. The given sample
// itself qualifies in both directions. Rewinding from sample 40, an answer of 52 is refused and
// reported as end of file.
Result<Mpeg4File::Sample> Mpeg4File::getSyncSampleInfo(const Track& track, uint64_t sample, bool rewind) {
  if (!stateOf(track).atHand.holds(sample)) return PARSER_ErrorEndOfFile;
  Sample found;
  const auto written = runRequest(track, [&](video_fmt_client_type client) {
    video_fmt_mp4r_find_sync_sample(*m_reader, track.stream_num, sample, rewind, found, client);
  });
  if (!written) {
    SARN_LOG(kLogFatal, "VideoFMT get sync sample failed.");
    return written.error();
  }
  // A table that is out of order must not turn a walk round.
  if (*written != 0 && (rewind ? found.sample <= sample : found.sample >= sample)) return found;
  SARN_LOG(kLogHigh, "VideoFMT get sync sample could not find a sample.");
  return PARSER_ErrorEndOfFile;
}

// `time` is in ticks of the track's media timescale, not milliseconds; SeekToTime converts before
// calling.
Result<Mpeg4File::Sample> Mpeg4File::getSampleInfoAtTimeStamp(const Track& track, uint64_t time) {
  Sample found;
  const auto written = runRequest(track, [&](video_fmt_client_type client) {
    video_fmt_mp4r_find_sample_at_timestamp(*m_reader, track.stream_num, time, found, client);
  });
  if (!written) SARN_LOG(kLogError, "getSampleInfoAtTimeStamp VIDEO_FMT_FAILURE time %llu", time);
  return recordOrEnd(written, found);
}

Result<video_fmt_tfra_entry_type> Mpeg4File::getTfraEntryInfo(const Track& track, int count, uint64_t time) {
  video_fmt_tfra_entry_type entry;
  const auto written = runRequest(track, [&](video_fmt_client_type client) {
    // The sign of `count` is passed separately as the direction, so a negative count looks
    // backwards from `time`.
    video_fmt_mp4r_find_access_point(*m_reader, track.stream_num, time, count, count < 0, entry, client);
  });
  if (!written) {
    SARN_LOG(kLogFatal, "Mp4Frag::getTfraEntryInfo VideoFMT failed.");
    return written.error();
  }
  if (*written != 0) return entry;
  SARN_LOG(kLogHigh, "Mp4Frag::getTfraEntryInfo could not find a sample.");
  return PARSER_ErrorEndOfFile;
}

// Here the request yields a file offset and not a count of bytes, so 0 is no sign of a missing
// record and is not tested for. Callers use the answer as the position to check for arrival.
Result<uint64_t> Mpeg4File::getSampleAbsOffset(const Track& track, const Sample& sample) {
  const auto offset = runRequest(track, [&](video_fmt_client_type client) {
    video_fmt_mp4r_abs_file_offset(*m_reader, track.stream_num, sample.offset, sample.size, client);
  });
  if (offset.error() == PARSER_ErrorReadFail) {
    SARN_LOG(kLogError, "getSampleAbsOffset:FAILURE FATAL starting at %llu, size %u", sample.offset, sample.size);
  }
  return offset;
}

// Skips the request machinery when the reader confirms that it can place the bytes already; the
// stream's sample_offset is read only after that confirmation. Failures of both paths meet in the
// logging below.
PARSER_ERRORTYPE Mpeg4File::readTrackData(const Track& track, uint64_t position, MutableByteSpan out) {
  const PARSER_ERRORTYPE error = video_fmt_mp4r_data_at_hand(*m_reader, track.stream_num, position, out.size())
                                     ? readAtHand(streamState(track).sample_offset, out)
                                     : requestTrackData(track, position, out);
  if (error == PARSER_ErrorNone) return error;
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogError,
             "Mpeg4File::getSample underrun startingUnit=%llu, unitCount=%llu,        wBufferOffset=%llu, "
             "m_playVideo=%d",
             position, out.size(), m_arrived.offset, m_playVideo);
  } else if (error == PARSER_ErrorReadFail) {
    SARN_LOG(kLogError, "Mpeg4File::getSample FATAL starting at %llu, size %llu", position, out.size());
  }
  SARN_LOG(kLogError, "getsample returned with error %x", error);
  return error;
}

PARSER_ERRORTYPE Mpeg4File::requestTrackData(const Track& track, uint64_t position, MutableByteSpan out) {
  const auto written = runRequest(track, [&](video_fmt_client_type client) {
    video_fmt_mp4r_read_stream(*m_reader, track.stream_num, VIDEO_FMT_DATA_UNIT_BYTE, position, out.size(), out,
                               client);
  });
  if (!written) return written.error();
  // The unit of the request is the byte, so the count written can be compared with the buffer
  // directly. Anything short of a full buffer is a failure, even though the request itself
  // succeeded.
  return *written == out.size() ? PARSER_ErrorNone : PARSER_ErrorReadFail;
}

// As the reader's request would: the rest of a short delivery is asked for again, and a denial ends the read.
PARSER_ERRORTYPE Mpeg4File::readAtHand(uint64_t fileOffset, MutableByteSpan out) {
  // With 1000 bytes wanted and 600 delivered, the second round reads 400 bytes from fileOffset +
  // 600. An empty buffer succeeds without reading.
  for (size_t done = 0; done < out.size();) {
    const ClipBytes got = readClip(fileOffset + done, out.subspan(done), kAllOfIt);
    if (got.bytes.empty() || !got) {
      if (got.status == PARSER_ErrorReadFail) SARN_LOG(kLogError, "Mpeg4File::mp4ReadStatus Failed to readFile");
      // An empty delivery without an error becomes an underrun. Without this exit, `done` would
      // stop growing and the loop would not end.
      return got.status != PARSER_ErrorNone ? got.status : PARSER_ErrorDataUnderRun;
    }
    done += got.bytes.size();
  }
  return PARSER_ErrorNone;
}

// Runs inside the reader's callback. It fills the buffer and records the continuation without
// calling it, so that the loop waiting on the report carries on once the callback has returned.
void Mpeg4File::answerDataRequest(video_fmt_get_data_type& request, Demand demand, ReaderReport& report) {
  report.continuation = request.continuation;
  report.serverData = request.server_data;
  const ClipBytes got = readClip(request.offset, {request.buffer, request.size}, demand, request.aside);
  // The reader asks again for the rest of a short delivery, and would miss a failure that does not recur.
  const bool denied = got.bytes.empty() || (demand == kAllOfIt && !got);
  // Must come before `size` is overwritten below, since the message prints the size that was asked
  // for.
  if (got.status == PARSER_ErrorReadFail) logReadFailure(request, demand == kWhatIsThere, m_clip.aborted());
  if (denied && demand == kWhatIsThere) logParseDenial(request, got.status);
  // A size of 0 tells the reader that the request is denied; a smaller size than asked is a
  // partial delivery. The end of data is flagged only for a denial at the end of the file, not for
  // an underrun.
  request.size = denied ? 0 : got.bytes.size();
  request.end_of_data = denied && got.status == PARSER_ErrorEndOfFile;
  // A memory failure noted earlier stays the cause, because a later denial would otherwise hide
  // it.
  if (denied && report.cause != PARSER_ErrorMemAllocFail) report.cause = got.status;
}

// A parse asks for more than it needs, and must not wait for that.
ClipBytes Mpeg4File::readClip(uint64_t offset, MutableByteSpan out, Demand demand, bool aside) {
  if (m_clip.aborted()) return {{}, PARSER_ErrorReadFail};
  // Boxes held in memory are served before arrival is checked, so they stay readable whatever the
  // port has. The copy may be shorter than `out` when the box ends first.
  for (const HeldBox* box : {&m_moof, &m_moov}) {
    const ByteSpan held = box->from(offset);
    if (held.empty()) continue;
    if (demand == kWhatIsThere)
      SARN_LOG(kLogMedium, "Mpeg4File::mp4ParseStatus copied from cache @ offset %llu", offset);
    return {out.first(copyBytes(held, out))};
  }
  // Sample data needs the whole range, a parse just one byte. With 200 bytes there and 4096
  // wanted, a parse goes on with what is present while a sample read reports an underrun.
  if (!hasArrived(offset, demand == kAllOfIt ? out.size() : 1)) {
    SARN_LOG(kLogMedium, "Mpeg4File::mp4ParseStatus Read offset %llu m_wBufferOffset %llu", offset, m_arrived.offset);
    return {{}, PARSER_ErrorDataUnderRun};
  }
  // A table's entries, read while samples are being played, must not cost the samples their window.
  if (demand == kAllOfIt) return aside ? m_clip.readAside(offset, out) : m_clip.read(offset, out);
  const ClipBytes held = m_clip.viewAtLeast(offset, 1);
  return {out.first(copyBytes(held.bytes, out)), held.status};
}

}  // namespace sarn
