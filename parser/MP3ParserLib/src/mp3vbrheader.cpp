#include "mp3vbrheader.h"

#include <algorithm>
#include <array>

namespace sarn {
namespace {

/// Encoders that write the LAME tag's layout behind the header's fields.
constexpr std::string_view kTaggingEncoders[] = {"LAME", "Lavc", "Lavf"};

/// "Xing", or "Info" at a constant rate, and the LAME tag behind it.
class mp3xingheader final : public mp3vbrheader {
 public:
  /// The encoder's name and the fields before the delay and padding, which are 12 bits each.
  static constexpr size_t kLameDelayOffset = 21;
  static constexpr size_t kLongestHeader = 120;
  static constexpr size_t kSize = kLongestHeader + kLameDelayOffset + 3;

  explicit mp3xingheader(ByteSpan bytes) : m_vbr(matchesAt(bytes, 0, "Xing")) {
    ByteReader in(bytes, 4);
    m_flags = in.be32();
    if ((m_flags & kHasFrames) != 0) m_frames = in.be32();
    if ((m_flags & kHasBytes) != 0) m_bytes = in.be32();
    if ((m_flags & kHasTable) != 0) copyBytes(in.bytes(m_table.size()), m_table);
    if ((m_flags & kHasQuality) != 0) in.skip(4);

    // Without the tag, the bytes behind the fields are the frame's filler.
    const size_t tag = in.position();
    if (std::ranges::none_of(kTaggingEncoders, [&](std::string_view name) { return matchesAt(bytes, tag, name); })) {
      return;
    }
    const uint32_t delayAndPadding = ByteReader(bytes, tag + kLameDelayOffset).be24();
    m_encoderDelay = delayAndPadding >> 12;
    m_padding = delayAndPadding & 0xFFF;
  }

  bool is_vbr_clip() const override { return m_vbr; }
  bool get_seek_function_defined() const override { return (m_flags & kSeekable) == kSeekable; }

  // Entry k tells where k per cent of the duration lie, in 256ths of the bytes. The bytes are divided last, so that a
  // seek in a short clip lands where the table says.
  uint64_t get_seek_position(uint64_t time, uint64_t duration) const override {
    constexpr uint64_t kWhole = 256;
    const uint64_t perMille = rescale(time, 1000, duration);
    const size_t entry = std::min<uint64_t>(perMille / 10, m_table.size() - 1);
    const uint64_t from = m_table[entry];
    const uint64_t step = saturatingSub(entry + 1 < m_table.size() ? m_table[entry + 1] : kWhole, from);
    return rescale(from * 10 + (perMille - entry * 10) * step, m_bytes, kWhole * 10);
  }

 private:
  static constexpr uint32_t kHasFrames = 1;
  static constexpr uint32_t kHasBytes = 2;
  static constexpr uint32_t kHasTable = 4;
  static constexpr uint32_t kHasQuality = 8;
  static constexpr uint32_t kSeekable = kHasFrames | kHasBytes | kHasTable;

  bool m_vbr;
  uint32_t m_flags = 0;
  std::array<uint8_t, 100> m_table{};
};

/// "VBRI", whose table lists the sizes of stretches of equal time.
class mp3vbriheader final : public mp3vbrheader {
 public:
  static constexpr size_t kOffsetInFrame = 36;
  static constexpr size_t kSize = 26;

  explicit mp3vbriheader(ByteSpan bytes) {
    constexpr size_t kCountsOffset = 10;  // behind the name, the version, the delay and the quality
    ByteReader in(bytes, kCountsOffset);
    m_bytes = in.be32();
    m_frames = in.be32();
    m_entries = in.be16();
    m_scale = std::max<uint16_t>(in.be16(), 1);
    m_entrySize = in.be16();
    m_framesPerEntry = in.be16();
  }

  PARSER_ERRORTYPE readTable(ClipReader& clip, uint64_t offset) {
    if (m_entries == 0 || m_entrySize == 0 || m_entrySize > sizeof(uint32_t)) return PARSER_ErrorFileCorrupt;
    auto table = clip.load(offset, uint64_t{m_entries} * m_entrySize);
    m_table = std::move(*table);
    return table.error();
  }

  bool get_seek_function_defined() const override { return m_frames != 0 && m_bytes != 0 && m_framesPerEntry != 0; }

  // Goes to the end of the stretch that holds the time, and back by the share of it that lies later. The entries
  // add up to the whole clip, so each stretch lasts an equal share of its duration.
  uint64_t get_seek_position(uint64_t time, uint64_t duration) const override {
    const float step = static_cast<float>(duration) / static_cast<float>(m_entries);
    const auto target = static_cast<float>(time);
    uint64_t offset = 0;
    uint64_t stretch = 0;
    float reached = 0;
    for (ByteReader in(m_table); reached <= target && !in.atEnd();) {
      stretch = in.be(m_entrySize) * m_scale;
      offset = saturatingAdd(offset, stretch);
      reached += step;
    }
    const float halfAFrame = 0.5F / static_cast<float>(m_framesPerEntry);
    const float share = (reached - target) / step + halfAFrame;
    return saturatingSub(offset, saturate<uint64_t>(share * static_cast<float>(stretch)));
  }

 private:
  uint16_t m_entries = 0;
  uint16_t m_scale = 1;
  uint16_t m_entrySize = 0;
  uint16_t m_framesPerEntry = 0;
  TrackedBytes m_table;
};

size_t sideInformationSize(const tech_data_mp3& frame) {
  if (frame.layer != tech_data_mp3::kLayer3) return 0;
  if (frame.version == tech_data_mp3::kMpeg1) return frame.channels() == 1 ? 17 : 32;
  return frame.channels() == 1 ? 9 : 17;
}

}  // namespace

Result<bool> mp3vbrheader::isInFrame(ClipReader& clip, uint64_t offset, const tech_data_mp3& frame) {
  const size_t xingOffset = tech_data_mp3::kSize + sideInformationSize(frame);
  const ClipBytes start = clip.viewUpTo(offset, std::max(xingOffset, mp3vbriheader::kOffsetInFrame) + 4);
  SARN_TRY(start);
  return matchesAt(start.bytes, xingOffset, "Xing") || matchesAt(start.bytes, xingOffset, "Info") ||
         matchesAt(start.bytes, mp3vbriheader::kOffsetInFrame, "VBRI");
}

Result<Tracked<mp3vbrheader>> mp3vbrheader::read(ClipReader& clip, uint64_t offset, const tech_data_mp3& frame) {
  const size_t xingOffset = tech_data_mp3::kSize + sideInformationSize(frame);
  const ClipBytes start = clip.viewUpTo(offset, xingOffset + mp3xingheader::kSize);
  SARN_TRY(start);

  if (matchesAt(start.bytes, xingOffset, "Xing") || matchesAt(start.bytes, xingOffset, "Info")) {
    auto xing = makeTracked<mp3xingheader>(Here(), slice(start.bytes, xingOffset));
    if (!xing) return PARSER_ErrorMemAllocFail;
    return {std::move(xing)};
  }

  if (!matchesAt(start.bytes, mp3vbriheader::kOffsetInFrame, "VBRI")) return {nullptr};
  auto vbri = makeTracked<mp3vbriheader>(Here(), slice(start.bytes, mp3vbriheader::kOffsetInFrame));
  if (!vbri) return PARSER_ErrorMemAllocFail;
  const PARSER_ERRORTYPE error = vbri->readTable(clip, offset + mp3vbriheader::kOffsetInFrame + mp3vbriheader::kSize);
  if (isTransient(error)) return error;
  if (error != PARSER_ErrorNone) return {nullptr};
  return {std::move(vbri)};
}

}  // namespace sarn
