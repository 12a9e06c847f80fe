/*
 * Maps the stream types of a program map to codecs and keeps the table of streams that the parser
 * fills while opening. Entries are added by UpdateStreamInfo, looked up by id or type, and
 * completed in place through the pointers handed out.
 */
#include "mp2streaminfo.h"

#include <algorithm>

#include "log.h"

namespace sarn::mp2 {
namespace {

struct StreamTypeRow {
  uint8_t streamType;
  Codec codec;
  // A row that names one codec uses it for HDMV too; a second one, even kNone, overrides it there.
  Codec hdmvCodec = codec;
};

// MPEG audio gets its true layer from its first frame.
constexpr StreamTypeRow kStreamTypes[] = {
    {0x02, Codec::kMpeg2Video},
    {0x03, Codec::kMpegLayer3},
    {0x04, Codec::kMpegLayer2},
    {0x0F, Codec::kAac},
    {0x10, Codec::kMpeg4Visual},
    {0x1B, Codec::kH264},
    {0x24, Codec::kHevc},
    {0x25, Codec::kHevc},
    {0x80, Codec::kNone, Codec::kHdmvLpcm},
    {0x81, Codec::kAc3},
    {0x82, Codec::kDts},
    {0x83, Codec::kLpcm, Codec::kAc3},
    {0x84, Codec::kNone, Codec::kEac3},
    {0x85, Codec::kNone, Codec::kDts},
    {0x86, Codec::kDts},
    {0x87, Codec::kEac3, Codec::kNone},
    // GStreamer's, with no descriptor at all, in 188-byte and 192-byte packets alike.
    {0x8A, Codec::kDts},
    {0x92, Codec::kImage92},
    {0x93, Codec::kImage93},
    {0xA0, Codec::kAc4, Codec::kNone},
    {0xEA, Codec::kVc1},
};

}  // namespace

Codec codecOfStreamType(uint8_t streamType, bool hdmv) {
  for (const StreamTypeRow& row : kStreamTypes) {
    // For example 0x83 is kLpcm, but kAc3 when hdmv is set.
    if (row.streamType == streamType) return hdmv ? row.hdmvCodec : row.codec;
  }
  return Codec::kNone;
}

StreamInfo* StreamTable::find(uint32_t id) {
  StreamInfo* found = std::find_if(m_entries.begin(), m_entries.end(), [id](auto& entry) { return entry.id == id; });
  return found != m_entries.end() ? found : nullptr;
}

StreamInfo* StreamTable::first(TrackType type) {
  StreamInfo* found =
      std::find_if(m_entries.begin(), m_entries.end(), [type](auto& entry) { return entry.type == type; });
  return found != m_entries.end() ? found : nullptr;
}

// Returns null if the table cannot grow. Only a stream of the described type starts incomplete and
// is waited for; others need no parameters. The type names are indexed by TrackType, so they must
// keep its order.
StreamInfo* StreamTable::UpdateStreamInfo(uint16_t id, uint8_t streamType, Codec codec) {
  constexpr const char* kTypeNames[] = {"", "Audio", "Video", "Image"};
  const TrackType type = trackTypeOf(codec);
  if (first(type) == nullptr) SARN_LOG(kLogMedium, "m_n%sPIDSelected %u", kTypeNames[static_cast<size_t>(type)], id);
  StreamInfo* entry = m_entries.Increase();
  if (entry == nullptr) return nullptr;
  entry->id = id;
  entry->streamType = streamType;
  entry->codec = entry->announcedCodec = codec;
  entry->type = type;
  // All that is ever known of an image comes from the program map.
  entry->complete = entry->type != m_described || entry->type == TrackType::kImage;
  return entry;
}

// The index comes from the address, so entry must be the table's own element and not a copy.
void StreamTable::remove(const StreamInfo& entry) { m_entries.erase(static_cast<size_t>(&entry - m_entries.data())); }

}  // namespace sarn::mp2
