// The box reader: it parses an ISO base media file into a movie record and track records, and serves the tracks'
// samples. Each function reports through a callback (boxprotocol.h), and all are driven alike:
//
//     video_fmt_mp4r_parse_fragment(reader);
//     while (lastStatus == VIDEO_FMT_GET_DATA) lastRequest.continuation(lastRequest.server_data);
//
// There are no locks. Stream requests of different tracks may run side by side; everything else must run alone.
#pragma once

#include <span>

#include "boxprotocol.h"

namespace sarn {

/// Bits of `track_type_mask`. Tracks of any other handler type are always taken.
enum video_fmt_track_mask : uint8_t {
  VIDEO_FMT_TAKE_AUDIO = 0x01,
  VIDEO_FMT_TAKE_VIDEO = 0x02,
  VIDEO_FMT_TAKE_TEXT = 0x04,
  VIDEO_FMT_TAKE_META = 0x08,
  VIDEO_FMT_TAKE_ALL = 0xFF,
};

/// The client's view of a reader. Only video_fmt_mp4r_create makes one.
struct video_fmt_mp4r_context_type {
  // The client may set these.
  uint64_t file_size = 0;  // 0 or all ones when unknown
  uint8_t track_type_mask = VIDEO_FMT_TAKE_ALL;
  bool dash_mode = false;              // the client hands over one segment at a time
  uint64_t abs_size_retrieve_pos = 0;  // where a scan stopped, and where the next peek starts in DASH mode

  // The parse
  uint64_t abs_pos = 0;  // where it goes on
  uint32_t major_brand = 0;
  bool moov_seen = false;  // a whole 'moov' has been parsed
  bool mvex_present = false;
  bool protected_entry_seen = false;  // an 'encv' or 'enca'
  bool first_sample_read = false;     // the VIDEO_FMT_GET_DATA at hand is for sample data, not for boxes
  bool last_end_of_data = false;      // the client's answer to the last VIDEO_FMT_GET_DATA of a parse or a scan
  uint32_t mfhd_sequence_number = 0;  // of the fragment parsed last

  // The answer of the last scan
  uint32_t fragment_found = 0;  // 0 for the 'moov'
  uint64_t fragment_offset = 0;
  uint64_t fragment_size = 0;

  video_fmt_file_info_type file_info;
  uint32_t num_streams = 0;
  std::array<video_fmt_stream_info_type, VIDEO_FMT_MAX_MEDIA_STREAMS> stream_info;

  std::span<video_fmt_stream_info_type> streams() { return {stream_info.data(), num_streams}; }
  std::span<const video_fmt_stream_info_type> streams() const { return {stream_info.data(), num_streams}; }
};

/// The client's view of the state behind a track's requests.
struct video_fmt_mp4r_stream_type {
  // The client may set these.
  uint64_t data_limit = 0;  // the first file offset that requests must not ask for; 0 for no limit
  /// The edit, in the media timescale: a sample's `time` gains the delay and loses the media time, in the movie and
  /// in its fragments alike.
  uint64_t edit_media_time = 0;
  uint64_t edit_start_delay = 0;
  bool fragment_timestamp_set = false;  // from a 'tfdt' until the next sample record; no time depends on it

  uint64_t cur_fragment_timestamp = 0;  // the last 'tfdt'
  uint64_t sample_offset = 0;           // file offset of the first byte of the range last read or located
  bool has_sync_table = false;          // an 'stss' with entries

  // The samples that the 'moov' describes
  uint64_t movie_frames = 0;
  uint64_t movie_bytes = 0;           // 0 until known, which it is by the first fragment
  uint32_t constant_sample_size = 0;  // 0 when they are listed
};

// The life of a reader

/// Asks `client` for the reader's memory and reports VIDEO_FMT_INIT; null when there is none. `client` also gets the
/// reports of every function here that takes no other.
[[nodiscard]] video_fmt_mp4r_context_type* video_fmt_mp4r_create(video_fmt_client_type client);

/// Releases every block, the reader's own last, and reports VIDEO_FMT_DONE. It may be called at any time.
void video_fmt_mp4r_end(video_fmt_mp4r_context_type& context);

/// `stream_num` is below VIDEO_FMT_MAX_MEDIA_STREAMS. The state keeps its address.
video_fmt_mp4r_stream_type& video_fmt_mp4r_stream_state(video_fmt_mp4r_context_type& context, uint32_t stream_num);

// Parsing

/// Parses from `abs_pos` to the end of the next 'moov' or 'moof', and ends with
///  - VIDEO_FMT_FRAGMENT when the movie has an 'mvex' and a box follows, else VIDEO_FMT_INFO;
///  - VIDEO_FMT_DATA_INCOMPLETE when the client delivered nothing. The next call goes on at that very place. This is
///    also how a clip ends that has no further 'moov' or 'moof': `last_end_of_data` tells. An H.263 track whose first
///    picture is all zeros counts as not yet arrived, so a client that has the whole clip must give up;
///  - VIDEO_FMT_FAILURE, as does every later call until the parse is moved. Stream requests go on working.
/// A fragment adds to the tracks' totals only once its whole 'moof' is parsed.
void video_fmt_mp4r_parse_fragment(video_fmt_mp4r_context_type& context);

/// The continuation of the parse and of the scans. It does nothing when neither is under way.
void video_fmt_mp4r_process(void* context);

/// Finds the 'moov' (number 0) or the first 'moof' with that sequence number or a higher one, without disturbing the
/// parse. It searches the whole clip, but in DASH mode only from `abs_size_retrieve_pos`. Ends with
///  - VIDEO_FMT_FRAGMENT_PEEK. `fragment_size` is the box's size; `fragment_offset` is the start of a 'moov' but the
///    start + 8 of a 'moof'; `abs_size_retrieve_pos` is the box's end;
///  - VIDEO_FMT_INFO at the end of the clip, VIDEO_FMT_DATA_INCOMPLETE or VIDEO_FMT_FAILURE.
void video_fmt_mp4r_peek_fragment_size(video_fmt_mp4r_context_type& context, uint32_t sequence_number);

/// The same search from offset 0, up to the 'mdat' that follows. With VIDEO_FMT_FRAGMENT_SIZE, `fragment_size` is the
/// end of the 'moov', or the size of the 'moof' and the 'mdat' together. The clip's end is VIDEO_FMT_DATA_INCOMPLETE.
void video_fmt_mp4r_fragment_size(video_fmt_mp4r_context_type& context, uint32_t sequence_number);

/// Sets `largest`, `largest_valid` and `bytes` from the track's size table, unless `largest_valid` is set or a
/// fragment has been parsed. It only asks for data: there is nothing to continue and no last status. When the client
/// delivers nothing, the record stays as it was.
void video_fmt_mp4r_largest_frame_size(video_fmt_mp4r_context_type& context, uint32_t stream_num);

// Moving between fragments. Neither function reports anything.

/// A track's samples up to the end of some fragment, or of the 'moov'.
struct video_fmt_track_totals_type {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t media_duration = 0;  // the sum of their durations
  uint64_t end_dts = 0;         // where they end by the clip's 'tfdt' boxes
};

/// The totals as they stand. Kept after each parse, they are the way back to the fragment that follows it.
video_fmt_track_totals_type video_fmt_mp4r_totals(const video_fmt_mp4r_context_type& context, uint32_t stream_num);

/// Makes the parse go on at a box at file level, also after a failure. `before` is indexed by `stream_num`, and holds
/// each track's totals before that fragment; a track whose entry is missing, or lies below its 'moov' samples, gets
/// those of the 'moov'. No fragment's sample is at hand until video_fmt_mp4r_parse_fragment has run.
void video_fmt_mp4r_seek_fragment(video_fmt_mp4r_context_type& context, uint64_t moof_offset,
                                  std::span<const video_fmt_track_totals_type> before);

// Stream requests. Each reports to its own `client`, runs to its end without a continuation if every VIDEO_FMT_GET_DATA
// is answered in full, and ends with its result or with
//  - VIDEO_FMT_BUSY while a parse, a scan or another request of the track is under way;
//  - VIDEO_FMT_DATA_INCOMPLETE when it needs a byte from `data_limit` on, or gets nothing without `end_of_data`;
//  - VIDEO_FMT_FAILURE when it gets nothing with `end_of_data`, a table runs out, or an argument is wrong.
// A request that did not succeed can be repeated. Its buffer or records must live until it ends.

/// Fills as many records as the track has from `first` on. The samples of the 'moov' are always at hand; a
/// sample of an earlier fragment is raised to `fragment_first_sample`.
/// VIDEO_FMT_IO_DONE counts their bytes, so 0 says that there is no such sample.
void video_fmt_mp4r_get_sample_info(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t first,
                                    std::span<video_fmt_sample_info_type> records, video_fmt_client_type client);

/// The nearest sync sample at or after `sample`, or with `rewind` at or before it. The search stays among the samples
/// of the 'moov' or of the fragment at hand. VIDEO_FMT_IO_DONE, with 0 bytes when there is none.
void video_fmt_mp4r_find_sync_sample(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t sample,
                                     bool rewind, video_fmt_sample_info_type& record, video_fmt_client_type client);

/// The sample with that `time`, else the one after, else the last. Among reordered pictures it is the first that fits
/// on the way from the sample asked for last. VIDEO_FMT_IO_DONE; VIDEO_FMT_FAILURE in a DASH or fragmented clip.
void video_fmt_mp4r_find_sample_at_timestamp(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t time,
                                             video_fmt_sample_info_type& record, video_fmt_client_type client);

enum video_fmt_data_unit_type : uint32_t { VIDEO_FMT_DATA_UNIT_BYTE = 0, VIDEO_FMT_DATA_UNIT_FRAME = 1 };

/// Has the client read sample data straight into `buffer`, with one VIDEO_FMT_GET_DATA for each chunk or run.
///  - In bytes, `from` and `count` are a record's `offset` and `size`, or any range of the samples at hand.
///  - In frames, `count` is cut to the samples left. `from` is a record's `offset` when the track has a
///    `constant_sample_size`, else a sample number.
/// VIDEO_FMT_IO_DONE; VIDEO_FMT_FAILURE when the data does not fit.
void video_fmt_mp4r_read_stream(video_fmt_mp4r_context_type& context, uint32_t stream_num,
                                video_fmt_data_unit_type unit, uint64_t from, uint64_t count, MutableByteSpan buffer,
                                video_fmt_client_type client);

/// Locates a range of the track's data, cut to its first chunk or run. VIDEO_FMT_ABS_FILE_OFFSET gives the file offset
/// of its last byte, and `sample_offset` that of its first.
void video_fmt_mp4r_abs_file_offset(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t position,
                                    uint32_t size, video_fmt_client_type client);

// Answers at hand. Each does what the request that it names does when the reader holds all that the request needs,
// without a report, and gives its result; else it gives nothing, and leaves what the request then does unchanged.

/// video_fmt_mp4r_get_sample_info for one record.
[[nodiscard]] bool video_fmt_mp4r_sample_at_hand(video_fmt_mp4r_context_type& context, uint32_t stream_num,
                                                 uint64_t sample, video_fmt_sample_info_type& record);

/// Whether a range of the track's data lies in one chunk or run, short of `data_limit`. Its file offset, what
/// video_fmt_mp4r_read_stream in bytes would ask the client for, becomes `sample_offset`.
[[nodiscard]] bool video_fmt_mp4r_data_at_hand(video_fmt_mp4r_context_type& context, uint32_t stream_num,
                                               uint64_t position, uint64_t size);

/// Searches the random access table. 'mfra' is not read, so the answer is always VIDEO_FMT_IO_DONE with 0 bytes.
void video_fmt_mp4r_find_access_point(video_fmt_mp4r_context_type& context, uint32_t stream_num, uint64_t time,
                                      int32_t skip, bool rewind, video_fmt_tfra_entry_type& entry,
                                      video_fmt_client_type client);

}  // namespace sarn
