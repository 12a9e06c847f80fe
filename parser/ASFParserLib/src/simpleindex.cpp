/*
 * Finds the Simple Index Object behind the packets and answers which entries name the same packet.
 * The search starts from the Data Object's size and steps from object to object. Before an index
 * is handed out, its entries are checked to be in range and never to fall. Both binary searches
 * rely on that order.
 */
#include "simpleindex.h"

#include "asfguids.h"

namespace sarn::asf {
namespace {

constexpr uint64_t kObjectHeadSize = 24;
// Behind the Data Object, before the Simple Index Object.
constexpr int kMostIndexObjects = 8;
// Six bytes an entry: with the usual second between entries, that is three weeks.
constexpr uint64_t kMostIndexBytes = uint64_t{16} << 20;

uint64_t ticksOf(uint64_t ms) { return saturatingMul(ms, kTicksPerMillisecond); }

}  // namespace

std::optional<SimpleIndex> SimpleIndex::find(ClipReader& clip, const HeaderInfo& info) {
  // The last test keeps the subtraction below from wrapping.
  if (info.isBroadcast() || info.dwPacketCount == 0 || info.cbFirstPacketOffset < kDataObjectHeadSize) {
    return std::nullopt;
  }
  const uint64_t dataObject = info.cbFirstPacketOffset - kDataObjectHeadSize;
  const ClipBytes data = clip.view(dataObject, kObjectHeadSize);
  if (!data) return std::nullopt;
  ByteReader in(data.bytes, sizeof(Guid));
  const uint64_t dataSize = in.le64();
  // A size too small for the packets would send the search into the middle of them. The product is
  // taken in 64 bits so that it cannot overflow 32.
  if (dataSize < kDataObjectHeadSize + uint64_t{info.dwPacketCount} * info.cbPacketSize) return std::nullopt;
  uint64_t offset = saturatingAdd(dataObject, dataSize);
  for (int objects = 0; objects < kMostIndexObjects; ++objects) {
    const ClipBytes head = clip.view(offset, kObjectHeadSize);
    if (!head) return std::nullopt;
    ByteReader object(head.bytes);
    const Guid id = readGuid(object);
    const uint64_t size = object.le64();
    // A size below the head's could leave the loop where it stands, and one beyond the clip would
    // lead out of it.
    if (size < kObjectHeadSize || !clip.contains(offset, size)) return std::nullopt;
    if (id == kSimpleIndexObject) return parse(clip, info, offset, size);
    offset += size;
  }
  return std::nullopt;
}

std::optional<SimpleIndex> SimpleIndex::parse(ClipReader& clip, const HeaderInfo& info, uint64_t offset,
                                              uint64_t size) {
  constexpr uint64_t kFieldsAt = kObjectHeadSize + sizeof(Guid);  // behind the file id
  // 24 + 16 + 16, so entries begin at byte 56. An object of 656 bytes has room for 100 entries of
  // six bytes.
  constexpr uint64_t kEntriesAt = kFieldsAt + 16;
  if (size < kEntriesAt) return std::nullopt;
  const ClipBytes fields = clip.view(offset + kFieldsAt, kEntriesAt - kFieldsAt);
  if (!fields) return std::nullopt;
  ByteReader in(fields.bytes);
  const uint64_t interval = in.le64();
  in.skip(4);  // the most packets that an entry spans
  const uint64_t count = in.le32();
  if (interval == 0 || count == 0 || count * kEntrySize > size - kEntriesAt) return std::nullopt;
  // Its entries reach the end of the clip, whose times they count with the preroll or without it.
  const uint64_t fewest = ticksOf(info.playDuration()) / interval;
  // With a second between entries, 10.5 s of play and 13.5 s with the preroll, fewest is 10 and
  // most is 14 + 2. Counts from 9 to 16 then pass.
  const uint64_t most = (ticksOf(info.msDuration) + interval - 1) / interval + 2;
  if (count + 1 < fewest || count > most) return std::nullopt;

  auto entries = clip.loadShared(offset + kEntriesAt, count * kEntrySize, kMostIndexBytes, "a Simple Index Object");
  if (!entries) return std::nullopt;
  SimpleIndex index(std::move(*entries), interval);
  for (size_t entry = 0; entry < index.size(); ++entry) {
    const uint32_t packet = index.packetAt(entry);
    // Equal neighbours are allowed, but a packet number that falls refuses the whole index.
    if (packet >= info.dwPacketCount || (entry != 0 && packet < index.packetAt(entry - 1))) return std::nullopt;
    // Counts runs, not entries: packets 0, 0, 3, 3, 7 give 3.
    if (entry == 0 || packet != index.packetAt(entry - 1)) ++index.m_packetsNamed;
  }
  return index;
}

// The first entry behind `entry` that names a later packet, or size() if none does. In 0, 0, 3, 3,
// 7, entry 2 gives 4. `entry` must be below size().
size_t SimpleIndex::nextRun(size_t entry) const {
  const uint32_t packet = packetAt(entry);
  size_t low = entry + 1;
  size_t high = size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (packetAt(middle) <= packet) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The first entry that names the same packet, possibly `entry` itself: in 0, 0, 3, 3, 7, entry 3
// gives 2.
size_t SimpleIndex::runStart(size_t entry) const {
  const uint32_t packet = packetAt(entry);
  size_t low = 0;
  size_t high = entry;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (packetAt(middle) < packet) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace sarn::asf
