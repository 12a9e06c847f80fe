// MPEG-H audio streams (MHAS, ISO/IEC 23008-3). Times are microseconds.
#pragma once

#include <optional>

#include "datastream.h"
#include "mhas.h"
#include "ztl.h"

namespace sarn {

struct mhas_sample_info {
  bool sync = false;
  uint32_t duration = 0;
  uint64_t time = 0;
};

/// The packets of one label.
struct MHAStream {
  struct Config {
    MHAConfig fields;
    TrackedBytes packet;
    TrackedBytes sceneInfo;  // the packet that followed it, if any
  };

  /// The packet at `offset` brought this configuration into force.
  struct Change {
    uint64_t offset = 0;
    size_t config = 0;
  };

  Config& current() { return configs[currentConfig]; }
  const Config& current() const { return configs[currentConfig]; }

  uint32_t label = 0;
  size_t currentConfig = 0;
  ZArray<Config> configs;
  ZArray<Change> changes;
};

class MHASParser {
 public:
  explicit MHASParser(ClipReader& clip) : m_clip(clip) {}

  /// The offset of a synchronisation packet in the 128 KiB from `start` that five sound frames follow.
  static Result<uint64_t> resync(DataStream& stream, uint64_t start = 0);

  /// Finds the start, and reads on for the duration and the seek points. After an error it starts afresh.
  PARSER_ERRORTYPE StartParsing();
  /// The next access unit: the configuration and scene information of the frame's label when the decoder lacks them,
  /// and the frame, each with its packet header. As SingleTrackFile::readSample; PARSER_ErrorFileCorrupt for a packet
  /// that is out of place.
  PARSER_ERRORTYPE read(MutableByteSpan out, uint32_t& size, mhas_sample_info& info);
  /// Moves to an independent frame at or before `timeUs` and gives its time, or fails and moves nothing.
  Result<uint64_t> seek(uint64_t timeUs);

  uint32_t getSamplingFrequency() const;
  uint64_t getDurationUs() const { return m_ullDurationUs; }
  /// These two write the current packet of each stream.
  void getConfig(ByteWriter& out) const;
  void getSceneInfo(ByteWriter& out) const;

 private:
  enum State : uint8_t {
    MHAS_STATE_WAIT_SYNC,
    MHAS_STATE_SYNCED,  // a configuration is expected
    MHAS_STATE_CONFIG,  // scene information may follow
    MHAS_STATE_READY,
  };

  struct Position {
    uint64_t offset = 0;         // of the next packet
    uint64_t currentTimeUs = 0;  // of the frame taken last
    uint64_t nextTimeUs = 0;
    mhas_crc_info crc;  // of the CRC packets met since the position was taken
  };

  struct SeekPoint {
    uint64_t time = 0;
    uint64_t offset = 0;
  };

  /// The sample that a read is filling.
  struct AccessUnit {
    MutableByteSpan out;
    uint32_t size = 0;
    std::optional<mhas_sample_info> frame;
  };

  Result<uint64_t> scanForDuration();
  PARSER_ERRORTYPE extendSeekTable(uint64_t timeUs);
  /// Also brings back the configurations that are in force there.
  void moveTo(const Position& position);

  /// Handles one packet and moves past it, or fails so that it is met again. A scan gives no `unit`.
  PARSER_ERRORTYPE feedNextPacket(AccessUnit* unit);
  PARSER_ERRORTYPE dispatch(const MHASPacket& packet, AccessUnit* unit);
  /// False when a CRC finds the packet damaged.
  Result<bool> handleMpegh3daCrc(const MHASPacket& packet, mhas_crc_info& crc);
  PARSER_ERRORTYPE passOverDamage(const MHASPacket& packet);
  bool canGoOnAt(uint64_t offset);
  PARSER_ERRORTYPE handleMpegh3daConfig(const MHASPacket& packet);
  PARSER_ERRORTYPE handleSceneInfo(const MHASPacket& packet);
  PARSER_ERRORTYPE handleFrame(const MHASPacket& packet, AccessUnit* unit);
  PARSER_ERRORTYPE completeUnit(const MHASPacket& frame, const MHAStream& stream, AccessUnit& unit);
  bool addSeekPoint(const SeekPoint& point);
  MHAStream* findStream(uint32_t label);

  ClipReader& m_clip;
  State m_state = MHAS_STATE_WAIT_SYNC;
  Position m_position;
  uint64_t m_ullStartOffset = 0;
  uint64_t m_ullDurationUs = 0;
  ZArray<MHAStream> m_streams;
  ZArray<SeekPoint> m_seekPoints;
  uint32_t m_corruptStretches = 0;
  /// The label and configuration whose packets went out with the last frame; none after the open and a seek.
  struct Sent {
    uint32_t label = 0;
    size_t config = 0;
  };
  std::optional<Sent> m_sent;
};

}  // namespace sarn
