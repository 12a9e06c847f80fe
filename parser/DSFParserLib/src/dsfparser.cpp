// The DSF file format, version 1.01.
#include "dsfparser.h"

#include "log.h"
#include "pcm.h"

namespace sarn {
namespace {

constexpr uint64_t kDsdChunkSize = 28;
constexpr uint64_t kDataHeaderSize = 12;
// 28 bytes of the DSD chunk, 52 of the fmt chunk and 12 of the data chunk's header make 92.
constexpr uint64_t kTrackStart = 92;
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kMostChannels = 8;
constexpr uint32_t kGroupsPerSample = 4;
// The "bits per sample" of a file whose bytes begin with their least significant bit; the others say 8.
constexpr uint32_t kLsbFirst = 1;
constexpr std::array<uint32_t, 4> kSampleRates = {2822400, 5644800, 11289600, 22579200};

using ByteMap = std::array<uint8_t, 256>;

constexpr ByteMap makeByteMap(bool reversed) {
  ByteMap map{};
  for (uint32_t byte = 0; byte < map.size(); ++byte) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
      // When reversed, bit n moves to bit 7 - n, so 0x06 becomes 0x60.
      map[byte] |= static_cast<uint8_t>((byte >> bit & 1) << (reversed ? 7 - bit : bit));
    }
  }
  return map;
}

constexpr ByteMap kSameBits = makeByteMap(false);
constexpr ByteMap kReversedBits = makeByteMap(true);

// `out` is as long as the group, or shorter for the last.
void interleave(ByteSpan group, size_t channels, const ByteMap& map, MutableByteSpan out) {
  // Byte `from` of a channel's block goes to out[from * channels + channel]: in stereo, byte 4096
  // of the group becomes out[1]. The group must hold the blocks of all channels in full, even when
  // `out` is shorter.
  for (size_t channel = 0; channel < channels; ++channel) {
    const ByteSpan block = group.subspan(channel * kBlockSize, kBlockSize);
    for (size_t from = 0, to = channel; to < out.size(); ++from, to += channels) out[to] = map[block[from]];
  }
}

}  // namespace

// open() is called here because a virtual call made from a base class's constructor would not
// reach the overrides of this class.
CDSFParser::CDSFParser(const OpenRequest& request) : SingleTrackFile(request, FILE_SOURCE_DSF, kMicrosecondsPerSecond) {
  open();
}

// One block of each channel, 8192 bytes in stereo. It serves as a divisor, which the channel check
// in ParseFMTChunk() keeps above 0.
uint64_t CDSFParser::groupSize() const { return uint64_t{m_track.channels} * kBlockSize; }

uint64_t CDSFParser::timeOfBytes(uint64_t bytes) const {
  return rescale(bytes, uint64_t{8} * kMicrosecondsPerSecond, uint64_t{m_track.sampleRate} * m_track.channels);
}

PARSER_ERRORTYPE CDSFParser::parseHeader() {
  const ClipBytes header = m_clip.view(0, kTrackStart);
  if (header.error() == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogLow, "CDSFParser::FileGetData read underrun @Offset %llu", header.bytes.size());
  }
  ByteReader in(header.bytes);
  const PARSER_ERRORTYPE error = header ? ParseDSFFile(in) : header.error();
  if (error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "CDSFParser::Start Parsing Failure=%u @ offset %llu", error, in.position());
  }
  return error;
}

PARSER_ERRORTYPE CDSFParser::ParseDSFFile(ByteReader& in) {
  if (!in.accept("DSD ") || in.le64() != kDsdChunkSize) return PARSER_ErrorFileCorrupt;
  const uint64_t fileSize = in.le64();
  const uint64_t metadataOffset = in.le64();
  SARN_LOG(kLogMedium, "ParseDSFFile(): FileSize=%llu MetaDataOffset=%llu", fileSize, metadataOffset);
  // The order matters: ParseDATAChunk() computes with the channels and the rate that
  // ParseFMTChunk() leaves in m_track.
  const auto sampleCount = ParseFMTChunk(in);
  if (!sampleCount || !ParseDATAChunk(in, fileSize, *sampleCount)) return PARSER_ErrorFileCorrupt;
  return ParseMetaDataChunk(metadataOffset);
}

// Gives the samples of each channel.
std::optional<uint64_t> CDSFParser::ParseFMTChunk(ByteReader& in) {
  constexpr uint32_t kVersion = 1;
  constexpr uint32_t kRawDsd = 0;
  if (!in.accept("fmt ")) return std::nullopt;
  // The chunk's stated size is passed over, as the layout is taken to be fixed; kTrackStart rests
  // on the same assumption.
  in.skip(8);
  if (in.le32() != kVersion || in.le32() != kRawDsd) return std::nullopt;
  in.skip(4);
  // This resets the whole track, so it has to come before the fields below are read. The buffer
  // suits the most channels allowed, 4 * 8 * 4096 = 131072 bytes, however many this file has.
  m_track = {.codec = kCodecDSD, .maxBufferSize = kGroupsPerSample * kMostChannels * kBlockSize};
  m_track.channels = in.le32();
  m_track.sampleRate = in.le32();
  m_track.bitsPerSample = in.le32();
  const uint64_t sampleCount = in.le64();
  if (in.le32() != kBlockSize || in.le32() != 0) return std::nullopt;
  SARN_LOG(kLogMedium, "ParseFMTChunk::Channels=%u SampleRate=%u SampleCount=%llu BitDepth=%u", m_track.channels,
           m_track.sampleRate, sampleCount, m_track.bitsPerSample);

  const bool known = m_track.channels >= 1 && m_track.channels <= kMostChannels &&
                     std::ranges::count(kSampleRates, m_track.sampleRate) != 0 &&
                     (m_track.bitsPerSample == kLsbFirst || m_track.bitsPerSample == 8);
  return known ? std::optional(sampleCount) : std::nullopt;
}

bool CDSFParser::ParseDATAChunk(ByteReader& in, uint64_t fileSize, uint64_t sampleCount) {
  if (!in.accept("data")) return false;
  const uint64_t chunkSize = in.le64();
  // The first test keeps the subtraction in the second from wrapping round.
  if (chunkSize < kDataHeaderSize || chunkSize - kDataHeaderSize > std::min<uint64_t>(fileSize, INT64_MAX)) {
    return false;
  }
  // One bit per sample and channel: 2822400 stereo samples are 705600 bytes. The chunk is longer,
  // because its last blocks are padded to 4096 bytes, so the smaller value keeps the padding from
  // being played.
  const uint64_t audioSize = rescale(sampleCount, m_track.channels, 8);
  m_payloadSize = std::min(chunkSize - kDataHeaderSize, audioSize);
  m_track.duration = rescale(sampleCount, kMicrosecondsPerSecond, m_track.sampleRate);
  // A recorder that stopped, or a download that broke off, leaves the header claiming more than the clip holds: it
  // plays the whole groups that are there.
  const uint64_t held = roundDown(saturatingSub(m_clip.size(), kTrackStart), groupSize());
  if (m_clip.hasKnownSize() && held < m_payloadSize) {
    m_payloadSize = held;
    m_track.duration = timeOfBytes(held);
  }
  SARN_LOG(kLogMedium, "ParseDATAChunk:: PbDataSize=%llu TrackStart=%llu TrackEnd=%llu", audioSize, kTrackStart,
           kTrackStart + m_payloadSize);
  SARN_LOG(kLogMedium, "ParseDATAChunk:: NoOfBlocks=%llu TrackDuration=%llu", m_payloadSize / groupSize() + 1,
           m_track.duration);
  return true;
}

// The tag lies at the clip's end, which playing does not wait for.
PARSER_ERRORTYPE CDSFParser::ParseMetaDataChunk(uint64_t offset) {
  const auto found = ID3v2::parse_ID3v2_tag_header(m_clip, offset);
  if (!found) return isBeyondTheData(found.error()) ? PARSER_ErrorNone : found.error();
  const std::optional<ID3v2>& header = *found;
  if (!header) {
    SARN_LOG(kLogLow, "No further ID3v2 present!!");
    return PARSER_ErrorNone;
  }
  SARN_LOG(kLogMedium, "ParseMetaDataChunk:ID3v2 @ offset %llu", offset);
  auto tag = header->parse_ID3v2_tag(m_clip, offset);
  if (tag) m_tag = std::move(*tag);
  // Only a transient error is passed on. A tag that fails for another reason leaves m_tag as it
  // was, and the clip still opens.
  return isTransient(tag.error()) ? tag.error() : PARSER_ErrorNone;
}

PARSER_ERRORTYPE CDSFParser::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  m_encoding = FS_ENCODING_TYPE_UTF8;
  return ParseID3V2MetaData(m_tag, type, buf, *size, m_encoding);
}

PARSER_ERRORTYPE CDSFParser::getAlbumArt(wchar_t* buf, uint32_t* size) {
  return size != nullptr ? ParseAlbumArtFromID3V2(m_tag, buf, *size) : PARSER_ErrorInvalidParam;
}

PARSER_ERRORTYPE CDSFParser::readSample(MutableByteSpan out, uint32_t& size) {
  uint64_t wanted = std::min(saturatingSub(m_payloadSize, m_position), kGroupsPerSample * groupSize());
  // The least buffer that will do is one group, or the rest of the track if that is shorter. It is
  // set before the check so that a caller who is refused learns the size needed.
  size = static_cast<uint32_t>(std::min(wanted, groupSize()));
  if (out.size() < size) return PARSER_ErrorInsufficientBufSize;
  // Any sample but the track's last must be whole groups, or the next read would start inside one.
  // In stereo a buffer of 20000 bytes gets 16384.
  if (out.size() < wanted) wanted = roundDown(out.size(), groupSize());

  // The later channels of the last group lie behind the padding of the earlier ones.
  const ClipBytes stored = m_clip.view(kTrackStart + m_position, roundUp(wanted, groupSize()));
  if (stored.error() == PARSER_ErrorReadFail) SARN_LOG(kLogError, "GetCurrentSample: Read Failure !!");
  if (isTransient(stored.error())) return stored.error();
  // If fewer bytes are there than asked for, only whole groups are given out. At the track's end
  // `wanted` is 0, which leaves `out` empty as well.
  out = slice(out, 0, std::min(wanted, roundDown(stored.bytes.size(), groupSize())));
  if (out.empty()) {
    SARN_LOG(kLogHigh, "GetCurrentSample encountered EOF");
    return PARSER_ErrorEndOfFile;
  }
  const ByteMap& map = m_track.bitsPerSample == kLsbFirst ? kReversedBits : kSameBits;
  for (size_t done = 0; done < out.size(); done += groupSize()) {
    interleave(stored.bytes.subspan(done), m_track.channels, map, slice(out, done, groupSize()));
  }

  size = static_cast<uint32_t>(out.size());
  SARN_LOG(kLogLow, "GetCurrentSample:  m_ullCurrOffset=%llu DataRead %u", kTrackStart + m_position, size);
  // The sample's time is that of its first byte, so this has to be done before m_position moves
  // on.
  m_sample = {
      .sampleNumber = m_sample.sampleNumber + 1,
      .size = size,
      .sampleTime = timeOfBytes(m_position),
      .delta = timeOfBytes(size),
      .sync = 1,
      .timeValid = 1,
  };
  m_position += size;
  SARN_LOG(kLogLow, "GetCurrentSample: m_ullCurBlockIdx=%llu", m_position / groupSize());
  SARN_LOG(kLogLow, "GetCurrentSample:  m_ullCurrBlockTime=%llu", timeOfBytes(m_position));
  SARN_LOG(kLogLow, "getNextMediaSample:  m_sAudSampleInfo.delta=%llu", m_sample.delta);
  return PARSER_ErrorNone;
}

Result<uint64_t> CDSFParser::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  // Without a duration or any audio there is nothing to spread the time over.
  if (m_track.duration == 0 || m_payloadSize == 0) return PARSER_ErrorSeekFail;
  const auto landing = seekEvenly(timeMs, m_track.duration, m_payloadSize, groupSize());
  // The position counts from kTrackStart, not from the clip's start. readSample() needs it at the
  // beginning of a group, hence the group size passed to seekEvenly().
  m_position = landing.position;
  return landing.timeMs;
}

}  // namespace sarn
