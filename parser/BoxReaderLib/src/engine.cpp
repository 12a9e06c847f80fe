// The life of a reader and the step loop of its parse: box headers, the box stack and the calls of the handlers.
#include "boxtable.h"

namespace sarn {
namespace {

// Length of the type that follows the header of a 'uuid' box: four bytes go to OpenBox::type and
// twelve to uuid_rest.
constexpr uint32_t kExtendedTypeSize = 16;

// Looks at bytes from abs_pos on without moving it. An empty result has to be passed on as kWait,
// upon which stopForData asks the channel why the data did not come.
std::optional<ByteReader> peek(Reader& reader, size_t size) {
  return reader.input.peek(reader.abs_pos, size, reader.channel);
}

/// Room that is too small for a box is passed over in words, since some writers end a list with a word of zeros.
Step passRunt(Reader& reader, const BoxHeader& header) {
  // At the top level, once a 'moov' or 'moof' has been read, such a remnant counts as the end of
  // the clip and not as an error.
  if (reader.depth == 0 && (reader.moov_seen || reader.moof_seen)) {
    reader.finish(VIDEO_FMT_INFO);
  } else {
    // A zero word at offset 100 makes the next header be tried at 104. For 'mdat' the full header
    // is passed, so that its own second half is not tried as a header.
    reader.abs_pos += header.type == fourCC("mdat") ? header.headerSize : 4;
  }
  return Step::kDone;
}

// The parent is looked up before the stack grows, because afterwards ancestor(0) is the new box
// itself.
void push(Reader& reader, OpenBox box) {
  if (const OpenBox* parent = reader.ancestor(0)) {
    box.parent_type = parent->type;
    box.parent_offset = parent->offset;
  }
  // For a 'uuid' box the type holds the first four bytes of the extended type, which could happen
  // to equal the name of a known box. It therefore gets no row, and openBox passes over it.
  box.row = box.is_uuid ? nullptr : findBoxRow(box.type);
  // Counts the sample entries of the current track as they open; reportBox hands the number on as
  // sample_entry.
  if (box.parent_type == fourCC("stsd") && reader.num_streams != 0) ++reader.track().boxes.entries_opened;
  reader.stack[reader.depth++] = box;
  reader.abs_pos = box.offset;
  if (box.is_uuid) {
    reader.channel.info().uuid_data = {box.offset, static_cast<uint32_t>(box.size), box.type};
    reader.channel.report(VIDEO_FMT_UUID);
  }
  reader.reportBox(VIDEO_FMT_ATOM);
}

/// Nothing is consumed until the whole header is held, so a wait leaves no state behind.
Step readHeader(Reader& reader) {
  const uint64_t start = reader.abs_pos;
  const OpenBox* parent = reader.ancestor(0);
  // What is left up to the parent's end, or up to the end of the 64-bit range at the top level.
  const uint64_t room = parent != nullptr ? parent->end() - start : UINT64_MAX - start;

  std::optional<ByteReader> in = peek(reader, BoxHeader::kLeastSize);
  if (!in) return Step::kWait;
  // Tested before anything is pushed, since push writes to the stack at index depth without a test
  // of its own.
  if (reader.depth == Reader::kMaxDepth) {
    SARN_LOG(kLogError, "process: MP4 file atom stack overflow @offset %llu", start);
    return Step::kFail;
  }
  BoxHeader header = readShortHeader(*in);
  if (parent == nullptr && header.size == BoxHeader::kToTheEnd && reader.sizeIsKnown()) {
    // A box that runs to the end gets a real size here: starting at 600 in a file of 1000 bytes,
    // it becomes 400.
    header.size = saturatingSub(reader.file_size, start);
  } else if (hasLargeSize(header) && room >= BoxHeader::kLargeSize) {
    in = peek(reader, BoxHeader::kLargeSize);
    if (!in) return Step::kWait;
    header = readBoxHeader(*in);
  }
  // Only a child larger than its parent's whole payload is an error. One that merely overruns the
  // rest is cut further down: in a parent of 100 bytes with 40 left, a child of 60 is cut to 40,
  // while one of 120 fails.
  if (parent != nullptr && header.size > parent->size) {
    SARN_LOG(kLogError, "process: MP4 file atom corrupted @offset %llu", start);
    return Step::kFail;
  }
  if (parent == nullptr && header.size > room) {
    SARN_LOG(kLogError, "process: offset corrupt in abs_pos %llu!", start);
    return Step::kFail;
  }
  // Must come before the subtraction below, which would wrap around for a size smaller than the
  // header.
  if (header.size < header.headerSize) return passRunt(reader, header);

  OpenBox box;
  box.type = header.type;
  box.offset = start + header.headerSize;
  box.size = std::min(header.size, room) - header.headerSize;
  box.header_size = header.headerSize;
  if (box.type == fourCC("uuid") && box.size >= kExtendedTypeSize) {
    in = peek(reader, BoxHeader::kLeastSize + kExtendedTypeSize);
    if (!in) return Step::kWait;
    in->skip(BoxHeader::kLeastSize);
    box.is_uuid = true;
    box.type = in->be32();
    copyBytes(in->rest(), box.uuid_rest);
    // The extended type counts as header from here on: a payload of 32 bytes behind an 8-byte
    // header becomes 16 bytes behind a header of 24.
    box.offset += kExtendedTypeSize;
    box.size -= kExtendedTypeSize;
    box.header_size += kExtendedTypeSize;
  }
  push(reader, box);
  return Step::kDone;
}

// The slot stays readable after the depth is lowered, until the next push overwrites it.
void pop(Reader& reader) {
  const OpenBox& box = reader.stack[--reader.depth];
  // A handler may have skipped further, to the end of an enclosing box.
  reader.abs_pos = std::max(reader.abs_pos, box.end());
  if (reader.depth != 0 || box.is_uuid) return;
  if (box.type == fourCC("moov")) {
    // Nothing is reported yet: the flag makes the next parseStep look at the following box first.
    reader.moov_seen = reader.afterHeaderBox = true;
  } else if (box.type == fourCC("moof")) {
    reader.moof_seen = reader.afterHeaderBox = true;
  }
}

// The text in the box table chooses the severity: a message that starts like a failed check is
// logged as fatal, the others as errors.
Step missingTrack(std::string_view message) {
  SARN_LOG(message.starts_with("VIDEO_FMT_CHECK") ? kLogFatal : kLogError, "%.*s", static_cast<int>(message.size()),
           message.data());
  return Step::kFail;
}

/// An audio track is described by its first sample entry, as its first samples are; of a later entry only the
/// protection counts, since a clear lead may name a clear entry before the protected one.
bool describesOtherEntry(const Reader& reader) {
  // The first entry starts behind the version, the flags and the entry count of 'stsd'.
  constexpr uint64_t kStsdFields = FullBox::kSize + 4;
  constexpr uint32_t kProtection[] = {fourCC("sinf"), fourCC("frma"), fourCC("schm"), fourCC("schi"), fourCC("odkm")};
  bool inProtection = false;
  for (size_t level = 0; const OpenBox* each = reader.ancestor(level); ++level) {
    // The walk goes from the innermost box outwards, so a protection box is noticed before the
    // sample entry that contains it is reached and judged.
    if (std::ranges::find(kProtection, each->type) != std::end(kProtection)) inProtection = true;
    if (each->parent_type != fourCC("stsd")) continue;
    const bool first = each->start() == each->parent_offset + kStsdFields;
    return !first && !inProtection && reader.num_streams != 0 &&
           reader.stream_info[reader.num_streams - 1].type == VIDEO_FMT_STREAM_AUDIO;
  }
  return false;
}

Step openBox(Reader& reader, OpenBox& box) {
  // Unknown boxes are done at once, and pop then moves to their end without requesting their
  // payload.
  if (box.row == nullptr) return Step::kDone;
  if (box.row->noTrack != nullptr) {
    if (reader.num_streams == 0) return missingTrack(box.row->noTrack);
    // Once the tracks are final, boxes that describe a track are passed over, so a repeated
    // description can't change them.
    if (reader.tracksAreFinal()) return Step::kDone;
  }
  // The handler runs only when this much of the payload is held. With a row that asks for 64
  // bytes, a box of 20 needs just its 20.
  const uint64_t held = box.row->held == BoxRow::kWhole ? box.size : std::min<uint64_t>(box.size, box.row->held);
  if (held > InputBuffer::kSize) return refuse("read_buffer: in_buffer too small to support this read request!");
  const std::optional<ByteReader> in = peek(reader, held);
  // The box stays in phase kOpening, so the next step comes back here and the handler has not yet
  // run.
  if (!in) return Step::kWait;
  return describesOtherEntry(reader) ? passOtherAudioEntry(box, *in) : box.row->open(reader, box, *in);
}

/// A 'moov' or 'moof' is reported once the next box is in sight, which tells whether the clip goes on.
Step lookBehindHeaderBox(Reader& reader) {
  std::optional<ByteReader> in = peek(reader, BoxHeader::kLeastSize);
  if (!in) return Step::kWait;
  const BoxHeader next = readShortHeader(*in);
  if ((next.type == fourCC("mfra") || next.type == fourCC("mfro")) && next.size >= BoxHeader::kLeastSize) {
    // The flag stays set, so the box after this index is examined in the same way. The test for
    // the least size ensures that each round moves forward.
    reader.abs_pos = saturatingAdd(reader.abs_pos, next.size);
  } else {
    // Cleared before the report, so that a parse taken up later reads the box in sight instead of
    // reporting the same header again.
    reader.afterHeaderBox = false;
    reader.finish(reader.mvex_present ? VIDEO_FMT_FRAGMENT : VIDEO_FMT_INFO);
  }
  return Step::kDone;
}

/// Gives kDone when the loop may go on.
Step parseStep(Reader& reader) {
  if (reader.dead) return refuse("process: Invalid format services state");
  if (reader.afterHeaderBox) return lookBehindHeaderBox(reader);
  if (reader.depth == 0) return readHeader(reader);

  OpenBox& box = reader.stack[reader.depth - 1];
  if (box.phase == OpenBox::Phase::kChildren) {
    // With fewer than eight bytes left no header fits. If the box ends at 200 and the position is
    // 196, the last four bytes are skipped when it is popped.
    if (fitsWithin(reader.abs_pos, BoxHeader::kLeastSize, box.end())) return readHeader(reader);
    box.phase = OpenBox::Phase::kClosing;
  }
  Step step = Step::kDone;
  // A box without a row never gets past this phase, because openBox gives kDone for it. That is
  // why the closing branch may use box.row without a test.
  if (box.phase == OpenBox::Phase::kOpening) {
    step = openBox(reader, box);
  } else if (box.row->close != nullptr) {
    step = box.row->close(reader, box);
  }

  // On kWait the box stays on the stack in its phase and the same handler runs again; on kDone it
  // is left, whether or not it had children.
  if (step.kind == Step::kDone) pop(reader);
  if (step.kind != Step::kChildren) return step;
  box.phase = OpenBox::Phase::kChildren;
  // Children begin behind the fixed fields of their parent. The clamp keeps a short box from
  // placing the position beyond its own end.
  reader.abs_pos = box.offset + std::min(step.fixedPart, box.size);
  return Step::kDone;
}

// A failed parse can't go on, as the stack and position no longer fit the data, so it is marked
// dead until restartParse. Failures of other activities leave the parse usable.
void fail(Reader& reader) {
  if (reader.activity == Reader::Activity::kParse) reader.dead = true;
  reader.activity = Reader::Activity::kNone;
  reader.servicesReady = reader.moov_seen;
  reader.channel.report(VIDEO_FMT_FAILURE);
}

void stopForData(Reader& reader) {
  const DataChannel::Stop stop = reader.channel.stop();
  reader.last_end_of_data = reader.channel.info().get_data.end_of_data;
  // The activity is kept here, so the client's continuation leads back into the loop; the other
  // outcomes below end it.
  if (stop == DataChannel::Stop::kPartly) return;
  if (stop == DataChannel::Stop::kDamaged) return fail(reader);

  const bool parsed = reader.activity == Reader::Activity::kParse && reader.afterHeaderBox;
  // Running out of data right behind a 'moov' or 'moof' is the regular end of a clip, and so is
  // the end while peeking. Both count as success; elsewhere the data is incomplete.
  if (stop == DataChannel::Stop::kEndOfData && (parsed || reader.activity == Reader::Activity::kPeek)) {
    if (parsed) reader.afterHeaderBox = false;
    return reader.finish(VIDEO_FMT_INFO);
  }
  reader.finish(VIDEO_FMT_DATA_INCOMPLETE);
}

// What the 'moov' gave survives: moov_seen and the tracks stay, while the stack, the fragment
// state and the buffered bytes go.
void restartParse(Reader& reader, uint64_t offset) {
  reader.abs_pos = offset;
  reader.depth = 0;
  reader.dead = reader.afterHeaderBox = reader.trackIsOpen = false;
  reader.activity = Reader::Activity::kNone;
  reader.servicesReady = reader.moov_seen;
  reader.fragment = {};
  reader.input.clear();
}

void restoreTotals(ReaderTrack& track, const video_fmt_track_totals_type& totals) {
  const video_fmt_track_totals_type movie = track.movieTotals();
  // The given totals count only when they go beyond the movie's own: with 100 frames in the movie,
  // 150 frames with at least as many bytes are taken, but 40 fall back to the 100.
  track.setTotals(totals.frames > movie.frames && totals.bytes >= movie.bytes ? totals : movie);
  if (totals.frames == movie.frames) track.endDts = totals.end_dts;
  track.dropFragment();
  track.request.run = nullptr;
}

}  // namespace

Step refuse(const char* message) {
  SARN_LOG(kLogError, "%s", message);
  return Step::kFail;
}

Step checkFailed(const char* condition) {
  SARN_LOG(kLogFatal, "VIDEO_FMT_CHECK(%s) failed.", condition);
  return Step::kFail;
}

Step tooShort(uint32_t leastSize) {
  SARN_LOG(kLogFatal, "VIDEO_FMT_CHECK(atom_stack_top->atom.size >= %u) failed.", leastSize);
  return Step::kFail;
}

void InputBuffer::refill(uint64_t offset, DataChannel& channel) {
  // Bytes already held from the new offset on are moved to the front, so only the rest is
  // requested. This has to precede the change of m_offset, by which the held bytes are located.
  m_size = copyBytes(at(offset), m_bytes);
  m_offset = offset;
  if (!fitsWithin(offset, kSize, UINT64_MAX)) {
    SARN_LOG(kLogError, "process: offset corrupt!");
    static_cast<void>(channel.damaged());
    return;
  }
  const MutableByteSpan room = MutableByteSpan(m_bytes).subspan(m_size);
  // A delivery in part is kept and is no error here; the size grows by what came, and the next
  // request starts behind it.
  const uint64_t delivered = channel.ask(room, offset + m_size);
  if (delivered > room.size()) {
    SARN_LOG(kLogError, "process: get_data overrun @offset %llu", offset + m_size);
    static_cast<void>(channel.damaged());
    return;
  }
  m_size += delivered;
}

void Reader::reportBox(video_fmt_status_type status) {
  // Stays 0 for a box that is not inside a sample entry.
  uint32_t entry = 0;
  for (size_t level = 0; const OpenBox* each = ancestor(level); ++level) {
    if (each->parent_type == fourCC("stsd") && num_streams != 0) entry = track().boxes.entries_opened;
  }
  channel.info().atom = {.stream = num_streams != 0 ? &record() : nullptr, .atom = ancestor(0), .sample_entry = entry};
  channel.report(status);
}

// All state is settled before the report, so that work the client may start from its callback is
// not overwritten afterwards.
void Reader::finish(video_fmt_status_type status) {
  activity = Activity::kNone;
  servicesReady = status != VIDEO_FMT_INIT;
  for (const auto& each : allTracks()) each->request.run = nullptr;
  channel.info().info = {
      .num_streams = num_streams, .streams = stream_info.data(), .file_info = file_info, .server_data = this};
  channel.report(status);
}

video_fmt_mp4r_context_type* video_fmt_mp4r_create(video_fmt_client_type client) {
  auto* reader = makeInClientMemory<Reader>(client);
  if (reader == nullptr) return nullptr;
  reader->channel.begin(client);
  reader->finish(VIDEO_FMT_INIT);
  return reader;
}

void video_fmt_mp4r_end(video_fmt_mp4r_context_type& context) {
  // Copied first, since the channel that holds it is destroyed with the reader. The client gets
  // VIDEO_FMT_DONE after the reader's memory has been given back.
  const video_fmt_client_type client = readerOf(context).channel.client();
  ClientDeleter()(&readerOf(context));
  video_fmt_status_cb_info_type_t nothing;
  client.callback_ptr(VIDEO_FMT_DONE, client.client_data, nothing);
}

video_fmt_mp4r_stream_type& video_fmt_mp4r_stream_state(video_fmt_mp4r_context_type& context, uint32_t stream_num) {
  return readerOf(context).stream_state[stream_num];
}

// Runs steps until the activity ends or data is lacking. After a wait for a partial delivery,
// calling it again resumes with the same step.
void video_fmt_mp4r_process(void* context) {
  Reader& reader = readerOf(*static_cast<video_fmt_mp4r_context_type*>(context));
  while (reader.activity != Reader::Activity::kNone) {
    switch (reader.activity == Reader::Activity::kParse ? parseStep(reader).kind : scanBox(reader).kind) {
      case Step::kDone:
      case Step::kChildren: break;
      case Step::kWait: return stopForData(reader);
      case Step::kNotYet: return reader.finish(VIDEO_FMT_DATA_INCOMPLETE);
      case Step::kFail: return fail(reader);
    }
  }
}

void video_fmt_mp4r_parse_fragment(video_fmt_mp4r_context_type& context) {
  readerOf(context).start(Reader::Activity::kParse);
}

video_fmt_track_totals_type video_fmt_mp4r_totals(const video_fmt_mp4r_context_type& context, uint32_t stream_num) {
  // An unknown stream gives empty totals.
  if (stream_num >= context.num_streams) return {};
  return static_cast<const Reader&>(context).tracks[stream_num]->totals();
}

void video_fmt_mp4r_seek_fragment(video_fmt_mp4r_context_type& context, uint64_t moof_offset,
                                  std::span<const video_fmt_track_totals_type> before) {
  Reader& reader = readerOf(context);
  restartParse(reader, moof_offset);
  for (const auto& track : reader.allTracks()) {
    const uint32_t index = track->record.stream_num;
    // A track for which the caller has no entry starts again from the totals of the movie.
    restoreTotals(*track, index < before.size() ? before[index] : track->movieTotals());
  }
}

}  // namespace sarn
