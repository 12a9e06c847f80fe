#include "auxiliaryinfo.h"

namespace sarn {

// Offsets count from the base data offset, but some packagers count from the 'moof' even where 'tfhd' names another
// base. The 'senc' box, which holds what they point at, tells the two apart.
uint64_t AuxiliaryTables::locate(uint64_t entry) const {
  const auto inSenc = [this](uint64_t offset) { return offset >= sencStart && offset < sencEnd; };
  const uint64_t fromBase = saturatingAdd(base, entry);
  const uint64_t fromMoof = saturatingAdd(moofOffset, entry);
  return !inSenc(fromBase) && inSenc(fromMoof) ? fromMoof : fromBase;
}

bool AuxiliaryWalk::describe(const AuxiliaryTables& aux, uint64_t listedFrom, uint64_t entry, uint64_t origin,
                             video_fmt_sample_info_type& record, DataChannel& channel) {
  m_offsets.open(aux.offsets);
  const std::optional<uint64_t> originOffset = m_offsets.number(entry, channel);
  if (!originOffset) return false;

  std::optional<uint64_t> size = aux.defaultSize;
  uint64_t before = (record.sample - origin) * aux.defaultSize;
  if (aux.defaultSize == 0) {
    m_sizes.open(aux.sizes);
    if (m_place.origin != origin || m_place.sample > record.sample) m_place = {.origin = origin, .sample = origin};
    for (;; ++m_place.sample) {
      size = m_sizes.number(m_place.sample - listedFrom, channel);
      if (!size) return false;
      if (m_place.sample == record.sample) break;
      m_place.offset += *size;
    }
    before = m_place.offset;
  }
  record.aux_info_size = static_cast<uint32_t>(*size);
  record.aux_info_offset = saturatingAdd(aux.locate(*originOffset), before);
  return true;
}

}  // namespace sarn
