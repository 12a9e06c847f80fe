// The boxes of movie fragments (ISO/IEC 14496-12, 8.8).
#include <bit>

#include "boxtable.h"

namespace sarn {
namespace {

// The five low flags announce optional fields of the 'tfhd', which are read in the order of these
// bits. kBaseIsMoof announces no field and only changes where the data offsets count from.
enum TrackFragmentFlag : uint32_t {
  kBaseDataOffset = 0x01,
  kDescriptionIndex = 0x02,
  kDefaultDuration = 0x08,
  kDefaultSize = 0x10,
  kDefaultFlags = 0x20,
  kBaseIsMoof = 0x20000,
};

/// For a box that ends before the fields that its flags announce.
Step cutShort(const OpenBox& box) { return tooShort(saturate<uint32_t>(box.size + 1)); }

// Finds only tracks that 'hdlr' has selected. For the others the result is null, as for an id that
// no track has, and the 'tfhd' handler then passes over the track fragment.
ReaderTrack* findTrack(const Reader& reader, uint32_t id) {
  for (const auto& track : reader.allTracks()) {
    if (track->record.track_id == id && track->boxes.selected) return track.get();
  }
  return nullptr;
}

// Starts from the track's 'trex', or from zeros without one, and lets the fields of the 'tfhd'
// replace its values. `in` is a reference because each field is there only if its flag is set, so
// the calls of `replace` must keep the order of the fields in the box.
SampleDefaults readDefaults(const Reader& reader, uint32_t id, uint32_t flags, ByteReader& in) {
  const std::span all(reader.trex.data(), reader.trex_count);
  const auto extends = std::find_if(all.begin(), all.end(), [id](const auto& each) { return each.track_id == id; });
  SampleDefaults defaults = extends != all.end() ? extends->defaults : SampleDefaults{};
  const auto replace = [&](uint32_t flag, uint32_t& value) {
    // A field that is present but 0 is still consumed, and leaves the value from 'trex' standing.
    // With flags 0x18, a duration of 0 and a size of 500, the duration stays as it was and the
    // size becomes 500.
    const uint32_t given = (flags & flag) != 0 ? in.be32() : 0;
    if (given != 0) value = given;
  };
  replace(kDescriptionIndex, defaults.description);
  replace(kDefaultDuration, defaults.duration);
  replace(kDefaultSize, defaults.size);
  // Flags of 0 do say something: a sync sample.
  if ((flags & kDefaultFlags) != 0) defaults.flags = in.be32();
  return defaults;
}

/// The offsets of a fragment's samples go on from those of the movie's, so that sum must be known.
bool sumMovieBytes(Reader& reader, ReaderTrack& track) {
  // There is nothing to add up when the sum is known already, or when the track's frame count no
  // longer equals that of the movie's own samples.
  if (track.state.movie_bytes != 0 || track.record.frames != track.state.movie_frames) return true;
  // The offset of the sample behind the last one is the sum of all the sizes before it. This may
  // need table data that has not arrived; the caller then waits and asks again.
  const std::optional<uint64_t> bytes = track.movie.offsetOf(track.state.movie_frames, reader.channel);
  if (bytes) track.setMovieBytes(*bytes);
  return bytes.has_value();
}

// Makes `track` the one that the following 'trun', 'tfdt', 'saiz' and 'saio' boxes apply to. The
// caller must have set the base data offset and the defaults before.
void enterTrackFragment(Reader& reader, ReaderTrack& track) {
  // Tracks that already had a track fragment in this 'moof' keep their mark; for the others it
  // would tell of an earlier fragment.
  for (const auto& each : reader.allTracks()) {
    if (!each->inFragment) each->record.fragment_sync_info = false;
  }
  // Only the first 'traf' of a track in a 'moof' drops the old runs; a second one adds to those of
  // the first. The drop must come before runCount() is read below: if the first 'traf' left 3
  // runs, the second has firstRun 3, and its auxiliary tables leave those three alone.
  if (!std::exchange(track.inFragment, true)) track.dropFragment();
  FragmentParse& fragment = reader.fragment;
  fragment.track = &track;
  fragment.dataEnd = fragment.baseDataOffset;
  fragment.aux = {
      .base = fragment.baseDataOffset, .moofOffset = fragment.moofOffset, .firstRun = track.fragment.runCount()};
  track.record.fragment_sample_description_index = fragment.defaults.description;
  if (isSyncSample(fragment.defaults.flags)) track.record.fragment_sync_info = true;
}

// Reads the head of a 'trun' and checks that its table fits in the box. The entries themselves are
// left to finishRun, which may have to wait for them.
Step beginRun(Reader& reader, const OpenBox& box, ByteReader in) {
  constexpr uint32_t kEntryFields = TrackRun::kDurations | TrackRun::kSizes | TrackRun::kFlags | TrackRun::kOffsets;
  const FragmentParse& fragment = reader.fragment;
  ReaderTrack& track = *fragment.track;
  // FragmentSamples::beginRun writes to the slot behind the last run without a check, so the room
  // must be there first.
  if (!track.fragment.makeRoom(reader.channel.client())) return refuse("process_atom_trun: no memory for the runs!");

  TrackRun run{.flags = readFullBox(in).flags, .defaults = fragment.defaults};
  const uint32_t count = in.be32();
  const int64_t dataOffset = run.has(TrackRun::kDataOffset) ? static_cast<int32_t>(in.be32()) : 0;
  if (run.has(TrackRun::kFirstSampleFlags)) run.firstSampleFlags = in.be32();
  if (!in.ok()) return cutShort(box);

  // Each of the four flags that add a field to the entries adds 4 bytes. Flags 0x305 with 10
  // samples give entries of 8 bytes, which start 16 bytes into the box, behind the data offset and
  // the first-sample flags, and take 80 bytes.
  run.entries = {box.offset + in.position(), count, 4 * static_cast<uint32_t>(std::popcount(run.flags & kEntryFields))};
  // The limit on the count is needed besides the size check: with entries of size 0 the product is
  // 0 and would let any count pass. The product is taken in 64 bits because it can exceed 32.
  if (count >= kSampleCountLimit || uint64_t{count} * run.entries.entry_size > box.size - in.position()) {
    SARN_LOG(kLogError, "process_atom_trun: table_size %llu is corrupted", uint64_t{count});
    return Step::kFail;
  }
  // Without an offset of its own a run goes on where the data of the run before it ended; for the
  // first run of a 'traf' that is the base.
  run.dataOffset = fragment.dataEnd.value_or(fragment.baseDataOffset);
  // The offset is signed. A base of 5000 and an offset of -200 give 4800, while a sum below 0 or
  // beyond 64 bits is refused.
  if (run.has(TrackRun::kDataOffset) && __builtin_add_overflow(fragment.baseDataOffset, dataOffset, &run.dataOffset)) {
    return refuse("process: offset corrupt!");
  }

  const bool startsWithSync = run.has(TrackRun::kFirstSampleFlags) ? isSyncSample(run.firstSampleFlags)
                                                                   : track.record.type != VIDEO_FMT_STREAM_VIDEO;
  // Flags for every entry may mark a sync sample anywhere in the run, so they count here without
  // being read.
  if (startsWithSync || run.has(TrackRun::kFlags)) track.record.fragment_sync_info = true;
  track.fragment.beginRun(run);
  return Step::kDone;
}

/// The start that 'saiz' and 'saio' share.
FullBox readAuxiliaryHead(ByteReader& in) {
  const FullBox full = readFullBox(in);
  if (full.flags != 0) in.skip(8);  // aux_info_type and its parameter
  return full;
}

/// Those of a track fragment, or outside one those of the movie's samples of the track whose 'stbl' holds the box.
AuxiliaryTables* auxiliaryTablesOf(Reader& reader, const OpenBox& box) {
  if (reader.fragment.track != nullptr) return &reader.fragment.aux;
  const bool inTables = box.parent_type == fourCC("stbl") && reader.num_streams != 0 && !reader.tracksAreFinal();
  return inTables ? &reader.track().movie.aux : nullptr;
}

/// A track fragment must name its track first. Anywhere else the box describes nothing that is read.
Step outsideTrackFragment(const OpenBox& box, const char* message) {
  return box.parent_type == fourCC("traf") ? refuse(message) : Step::kDone;
}

/// The count that comes next, and the table behind it.
std::optional<video_fmt_mp4r_table_type> readAuxiliaryTable(const OpenBox& box, ByteReader in, uint32_t entrySize) {
  const uint32_t count = in.be32();
  // An entry size of 0, which 'saiz' passes when it has a default size, asks for no bytes behind
  // the count.
  if (!in.ok() || uint64_t{count} * entrySize > box.size - in.position()) return std::nullopt;
  return video_fmt_mp4r_table_type{box.offset + in.position(), count, entrySize};
}

}  // namespace

Step video_fmt_mp4r_process_atom_mvex(Reader& reader, OpenBox&, ByteReader) {
  reader.mvex_present = true;
  return Step::kChildren;
}

Step video_fmt_mp4r_process_atom_mehd(Reader& reader, OpenBox& box, ByteReader in) {
  const FullBox full = readFullBox(in);
  const uint64_t duration = in.be(full.wideField());
  // Below 8 bytes not even the 32-bit duration fits; from 8 on only the 64-bit form can have
  // failed, and that takes 12.
  if (!in.ok()) return tooShort(box.size < 8 ? 8 : 12);
  reader.file_info.fragment_duration = duration;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_trex(Reader& reader, OpenBox&, ByteReader in) {
  in.skip(FullBox::kSize);
  // Initializers in braces are evaluated from left to right, so these calls read the fields in
  // file order. Reordering the members would need care here.
  const Reader::TrackExtends extends{
      .track_id = in.be32(),
      .defaults = {.description = in.be32(), .duration = in.be32(), .size = in.be32(), .flags = in.be32()},
  };
  if (!in.ok()) return tooShort(24);
  if (reader.trex_count < reader.trex.size()) reader.trex[reader.trex_count++] = extends;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_moof(Reader& reader, OpenBox& box, ByteReader) {
  if (reader.depth != 1) return Step::kDone;
  const uint64_t start = box.start();
  SARN_LOG(kLogLow, "ullCurrentMoofOffset %llu", start);
  // Replaces the whole state of the fragment before. With dataEnd at the start of the 'moof', a
  // first 'traf' that names no base counts from there.
  reader.fragment = {.moofOffset = start, .dataEnd = start};
  for (const auto& track : reader.allTracks()) {
    track->inFragment = false;
    track->record.moof_offset = start;
  }
  return Step::kChildren;
}

// Passes the results on once every 'traf' has been parsed, since several of them may belong to one
// track. Tracks without a 'traf' in this 'moof' keep their totals.
Step finish_atom_moof(Reader& reader, OpenBox&) {
  reader.fragment.track = nullptr;
  for (const auto& track : reader.allTracks()) {
    if (!track->inFragment) continue;
    video_fmt_stream_info_type& record = track->record;
    track->setTotals(track->fragment.totals());
    record.fragment_trun_count = track->fragment.runCount();
    record.largest = std::max(record.largest, track->fragment.largest());
    if (track->state.movie_frames == 0) record.largest_valid = true;
  }
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_mfhd(Reader& reader, OpenBox&, ByteReader in) {
  in.skip(FullBox::kSize);
  const uint32_t number = in.be32();
  if (!in.ok()) return tooShort(8);
  reader.mfhd_sequence_number = number;
  for (video_fmt_stream_info_type& record : reader.streams()) record.fragment_sequence_number = number;

  // After a seek in either direction, the peek for the next fragment starts here.
  FragmentScan& scan = reader.scan;
  // The first test catches a move forward, the second a move back: if number 8 is expected next
  // and fragment 5 is parsed, 6 is less than 8 and the scan returns to it. The sum is taken in 64
  // bits so that the highest number does not wrap to 0.
  if (reader.fragment.moofOffset > scan.knownOffset || uint64_t{number} + 1 < scan.knownNumber) {
    scan.knownNumber = uint64_t{number} + 1;
    scan.knownOffset = reader.fragment.moofOffset;
  }
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_traf(Reader& reader, OpenBox&, ByteReader) {
  // Until the 'tfhd' names a track there is none, so that a 'trun' or 'tfdt' ahead of it is
  // refused and not added to the track before.
  reader.fragment.track = nullptr;
  return Step::kChildren;
}

Step finish_atom_traf(Reader& reader, OpenBox&) {
  // The auxiliary tables are attached only here, as their boxes may come after the runs they
  // describe.
  if (ReaderTrack* track = std::exchange(reader.fragment.track, nullptr)) track->fragment.attach(reader.fragment.aux);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_tfhd(Reader& reader, OpenBox& box, ByteReader in) {
  const uint32_t flags = readFullBox(in).flags;
  const uint32_t id = in.be32();
  if (!in.ok()) return tooShort(8);
  FragmentParse& fragment = reader.fragment;
  ReaderTrack* track = reader.stack[0].type == fourCC("moof") ? findTrack(reader, id) : nullptr;
  if (track == nullptr) {
    fragment.track = nullptr;
    // The runs of a skipped track are not read, so where its data ends is unknown. The jump to the
    // end of the 'traf' keeps its other boxes from being parsed.
    fragment.dataEnd.reset();
    if (box.parent_type == fourCC("traf")) reader.abs_pos = reader.ancestor(1)->end();
    return Step::kDone;
  }
  // Nothing of the fragment's state has changed up to here, so the handler can run again from its
  // start after a wait.
  if (!sumMovieBytes(reader, *track)) return Step::kWait;

  // An explicit offset wins over kBaseIsMoof, and that over the end of the data before. The offset
  // is the first optional field and has to be read before the defaults.
  std::optional<uint64_t> base = (flags & kBaseIsMoof) != 0 ? fragment.moofOffset : fragment.dataEnd;
  if ((flags & kBaseDataOffset) != 0) base = in.be64();
  fragment.defaults = readDefaults(reader, id, flags, in);
  if (!in.ok()) return cutShort(box);
  if (!base) return refuse("process_atom_tfhd: the data follows that of a skipped track!");
  fragment.baseDataOffset = *base;
  enterTrackFragment(reader, *track);
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_tfdt(Reader& reader, OpenBox& box, ByteReader in) {
  if (reader.num_streams == 0) return refuse("process_atom_tfdt: too many/few streams!");
  ReaderTrack* track = reader.fragment.track;
  if (track == nullptr) return refuse("process_atom_tfdt: Could not find stream for track!");
  const uint64_t time = in.be(readFullBox(in).wideField());
  if (!in.ok()) return cutShort(box);
  SARN_LOG(kLogLow, "cur_fragment_timestamp is %lld", static_cast<int64_t>(time));
  // Replaces the decode time carried over from the samples before. A run takes its start time when
  // it is begun, so this acts on the runs that follow.
  track->fragment.setDecodeTime(time);
  track->state.cur_fragment_timestamp = time;
  track->state.fragment_timestamp_set = true;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_trun(Reader& reader, OpenBox& box, ByteReader in) {
  ReaderTrack* track = reader.fragment.track;
  if (track == nullptr) return refuse("process_atom_trun: Could not find stream for track!");
  // The handler is called again after a wait. `begun` keeps the head from being read twice, so a
  // repeat goes straight on with the entries.
  if (!std::exchange(box.begun, true) && beginRun(reader, box, in).kind == Step::kFail) return Step::kFail;
  if (!track->fragment.finishRun(reader.channel)) return Step::kWait;
  reader.fragment.dataEnd = track->fragment.dataEnd();
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_saiz(Reader& reader, OpenBox& box, ByteReader in) {
  AuxiliaryTables* aux = auxiliaryTablesOf(reader, box);
  if (aux == nullptr) return outsideTrackFragment(box, "process_atom_saiz: Could not find stream for track!");
  readAuxiliaryHead(in);
  const uint8_t defaultSize = in.u8();
  // A default size other than 0 holds for all the samples and no table follows; otherwise there is
  // one byte for each.
  const auto table = readAuxiliaryTable(box, in, defaultSize == 0 ? 1 : 0);
  if (!table) return cutShort(box);
  aux->sizes = *table;
  aux->defaultSize = defaultSize;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_saio(Reader& reader, OpenBox& box, ByteReader in) {
  AuxiliaryTables* aux = auxiliaryTablesOf(reader, box);
  if (aux == nullptr) return outsideTrackFragment(box, "SAIO_Process: Could not find stream for track!");
  if (aux == &reader.fragment.aux && reader.dash_mode && reader.depth < 3) {
    return checkFailed("context->atom_stack_top >= 3");
  }
  const auto entrySize = static_cast<uint32_t>(readAuxiliaryHead(in).wideField());
  const auto table = readAuxiliaryTable(box, in, entrySize);
  if (!table) return cutShort(box);
  aux->offsets = *table;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_senc(Reader& reader, OpenBox& box, ByteReader) {
  // Only the place of the box is noted, since its entries cannot be told apart here.
  reader.fragment.aux.sencStart = box.offset;
  reader.fragment.aux.sencEnd = box.end();
  return Step::kDone;
}

}  // namespace sarn
