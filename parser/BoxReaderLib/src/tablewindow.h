// Tables stay in the clip, and are read through windows of fixed size.
#pragma once

#include "datachannel.h"

namespace sarn {

/// Where a table lies. Its box has been found to hold all its entries.
struct video_fmt_mp4r_table_type {
  uint64_t table_offset;
  uint32_t entry_count;
  uint32_t entry_size;
};

/// Holds 800 entries of `kEntrySize` bytes, or as many of another size as fit.
template <size_t kEntrySize>
class TableWindow {
 public:
  // Not defaulted, so that value-initialisation does not clear the bytes.
  TableWindow() {}

  const video_fmt_mp4r_table_type& table() const { return m_table; }

  void open(const video_fmt_mp4r_table_type& table) {
    if (table.table_offset == m_table.table_offset && table.entry_count == m_table.entry_count &&
        table.entry_size == m_table.entry_size) {
      return;
    }
    m_table = table;
    m_first = m_end = 0;
  }

  bool holds(uint64_t index) const { return index >= m_first && index < m_end; }
  [[nodiscard]] bool hold(uint64_t index, DataChannel& channel) { return holds(index) || load(index, channel); }
  /// The first entry behind those that are held.
  uint64_t end() const { return m_end; }

  /// An entry that is held. Where the compiler knows `size`, the reader's checks cost nothing.
  ByteSpan bytes(uint64_t index, size_t size) const {
    return ByteSpan(m_bytes).subspan((index - m_first) * size).first(size);
  }
  ByteReader entry(uint64_t index, size_t size) const { return ByteReader(bytes(index, size)); }

  /// An entry that is one number.
  [[nodiscard]] std::optional<uint64_t> number(uint64_t index, DataChannel& channel) {
    if (!hold(index, channel)) return std::nullopt;
    const size_t size = m_table.entry_size;
    return size == 4 ? entry(index, 4).be32() : entry(index, size).be(size);
  }

 private:
  [[gnu::noinline]] bool load(uint64_t index, DataChannel& channel) {
    if (index >= m_table.entry_count) return channel.damaged();
    const uint64_t capacity = m_bytes.size() / m_table.entry_size;
    // A step back over the edge is followed by more, so that window ends at the entry. One that is still on its way
    // must stay where it is.
    const bool steppedBack = index + 1 == m_first;
    const bool onItsWay = m_end == m_first && index >= m_first && index - m_first < capacity;
    if (!onItsWay) m_first = steppedBack ? saturatingSub(index + 1, capacity) : index;
    m_end = m_first;

    const uint64_t count = std::min(m_table.entry_count - m_first, capacity);
    const MutableByteSpan room = MutableByteSpan(m_bytes).first(count * m_table.entry_size);
    if (!channel.fetch(room, m_table.table_offset + m_first * m_table.entry_size, /*aside=*/true)) return false;
    m_end = m_first + count;
    return true;
  }

  video_fmt_mp4r_table_type m_table = {};
  uint64_t m_first = 0;
  uint64_t m_end = 0;
  std::array<uint8_t, 800 * kEntrySize> m_bytes;
};

/// The state of a walk at evenly spaced entries, noted as the walk first passes them. With them a seek in either
/// direction reads a small part of the table.
template <class State>
class Milestones {
 public:
  Milestones() {}

  void reset(uint64_t entryCount) {
    m_spacing = std::max<uint64_t>(entryCount / m_states.size() + 1, kLeastSpacing);
    m_states[0] = {};
    m_count = 1;
    m_due = m_spacing;
  }

  /// The entry whose state is wanted next.
  uint64_t due() const { return m_due; }
  void note(const State& state) {
    m_states[m_count++] = state;
    m_due += m_spacing;
  }

  /// The last milestone that `isBehind`, or else the first, with its entry.
  template <class Predicate>
  std::pair<uint64_t, State> last(Predicate isBehind) const {
    const auto after = std::partition_point(m_states.begin() + 1, m_states.begin() + m_count, isBehind);
    const auto index = static_cast<size_t>(after - m_states.begin()) - 1;
    return {index * m_spacing, m_states[index]};
  }

 private:
  static constexpr uint64_t kLeastSpacing = 32;

  uint64_t m_spacing = kLeastSpacing;
  uint64_t m_due = 0;
  size_t m_count = 0;
  std::array<State, 128> m_states;
};

/// A table whose entries divide the samples into runs. `Run` is the state of the walk, and starts as zeros:
///  - `first` and `end` are its samples, and may be equal;
///  - `take(ByteSpan)` reads the next entry (its bytes, which a call passes in registers: a reader goes through the
///    stack, and is loaded back there before its parts are stored);
///  - `finish()` makes the endless run behind the last entry, and is false if there can be none.
template <class Run>
class RunTable {
 public:
  RunTable() { open({}); }

  void open(const video_fmt_mp4r_table_type& table) {
    m_window.open(table);
    m_milestones.reset(table.entry_count);
    m_run = {};
    m_entry = 0;
  }

  uint32_t entryCount() const { return m_window.table().entry_count; }
  const Run& run() const { return m_run; }

  /// Makes run() the one with that sample.
  [[nodiscard, gnu::always_inline]] bool seek(uint64_t sample, DataChannel& channel) {
    if (sample == m_run.end && m_window.holds(m_entry) && m_entry != m_milestones.due()) {
      m_run.take(m_window.bytes(m_entry++, Run::kEntrySize));
    }
    return (sample >= m_run.first && sample < m_run.end) || walkTo(sample, channel);
  }

  /// Goes to the nearest known run that `isBehind`; the current one counts.
  template <class Predicate>
  void jump(Predicate isBehind) {
    const auto [entry, run] = m_milestones.last(isBehind);
    if (isBehind(m_run) && m_entry >= entry) return;
    m_entry = entry;
    m_run = run;
  }

  template <class Predicate>
  [[nodiscard]] bool advanceWhile(Predicate isPassed, DataChannel& channel) {
    while (isPassed(m_run)) {
      if (m_entry == entryCount()) return m_run.finish() || channel.damaged();
      if (!m_window.hold(m_entry, channel)) return false;
      if (m_entry == m_milestones.due()) m_milestones.note(m_run);
      const uint64_t end = std::min(m_window.end(), m_milestones.due());
      Run run = m_run;
      uint64_t entry = m_entry;
      do {
        run.take(m_window.bytes(entry++, Run::kEntrySize));
      } while (entry < end && isPassed(run));
      m_run = run;
      m_entry = entry;
    }
    return true;
  }

 private:
  [[gnu::noinline]] bool walkTo(uint64_t sample, DataChannel& channel) {
    if (sample != m_run.end) jump([sample](const Run& run) { return run.first <= sample; });
    return advanceWhile([sample](const Run& run) { return run.end <= sample; }, channel);
  }

  Run m_run;
  uint64_t m_entry;  // the next to take
  TableWindow<Run::kEntrySize> m_window;
  Milestones<Run> m_milestones;
};

}  // namespace sarn
