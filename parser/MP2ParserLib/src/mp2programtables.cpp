/*
 * Collects table sections from transport packets and derives from them which PIDs carry program
 * maps and which streams the chosen program has. A packet goes to the assembler for its PID, which
 * first finishes a section in progress and then may start the next, and a finished section is
 * parsed at once. The association table fills the program numbers and map PIDs; a program map is
 * built into a separate stream table that replaces the current one only when it is accepted. The
 * headers last accepted are kept to tell repetitions from changes.
 */
#include "mp2programtables.h"

#include "descriptors.h"
#include "log.h"

namespace sarn::mp2 {
namespace {

constexpr uint16_t kLengthMask = 0x0FFF;
constexpr uint8_t kPmtTableId = 2;
constexpr size_t kSectionPrefixSize = 3;
constexpr size_t kPatEntrySize = 4;
constexpr size_t kCrcSize = 4;

// Enters the audio, video and images of a map's stream loop. Tells whether AC-4 that this instance plays is among them.
Result<bool> parseProgESDescriptors(ByteSpan loop, bool hdmv, StreamTable& streams) {
  constexpr size_t kEntrySize = 5;
  bool playsAc4 = false;
  for (ByteReader in(loop); in.remaining() >= kEntrySize;) {
    const uint8_t streamType = in.u8();
    const uint16_t pid = in.be16() & kPidMask;
    const uint32_t length = in.be16() & kLengthMask;
    SARN_LOG(kLogMedium, "parseProgESDescriptors type %d, PID %u ES Len %u", streamType, pid, length);
    const DescriptorList descriptors(in.bytes(length));
    // Once one entry registers HDMV, the entries after it are read as Blu-ray's too.
    hdmv = hdmv || descriptors.registers("HDMV");
    const Codec codec = identifyStream(streamType, descriptors, hdmv);
    // The descriptors have been consumed by now, so skipping is possible. The first entry of a PID
    // wins over later duplicates.
    if (codec == Codec::kNone || streams.find(pid) != nullptr) continue;
    StreamInfo* entry = streams.UpdateStreamInfo(pid, streamType, codec);
    if (entry == nullptr) return PARSER_ErrorMemAllocFail;
    // Asked before the descriptors are taken in, as they may complete the entry.
    playsAc4 = playsAc4 || (!entry->complete && descriptors.announcesAc4());
    SARN_TRY(describeFromDescriptors(*entry, descriptors, hdmv));
  }
  return playsAc4;
}

// Only the open reads parameters from the streams themselves, so a stream that goes on unchanged keeps its own.
void carryOver(StreamTable& from, StreamTable& to) {
  for (StreamInfo& entry : to.entries()) {
    const StreamInfo* old = from.find(entry.id);
    if (old == nullptr || old->type != entry.type) continue;
    // `sample` passes on for the same PID and type, even if the announced codec has changed.
    entry.sample = old->sample;
    // Compares what the maps announced, not `codec`, because the payload may have shown a codec
    // other than the announced one. That finding is then carried over.
    if (old->announcedCodec != entry.announcedCodec || entry.type == TrackType::kImage) continue;
    entry.codec = old->codec;
    // Parameters from the new descriptors take precedence; the old ones only fill a gap.
    if (entry.audio.sampleRate == 0) entry.audio = old->audio;
    entry.picture = old->picture;
    entry.bitRate = old->bitRate;
  }
}

// Tells whether a stream of the played type was added, removed or given another codec; kNone
// counts all types. The order of entries does not matter.
bool changesStreams(StreamTable& before, StreamTable& after, TrackType played) {
  const auto counted = [played](const StreamInfo& entry) { return played == TrackType::kNone || entry.type == played; };
  size_t kept = 0;
  for (const StreamInfo& entry : after.entries()) {
    if (!counted(entry)) continue;
    const StreamInfo* old = before.find(entry.id);
    if (old == nullptr || !counted(*old) || old->codec != entry.codec) return true;
    ++kept;
  }
  // Catches removed streams: with two before and one of them left, `kept` is 1 against 2.
  return kept != static_cast<size_t>(std::ranges::count_if(before.entries(), counted));
}

}  // namespace

// Map PIDs share one assembler, so packets of another PID are ignored while a section is in
// progress.
ByteSpan SectionAssembler::goOn(const TransportPacket& packet) {
  if (m_size == 0 || packet.pid != m_pid) return {};
  if (!packet.unitStart) return append(packet.payload);
  // At a unit start the first byte counts the bytes that still belong to the old section. With a
  // value of 5, bytes 1 to 5 finish it and the next section starts at byte 6.
  const ByteSpan section = append(slice(packet.payload, 1, ByteReader(packet.payload).u8()));
  // If those bytes did not finish the section, it can no longer be completed and is dropped.
  reset();
  return section;
}

ByteSpan SectionAssembler::begin(const TransportPacket& packet) {
  constexpr size_t kLeastStart = 5;
  // The maps of other programs come round again; the one in progress is finished first.
  if (!packet.unitStart || m_size != 0) return {};
  const ByteSpan start = slice(packet.payload, size_t{1} + ByteReader(packet.payload).u8());
  // The 12-bit length counts what follows the first three bytes: 13 means a section of 16 bytes.
  // It must fit the buffer, since `append` takes its span from m_size unchecked.
  const uint32_t length = ByteReader(start, 1).be16() & kLengthMask;
  if (start.size() < kLeastStart || length == 0 || kSectionPrefixSize + length > m_bytes.size()) {
    SARN_LOG(kLogError, "MP2StreamParser error %s @ %llu, sec len %u", m_tableName, packet.offset, length);
    return {};
  }
  m_pid = packet.pid;
  m_size = kSectionPrefixSize + length;
  m_collected = 0;
  return append(start);
}

// Needs a section in progress. The target ends where the section does, so stuffing behind it is
// not collected. The returned span views m_bytes and holds only until the next section is begun.
ByteSpan SectionAssembler::append(ByteSpan more) {
  const MutableByteSpan section = MutableByteSpan(m_bytes).first(m_size);
  m_collected += copyBytes(more, section.subspan(m_collected));
  if (m_collected < m_size) return {};
  reset();
  return section;
}

Result<bool> ProgramTables::take(const TransportPacket& packet, StreamTable& streams, TrackType played) {
  bool announce = false;
  if (packet.payload.empty()) return announce;
  // Any PID but the two fixed ones is taken for a map's, so the caller must pass packets of tables
  // only.
  SectionAssembler& assembler = packet.pid == kPatPid   ? m_patSection
                                : packet.pid == kCatPid ? m_catSection
                                                        : m_pmtSection;
  // One packet may end a section and begin another. The finished one has to be parsed before
  // `begin` overwrites the buffer it lies in.
  SARN_TRY(parseSection(assembler.goOn(packet), packet, streams, played, announce));
  SARN_TRY(parseSection(assembler.begin(packet), packet, streams, played, announce));
  return announce;
}

// Drops sections collected in part, while the tables already accepted stay in force.
void ProgramTables::interrupt() {
  for (SectionAssembler* assembler : {&m_patSection, &m_pmtSection, &m_catSection}) assembler->reset();
}

ProgramTables::SectionHeader ProgramTables::parseSectionHeader(ByteSpan section) {
  ByteReader in(section);
  SectionHeader header{.tableId = in.u8(), .longSyntax = in.be16() >> 15 != 0, .number = in.be16()};
  const uint8_t version = in.u8();
  // The version lies in bits 1 to 5 and the current flag in bit 0: 0xC3 gives version 1, current.
  header.version = version >> 1 & 31;
  header.current = (version & 1) != 0;
  header.section = in.u8();
  header.lastSection = in.u8();
  // Eight header bytes and the CRC are left out, so a section of 16 bytes has a body of 4. The
  // body views the assembler's buffer, so a header that is kept must not be asked for it later.
  header.body = in.bytes(saturatingSub(in.remaining(), kCrcSize));
  header.crc = in.be32();
  return header;
}

// Tables are repeated, so a section that is refused only means waiting for the next.
PARSER_ERRORTYPE ProgramTables::parseSection(ByteSpan section, const TransportPacket& packet, StreamTable& streams,
                                             TrackType played, bool& announce) {
  if (section.empty()) return PARSER_ErrorNone;
  const SectionHeader header = parseSectionHeader(section);
  if (packet.pid == kPatPid) return parseProgAssociationTable(header, packet.offset);
  if (packet.pid != kCatPid) return parseProgMapTable(header, streams, played, announce);
  if (!header.longSyntax) SARN_LOG(kLogError, "parseCondAccessTable sect_synt_indtor != 0x01");
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ProgramTables::parseProgAssociationTable(const SectionHeader& header, uint64_t offset) {
  SARN_LOG(kLogMedium, "parseProgAssociationTable @ offset %llu", offset);
  if (!m_firstPatOffset) {
    m_firstPatOffset = offset;
    SARN_LOG(kLogMedium, "parseProgAssociationTable m_nStartOffset %llu", offset);
  }
  if (!header.longSyntax) {
    SARN_LOG(kLogError, "parseProgAssociationTable sect_synt_indtor != 0x01");
    return PARSER_ErrorNone;
  }
  const bool newVersion = m_pat && m_pat->version != header.version;
  // A table may span sections: after section 0, section 1 of the same version adds to the lists. A
  // repeated or lower number starts them afresh.
  const bool continues = m_pat && m_pat->current && !newVersion && m_pat->section < header.section;
  SARN_LOG(kLogMedium, "%s",
           !m_pat            ? "Found PAT"
           : !m_pat->current ? "New PAT available, rewrite"
           : newVersion      ? "PAT with new version#, rewrite"
           : continues       ? "Current PAT is continuing"
                             : "Rewriting PAT");
  // A map half collected under the old version may belong to a program that is no longer listed.
  if (newVersion) m_pmtSection.reset();
  if (!continues) {
    m_programNumbers.clear();
    m_pmtPids.reset();
  }
  m_pat = header;
  // Stays false if the function leaves early, so a partly read table does not count as complete.
  bPATComplete = false;

  ByteReader in(header.body);
  while (in.remaining() >= kPatEntrySize) {
    const uint16_t number = in.be16();
    const uint16_t pmtPid = in.be16() & kPidMask;
    // Number 0 names the network information instead of a program.
    if (number == 0) continue;
    m_pmtPids[pmtPid] = true;
    if (m_programNumbers.append(number)) continue;
    SARN_LOG(kLogError, "parseProgAssociationTable memory allocation failed, nCount %llu", m_programNumbers.size());
    return PARSER_ErrorMemAllocFail;
  }
  // Complete only when the last section was read to its end, without a remainder shorter than an
  // entry, and is in force.
  bPATComplete = in.atEnd() && header.section == header.lastSection && header.current;
  if (bPATComplete) SARN_LOG(kLogMedium, "Program Association Table is complete, set bPATComplete to TRUE");
  return PARSER_ErrorNone;
}

bool ProgramTables::supersedesMap(const SectionHeader& header) const {
  if (!m_map) return true;
  if (header.number != m_map->number) {
    // Another program's map is taken only once the current program has gone from the association
    // table.
    return std::ranges::find(m_programNumbers, m_map->number) == m_programNumbers.end();
  }
  // The CRC counts only after AC-4 was found, whose maps can change under the same version.
  return header.version != m_map->version || header.section != m_map->section || header.current != m_map->current ||
         (m_bCompareCRC && header.crc != m_map->crc);
}

PARSER_ERRORTYPE ProgramTables::parseProgMapTable(const SectionHeader& header, StreamTable& streams, TrackType played,
                                                  bool& announce) {
  if (header.tableId != kPmtTableId || !header.longSyntax) {
    SARN_LOG(kLogError, "parseProgMapTable %s",
             header.tableId != kPmtTableId ? "table id != TS_PSI_PM_TABLE_ID" : "sect_synt_indtor != 0x01");
    return PARSER_ErrorNone;
  }
  ByteReader in(header.body);
  const uint16_t pcrPid = in.be16() & kPidMask;
  const DescriptorList descriptors(in.bytes(in.be16() & kLengthMask));
  SARN_LOG(kLogMedium, "parseProgMapTable program %u, version %d, PCR PID %u", header.number, header.version, pcrPid);
  if (!in.ok()) SARN_LOG(kLogError, "Section length not enough for ES Info");
  // Only maps that end with this section are accepted, and repetitions stop here.
  if (!in.ok() || header.section != header.lastSection || !supersedesMap(header)) return PARSER_ErrorNone;

  // Built aside, so that a failed allocation leaves the streams in use untouched.
  StreamTable rebuilt(streams.described());
  const Result<bool> playsAc4 = parseProgESDescriptors(in.rest(), descriptors.registers("HDMV"), rebuilt);
  SARN_TRY(playsAc4);
  // Broadcasts carry services of data alone, whose maps may come first: the program played has something to play.
  if (!m_map && rebuilt.entries().empty() && m_programNumbers.size() > 1) {
    // m_map stays empty, so the map of another program can still be chosen. If only one program is
    // listed, its map is accepted even without streams.
    SARN_LOG(kLogMedium, "parseProgMapTable prog# %u has no stream to play, passed over", header.number);
    return PARSER_ErrorNone;
  }
  // Has to precede the comparison: otherwise a stream whose codec was learned from its payload
  // would look changed.
  carryOver(streams, rebuilt);
  // The preselections of AC-4 change without a new version, and without an interruption of playback.
  announce = !*playsAc4 && changesStreams(streams, rebuilt, played);
  streams = std::move(rebuilt);
  SARN_LOG(kLogMedium, "parseProgMapTable %sprog# %u parsing complete", m_map ? "new " : "", header.number);
  // Stays set once AC-4 has been found, even if a later map has none.
  m_bCompareCRC = m_bCompareCRC || *playsAc4;
  m_map = header;
  m_pcrPid = pcrPid;
  return PARSER_ErrorNone;
}

}  // namespace sarn::mp2
