// The boxes that describe the movie and its tracks.
#include "boxtable.h"

namespace sarn {
namespace {

/// From the four numbers of a matrix that turn the picture. Any scale or shear gives 0.
uint32_t readRotation(ByteReader& in) {
  // 1.0 in the 16.16 fixed-point form of the matrix.
  constexpr int32_t kOne = 0x10000;
  struct Turn {
    std::array<int32_t, 4> abcd;
    uint32_t degrees;
  };
  // The numbers must match exactly. The identity needs no row, as whatever is not found here
  // counts as 0 degrees.
  constexpr Turn kTurns[] = {{{0, kOne, -kOne, 0}, 90}, {{-kOne, 0, 0, -kOne}, 180}, {{0, -kOne, kOne, 0}, 270}};

  std::array<int32_t, 9> matrix;
  // All nine numbers are read although four decide, because the caller goes on with the display
  // size right behind them.
  for (int32_t& value : matrix) value = static_cast<int32_t>(in.be32());
  for (const Turn& turn : kTurns) {
    if (turn.abcd == std::array{matrix[0], matrix[1], matrix[3], matrix[4]}) return turn.degrees;
  }
  return 0;
}

// The mask rules only over the types named here. A track with any other handler is taken whatever
// the mask says.
bool takesHandler(uint8_t mask, uint32_t handlerType) {
  switch (handlerType) {
    case fourCC("soun"): return (mask & VIDEO_FMT_TAKE_AUDIO) != 0;
    case fourCC("vide"): return (mask & VIDEO_FMT_TAKE_VIDEO) != 0;
    case fourCC("text"):
    case fourCC("subt"): return (mask & VIDEO_FMT_TAKE_TEXT) != 0;
    case fourCC("meta"): return (mask & VIDEO_FMT_TAKE_META) != 0;
    default: return true;
  }
}

// One entry of the edit list. A media time of kEmpty means that nothing is shown for the duration,
// which delays the start of the track.
struct Edit {
  static constexpr int64_t kEmpty = -1;

  uint64_t duration = 0;
  int64_t mediaTime = 0;
};

Edit readEdit(ByteReader& in, const FullBox& full) {
  const Edit edit{
      .duration = in.be(full.wideField()),
      .mediaTime = full.version == 1 ? static_cast<int64_t>(in.be64()) : static_cast<int32_t>(in.be32()),
  };
  in.skip(4);  // media_rate
  return edit;
}

}  // namespace

Step video_fmt_mp4r_process_atom_ftyp(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < 8 || reader.depth != 1) return checkFailed("(atom_size >= 8 && context->atom_stack_top == 1)");
  // The brands 'dash' and 'msdh' do not turn on DASH mode: a DASH file kept whole is read as any fragmented one,
  // and only a client that hands over one segment at a time sets the mode.
  reader.major_brand = in.be32();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_mvhd(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size == 0) return Step::kDone;
  if (reader.depth != 2) return checkFailed("context->atom_stack_top == 2");
  const FullBox full = readFullBox(in);
  // The least that holds the fields up to the duration and the 4 bytes of the last one: 20 + 4, or
  // 32 + 4 with the wide fields of version 1. A shorter box is passed over without an error.
  if (box.size < (full.version == 1 ? 36U : 24U)) return Step::kDone;

  video_fmt_file_info_type& movie = reader.file_info;
  movie.creation_time = in.be(full.wideField());
  movie.modification_time = in.be(full.wideField());
  movie.timescale = in.be32();
  movie.duration = in.be(full.wideField());
  // The next track id is the last field, so everything between the duration and the final 4 bytes
  // is skipped. The size check above makes sure that those 4 bytes are there.
  in.skip(in.remaining() - 4);
  movie.next_track_id = in.be32();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_trak(Reader& reader, OpenBox& box, ByteReader) {
  if (box.parent_type != fourCC("moov") || reader.depth != 2) return Step::kDone;
  const uint32_t index = reader.num_streams;
  // Tracks beyond the limit are left out with all their child boxes, and the parse of the movie
  // goes on.
  if (index == VIDEO_FMT_MAX_MEDIA_STREAMS) {
    SARN_LOG(kLogError, "more tracks than supported (%u).", index);
    return Step::kDone;
  }
  reader.tracks[index].reset(
      makeInClientMemory<ReaderTrack>(reader.channel.client(), reader.stream_info[index], reader.stream_state[index]));
  if (!reader.tracks[index]) return refuse("memory not allocated to alloc.ptr ");
  reader.stream_info[index].stream_num = index;
  // The count rises only after the allocation has succeeded, so that every slot below it holds a
  // track.
  ++reader.num_streams;
  reader.trackIsOpen = true;
  return Step::kChildren;
}

Step video_fmt_mp4r_process_atom_tkhd(Reader& reader, OpenBox& box, ByteReader in) {
  const FullBox full = readFullBox(in);
  if (box.size < 84) return tooShort(84);
  // Version 1 widens three fields, the two times and the duration, from 4 to 8 bytes, which makes
  // 12 more.
  if (full.version == 1 && box.size < 96) return tooShort(96);

  video_fmt_stream_info_type& record = reader.record();
  record.creation_time = in.be(full.wideField());
  record.modification_time = in.be(full.wideField());
  record.track_id = reader.track().movie.trackId = in.be32();
  in.skip(4);
  // These stand in until there is an 'mdhd'.
  const uint64_t duration = in.be(full.wideField());
  // An 'mdhd' that came first has set the duration in the media's own timescale, which must not be
  // overwritten here. One that comes later replaces both values.
  if (record.media_duration == 0) {
    record.media_duration = duration;
    record.media_timescale = reader.file_info.timescale;
  }
  // All bits set, in either width, means that the duration is unknown. The movie's duration is
  // taken instead, together with its timescale, as the two belong together.
  if (record.media_duration == UINT32_MAX || record.media_duration == UINT64_MAX) {
    record.media_duration = reader.file_info.duration;
    record.media_timescale = reader.file_info.timescale;
  }
  in.skip(16);  // layer, alternate_group, volume
  record.rotation = readRotation(in);
  record.display_width = in.be32();
  record.display_height = in.be32();
  return Step::kDone;
}

// Handles the two common forms: a single edit that says where in the media to begin, and an empty
// edit for a delay with such an edit behind it. Longer lists leave the record as it was.
Step video_fmt_mp4r_process_atom_elst(Reader& reader, OpenBox&, ByteReader in) {
  const FullBox full = readFullBox(in);
  const uint32_t count = in.be32();
  if (count > 2) {
    SARN_LOG(kLogLow, "EntryCount %u is greater than 2 not supported", count);
    return Step::kDone;
  }
  if (reader.file_info.timescale == 0) {
    SARN_LOG(kLogLow, "movie_timescale is 0!!");
    return Step::kDone;
  }
  const Edit first = readEdit(in, full);
  const Edit second = count == 2 ? readEdit(in, full) : Edit();
  // Comes before the record is touched, so an empty or cut-off list changes nothing.
  if (count == 0 || !in.ok()) return Step::kDone;

  video_fmt_stream_info_type& record = reader.record();
  // A first edit of duration 500 and media time -1, followed by one with media time 1024, gives a
  // start delay of 500 and a media time of 1024. If the empty edit stands alone, the media time is
  // 0.
  if (first.mediaTime == Edit::kEmpty) {
    record.edit_start_delay = first.duration;
    record.edit_media_time = static_cast<uint64_t>(second.mediaTime);
  } else if (first.mediaTime >= 0) {
    // A second edit is not used in this case. A negative time other than kEmpty sets nothing.
    record.edit_media_time = static_cast<uint64_t>(first.mediaTime);
    record.edit_duration = first.duration;
  }
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_tref_child(Reader& reader, OpenBox& box, ByteReader in) {
  video_fmt_stream_info_type& record = reader.record();
  // The body is a plain list of 32-bit track ids, so 12 bytes make three.
  const auto count = static_cast<uint32_t>(box.size / 4);
  if (count > record.tref_track_ids.size()) SARN_LOG(kLogError, "more ref tracks than supported (%u).", count);
  record.tref_type = box.type;
  record.tref_count = std::min(count, VIDEO_FMT_MAX_MEDIA_STREAMS);
  for (uint32_t& id : record.tref_track_ids) id = in.be32();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_mdhd(Reader& reader, OpenBox& box, ByteReader in) {
  const FullBox full = readFullBox(in);
  // The fields up to the language take 22 bytes: 4 for version and flags, 16 for times, timescale
  // and duration, and 2 for the language. The three wide fields of version 1 add 12.
  if (box.size < 22) return tooShort(22);
  if (full.version == 1 && box.size < 34) return tooShort(34);

  video_fmt_stream_info_type& record = reader.record();
  record.creation_time = in.be(full.wideField());
  record.modification_time = in.be(full.wideField());
  record.media_timescale = in.be32();
  record.media_duration = in.be(full.wideField());
  record.language = in.be16();
  return Step::kDone;
}

// Decides by the handler type whether the track is read at all. Fragments of a track that is not
// selected here are skipped later too, since findTrack does not return it.
Step video_fmt_mp4r_process_atom_hdlr(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < 12) return tooShort(12);
  in.skip(8);
  if (takesHandler(reader.track_type_mask, in.be32())) {
    reader.track().boxes.selected = true;
    return Step::kDone;
  }
  if (!reader.isInside(2, fourCC("trak"))) {
    return refuse("video_fmt_mp4r_process_atom_hdlr: Corrupt file:cannot locate 'trak' atom..!");
  }
  // The 'hdlr' lies two levels below its 'trak'. Moving to the end of the 'trak' skips whatever
  // else the track has, such as its sample tables.
  reader.abs_pos = reader.ancestor(2)->end();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_udta_child(Reader& reader, OpenBox& box, ByteReader in) {
  if (reader.depth == 1) return checkFailed("context->atom_stack_top > 1");
  const bool inUserData = box.parent_type == fourCC("udta");
  // Reads the body as one big-endian number. In a body of 8 bytes a shift of 56 gives the first
  // byte and a shift of 0 the last; in one of 4 bytes the first is at 24.
  const uint64_t value = in.be(in.remaining());
  const auto byte = [value](unsigned shift) { return static_cast<uint8_t>(value >> shift); };

  // At depth 2 the user data belongs to the whole movie; inside a 'trak' it belongs to that track.
  if (inUserData && reader.depth == 2) {
    if (box.type == fourCC("rand")) reader.file_info.rand = byte(56);
    if (box.type == fourCC("rqmt")) reader.file_info.rqmt = {byte(0), byte(8)};
  } else if (inUserData && reader.isInside(2, fourCC("trak"))) {
    video_fmt_stream_info_type& record = reader.record();
    if (box.type == fourCC("cver")) record.content_version = static_cast<uint16_t>(value >> 16);
    if (box.type == fourCC("rand")) record.track_rand = byte(56);
    if (box.type == fourCC("vinf")) {
      record.frame_rate = byte(24);
      record.vinf_word = static_cast<uint16_t>(value);
    }
  } else {
    // Boxes found elsewhere are not interpreted. The client is told their place, size and type and
    // can read them itself.
    reader.channel.info().uuid_data = {box.offset, static_cast<uint32_t>(box.size), box.type};
    reader.channel.report(VIDEO_FMT_UDTA_ATOM);
  }
  return Step::kDone;
}

}  // namespace sarn
