// The streams of an Ogg clip, their header packets and the duration.
#include <algorithm>

#include "audioheaders.h"
#include "codecrecords.h"
#include "log.h"
#include "oggstreamparser.h"

namespace sarn {
namespace {

using enum media_codec_type_;

constexpr std::string_view kVorbisIdentification = "\1vorbis";
constexpr std::string_view kVorbisComment = "\3vorbis";
constexpr std::string_view kVorbisSetup = "\5vorbis";
constexpr std::string_view kOpusIdentification = "OpusHead";
constexpr std::string_view kOpusComment = "OpusTags";
// The octal escape takes three digits at most, so this is the byte 0x7F followed by the four
// letters.
constexpr std::string_view kFlacIdentification = "\177FLAC";
// The size of the first read. A larger header makes GetCurrentSample tell the size it needs, and
// the read is repeated with that.
constexpr size_t kUsualHeaderSize = 8192;
// Keeps the sum of a stream's headers within the 31 bits in which a client is told it.
constexpr uint32_t kLargestHeaderSize = 1U << 29;
// Applies to the first window from the end; the windows before it span the largest page.
constexpr uint64_t kFirstTailWindow = 16384;

// The packets handed in are views of the clip or of a buffer that the next read reuses, so what
// the stream keeps must be its own copy.
PARSER_ERRORTYPE keepCopy(ByteSpan packet, TrackedBytes& kept) {
  kept = TrackedBytes::copyOf(packet);
  return kept ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// The stream is left untouched unless the header parses. The whole packet is kept because the
// block sizes are read from it again when packets are measured.
PARSER_ERRORTYPE ParseVorbisIdentificationHdr(ByteSpan body, OggStreamInfo& stream) {
  SARN_LOG(kLogLow, "ParseBOSPage Encountered VORBIS_IDENT_HDR");
  SARN_LOG(kLogLow, "ParseVorbisIdentificationHdr");
  const auto header = parseVorbisIdentification(body);
  if (!header) return PARSER_ErrorStreamCorrupt;
  SARN_LOG(kLogLow, "ParseVorbisIdentificationHdr Encountered VORBIS AUDIO STREAM");
  stream.codec = kVorbis;
  stream.channels = header->channels;
  stream.sampleRate = header->sampleRate;
  stream.maxBitRate = header->maxBitRate;
  stream.nominalBitRate = header->nominalBitRate;
  stream.minBitRate = header->minBitRate;
  return keepCopy(body, stream.identification);
}

// RFC 7845, 5.1. The rate in the header is only that of the encoder's input.
PARSER_ERRORTYPE ParseOpusHeader(ByteSpan body, OggStreamInfo& stream) {
  SARN_LOG(kLogLow, "ParseOGGPage Encountered OPUS_IDENT_HDR");
  SARN_LOG(kLogLow, "ParseOpusHeader");
  // Passes over the magic and the version byte behind it.
  ByteReader in(body, kOpusIdentification.size() + 1);
  stream.codec = kOpus;
  stream.channels = in.u8();
  stream.preSkip = in.le16();
  // Opus granule positions count at this fixed rate, so timeOf must divide by it.
  stream.sampleRate = kOpusSampleRate;
  if (!in.ok()) return PARSER_ErrorStreamCorrupt;
  SARN_LOG(kLogLow, "ParseOpusHeader Encountered OPUS AUDIO STREAM");
  SARN_LOG(kLogLow, "#Channels %d EncoderDelay %u,", stream.channels, stream.preSkip);
  return keepCopy(body, stream.identification);
}

// The list begins behind the magic: 8 bytes for Opus, 7 for Vorbis. A FLAC stream has no comment
// packet kept here, so an empty span is sliced.
ByteSpan commentListOf(const OggStreamInfo& stream) {
  const size_t magic = stream.codec == kOpus ? kOpusComment.size() : kVorbisComment.size();
  return slice(stream.comment.span(), magic);
}

// No metadata block begins so: its type would be the forbidden 127.
bool isFlacFrame(ByteSpan packet) { return ByteReader(packet).u8() == 0xFF; }

}  // namespace

// Granule positions count samples from an origin that may lie before the stream's start. With
// startGranule 0, preSkip 312 and 48 kHz, granule 48312 leaves 48000 samples, which is 1000 ms;
// 312 and less give 0.
uint64_t OggStreamInfo::timeOf(uint64_t granule) const {
  const uint64_t skipped = saturatingAdd(startGranule, preSkip);
  if (granule <= skipped) return 0;
  if (sampleRate == 0) return INT64_MAX;
  return std::min<uint64_t>(rescale(granule - skipped, kMillisecondsPerSecond, sampleRate), INT64_MAX);
}

OGGStreamParser::OGGStreamParser(ClipReader& clip) : m_clip(clip) { SARN_LOG(kLogLow, "OGGStreamParser"); }

// Clears what an earlier run left, so that a run repeated after a transient error does not list
// the streams twice. For each stream the headers come first, then its start, then, once all
// streams are done, the duration, since each step uses what the one before it stored.
PARSER_ERRORTYPE OGGStreamParser::StartParsing() {
  SARN_LOG(kLogLow, "StartParsing");
  m_position = {};
  SARN_LOG(kLogLow, "StartParsing m_nCurrOffset %llu", currentOffset());
  m_comments = {};
  m_streams.clear();
  m_flac = {};
  const auto headersOffset = readFirstPages();
  SARN_TRY(headersOffset);
  if (m_streams.empty()) return PARSER_ErrorZeroTracks;

  m_nDataPageOffset = kUnknownSize;
  for (OggStreamInfo& stream : m_streams) {
    SARN_TRY(readHeaders(stream, *headersOffset));
    // The first stream with a comment list that is not empty supplies the clip's comments.
    if (m_comments.empty()) m_comments = VorbisComments(commentListOf(stream));
    // Goes on from the position where readHeaders stopped, so nothing may move m_position between
    // the two.
    const auto start = findStartGranule(stream);
    SARN_TRY(start);
    stream.startGranule = *start;
    m_nDataPageOffset = std::min(m_nDataPageOffset, stream.dataPageOffset);
  }
  const int count = static_cast<int>(m_streams.size());
  SARN_LOG(kLogHigh, "IsMetaDataParsingDone returing TRUE streamsParsed %d", count);
  SARN_LOG(kLogMedium, "UPDATED m_nDataPageOffset %llu", m_nDataPageOffset);
  // Measuring the starts has read into the audio, so the position goes back to the earliest data
  // page of all the streams.
  m_position = Position::before(m_nDataPageOffset);

  timeByLastPages();
  SARN_LOG(kLogHigh, "MetaData parsed successfully:Total#Streams %d #AudioStreams %d #VideoStreams %d", count, count,
           0);
  return PARSER_ErrorNone;
}

// The duration is that of the longest stream. A stream whose last page cannot be found adds
// nothing and does not make parsing fail. Needs startGranule to be set, for timeOf subtracts it.
void OGGStreamParser::timeByLastPages() {
  m_durationMs = 0;
  m_lastPagesAwaited = false;
  for (const OggStreamInfo& stream : m_streams) {
    const auto granule = findLastGranule(stream);
    // The end of the clip has not arrived yet; readLastPagesOnceArrived tries again later.
    if (granule.error() == PARSER_ErrorDataUnderRun) m_lastPagesAwaited = true;
    if (granule && stream.sampleRate != 0) m_durationMs = std::max(m_durationMs, stream.timeOf(*granule));
  }
  SARN_LOG(kLogMedium, "Updated Clip Duration= %llu", m_durationMs);
}

// Called at each seek. timeByLastPages clears the flag first, so the search is not repeated unless
// it runs short of data again.
void OGGStreamParser::readLastPagesOnceArrived() {
  if (m_lastPagesAwaited && m_clip.availability().complete) timeByLastPages();
}

// Gives the offset behind the pages that begin the streams.
Result<uint64_t> OGGStreamParser::readFirstPages() {
  _ogg_page_t page;
  for (uint64_t offset = 0;; offset = page.end) {
    const PARSER_ERRORTYPE error = ParseOGGPage(m_clip, offset, page);
    // Must come before the test below, or data that is merely late would pass for the end of the
    // first pages.
    if (isTransient(error)) return error;
    if (error != PARSER_ErrorNone || !page.beginsStream) return offset;
    SARN_TRY(ParseBOSPage(page));
  }
}

// A stream that is unknown, malformed or one too many is passed over.
PARSER_ERRORTYPE OGGStreamParser::ParseBOSPage(const _ogg_page_t& page) {
  SARN_LOG(kLogLow, "ParseBOSPage");
  if (m_streams.size() == kMostStreams) return PARSER_ErrorNone;
  OggStreamInfo stream{.serial = page.serial};
  const PARSER_ERRORTYPE error = parseIdentification(page, stream);
  // A transient error goes up to the caller, so that a stream is not dropped just because its page
  // has not arrived.
  if (error != PARSER_ErrorNone) return isTransient(error) ? error : PARSER_ErrorNone;

  SARN_LOG(kLogLow, "Audio Serial# %u Audio Seq# %u", page.serial, page.sequence);
  return m_streams.append(std::move(stream)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// Takes the page's whole body as the identification packet and tells the codec by its magic.
// Serves the first pages as well as headers that are repeated later.
PARSER_ERRORTYPE OGGStreamParser::parseIdentification(const _ogg_page_t& page, OggStreamInfo& stream) {
  const ClipBytes body = m_clip.view(page.bodyOffset(), page.end - page.bodyOffset());
  SARN_TRY(body);
  if (matchesAt(body.bytes, 0, kVorbisIdentification)) return ParseVorbisIdentificationHdr(body.bytes, stream);
  if (matchesAt(body.bytes, 0, kOpusIdentification)) return ParseOpusHeader(body.bytes, stream);
  // There is one FlacParser, so a second FLAC stream is reported as unsupported and passed over.
  // For the same reason readHeaders must put an empty parser in place before it parses a repeat.
  if (matchesAt(body.bytes, 0, kFlacIdentification) && !m_flac.hasStreamInfo()) {
    return ParseFlacIdentificationHdr(body.bytes, stream);
  }
  return PARSER_ErrorUnsupported;
}

// RFC 9639, 10.1.
PARSER_ERRORTYPE OGGStreamParser::ParseFlacIdentificationHdr(ByteSpan body, OggStreamInfo& stream) {
  constexpr size_t kVersionSize = 2;
  SARN_LOG(kLogLow, "ParseOGGPage Encountered FLAC_IDENT_HDR");
  SARN_LOG(kLogLow, "ParseFlacIdentificationHdr");
  ByteReader in(body, kFlacIdentification.size() + kVersionSize);
  // The count is logged and not relied on: the headers end when the parser is ready or a frame
  // turns up.
  const uint16_t headerCount = in.be16();
  SARN_LOG(kLogLow, "ParseFlacIdentificationHdr Encountered FLAC AUDIO STREAM noHeaders to Follow %d", headerCount);
  if (!in.accept(FlacParser::kMarker)) return PARSER_ErrorStreamCorrupt;
  SARN_TRY(m_flac.StartParsing(in.rest()));
  if (!m_flac.hasStreamInfo()) return PARSER_ErrorStreamCorrupt;
  stream.codec = kFlac;
  stream.sampleRate = m_flac.streamInfo().samplingRate;
  stream.channels = m_flac.streamInfo().numChannels;
  stream.bitsPerSample = m_flac.streamInfo().bitsPerSample;
  return PARSER_ErrorNone;
}

// Each stream is read from the same offset, for their header pages may be interleaved. Some writers begin the stream
// again before its first audio packet: a link without audio does not end the clip, and the last headers hold.
PARSER_ERRORTYPE OGGStreamParser::readHeaders(OggStreamInfo& stream, uint64_t offset) {
  for (;;) {
    SARN_TRY(readHeaderPackets(stream, offset));
    _ogg_page_t page;
    const PARSER_ERRORTYPE error = findRepeatedHeaders(stream, page);
    if (error == PARSER_ErrorEndOfFile) return PARSER_ErrorNone;
    SARN_TRY(error);
    // FLAC keeps its headers in the one FlacParser, which is kept for a repeat that proves unusable.
    FlacParser flac;
    if (stream.codec == kFlac) std::swap(flac, m_flac);
    // Starts afresh with nothing but the serial, so that the old comment and setup packets do not
    // count as the new ones.
    OggStreamInfo again{.serial = stream.serial};
    const PARSER_ERRORTYPE parsed = parseIdentification(page, again);
    if (parsed != PARSER_ErrorNone) {
      if (stream.codec == kFlac) std::swap(flac, m_flac);
      return isTransient(parsed) ? parsed : PARSER_ErrorNone;
    }
    stream = std::move(again);
    offset = page.end;
  }
}

// The page that begins the stream again, when it follows the headers directly. PARSER_ErrorEndOfFile when none does.
PARSER_ERRORTYPE OGGStreamParser::findRepeatedHeaders(const OggStreamInfo& stream, _ogg_page_t& page) {
  // Segments left on the page mean that audio follows the last header there, so no repeat can come
  // directly after it.
  if (!m_position.pageUsedUp()) return PARSER_ErrorEndOfFile;
  for (uint64_t offset = m_position.page.end;; offset = page.end) {
    SARN_TRY(findOggPage(m_clip, offset, page));
    // Pages of other streams are passed over unless they begin a stream. The first page that is
    // ours, or that begins any stream, decides.
    if (page.serial == stream.serial || page.beginsStream) {
      return page.serial == stream.serial && page.beginsStream ? PARSER_ErrorNone : PARSER_ErrorEndOfFile;
    }
  }
}

// packet.size carries the size to reserve into each turn and the packet's size out of it. For a
// setup header of 20000 bytes the first try with 8192 may fall short; it reports 20000 and leaves
// the position at the packet's start, so the next turn reads it whole.
PARSER_ERRORTYPE OGGStreamParser::readHeaderPackets(OggStreamInfo& stream, uint64_t offset) {
  m_position = Position::before(offset);
  SARNBuffer buffer;
  OggPacket packet{.size = kUsualHeaderSize};
  while (!hasAllHeaders(stream)) {
    // The size comes from the clip, so it is checked before memory is reserved for it.
    if (packet.size > kLargestHeaderSize) return PARSER_ErrorStreamCorrupt;
    if (!buffer.reserveSpare(packet.size)) return PARSER_ErrorMemAllocFail;
    const Position before = m_position;
    const PARSER_ERRORTYPE error = GetCurrentSample(stream, buffer.spare(), packet);
    if (error == PARSER_ErrorInsufficientBufSize) continue;
    SARN_TRY(error);
    const ByteSpan bytes = buffer.spare().first(packet.size);
    if (stream.codec == kFlac && isFlacFrame(bytes)) {
      // The packet just read is audio. The position goes back before it, so that it is counted as
      // the first data packet.
      m_position = before;
      SARN_TRY(m_flac.finishMetadata());
    } else {
      SARN_TRY(takeHeader(stream, bytes));
    }
  }
  // Audio may begin in the middle of a page. If the last header ends after 18 of a page's 30
  // segments, that page is the data page and dataSegment is 18, which enterNextPage skips; if it
  // uses the page up, data begins at the page's end with segment 0.
  stream.dataPageOffset = m_position.pageUsedUp() ? m_position.page.end : m_position.page.offset;
  stream.dataSegment = m_position.pageUsedUp() ? 0 : m_position.segment;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE OGGStreamParser::takeHeader(OggStreamInfo& stream, ByteSpan packet) {
  if (stream.codec == kFlac) {
    SARN_LOG(kLogLow, "ParseOGGPage Encountered FLAC non BOS Page @ %llu", m_position.page.offset);
    return m_flac.StartParsing(packet);
  }
  if (stream.codec == kOpus && matchesAt(packet, 0, kOpusComment)) {
    SARN_LOG(kLogLow, "ParseOGGPage Encountered OPUS_TAGS_HDR");
    return ParseCommentHdr(stream, packet);
  }
  if (stream.codec == kVorbis && matchesAt(packet, 0, kVorbisComment)) {
    SARN_LOG(kLogLow, "ParseOGGPage Encountered VORBIS_COMMENT_HDR");
    return ParseCommentHdr(stream, packet);
  }
  if (stream.codec == kVorbis && matchesAt(packet, 0, kVorbisSetup)) {
    SARN_LOG(kLogLow, "ParseOGGPage Encountered VORBIS_SETUP_HDR");
    SARN_LOG(kLogLow, "ParseSetupHdr setup_hdr_size %u", static_cast<uint32_t>(packet.size()));
    return keepCopy(packet, stream.setup);
  }
  // Packets that match no expected header are dropped, and the caller reads on.
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE OGGStreamParser::ParseCommentHdr(OggStreamInfo& stream, ByteSpan packet) {
  SARN_LOG(kLogMedium, "ParseCommentHdr of size %u", static_cast<uint32_t>(packet.size()));
  // The first comment packet holds; a further one in the same set of headers is ignored.
  if (stream.comment) return PARSER_ErrorNone;
  return keepCopy(packet, stream.comment);
}

// Opus has no setup header, so its comment is enough; Vorbis needs both. The identification was
// taken from the first page.
bool OGGStreamParser::hasAllHeaders(const OggStreamInfo& stream) const {
  if (stream.codec == kFlac) return m_flac.isReady();
  return stream.comment && (stream.codec == kOpus || stream.setup);
}

// Searches windows from the clip's end backwards, each of them forwards.
Result<uint64_t> OGGStreamParser::findLastGranule(const OggStreamInfo& stream) {
  if (!m_clip.hasKnownSize()) return PARSER_ErrorEndOfFile;
  _ogg_page_t page;
  uint64_t granule = 0;
  uint64_t window = kFirstTailWindow;
  for (uint64_t end = m_clip.size(); granule == 0 && end > stream.dataPageOffset && !m_clip.aborted();) {
    // In a clip of 1000000 bytes the first window begins at 983616. If it holds no timed page of
    // the stream, the next one ends there. No window reaches before the data page, which also ends
    // the search.
    const uint64_t start = std::max(saturatingSub(end, window), stream.dataPageOffset);
    for (uint64_t offset = start;; offset = page.end) {
      const PARSER_ERRORTYPE error = findOggPage(m_clip, offset, page, end);
      if (error == PARSER_ErrorEndOfFile) break;
      SARN_TRY(error);
      // Pages come in clip order, so the last one that matches in the window stays.
      if (page.serial == stream.serial && page.isTimed()) granule = page.granule;
    }
    // A download that broke off has no tail, however long it was meant to be.
    const Availability arrived = m_clip.availability();
    // If 1000000 bytes were announced but the download finished at 400000, the next window ends at
    // 400000 instead of creeping back through the gap.
    end = arrived.complete ? std::min(start, arrived.offset) : start;
    window = _ogg_page_t::kLargestSize;
  }
  return granule;
}

}  // namespace sarn
