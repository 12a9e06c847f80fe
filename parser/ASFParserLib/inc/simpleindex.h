// The Simple Index Object, which names the packets in which key frames begin.
#pragma once

#include <optional>

#include "clipreader.h"
#include "wmfparse.h"

namespace sarn::asf {

/// The Simple Index Object of a clip's only video stream: for each interval of time, the packet in which the last key
/// frame at or before it begins, or the first key frame before there is one. Its times are those of the payloads, or,
/// from some writers, without the preroll; the searches tell which from the key frames that they find.
class SimpleIndex {
 public:
  /// Nothing when the clip has none that fits it: one that points past the data, goes back, or whose count does not
  /// fit its object or the clip's duration.
  static std::optional<SimpleIndex> find(ClipReader& clip, const HeaderInfo& info);

  size_t size() const { return m_entries.size() / kEntrySize; }
  uint32_t packetAt(size_t entry) const { return ByteReader(m_entries.span(), entry * kEntrySize).le32(); }
  /// In units of 100 ns, as the index counts them.
  uint64_t interval() const { return m_interval; }
  /// The first entry whose packet is after that of `entry`, or size().
  size_t nextRun(size_t entry) const;
  /// The first entry with the same packet as `entry`.
  size_t runStart(size_t entry) const;
  /// Whether its key frames lie further apart than its entries, a packet being named by one and a half entries or more:
  /// then it leaves few key frames out, and the walks that start from it are the shorter.
  bool hasSparseKeyFrames() const { return 2 * size() >= 3 * m_packetsNamed; }

 private:
  static constexpr uint32_t kEntrySize = 6;

  SimpleIndex(SharedBytes entries, uint64_t interval) : m_entries(std::move(entries)), m_interval(interval) {}
  static std::optional<SimpleIndex> parse(ClipReader& clip, const HeaderInfo& info, uint64_t offset, uint64_t size);

  SharedBytes m_entries;
  uint64_t m_interval;
  size_t m_packetsNamed = 0;
};

}  // namespace sarn::asf
