/*
 * Builds ISO base media files out of byte strings: a helper returns the finished bytes of a box,
 * and its caller joins them into the payload of the box around it. The conversion to Bytes writes
 * 'ftyp' and 'moov', then either one 'mdat' with the samples of all tracks or pairs of 'moof' and
 * 'mdat' until fragment() comes back empty. Boxes that hold offsets past their own end are built
 * twice, first to learn their size and then with the right values. This works because such an
 * offset takes four bytes whatever its value.
 */
#include "support/mp4.h"

#include <algorithm>
#include <numeric>

namespace sarn::test {
namespace {

// One tick is a millisecond, so sampleMs and sampleDurations are written unscaled.
constexpr uint32_t kTimescale = 1000;
constexpr size_t kHeaderSize = 8;

size_t idOf(const Mp4Track& track, size_t place) { return track.id != 0 ? track.id : place; }

// The matrix has nine words: 0x10000 is 1.0 in 16.16 fixed point, but the last column is 2.30,
// where 1.0 is 0x40000000.
Bytes identityMatrix() { return ByteBuilder().be32(0x10000).fill(12).be32(0x10000).fill(12).be32(0x40000000); }

// `rows` must hold exactly `count` rows, as the count is written unchecked.
Bytes table(std::string_view type, size_t count, const Bytes& rows) {
  return fullBox(type, ByteBuilder().be32(count).bytes(rows));
}

Bytes join(const std::vector<Bytes>& parts, size_t first = 0, size_t end = SIZE_MAX) {
  ByteBuilder all;
  for (size_t i = first; i < std::min(end, parts.size()); ++i) all.bytes(parts[i]);
  return all;
}

/// Describes the track's first `count` samples, which lie one after another from `offset`.
Bytes sampleTable(const Mp4Track& track, size_t count, size_t offset) {
  ByteBuilder runs, sizes, offsets;
  for (size_t i = 0; i < count; ++i) {
    // A row is first chunk, samples per chunk and description. With one sample to a chunk, chunk
    // numbers are sample numbers from 1.
    runs.be32(i + 1).be32(1).be32(track.descriptionIndexes.empty() ? 1 : track.descriptionIndexes[i]);
    sizes.be32(track.samples[i].size());
    offsets.be32(offset);
    offset += track.samples[i].size();
  }
  ByteBuilder durations;
  for (size_t i = 0; i < count && !track.sampleDurations.empty(); ++i) durations.be32(1).be32(track.sampleDurations[i]);
  // Without samples, as in the 'moov' of a fragmented movie, the table has no rows instead of a
  // row for zero samples.
  const Bytes times = !track.sampleDurations.empty() ? table("stts", count, durations)
                      : count != 0                   ? table("stts", 1, ByteBuilder().be32(count).be32(track.sampleMs))
                                                     : table("stts", 0, {});
  return box("stbl", table("stsd", track.entries.size(), join(track.entries)) + times + table("stsc", count, runs) +
                         fullBox("stsz", ByteBuilder().be32(0).be32(count).bytes(sizes)) +
                         table("stco", count, offsets) + track.tableBoxes);
}

Bytes trackBox(const Mp4Track& track, size_t id, size_t count, size_t offset) {
  // Three letters of five bits, each less 0x60: 'eng' is 5, 14 and 7, and 5 * 1024 + 14 * 32 + 7
  // is 0x15C7.
  constexpr uint16_t kEnglish = 0x15C7;
  const size_t duration = track.sampleDurations.empty() ? count * track.sampleMs
                                                        : std::accumulate(track.sampleDurations.begin(),
                                                                          track.sampleDurations.begin() + count, 0UL);
  const Bytes header = ByteBuilder()
                           .fill(8)
                           .be32(id)
                           .be32(0)
                           .be32(duration)
                           .fill(16)
                           .bytes(identityMatrix())
                           .be32(160 << 16)
                           .be32(120 << 16);
  // Flag 1 says that the samples are in this same file, so the entry carries no location.
  const Bytes references = box("dinf", table("dref", 1, fullBox("url ", {}, 0, 1)));
  const Bytes media = fullBox("mdhd", ByteBuilder().fill(8).be32(kTimescale).be32(duration).be16(kEnglish).be16(0)) +
                      fullBox("hdlr", ByteBuilder().be32(0).text(track.handler).fill(13)) +
                      box("minf", references + sampleTable(track, count, offset));
  return box("trak", fullBox("tkhd", header, 0, 3) + track.trackBoxes + box("mdia", media));
}

Bytes movieBox(const Mp4Movie& movie, size_t dataOffset) {
  const bool fragmented = movie.samplesPerFragment != 0;
  ByteBuilder tracks, defaults;
  size_t duration = 0;
  for (size_t place = 1; const Mp4Track& track : movie.tracks) {
    const size_t id = idOf(track, place++);
    tracks.bytes(trackBox(track, id, fragmented ? 0 : track.samples.size(), dataOffset));
    defaults.bytes(fullBox("trex", ByteBuilder().be32(id).be32(1).be32(track.sampleMs).fill(8)));
    // The tracks' samples lie in the 'mdat' one track after another, in the order in which the
    // conversion to Bytes joins them.
    dataOffset += join(track.samples).size();
    duration = std::max(duration, track.samples.size() * track.sampleMs);
  }
  ByteBuilder header;
  header.be64(movie.creationTime).be64(0).be32(kTimescale).be64(fragmented ? 0 : duration).be32(0x10000).be16(0x100);
  header.fill(10).bytes(identityMatrix()).fill(24).be32(movie.tracks.size() + 1);
  // A fragmented movie has a duration of 0 in 'mvhd', and 'mehd' tells the length over all
  // fragments instead.
  const Bytes extends = fragmented ? box("mvex", fullBox("mehd", ByteBuilder().be32(duration)) + defaults) : Bytes();
  return box("moov", fullBox("mvhd", header, 1) + tracks + extends + movie.movieBoxes);
}

/// Both offsets count from the start of the 'moof'.
Bytes trackFragment(const Mp4Track& track, size_t id, size_t first, size_t end, size_t ownOffset, size_t dataOffset) {
  constexpr uint32_t kBaseIsMoof = 0x20000;
  constexpr uint32_t kOffsetAndSizes = 0x201;
  // This flag belongs to 'senc' and the next to 'tfhd', so their equal values do not clash.
  constexpr uint32_t kHasSubsamples = 2;
  constexpr uint32_t kDescriptionIndex = 2;
  ByteBuilder sizes;
  for (size_t i = first; i < end; ++i) sizes.be32(track.samples[i].size());
  ByteBuilder header;
  header.be32(id);
  if (!track.descriptionIndexes.empty()) header.be32(track.descriptionIndexes[first]);
  // 'tfdt' is the start time of the fragment: with two samples of 100 ms to a fragment, the third
  // has `first` = 4 and starts at 400.
  const Bytes boxes =
      fullBox("tfhd", header, 0, kBaseIsMoof | (track.descriptionIndexes.empty() ? 0 : kDescriptionIndex)) +
      fullBox("tfdt", ByteBuilder().be32(first * track.sampleMs)) +
      fullBox("trun", ByteBuilder().be32(end - first).be32(dataOffset).bytes(sizes), 0, kOffsetAndSizes);
  const auto infos = track.auxiliaryInfo.begin();
  if (track.auxiliaryInfo.empty() ||
      std::all_of(infos + first, infos + end, [](const Bytes& each) { return each.empty(); })) {
    return box("traf", boxes);
  }

  ByteBuilder infoSizes;
  // 'saiz' gives each size one byte, so the information of a sample must stay below 256 bytes.
  for (size_t i = first; i < end; ++i) infoSizes.u8(track.auxiliaryInfo[i].size());
  // An empty 'senc' is as long as what precedes the first entry of a full one: 8 bytes of header,
  // 4 of version and flags and 4 of count. The offset thus points at the entries and not at the
  // box.
  const size_t infoOffset = ownOffset + kHeaderSize + boxes.size() + table("senc", 0, {}).size();
  const Bytes info = ByteBuilder().be32(end - first).bytes(join(track.auxiliaryInfo, first, end));
  return box("traf", boxes + fullBox("senc", info, 0, kHasSubsamples) +
                         fullBox("saiz", ByteBuilder().u8(0).be32(end - first).bytes(infoSizes)) +
                         table("saio", 1, ByteBuilder().be32(infoOffset)));
}

/// Empty when no track has samples left.
Bytes fragment(const Mp4Movie& movie, size_t number) {
  const size_t first = (number - 1) * movie.samplesPerFragment;
  Bytes moof, data;
  const size_t moofHeaderSize = movie.longFragmentSizes ? kHeaderSize + 8 : kHeaderSize;
  // The second round knows how large the 'moof' is.
  for (int round = 0; round < 2; ++round) {
    Bytes children = fullBox("mfhd", ByteBuilder().be32(number)) + movie.fragmentBoxes;
    data.clear();
    for (size_t place = 1; const Mp4Track& track : movie.tracks) {
      const size_t id = idOf(track, place++);
      const size_t end = std::min(first + movie.samplesPerFragment, track.samples.size());
      // A track that has run out gets no 'traf', while longer ones go on.
      if (first >= end) continue;
      // In the first round `moof` is still empty and this value is too small, but the size of the
      // box comes out right.
      const size_t dataOffset = moof.size() + kHeaderSize + data.size();
      children = children + trackFragment(track, id, first, end, moofHeaderSize + children.size(), dataOffset);
      data = data + join(track.samples, first, end);
    }
    // A size of 1 tells the reader that the real one follows the type in 64 bits, which makes the
    // header 16 bytes.
    moof = movie.longFragmentSizes
               ? ByteBuilder().be32(1).text("moof").be64(moofHeaderSize + children.size()).bytes(children)
               : box("moof", children);
  }
  return data.empty() ? Bytes() : moof + box("mdat", data);
}

}  // namespace

// The size counts its own header, so a payload of 10 bytes gives 18. This holds only for a type of
// four characters.
Bytes box(std::string_view type, const Bytes& payload) {
  return ByteBuilder().be32(payload.size() + kHeaderSize).text(type).bytes(payload);
}

Bytes fullBox(std::string_view type, const Bytes& fields, uint8_t version, uint32_t flags) {
  return box(type, ByteBuilder().u8(version).be24(flags).bytes(fields));
}

// The 1 is the data reference index, which picks the only entry of the 'dref' from trackBox().
Bytes sampleEntry(std::string_view type, const Bytes& rest) {
  return box(type, ByteBuilder().fill(6).be16(1).bytes(rest));
}

Bytes audioEntry(std::string_view type, const Bytes& children) {
  return sampleEntry(type, ByteBuilder().fill(8).be16(2).be16(16).be32(0).be16(48000).be16(0).bytes(children));
}

Bytes visualEntry(std::string_view type, const Bytes& children) {
  ByteBuilder fields;
  fields.fill(16).be16(160).be16(120).be32(72 << 16).be32(72 << 16).be32(0).be16(1).fill(32).be16(24).be16(0xFFFF);
  return sampleEntry(type, fields.bytes(children));
}

// The descriptors nest and each tells its length, so a change inside must be carried to the
// lengths around it.
Bytes aacEsds() {
  return fullBox("esds", fromHex("0319 0001 00  0411 40 15 000000 00000000 00000000  0502 1190  0601 02"));
}

// The low two bits hold the length size less one: 4 writes 0xFF and 1 writes 0xFC. Sizes outside 1
// to 4 do not fit.
Bytes avcC(uint32_t nalLengthSize) {
  return box(
      "avcC",
      ByteBuilder().hex("01 42 C0 0B").u8(0xFC | (nalLengthSize - 1)).hex("E1 0008 6742C00BDA0A11F9 01 0004 68CE0FC8"));
}

Mp4Track aacTrack(std::vector<Bytes> samples) {
  return {.handler = "soun", .entries = {audioEntry("mp4a", aacEsds())}, .samples = std::move(samples)};
}

Mp4Movie::operator Bytes() const {
  const Bytes brands = box("ftyp", ByteBuilder().text("isom").be32(0).text("isommp42"));
  // The inner movieBox() is built only to be measured. 'ftyp' takes 24 bytes, so after a 'moov' of
  // 600 the samples begin at 24 + 600 + 8 = 632, past the header of the 'mdat'.
  Bytes file = brands + movieBox(*this, brands.size() + movieBox(*this, 0).size() + kHeaderSize);
  if (samplesPerFragment == 0) {
    ByteBuilder data;
    for (const Mp4Track& track : tracks) data.bytes(join(track.samples));
    return file + box("mdat", data);
  }
  // The loop ends because samplesPerFragment is not 0 here, so each number starts further on until
  // no track has samples left.
  for (size_t number = 1;; ++number) {
    const Bytes next = fragment(*this, number);
    if (next.empty()) return file;
    file = std::move(file) + next;
  }
}

}  // namespace sarn::test
