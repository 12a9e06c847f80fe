/*
 * Checks and keeps the sample entries of text and metadata tracks and hands them to the client as
 * format blocks. ParseTimedTextAtom and ParseMetaDataAtom load an entry, check or reduce it, and
 * leave it to keep, which adds a row; the getters then find the block by stream and description
 * index. A damaged entry gets a row without a block, so that the indexes of those behind it hold.
 * Entries must be parsed in file order, because isKept compares offsets with the last row only.
 * The latest 'subs' payload is held apart from the rows.
 */
#include "sampledescriptions.h"

#include <algorithm>

#include "answers.h"
#include "log.h"

namespace sarn {
namespace {

/// The reserved bytes and the data reference index with which every sample entry begins.
constexpr size_t kSampleEntrySize = 8;
constexpr size_t kMaxStringSize = 255;

bool isSoundFontRecord(ByteReader& in) {
  in.skip(2);
  const uint8_t nameLength = in.u8();
  if (in.ok() && nameLength == 0) {
    SARN_LOG(kLogError, "FontRecord::FontRecord fontlength <= 0");
    return false;
  }
  in.skip(nameLength);
  if (!in.ok()) SARN_LOG(kLogError, "FontRecord::FontRecord read failed");
  return in.ok();
}

// Works on its own copy of the reader. The table is optional, so an entry that ends here is sound.
bool isSoundFontTable(ByteReader in) {
  if (in.atEnd()) return true;
  const uint32_t boxSize = in.be32();
  in.skip(4);
  const uint16_t count = in.be16();
  if (!in.ok() || boxSize <= BoxHeader::kLeastSize) {
    SARN_LOG(kLogError, "FontTableAtom::FontTableAtom _success is already false");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (isSoundFontRecord(in)) continue;
    SARN_LOG(kLogError, "FontTableAtom::FontTableAtom read failed");
    return false;
  }
  return true;
}

/// A 'tx3g' entry (3GPP TS 26.245) goes to the client as it is stored, so its fields are only checked.
bool isSoundTextSampleEntry(ByteSpan payload) {
  constexpr size_t kDisplayFieldsSize = 10;
  constexpr size_t kBoxRecordSize = 8;
  constexpr size_t kStyleRecordSize = 12;

  ByteReader in(payload, kSampleEntrySize);
  if (!in.ok()) {
    SARN_LOG(kLogError, "SampleEntry::SampleEntry %s", payload.empty() ? "_success is already false " : "read failure");
    return true;
  }
  // Behind the first 8 bytes these fields and the style take 10 + 8 + 12, so a font table begins
  // at byte 38.
  in.skip(kDisplayFieldsSize + kBoxRecordSize);
  if (!in.ok()) {
    SARN_LOG(kLogError, "TextSampleEntry:: TextSampleEntry _pBoxRecord is corrupted");
    return false;
  }
  in.skip(kStyleRecordSize);
  if (!in.ok()) {
    SARN_LOG(kLogError, "StyleRecord::StyleRecord read failure");
    SARN_LOG(kLogError, "TextSampleEntry:: TextSampleEntry _pStyleRecord is corrupted");
    return false;
  }
  if (isSoundFontTable(in)) return true;
  SARN_LOG(kLogError, "TextSampleEntry:: TextSampleEntry _pFontTableAtom is corrupted");
  return false;
}

/// A run without a terminator ends after 256 bytes, the last of which is dropped.
ByteSpan readNullTerminatedString(ByteReader& in) {
  ByteReader run(slice(in.rest(), 0, kMaxStringSize + 1));
  const ByteSpan text = bytesOf(run.cString());
  in.skip(run.position());
  return slice(text, 0, kMaxStringSize);
}

/// Nothing for a damaged 'mett' entry.
std::optional<ByteSpan> mimeFormatOf(ByteSpan payload) {
  ByteReader in(payload);
  // Some recorders write the MIME format alone, with none of the fields before it.
  if (!payload.empty() && payload.front() != 0) return readNullTerminatedString(in);
  in.skip(kSampleEntrySize);
  if (!in.ok()) return std::nullopt;
  // With one string only, that string is the format: 'text/plain' and its zero end the entry. When
  // more follows, the first string is the encoding, often empty, and the second is returned.
  const ByteSpan contentEncoding = readNullTerminatedString(in);
  return in.atEnd() ? contentEncoding : readNullTerminatedString(in);
}

/// Writes the low byte of each character of a UTF-8 text, and a terminator.
void writeNarrowed(ByteSpan utf8, ByteWriter& out) {
  for (ByteReader in(utf8); !in.atEnd();) {
    uint32_t character = in.u8();
    // C3 A9 needs one more byte: 0xC3 << 6 | 0x29 is 0x30E9, whose low byte 0xE9 is written. The
    // marker bits of the lead byte need no mask, as they end up above the low byte.
    const int continuations = character < 0xC0 ? 0 : character < 0xE0 ? 1 : 2;
    for (int i = 0; i < continuations; ++i) character = character << 6 | (in.u8() & 0x3FU);
    if (in.ok()) out.u8(static_cast<uint8_t>(character));
  }
  out.u8(0);
}

/// An entry that is damaged, or that the clip ends inside, goes without its format block.
constexpr PARSER_ERRORTYPE kDamagedEntry = PARSER_ErrorInvalidParam;

void logFailure(PARSER_ERRORTYPE error, const char* function, const char* entryClass) {
  if (error == PARSER_ErrorMemAllocFail) {
    SARN_LOG(kLogFatal, "Mpeg4File::%s Memory allocation failure", function);
  } else if (error != PARSER_ErrorNone && error != PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogFatal, "Mpeg4File::%s %s failure", function, entryClass);
  }
}

Result<TrackedBytes> loadTextSampleEntry(ClipReader& clip, const Atom& atom) {
  auto box = loadWholeAtom(clip, atom);
  // Only 'tx3g' is checked; other entries are passed on as loaded. The check starts behind the box
  // header, which stays part of the block.
  if (box && atom.type == fourCC("tx3g") && !isSoundTextSampleEntry(slice(box->span(), BoxHeader::kLeastSize))) {
    return kDamagedEntry;
  }
  return box;
}

Result<TrackedBytes> loadMimeFormat(ClipReader& clip, const Atom& atom) {
  // 8 bytes and two strings of at most 256 each: 520 bytes, however large the entry claims to be.
  constexpr uint64_t kMostThatIsRead = kSampleEntrySize + 2 * (kMaxStringSize + 1);
  const ClipBytes payload = clip.view(atom.payloadOffset, std::min(atom.payloadSize, kMostThatIsRead));
  SARN_TRY(payload);
  const auto mimeFormat = mimeFormatOf(payload.bytes);
  if (!mimeFormat) return kDamagedEntry;

  // Holds 255 characters and the terminator, since narrowing never writes more bytes than it
  // reads.
  std::array<uint8_t, kMaxStringSize + 1> text{};
  ByteWriter out(text);
  writeNarrowed(*mimeFormat, out);
  auto copy = TrackedBytes::copyOf(std::span(text).first(out.size()));
  if (!copy) return PARSER_ErrorMemAllocFail;
  return copy;
}

void setTextData(ByteSpan data, FileSourceTextSampleModifiers& area) {
  area.text_data_size = static_cast<uint16_t>(copyBytes(data, area.text_data));
}

}  // namespace

PARSER_ERRORTYPE SampleDescriptions::ParseTimedTextAtom(ClipReader& clip, const Atom& atom, uint32_t stream) {
  // Returns before loading, so a repeated walk adds no second row and logs no failure twice.
  if (isKept(atom)) return PARSER_ErrorNone;
  Result<TrackedBytes> block = loadTextSampleEntry(clip, atom);
  logFailure(block.error(), "ParseTimedTextAtom", "TextSampleEntry");
  return keep(atom, stream, std::move(block));
}

PARSER_ERRORTYPE SampleDescriptions::ParseMetaDataAtom(ClipReader& clip, const Atom& atom, uint32_t stream) {
  if (isKept(atom)) return PARSER_ErrorNone;
  Result<TrackedBytes> block = loadMimeFormat(clip, atom);
  logFailure(block.error(), "ParseMetaDataAtom", "MetaDataSampleEntry");
  return keep(atom, stream, std::move(block));
}

PARSER_ERRORTYPE SampleDescriptions::parseSubs(ClipReader& clip, const Atom& atom) {
  // Every fragment may bring one, and no sample can carry more of it than this.
  const uint64_t size = std::min<uint64_t>(atom.payloadSize, sizeof(FileSourceTextSampleModifiers::text_data));
  const ClipBytes payload = clip.view(atom.payloadOffset, size);
  // Until the new data can be read the earlier payload stays; any other failure clears it.
  if (isTransient(payload.status)) return payload.status;
  m_subs.clear();
  if (payload && !m_subs.append(payload.bytes)) {
    SARN_LOG(kLogFatal, "Memory allocation for SUBS DATA failed.");
    return PARSER_ErrorMemAllocFail;
  }
  SARN_LOG(kLogMedium, "subs Atom size = %u", saturate<uint32_t>(atom.payloadSize));
  return PARSER_ErrorNone;
}

bool SampleDescriptions::isKept(const Atom& atom) const {
  return !m_entries.empty() && atom.payloadOffset <= m_entries.back().payloadOffset;
}

// A transient error adds no row, so isKept lets the entry be tried again. Any other error is
// settled by a row marked as damaged, and parsing goes on.
PARSER_ERRORTYPE SampleDescriptions::keep(const Atom& atom, uint32_t stream, Result<TrackedBytes> block) {
  const bool damaged = !block && !isTransient(block.error());
  if (!block && !damaged) return block.error();
  const bool kept =
      m_entries.append({atom.payloadOffset, stream, damaged ? TrackedBytes() : std::move(*block), damaged});
  return kept ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// One damaged entry rules out the whole stream; a stream without entries here passes.
bool SampleDescriptions::isReadable(uint32_t stream) const {
  return std::ranges::none_of(rowsWith(m_entries, &Entry::stream, stream), &Entry::damaged);
}

ByteSpan SampleDescriptions::formatBlock(uint32_t stream, uint32_t descriptionIndex) const {
  const auto entries = rowsWith(m_entries, &Entry::stream, stream);
  // The index counts from 1, and 0 is taken as 1: 0 and 1 both give the first entry, and 2 the
  // second.
  const uint32_t index = std::max(descriptionIndex, 1U) - 1;
  return index < entries.size() ? entries[index].formatBlock.span() : ByteSpan();
}

void SampleDescriptions::getTextConfig(uint32_t stream, uint32_t descriptionIndex, uint8_t* buf, uint32_t& size) const {
  const ByteSpan entry = formatBlock(stream, descriptionIndex);
  // A size of 0 asks how much is needed; otherwise `size` becomes the number of bytes copied,
  // which may be less than the block.
  size = saturate<uint32_t>(size == 0 ? entry.size() : copyBytes(entry, clientBytes(buf, size)));
}

void SampleDescriptions::getMetaDataConfig(uint32_t stream, uint32_t descriptionIndex, uint8_t* buf,
                                           uint32_t& size) const {
  answerWithBytes(formatBlock(stream, descriptionIndex), buf, &size);
}

void SampleDescriptions::describeTextSample(uint32_t stream, uint32_t descriptionIndex,
                                            FileSourceTextSampleModifiers& area) const {
  setTextData(formatBlock(stream, descriptionIndex), area);
}

void SampleDescriptions::describeSubtitleSample(FileSourceTextSampleModifiers& area) const {
  // Version and flags, the entry count and the first sample delta take 4 bytes each, so the first
  // count of subsamples is at byte 12.
  constexpr size_t kFirstSubsampleCountOffset = 12;
  constexpr uint32_t kSubsMarker = 28;
  if (m_subs.empty()) return;
  setTextData(m_subs.bytes(), area);
  area.subs_count = ByteReader(m_subs.bytes(), kFirstSubsampleCountOffset).be16();
  area.subs_marker = kSubsMarker;
}

}  // namespace sarn
