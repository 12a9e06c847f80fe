// Finding MPEG audio frames among other bytes. One header can be chance, so it takes a run of them.
#include <algorithm>

#include "log.h"
#include "mp3parser.h"

namespace sarn {
namespace {

/// How far the open looks for the first frame. Inside the stream the search goes on to the audio's end.
constexpr uint64_t kSearchLimit = uint64_t{128} << 10;
constexpr int kFollowingHeaders = 3;
/// How many frames show whether the rate varies: over a second and a half at 44.1 kHz.
constexpr int kRateProbeFrames = 64;
constexpr uint8_t kSyncByte = 0xFF;
/// Or the first byte of a tag, which clips that were joined together carry between their frames.
constexpr std::string_view kSyncOrTag = "\xFFI";

constexpr uint32_t kPaddingShift = 9;

bool isAlike(uint32_t word, const tech_data_mp3& model) {
  return ((word ^ model.header) & tech_data_mp3::kStreamMask) == 0;
}

std::optional<tech_data_mp3> parseIfAlike(uint32_t word, const tech_data_mp3& model) {
  return isAlike(word, model) ? ParseMP3FrameHeader(word) : std::nullopt;
}

}  // namespace

// A stream repeats a few headers, so the last one seen with each value of the padding bit is kept with its length.
IAudioParser::FrameVerdict mp3Parser::parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) {
  const uint32_t word = ByteReader(header).be32();
  KnownHeader& known = m_knownHeaders[word >> kPaddingShift & 1];
  if (word != known.word) {
    const auto frame = ParseMP3FrameHeader(word);
    known = {.word = word, .length = frame ? std::optional(frame->frameLength) : std::nullopt};
  }
  const bool isFrame = known.length && isAlike(word, m_reference);
  frameLength = isFrame ? *known.length : 0;
  frameTime = isFrame ? m_frameTime : 0;
  return isFrame ? kFrame : kNoFrame;
}

// Within a stream that is already known, a shorter run will do if the audio ends with it.
Result<bool> mp3Parser::beginsRun(const SyncPoint& candidate, SyncPurpose purpose) {
  uint64_t runSize = candidate.header.frameLength;
  for (int count = 0; count < kFollowingHeaders; ++count) {
    // Viewing the run from its start keeps the search's place in the reader's window.
    const ClipBytes run = m_clip.view(candidate.offset, runSize + tech_data_mp3::kSize);
    if (isTransient(run.status)) return run.status;
    if (!run) return purpose == kResuming && run.bytes.size() >= candidate.header.frameLength;

    const ByteSpan next = slice(run.bytes, runSize);
    const uint32_t word = ByteReader(next).be32();
    SARN_LOG(kLogLow, "subsequent header %d -> 0x%08x", count, word);
    const auto header = parseIfAlike(word, candidate.header);
    if (!header) {
      const bool endsAudio = beginsTrailingTag(next) || (count > 0 && candidate.offset + runSize >= m_frames.end);
      return purpose == kResuming && endsAudio;
    }
    runSize += header->frameLength;
  }
  return true;
}

// PARSER_ErrorEndOfFile when the search limit or the clip's end comes first.
// An open that waits for a download repeats the search, which goes on where the last one ran short of data.
Result<mp3Parser::SyncPoint> mp3Parser::find_mp3_frame_sync(uint64_t from, SyncPurpose purpose) {
  const uint64_t limit = purpose == kOpening ? std::min(saturatingAdd(from, kSearchLimit), m_frames.end) : m_frames.end;
  const bool resumes = purpose == kOpening && m_openingSearch.from == from;
  for (uint64_t offset = resumes ? std::max(from, m_openingSearch.rejectedUpTo) : from; offset < limit;) {
    if (purpose == kOpening) m_openingSearch = {.from = from, .rejectedUpTo = offset};
    const ClipBytes window = m_clip.viewAtLeast(offset, tech_data_mp3::kSize);
    if (!window) {
      SARN_LOG(kLogError, "num of bytes read not enough for header processing");
      return window.status;
    }
    const size_t found =
        purpose == kOpening ? findByte(window.bytes, kSyncByte) : textOf(window.bytes).find_first_of(kSyncOrTag);
    const size_t skipped = std::min(found, window.bytes.size());
    if (skipped != 0) {
      offset += skipped;
      continue;
    }
    if (window.bytes[0] != kSyncByte) {
      const Result<uint64_t> tagSize = inStreamTagSize(offset);
      SARN_TRY(tagSize);
      offset += *tagSize;
      continue;
    }

    const uint32_t word = ByteReader(window.bytes).be32();
    if (const auto header = purpose == kResuming ? parseIfAlike(word, m_reference) : ParseMP3FrameHeader(word)) {
      SARN_LOG(kLogLow, "Found sync frame at offset %llu - 0x%08x", offset, word);
      const SyncPoint candidate{offset, *header};
      const Result<bool> confirmed = beginsRun(candidate, purpose);
      SARN_TRY(confirmed);
      if (*confirmed) return candidate;
    }
    ++offset;
  }
  return PARSER_ErrorEndOfFile;
}

// The frames are followed while they come one after the other and alike.
Result<bool> mp3Parser::rateVariesEarly() {
  uint64_t offset = m_frames.start;
  for (int count = 0; count < kRateProbeFrames; ++count) {
    const ClipBytes bytes = m_clip.view(offset, tech_data_mp3::kSize);
    if (isTransient(bytes.status)) return bytes.status;
    const auto header = bytes ? parseIfAlike(ByteReader(bytes.bytes).be32(), m_reference) : std::nullopt;
    if (!header) return false;
    if (header->bitRate != m_reference.bitRate) return true;
    offset += header->frameLength;
  }
  return false;
}

// 1 where no tag begins, so that the search moves on by a byte.
Result<uint64_t> mp3Parser::inStreamTagSize(uint64_t offset) {
  const ClipBytes bytes = m_clip.view(offset, ID3v2::kHeaderSize);
  if (isTransient(bytes.status)) return bytes.status;
  const std::optional<ID3v2> tag = bytes ? ID3v2::fromBytes(bytes.bytes) : std::nullopt;
  if (!tag) return uint64_t{1};
  SARN_LOG(kLogMedium, "Skipping ID3v2 tag of %llu bytes inside the stream @ %llu", tag->sizeWithFooter(), offset);
  return tag->sizeWithFooter();
}

// The first frame of a clip that was joined on may carry its VBR header, which is no audio.
Result<AudioFrame> mp3Parser::resynchronise(uint64_t from) {
  Result<SyncPoint> found = find_mp3_frame_sync(from, kResuming);
  SARN_TRY(found);
  const Result<bool> headerFrame = mp3vbrheader::isInFrame(m_clip, found->offset, found->header);
  SARN_TRY(headerFrame);
  if (*headerFrame) found = find_mp3_frame_sync(found->offset + found->header.frameLength, kResuming);
  SARN_TRY(found);
  return AudioFrame{found->offset, found->header.frameLength, m_frameTime};
}

}  // namespace sarn
