// The configurations of an MP4 clip's MPEG-H audio tracks, kept by time and written out as MHAS packets.
#pragma once

#include "atom.h"
#include "sarnparser/filesourceenums.h"
#include "ztl.h"

namespace sarn {

/// The payloads of one kind of packet, at most one per time.
class TimedPayloads {
 public:
  struct Item {
    uint64_t time = 0;
    TrackedBytes bytes;
  };

  bool empty() const { return m_items.empty(); }
  bool holds(uint64_t time) const;
  /// The latest that is not after `time`, else the first that was stored; null when there is none.
  const Item* inForceAt(uint64_t time) const;
  /// False when there is no memory.
  [[nodiscard]] bool store(uint64_t time, ByteSpan payload);

 private:
  size_t countUpTo(uint64_t time) const;

  ZArray<Item> m_items;  // by time
  uint64_t m_firstStoredTime = 0;
};

/// Tracks are named by their stream number, and times are in the track's timescale.
class MPEGHAudio {
 public:
  /// An 'mha1', 'mha2', 'mhm1' or 'mhm2' sample entry. A damaged one leaves its track without hasStream().
  PARSER_ERRORTYPE parse(ClipReader& clip, const Atom& atom, uint32_t stream);

  /// Whether the track has a usable entry, without which it is not listed.
  bool hasStream(uint32_t stream) const { return indexOf(stream) != kNotFound; }
  /// That of the entry's configuration, or 0.
  uint32_t samplingFrequency(uint32_t stream) const;

  /// The configuration or the scene information at time 0. `size` becomes the size of the packet, copied or not.
  void getTrackCSD(uint32_t stream, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind) const;

  /// Writes what goes in front of a sample: after a seek the packets in force, and for a bare frame its header. The
  /// writer counts them even where they do not fit.
  void writeSamplePrefix(uint32_t stream, uint64_t time, uint32_t sampleSize, bool afterSeek, ByteWriter& out) const;
  /// Keeps the configurations and the scene information of a sample as it is stored. Only memory can fail it.
  PARSER_ERRORTYPE parseCSD(uint32_t stream, uint64_t time, ByteSpan sample);

 private:
  struct MHAStream {
    /// Whether its samples are frames without an MHAS header.
    bool hasBareFrames() const { return entryType == fourCC("mha1") || entryType == fourCC("mha2"); }

    PARSER_ERRORTYPE parseChildren(ByteSpan children);
    PARSER_ERRORTYPE parseMhaC(ByteSpan payload);
    PARSER_ERRORTYPE addConfig(ByteSpan config, uint64_t time);
    PARSER_ERRORTYPE addSceneInfo(ByteSpan sceneInfo, uint64_t time);
    void getConfigPacket(uint64_t time, ByteWriter& out) const;
    void getSceneInfoPacket(uint64_t time, ByteWriter& out) const;

    uint32_t streamNumber = 0;
    uint32_t entryType = 0;
    uint8_t label = 0;
    TimedPayloads configs;
    TimedPayloads sceneInfos;
  };

  size_t indexOf(uint32_t stream) const;

  ZArray<MHAStream> m_streams;  // the first usable entry of each track
  uint64_t m_lastEntryOffset = 0;
  bool m_v2EntrySeen = false;
  bool m_mhaEntrySeen = false;
};

}  // namespace sarn
