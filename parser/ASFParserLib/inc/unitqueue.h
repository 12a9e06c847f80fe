#pragma once

#include <algorithm>

#include "sarnbuffer.h"

namespace sarn::asf {

/// An audio object or a video frame.
struct UnitHeader {
  uint64_t time = 0;  // with the preroll
  uint64_t qwSampleId = 0;
  uint32_t size = 0;
  bool bKeyFrame = false;
};

struct Unit : UnitHeader {
  ByteSpan data;
};

/// The complete units of one stream, and behind them at most one that is still open for fragments. Two buffers take
/// turns, one filling while the other drains, so that the bytes held need not be moved down.
class UnitQueue {
 public:
  /// Makes sure that beginning so many units and adding so many bytes cannot fail.
  [[nodiscard]] bool reserve(size_t units, size_t bytes) {
    if (!isOpen() && m_draining.empty()) std::swap(m_draining, m_filling);
    const size_t needed = units * sizeof(UnitHeader) + bytes;
    return m_filling.reserveSpare(m_filling.empty() ? std::max(needed, kLeastReserve) : needed);
  }

  /// No unit may be open.
  void begin(const UnitHeader& header) {
    m_open = header;
    m_missing = header.size;
    write(bytesOfRecord(header));
  }

  /// Takes at most missing() bytes. The last of them completes the unit.
  void add(ByteSpan fragment) {
    write(fragment);
    m_missing -= fragment.size();
    if (m_missing == 0) ++m_complete;
  }

  bool isOpen() const { return m_missing != 0; }
  size_t missing() const { return m_missing; }

  void dropOpenUnit() {
    if (isOpen()) m_filling.truncate(m_filling.size() - (sizeof m_open + m_open.size - m_missing));
    m_missing = 0;
  }

  /// The open unit, with the data that it has so far.
  Unit openUnit() const { return {m_open, m_filling.bytes().last(m_open.size - m_missing)}; }

  size_t completeUnits() const { return m_complete; }
  size_t bytesHeld() const { return m_draining.size() + m_filling.size(); }

  /// These two need a complete unit. Its data stays valid until the queue is next changed.
  Unit front() const {
    ByteReader in(m_draining.empty() ? m_filling.bytes() : m_draining.bytes());
    UnitHeader header;
    copyBytes(in.bytes(sizeof header), {reinterpret_cast<uint8_t*>(&header), sizeof header});
    return {header, in.bytes(header.size)};
  }

  void pop() {
    (m_draining.empty() ? m_filling : m_draining).consume(sizeof(UnitHeader) + front().size);
    --m_complete;
  }

  void clear() {
    m_draining.clear();
    m_filling.clear();
    m_complete = m_missing = 0;
  }

 private:
  static constexpr size_t kLeastReserve = size_t{16} << 10;

  void write(ByteSpan bytes) { m_filling.commit(copyBytes(bytes, m_filling.spare())); }

  SARNBuffer m_draining;
  SARNBuffer m_filling;
  size_t m_complete = 0;
  UnitHeader m_open;
  size_t m_missing = 0;
};

}  // namespace sarn::asf
