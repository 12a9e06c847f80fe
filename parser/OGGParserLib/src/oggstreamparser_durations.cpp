// How long packets last, where a page's position alone does not tell the time: where a stream cut from a longer one
// begins, and where a page that follows a lost one begins.
#include <bit>

#include "log.h"
#include "oggstreamparser.h"

namespace sarn {
namespace {

using enum media_codec_type_;

// A larger packet ends the search, and the stream is timed from 0.
constexpr uint32_t kLargestMeasuredPacket = 1U << 20;

// Vorbis packs its fields from the least significant bit on.
uint32_t vorbisBits(ByteSpan bytes, uint64_t position, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bit = position + i;
    if (bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8) & 1) != 0) value |= 1U << i;
  }
  return value;
}

struct VorbisModes {
  std::array<uint32_t, 2> blockSizes{};
  uint64_t longModes = 0;  // a bit for each mode that uses the long block
  uint32_t count = 0;
};

// The modes end the setup header (Vorbis I, 4.2.4): a count less one in 6 bits, then for each mode a block flag, two
// fields of 16 bits that must be 0 and a mapping of 8 bits, then the framing bit. What lies before them cannot be
// passed over without decoding the codebooks, so they are read from the end.
std::optional<VorbisModes> parseVorbisModes(ByteSpan identification, ByteSpan setup) {
  constexpr uint32_t kModeBits = 41;
  constexpr uint32_t kCountBits = 6;
  constexpr uint32_t kMostModes = 64;
  constexpr uint64_t kHeaderBits = 7 * 8;
  constexpr size_t kBlockSizesOffset = 28;
  const uint8_t exponents = ByteReader(identification, kBlockSizesOffset).u8();
  VorbisModes modes{.blockSizes = {1U << (exponents & 0xF), 1U << (exponents >> 4)}};

  // The framing bit is the last that is set: only the padding of its byte follows it.
  if (setup.empty() || setup.back() == 0) return std::nullopt;
  const uint64_t framing = uint64_t{setup.size()} * 8 - 1 - std::countl_zero(setup.back());
  const auto fits = [&](uint32_t count) { return framing >= kHeaderBits + kCountBits + uint64_t{kModeBits} * count; };
  uint32_t zeroed = 0;
  while (zeroed < kMostModes && fits(zeroed + 1) &&
         vorbisBits(setup, framing - kModeBits * (zeroed + 1) + 1, 32) == 0) {
    ++zeroed;
  }
  // Zero bits before the modes can look like more of them; the count tells.
  for (uint32_t count = zeroed; count > 0; --count) {
    const uint64_t first = framing - uint64_t{kModeBits} * count;
    if (vorbisBits(setup, first - kCountBits, kCountBits) != count - 1) continue;
    modes.count = count;
    for (uint32_t mode = 0; mode < count; ++mode) {
      if (vorbisBits(setup, first + uint64_t{kModeBits} * mode, 1) != 0) modes.longModes |= uint64_t{1} << mode;
    }
    return modes;
  }
  return std::nullopt;
}

// RFC 6716, 3.1: the frame size is told by the configuration, at 48 kHz. A packet holds 120 ms at most.
std::optional<uint32_t> opusSamples(ByteSpan packet) {
  constexpr uint32_t kMostSamples = 5760;
  constexpr std::array<uint16_t, 32> kFrameSamples{
      480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920, 2880,                       // SILK
      480, 960, 480,  960,                                                                    // hybrid
      120, 240, 480,  960,  120, 240, 480,  960,  120, 240, 480,  960,  120, 240, 480, 960};  // CELT
  constexpr uint8_t kFrameCountMask = 0x3F;
  ByteReader in(packet);
  const uint8_t toc = in.u8();
  const uint32_t code = toc & 3;
  const uint32_t frames = code == 0 ? 1 : code < 3 ? 2 : in.u8() & kFrameCountMask;
  const uint32_t samples = kFrameSamples[toc >> 3] * frames;
  if (!in.ok() || samples == 0 || samples > kMostSamples) return std::nullopt;
  return samples;
}

}  // namespace

// The samples of the packets in turn. A Vorbis packet gives those between the centres of its window and the one
// before; the first is taken to follow one of its own size.
class OGGStreamParser::PacketClock {
 public:
  PacketClock(const OggStreamInfo& stream, const FlacParser& flac) : m_stream(stream), m_flac(flac) {
    if (stream.codec == kVorbis) m_vorbis = parseVorbisModes(stream.identification.span(), stream.setup.span());
  }

  std::optional<uint32_t> samplesOf(ByteSpan packet) {
    switch (m_stream.codec) {
      case kOpus: return opusSamples(packet);
      case kFlac: {
        const auto header = m_flac.DecodeFrameHeader(packet);
        return header ? std::optional(header->blockSize) : std::nullopt;
      }
      case kVorbis: return vorbisSamples(packet);
      default: return std::nullopt;
    }
  }

 private:
  std::optional<uint32_t> vorbisSamples(ByteSpan packet) {
    if (!m_vorbis) return std::nullopt;
    if (packet.empty()) return 0;
    const uint32_t mode = vorbisBits(packet, 1, std::bit_width(m_vorbis->count - 1));
    if ((packet[0] & 1) != 0 || mode >= m_vorbis->count) return std::nullopt;
    const uint32_t block = m_vorbis->blockSizes[(m_vorbis->longModes >> mode) & 1];
    const uint32_t before = std::exchange(m_lastBlock, block);
    return ((before != 0 ? before : block) + block) / 4;
  }

  const OggStreamInfo& m_stream;
  const FlacParser& m_flac;
  std::optional<VorbisModes> m_vorbis;
  uint32_t m_lastBlock = 0;
};

// A stream cut from a longer one, or joined to one mid-way, does not begin at granule position 0; the first page on
// which its audio ends tells the position after that page's packets. Reads from where the stream's audio begins, and
// leaves the position where it ended. 0 for a stream that cannot be measured.
Result<uint64_t> OGGStreamParser::findStartGranule(const OggStreamInfo& stream) {
  PacketClock clock(stream, m_flac);
  SARNBuffer buffer;
  OggPacket packet{.size = _ogg_page_t::kLargestSize};
  uint64_t samples = 0;
  for (;;) {
    if (packet.size > kLargestMeasuredPacket) return 0;
    if (!buffer.reserveSpare(packet.size)) return PARSER_ErrorMemAllocFail;
    const PARSER_ERRORTYPE error = GetCurrentSample(stream, buffer.spare(), packet);
    if (error == PARSER_ErrorInsufficientBufSize) continue;
    if (error != PARSER_ErrorNone) return isTransient(error) ? Result<uint64_t>(error) : 0;
    const auto measured = clock.samplesOf(buffer.spare().first(packet.size));
    if (!measured) return 0;
    samples += *measured;
    const _ogg_page_t& page = m_position.page;
    if (page.granule != _ogg_page_t::kNoGranule && !nextPiece().endsPacket) return saturatingSub(page.granule, samples);
  }
}

// The samples of the packets that begin and end on the page.
std::optional<uint64_t> OGGStreamParser::measurePage(const OggStreamInfo& stream, const _ogg_page_t& page) {
  const ClipBytes body = m_clip.view(page.bodyOffset(), page.end - page.bodyOffset());
  if (!body) return std::nullopt;
  PacketClock clock(stream, m_flac);
  uint64_t samples = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
  bool begunHere = !page.continued;
  for (uint32_t segment = 0; segment < page.segmentCount; ++segment) {
    end += page.lacing[segment];
    if (page.lacing[segment] == _ogg_page_t::kFullSegment) continue;
    if (begunHere) {
      const auto measured = clock.samplesOf(slice(body.bytes, begin, end - begin));
      if (!measured) return std::nullopt;
      samples += *measured;
    }
    begunHere = true;
    begin = end;
  }
  return samples;
}

}  // namespace sarn
