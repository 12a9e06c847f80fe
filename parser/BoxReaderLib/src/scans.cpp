// The scans walk the boxes at file level, apart from the parse, to tell how many bytes a header box needs.
#include "reader.h"

namespace sarn {
namespace {

/// An 'mfhd' up to its sequence number.
constexpr size_t kSequenceHeadSize = 16;

// The walk's position stays where it is, so a caller that gets nothing returns kWait and can be
// run again from the same box.
std::optional<ByteReader> peek(Reader& reader, size_t size) {
  return reader.scan.input.peek(reader.abs_size_retrieve_pos, size, reader.channel);
}

Step pass(Reader& reader, uint64_t size) {
  // The sum must not wrap: a huge 64-bit box size would otherwise send the walk back to an earlier
  // offset.
  if (!fitsWithin(reader.abs_size_retrieve_pos, size, UINT64_MAX)) {
    SARN_LOG(kLogError, "process: offset corrupt in abs_size_retrieve_pos! %llu", reader.abs_size_retrieve_pos);
    return Step::kFail;
  }
  reader.abs_size_retrieve_pos += size;
  return Step::kDone;
}

// The answer is given only once the position has moved behind the box, so a box whose size
// overflows the offset ends in failure and not in an answer.
Step passAndAnswer(Reader& reader, uint64_t size, video_fmt_status_type status) {
  const Step step = pass(reader, size);
  if (step.kind == Step::kDone) reader.finish(status);
  return step;
}

// Handles a 'moof', whose first child has to be the 'mfhd'. With an 8-byte box header the peek
// takes 24 bytes: that header, then size, type, version with flags, and the sequence number.
Step scanFragment(Reader& reader, const BoxHeader& header, uint64_t size, bool peeking) {
  const size_t headSize = header.headerSize + kSequenceHeadSize;
  std::optional<ByteReader> in = peek(reader, size < headSize ? 0 : headSize);
  if (!in) return Step::kWait;
  in->skip(header.headerSize);
  const uint32_t childSize = in->be32();
  const uint32_t childType = in->be32();
  in->skip(FullBox::kSize);
  const uint32_t number = in->be32();
  if (childSize == 0 || childType != fourCC("mfhd") || childSize >= size) {
    SARN_LOG(kLogError, "mfhd_size %u, mfhd_type %u @ offset %llu", childSize, childType, reader.abs_pos);
    return Step::kFail;
  }

  const uint32_t requested = reader.scan.requested;
  if (peeking) {
    SARN_LOG(kLogMedium, " videofmt sequence_number (%u) context->fragment_requested  (%u)", number, requested);
  }
  // Earlier fragments are stepped over, and a gap in the numbers is accepted: a request for 5
  // passes 4, and takes 6 if 5 is absent. Request 0 asks for the movie header, so outside DASH a
  // numbered fragment met first is an error.
  if (number < requested) return pass(reader, size);
  if (number > requested && requested == 0 && !reader.dash_mode) {
    SARN_LOG(kLogError, "seq num %u > frag requested %u @ offset %llu", number, requested, reader.abs_pos);
    return Step::kFail;
  }
  reader.fragment_found = number;
  reader.fragment_size = size;
  if (!peeking) return pass(reader, size);
  // Must be worked out before passAndAnswer, which moves abs_size_retrieve_pos behind the box.
  reader.fragment_offset = reader.abs_size_retrieve_pos + BoxHeader::kLeastSize;
  return passAndAnswer(reader, size, VIDEO_FMT_FRAGMENT_PEEK);
}

Step scanMovie(Reader& reader, uint64_t size, bool peeking) {
  reader.fragment_found = 0;
  if (peeking) {
    reader.fragment_offset = reader.abs_size_retrieve_pos;
    reader.fragment_size = size;
    return passAndAnswer(reader, size, VIDEO_FMT_FRAGMENT_PEEK);
  }
  reader.scan.foundMovie = true;
  // The size counts from the start of the file to the end of the 'moov': one of 1000 bytes at
  // offset 32 gives 1032.
  reader.fragment_size = saturatingAdd(std::max(reader.fragment_size, reader.abs_size_retrieve_pos), size);
  return pass(reader, size);
}

// An 'mdat' ends the size scan once its header box has been found. For the movie its own size is
// left out; for a fragment it is added, so a 'moof' of 500 bytes and an 'mdat' of 4000 give 4500.
Step scanMediaData(Reader& reader, uint64_t size) {
  const bool forMovie = reader.scan.requested == 0;
  if (forMovie ? !reader.scan.foundMovie : reader.fragment_size == 0) return pass(reader, size);
  if (!forMovie) reader.fragment_size = saturatingAdd(reader.fragment_size, size);
  return passAndAnswer(reader, size, VIDEO_FMT_FRAGMENT_SIZE);
}

void startScan(Reader& reader, Reader::Activity activity, uint32_t number) {
  reader.scan.requested = number;
  reader.scan.foundMovie = false;
  reader.scan.input.clear();
  reader.start(activity);
}

}  // namespace

Step scanBox(Reader& reader) {
  const bool peeking = reader.activity == Reader::Activity::kPeek;
  // Noted at each box, since the boxes before it have been passed over for this number. A later
  // peek for the same or a higher number can start here.
  if (peeking && reader.scan.requested != 0) {
    reader.scan.knownNumber = reader.scan.requested;
    reader.scan.knownOffset = reader.abs_size_retrieve_pos;
  }

  std::optional<ByteReader> in = peek(reader, BoxHeader::kLeastSize);
  if (!in) return Step::kWait;
  BoxHeader header = readShortHeader(*in);
  if (!peeking && (header.size == 0 || header.type == 0)) {
    SARN_LOG(kLogError, "atom_size %llu, atom_type %u @ offset %llu", header.size, header.type, reader.abs_pos);
    return Step::kFail;
  }
  if (hasLargeSize(header)) {
    in = peek(reader, BoxHeader::kLargeSize);
    if (!in) return Step::kWait;
    header = readBoxHeader(*in);
  }

  // A box counts for at least its header, so each step moves the walk forward even where a peek
  // meets a size of zero.
  const uint64_t size = std::max<uint64_t>(header.size, header.headerSize);
  if (header.type == fourCC("moof")) return scanFragment(reader, header, size, peeking);
  if (header.type == fourCC("moov") && reader.scan.requested == 0) return scanMovie(reader, size, peeking);
  if (header.type == fourCC("mdat") && !peeking) return scanMediaData(reader, size);
  return pass(reader, size);
}

void video_fmt_mp4r_peek_fragment_size(video_fmt_mp4r_context_type& context, uint32_t sequence_number) {
  Reader& reader = readerOf(context);
  SARN_LOG(kLogDebug, "abs_size_retrieve_pos %llu", reader.abs_size_retrieve_pos);
  if (!reader.dash_mode) {
    // A number below the known one may lie before the known offset, so that search starts at the
    // beginning of the file. In DASH mode the position is kept as it stands.
    reader.abs_size_retrieve_pos = sequence_number >= reader.scan.knownNumber ? reader.scan.knownOffset : 0;
  }
  startScan(reader, Reader::Activity::kPeek, sequence_number);
}

void video_fmt_mp4r_fragment_size(video_fmt_mp4r_context_type& context, uint32_t sequence_number) {
  context.abs_size_retrieve_pos = 0;
  // Zero also tells scanMediaData that no wanted fragment has been found yet, so it has to be set
  // before the scan.
  context.fragment_size = 0;
  startScan(readerOf(context), Reader::Activity::kSizeScan, sequence_number);
}

}  // namespace sarn
