// The packets of an MPEG-H audio stream (MHAS, ISO/IEC 23008-3), as files of their own and MP4 tracks carry them.
#pragma once

#include <array>
#include <optional>

#include "bitreader.h"
#include "bytes.h"

namespace sarn {

enum MHASPacketType : uint32_t {
  PACTYP_FILLDATA = 0,
  PACTYP_MPEGH3DACFG = 1,
  PACTYP_MPEGH3DAFRAME = 2,
  PACTYP_AUDIOSCENEINFO = 3,
  PACTYP_SYNC = 6,
  PACTYP_SYNCGAP = 7,
  PACTYP_MARKER = 8,
  PACTYP_CRC16 = 9,
  PACTYP_CRC32 = 10,
  PACTYP_DESCRIPTOR = 11,
  PACTYP_USERINTERACTION = 12,
  PACTYP_LOUDNESS_DRC = 13,
  PACTYP_BUFFERINFO = 14,
  PACTYP_GLOBAL_CRC16 = 15,
  PACTYP_GLOBAL_CRC32 = 16,
  PACTYP_AUDIOTRUNCATION = 17,
  PACTYP_GENDATA = 18,
};

/// The synchronisation packet, header and payload.
constexpr std::array<uint8_t, 3> kMHASSyncPacket = {0xC0, 0x01, 0xA5};

/// The widths in bits of the fields of an escapedValue(). A field at its maximum is followed by the next, which adds
/// to it.
using EscapeWidths = std::array<uint8_t, 3>;

/// Nothing when the bits run out or the sum passes 32 bits.
std::optional<uint32_t> parseEscapedValue(BitReader& in, const EscapeWidths& widths);

/// The header of a packet.
struct MHASPacket {
  static constexpr size_t kMaxHeaderSize = 15;

  /// Reads the header with which `bytes` begin; the payload need not be there.
  static std::optional<MHASPacket> parse(ByteSpan bytes);

  uint64_t totalSize() const { return uint64_t{headerSize} + length; }

  uint32_t type = 0;    // an MHASPacketType, or one that the library passes over
  uint32_t label = 0;   // shared by the packets of one audio stream
  uint32_t length = 0;  // of the payload
  uint32_t headerSize = 0;
};

/// A value too large for its fields is written as the largest that they hold. A default ByteWriter measures.
void packHeader(ByteWriter& out, uint32_t type, uint32_t label, uint32_t length);

/// The usacIndependencyFlag of a frame packet: whether decoding can start there.
inline bool isIndependentFrame(ByteSpan payload) { return (ByteReader(payload).u8() & 0x80) != 0; }

/// The head of an mpegh3daConfig().
struct MHAConfig {
  static std::optional<MHAConfig> parse(ByteSpan config);
  /// The levels of the Main, High, Low Complexity and Baseline profiles (ISO/IEC 23008-3).
  static constexpr bool isProfileLevel(uint32_t value) { return value >= 1 && value <= 0x14; }

  uint32_t samplingFrequency = 0;
  uint32_t frameLength = 0;  // output samples
  uint32_t profileLevel = 0;
  uint32_t frameDurationUs = 0;  // 0 when the frequency is
};

/// The checks that CRC packets announce for the packets behind them. Give each packet to check() before arm(): a CRC
/// packet is itself covered by a check that is still running.
class mhas_crc_info {
 public:
  /// Whether the next packet is protected, so that its payload has to be read.
  bool pending() const { return m_crc16.packetsLeft != 0 || m_crc32.packetsLeft != 0; }

  /// False when a CRC ends with this payload and differs.
  [[nodiscard]] bool check(ByteSpan payload);

  /// Starts the check of a CRC packet, in place of any of the same width; other types change nothing. False, with
  /// nothing changed, when the payload is too short for its fields.
  bool arm(uint32_t type, ByteSpan payload);

 private:
  struct Check {
    template <class Algorithm>
    bool take(ByteSpan payload);

    uint32_t expected = 0;
    uint32_t running = 0;
    uint8_t packetsLeft = 0;
  };

  Check m_crc16;
  Check m_crc32;
};

}  // namespace sarn
