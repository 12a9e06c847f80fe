// The program-specific information of a transport stream.
#pragma once

#include <bitset>

#include "mp2packets.h"

namespace sarn::mp2 {

/// Collects one section at a time from the packets of a PID.
class SectionAssembler {
 public:
  explicit SectionAssembler(const char* tableName) : m_tableName(tableName) {}

  /// Both give the section once it is whole, and else nothing. A packet that starts a unit may end one section with
  /// the bytes before its pointer and begin another, so it is given to both.
  ByteSpan goOn(const TransportPacket& packet);
  ByteSpan begin(const TransportPacket& packet);
  void reset() { m_size = 0; }

 private:
  ByteSpan append(ByteSpan more);

  const char* m_tableName;
  std::array<uint8_t, 1024> m_bytes{};
  size_t m_size = 0;  // of the section in progress; 0 when there is none
  size_t m_collected = 0;
  uint16_t m_pid = 0;
};

/// Follows the PAT to one program, and keeps a stream table in step with that program's map.
class ProgramTables {
 public:
  bool wants(uint16_t pid) const { return pid == kPatPid || pid == kCatPid || (bPATComplete && m_pmtPids[pid]); }
  /// Takes a packet that it wants. When it completes the first program map or a changed one, `streams` is built anew;
  /// the result tells whether a player has to hear of that: whether streams of type `played` (of any type with
  /// kNone) have come, gone or changed their codec.
  Result<bool> take(const TransportPacket& packet, StreamTable& streams, TrackType played);
  /// Forgets the sections in progress, after a jump.
  void interrupt();

  bool hasProgram() const { return m_map.has_value(); }
  uint16_t pcrPid() const { return m_pcrPid; }
  /// Of the packet that completed the first PAT.
  uint64_t firstPatOffset() const { return m_firstPatOffset.value_or(0); }

 private:
  static constexpr uint16_t kPatPid = 0;
  static constexpr uint16_t kCatPid = 1;

  struct SectionHeader {
    uint8_t tableId = 0;
    bool longSyntax = false;
    uint16_t number = 0;  // of the transport stream in a PAT, of the program in a PMT
    uint8_t version = 0;
    bool current = false;
    uint8_t section = 0;
    uint8_t lastSection = 0;
    ByteSpan body;
    uint32_t crc = 0;
  };

  static SectionHeader parseSectionHeader(ByteSpan section);
  PARSER_ERRORTYPE parseSection(ByteSpan section, const TransportPacket& packet, StreamTable& streams, TrackType played,
                                bool& announce);
  PARSER_ERRORTYPE parseProgAssociationTable(const SectionHeader& header, uint64_t offset);
  PARSER_ERRORTYPE parseProgMapTable(const SectionHeader& header, StreamTable& streams, TrackType played,
                                     bool& announce);
  bool supersedesMap(const SectionHeader& header) const;

  SectionAssembler m_patSection{"PAT"};
  SectionAssembler m_pmtSection{"PMT"};
  SectionAssembler m_catSection{"CAT"};

  std::optional<SectionHeader> m_pat;  // the `body` of this and of m_map is stale
  ZArray<uint16_t> m_programNumbers;
  std::bitset<kPidMask + 1> m_pmtPids;
  bool bPATComplete = false;
  std::optional<uint64_t> m_firstPatOffset;

  std::optional<SectionHeader> m_map;
  uint16_t m_pcrPid = 0;
  bool m_bCompareCRC = false;
};

}  // namespace sarn::mp2
