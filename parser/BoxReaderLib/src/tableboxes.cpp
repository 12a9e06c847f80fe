// The boxes of a sample table, its checks, and what only a track's first sample can tell.
#include <tuple>

#include "boxtable.h"

namespace sarn {
namespace {

constexpr uint32_t kTableHeadSize = 8;  // version, flags and the entry count
constexpr uint32_t kSizesHeadSize = 12;

/// Without sizes and chunks no sample can be placed, whatever the durations say: ffmpeg gives the PCM of a fragmented
/// movie a time-to-sample entry that counts none.
bool hasNoSamples(const MovieSamples& movie) {
  return movie.chunkOffsets.table().entry_count == 0 && movie.sizes.count() == 0;
}

/// Marks a track whose tables contradict each other.
bool checkTables(const Reader& reader, ReaderTrack& track) {
  const MovieSamples& movie = track.movie;
  const bool complete =
      movie.chunkOffsets.table().entry_count != 0 && movie.times.entryCount() != 0 && movie.sizes.count() != 0;
  track.record.valid = !track.boxes.overlongTable && (complete || hasNoSamples(movie) || reader.dash_mode);
  if (track.record.valid) return true;
  SARN_LOG(kLogError, "video_fmt_mp4r_process_atom_trak stream %u invalid sample table", track.record.stream_num);
  track.record.type = VIDEO_FMT_STREAM_INVALID;
  return false;
}

void setConstantSize(ReaderTrack& track, uint32_t count, uint32_t size) {
  constexpr uint32_t kLargestReported = 0x7FFFFFF;
  video_fmt_stream_info_type& record = track.record;
  // QuickTime lists sound as samples of size 1, whatever a frame really takes.
  const uint32_t frameSize = uint32_t{record.channels} * record.bits_per_sample / 8;
  if (record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_PCM) && frameSize != 0) size = frameSize;

  track.movie.sizes.openConstant(count, size);
  track.state.constant_sample_size = size;
  track.setMovieBytes(uint64_t{count} * size);
  record.largest = std::min(size, kLargestReported);
  record.largest_valid = true;
}

/// `header` is the picture header from its fifth byte on (ITU-T H.263, 5.1).
Step readH263PictureSize(uint64_t header, video_fmt_stream_info_type& record) {
  constexpr std::pair<uint16_t, uint16_t> kSizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  constexpr uint32_t kCustom = 6;
  constexpr uint32_t kExtended = 7;
  const auto bits = [header](unsigned shift, uint32_t mask) { return static_cast<uint32_t>(header >> shift) & mask; };

  uint32_t format = bits(58, 7);
  if (format == 0 || format == kCustom) return refuse("process_atom_stbl:invalid H.263 source_format!");
  if (format == kExtended) {
    if (bits(55, 7) != 1) return refuse("process_atom_stbl:invalid H.263 profile 3 source_format!");
    format = bits(52, 7);
    if (format == 0 || format == kExtended) return refuse("process_atom_stbl: invalid H.263 profile 3source_format!");
  }
  if (format == kCustom) {
    const unsigned shift = bits(27, 1) != 0 ? 2 : 4;  // continuous presence adds two bits
    record.width = static_cast<uint16_t>(bits(shift + 10, 0x1FF) * 4 + 4);
    record.height = static_cast<uint16_t>(bits(shift, 0x1FF) * 4);
  } else {
    std::tie(record.width, record.height) = kSizes[format - 1];
  }
  return Step::kDone;
}

bool fetchSampleBytes(Reader& reader, MutableByteSpan to, uint64_t offset) {
  reader.first_sample_read = true;
  const bool fetched = reader.channel.fetch(to, offset);
  reader.first_sample_read = false;
  return fetched;
}

Step probePictureSize(Reader& reader, ReaderTrack& track) {
  if (track.movie.chunkOffsets.table().entry_count == 0) return Step::kDone;
  const std::optional<uint64_t> chunk = track.movie.chunkOffsets.number(0, reader.channel);
  if (!chunk) return Step::kWait;
  const uint64_t offset = saturatingAdd(*chunk, 4);
  if (!reader.mayHold(offset, reader.firstSample.size())) return refuse("process_atom_stbl:invalid data!");
  if (!fetchSampleBytes(reader, reader.firstSample, offset)) return Step::kWait;

  // A file that is being filled by a download has zeros where its samples will be.
  const uint64_t header = ByteReader(reader.firstSample).be64();
  return header != 0 ? readH263PictureSize(header, track.record) : Step::kNotYet;
}

Step probeMpegAudio(Reader& reader, ReaderTrack& track) {
  constexpr uint32_t kHeaderSize = 4;
  MutableByteSpan header;
  if (track.movie.chunkOffsets.table().entry_count != 0 && track.movie.sizes.count() != 0) {
    const std::optional<uint64_t> chunk = track.movie.chunkOffsets.number(0, reader.channel);
    if (!chunk) return Step::kWait;
    uint32_t size = 0;
    if (!track.movie.sizes.sizeOf(0, size, reader.channel)) return Step::kWait;
    if (reader.mayHold(*chunk, kHeaderSize)) header = std::span(reader.firstSample).first(std::min(size, kHeaderSize));
    if (!fetchSampleBytes(reader, header, *chunk)) return Step::kWait;
  }
  // The entry's own fields are a template that ISO files leave at stereo, so the frame header is the truth.
  const bool described = track.record.sample_rate != 0 && track.record.channels != 0;
  if (!decodeMpegAudioHeader(header, track.record) && !described) {
    return refuse("process_atom_stbl: failed bit-stream processing");
  }
  return track.record.sample_rate != 0 ? Step::kDone : refuse("process_atom_stbl:invalid data!");
}

}  // namespace

Step video_fmt_mp4r_process_atom_stsz(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < kSizesHeadSize) return tooShort(kSizesHeadSize);
  in.skip(FullBox::kSize);
  const uint32_t sizeField = in.be32();
  const uint32_t count = in.be32();
  const bool compact = box.type == fourCC("stz2");
  const bool listed = compact || sizeField == 0;
  // A listed table is bounded by its count. Sound of one size counts a sample per frame, more than that bound in an
  // hour and a half at 48 kHz, and holds no table: there the bound is on the bytes that the samples add up to.
  if (listed ? count >= kSampleCountLimit : uint64_t{count} * sizeField >= kSampleBytesLimit) {
    SARN_LOG(kLogError, "process_atom_stsz: table size invalid %llu", uint64_t{count});
    return Step::kFail;
  }
  if (compact && sizeField > 0xFF) return refuse("process_atom_stsz: invalid stz2 atom!");
  if (compact && sizeField != 4 && sizeField != 8 && sizeField != 16) {
    SARN_LOG(kLogError, "process_atom_stsz: field size invalid! %u", sizeField);
    return Step::kFail;
  }
  const uint32_t fieldBits = compact ? sizeField : 32;
  const uint64_t tableSize = (uint64_t{count} * fieldBits + 4) / 8;
  if (listed && box.size - kSizesHeadSize < tableSize) {
    SARN_LOG(kLogError, "process_atom_stsz: atom size %llu < stsz table size %llu", box.size, tableSize);
    return Step::kFail;
  }

  ReaderTrack& track = reader.track();
  track.record.frames = track.state.movie_frames = count;
  track.movie.rewind();
  if (!listed) {
    setConstantSize(track, count, sizeField);
    return Step::kDone;
  }
  track.movie.sizes.openListed(count, fieldBits, box.offset + kSizesHeadSize);
  track.state.constant_sample_size = 0;
  track.setMovieBytes(0);
  // An ALAC configuration names its largest frame.
  if (!track.record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_ALAC)) {
    track.record.largest = 0;
    track.record.largest_valid = false;
  }
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_ctts(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < kTableHeadSize) return checkFailed("pAtom_stack_top->atom.size >= 8");
  const FullBox full = readFullBox(in);
  if (full.version > 1 || full.flags != 0) return refuse("process_atom_ctts: invalid version or flags!");
  const uint32_t count = in.be32();
  if (uint64_t{count} * OffsetRun::kEntrySize != box.size - kTableHeadSize) {
    SARN_LOG(kLogError, "atom_ctts: invalid atom_size=%llu or table_size=%llu! Offset=%llu", box.size, uint64_t{count},
             box.offset);
    return Step::kFail;
  }
  reader.track().movie.offsets.open({box.offset + kTableHeadSize, count, OffsetRun::kEntrySize});
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_table(Reader& reader, OpenBox& box, ByteReader in) {
  if (box.size < kTableHeadSize) return tooShort(kTableHeadSize);
  in.skip(FullBox::kSize);
  const uint32_t count = in.be32();
  ReaderTrack& track = reader.track();
  const auto table = [&](uint32_t entrySize) -> video_fmt_mp4r_table_type {
    if (count <= (box.size - kTableHeadSize) / entrySize) return {box.offset + kTableHeadSize, count, entrySize};
    track.boxes.overlongTable = true;
    return {};
  };

  MovieSamples& movie = track.movie;
  switch (box.type) {
    case fourCC("stts"): movie.times.open(table(TimeRun::kEntrySize)); break;
    case fourCC("stss"): movie.syncs.open(table(SyncRun::kEntrySize)); break;
    case fourCC("stsc"): movie.chunks.open(table(ChunkRun::kEntrySize)); break;
    default: movie.chunkOffsets.open(table(box.type == fourCC("co64") ? 8 : 4)); break;
  }
  movie.rewind();
  track.state.has_sync_table = movie.syncs.entryCount() != 0;
  return Step::kDone;
}

Step finish_atom_stbl(Reader& reader, OpenBox&) {
  ReaderTrack& track = reader.track();
  video_fmt_stream_info_type& record = track.record;
  if (!checkTables(reader, track)) return Step::kDone;

  if (reader.dash_mode || hasNoSamples(track.movie)) {
    record.media_duration = 0;
  } else {
    record.fragment_sync_info = true;
    if (track.movie.times.entryCount() == 1) {
      if (!track.movie.times.seek(0, reader.channel)) return Step::kWait;
      record.media_duration = record.frames * std::max(track.movie.times.run().delta, 1U);
    }
  }

  if (record.is(VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H263) && record.width == 0) {
    return probePictureSize(reader, track);
  }
  const bool mpegAudio = record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG1) ||
                         record.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEG2);
  return mpegAudio ? probeMpegAudio(reader, track) : Step::kDone;
}

Step finish_atom_trak(Reader& reader, OpenBox&) {
  ReaderTrack& track = reader.track();
  // Table boxes may have followed the 'stbl'.
  if (track.record.valid) checkTables(reader, track);
  track.endDts = track.movieDuration = track.record.media_duration;
  reader.trackIsOpen = false;
  return Step::kDone;
}

}  // namespace sarn
