// How the box reader talks to its client. It opens no file and allocates nothing: every byte, every block of memory
// and every result passes through a status callback.
#pragma once

#include "boxrecords.h"

namespace sarn {

/// The comments name the member of video_fmt_status_cb_info_type_t that comes with the status.
enum video_fmt_status_type : uint32_t {
  // Requests, which the client answers before it returns
  VIDEO_FMT_ALLOC = 0,     // alloc
  VIDEO_FMT_FREE = 2,      // alloc.ptr
  VIDEO_FMT_GET_DATA = 3,  // get_data

  // Reports in passing. The client may read the box from the clip itself.
  VIDEO_FMT_UUID = 10,          // uuid_data: a 'uuid' box, before its VIDEO_FMT_ATOM
  VIDEO_FMT_UDTA_ATOM = 11,     // uuid_data: a known child of a 'udta' that is neither the file's nor a track's
  VIDEO_FMT_TEXT = 12,          // text_data: a 'tx3g' or 'stpp' entry
  VIDEO_FMT_CODEC_CONFIG = 13,  // atom: a track's first 'esds', an MPEG-H entry or a 'mett' entry
  VIDEO_FMT_ATOM = 17,          // atom: every box, before it is read

  // The end of a parse or of a scan
  VIDEO_FMT_INIT = 29,           // info
  VIDEO_FMT_INFO = 8,            // info: parsed, and no fragment follows; or a peek met the end of the clip
  VIDEO_FMT_FRAGMENT = 24,       // info: parsed, and more may follow
  VIDEO_FMT_FRAGMENT_SIZE = 25,  // info
  VIDEO_FMT_FRAGMENT_PEEK = 26,  // info

  // The end of a stream request
  VIDEO_FMT_IO_DONE = 14,          // io_done
  VIDEO_FMT_ABS_FILE_OFFSET = 27,  // info.file_offset
  VIDEO_FMT_BUSY = 23,

  // The end of either
  VIDEO_FMT_DATA_INCOMPLETE = 28,  // info, after a parse or a scan. Nothing is lost: the call can be repeated.
  VIDEO_FMT_FAILURE = 22,

  VIDEO_FMT_DONE = 18,  // the reader is gone

  // Never sent by the reader
  VIDEO_FMT_PUT_DATA = 4,
  VIDEO_FMT_CONTINUE = 7,
  VIDEO_FMT_DATA_CORRUPT = 30,
  VIDEO_FMT_FILE_SIZE = 31,
};

struct video_fmt_mp4r_context_type;

struct video_fmt_alloc_type {
  uint64_t size = 0;
  void* ptr = nullptr;  // out: aligned as by malloc, not necessarily zeroed; null when there is no memory
};

/// The client writes what it has of the range. Fewer bytes than asked for are fine, and the rest is asked for again
/// if it is needed. None at all end the work: see each entry point for the status.
struct video_fmt_get_data_type {
  uint8_t* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;         // in: the most; out: the bytes delivered
  bool end_of_data = false;  // out: the clip has no more
  /// In: the bytes are a table's, which lies apart from the samples, so the client need not read ahead from there.
  bool aside = false;
  /// If this was the last status when the reader returned, the client goes on with `continuation(server_data)`.
  void (*continuation)(void* server_data) = nullptr;
  void* server_data = nullptr;
};

struct video_fmt_info_type {
  uint32_t num_streams = 0;
  video_fmt_stream_info_type* streams = nullptr;
  video_fmt_file_info_type file_info;
  uint64_t file_offset = 0;
  video_fmt_mp4r_context_type* server_data = nullptr;
};

/// A box that is being read. It ends inside its parent, but one at file level may claim more than the clip has.
struct video_fmt_mp4r_atom_entry_type {
  uint32_t type = 0;         // of a 'uuid' box, the first four bytes of its extended type
  uint64_t size = 0;         // of the payload
  uint64_t offset = 0;       // of the payload
  uint32_t header_size = 8;  // from the box's start to its payload
  /// Both 0 at file level.
  uint32_t parent_type = 0;
  uint64_t parent_offset = 0;
  bool is_uuid = false;
  std::array<uint8_t, 12> uuid_rest = {};

  uint64_t start() const { return offset - header_size; }
  uint64_t end() const { return offset + size; }
};

struct video_fmt_atom_type {
  video_fmt_stream_info_type* stream = nullptr;  // the newest track; null before the first
  const video_fmt_mp4r_atom_entry_type* atom = nullptr;
  uint32_t sample_entry = 0;  // from 1: the sample entry of the newest track that holds the box; 0 outside one
};

struct video_fmt_uuid_data_type {
  uint64_t offset = 0;  // of the payload
  uint32_t size = 0;
  uint32_t type = 0;
};

struct video_fmt_text_data_type {
  uint32_t kind = 0;  // the track's `subtype`
  uint32_t stream_num = 0;
  uint64_t offset = 0;  // of the entry's payload
  uint32_t size = 0;
  uint32_t index = 0;        // among the track's text entries
  uint32_t entry_count = 0;  // as its 'stsd' declares
};

/// Only the member that belongs to the status means anything, and only during the callback.
struct video_fmt_status_cb_info_type_t {
  video_fmt_get_data_type get_data;
  struct {
    uint64_t bytes = 0;  // placed in the caller's buffer or records
  } io_done;
  video_fmt_alloc_type alloc;
  video_fmt_info_type info;
  video_fmt_atom_type atom;
  video_fmt_uuid_data_type uuid_data;
  video_fmt_text_data_type text_data;
};

/// The callback runs inside the reader's functions, and must not call them.
struct video_fmt_client_type {
  void (*callback_ptr)(video_fmt_status_type status, void* client_data,
                       video_fmt_status_cb_info_type_t& info) = nullptr;
  void* client_data = nullptr;
};

}  // namespace sarn
