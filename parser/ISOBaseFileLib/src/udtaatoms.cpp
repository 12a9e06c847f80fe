/*
 * Turns user-data boxes into language and text that a client can be given. UdtaStringAtom::parse
 * loads a box, skips the fields that its kind has before the language, and lets the kinds with a
 * track number, a place or a year rework the rest. The table kKinds links box types, the client's
 * data types and DataT. The result's data points into its own storage, so the two must stay
 * together.
 */
#include "udtaatoms.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "log.h"

namespace sarn {
namespace {

struct UserDataKind {
  uint32_t boxType;
  FileSourceMetaDataType answers;
  uint8_t fieldsBeforeLanguage;  // bytes: the entity with its criteria or table
  const char* title;
  const char* dataName;
};

// A row's position is its DataT value, for kindAt casts the one to the other and parse indexes
// with it; a new row has to go where the enumeration puts it.
constexpr std::array<UserDataKind, kUserDataKinds> kKinds = {{
    {fourCC("cprt"), FILE_SOURCE_MD_COPYRIGHT, 0, "CopyRight", "CPRT"},
    {fourCC("auth"), FILE_SOURCE_MD_AUTHOR, 0, "Author", "AUTH"},
    {fourCC("titl"), FILE_SOURCE_MD_TITLE, 0, "Title", "TITL"},
    {fourCC("dscp"), FILE_SOURCE_MD_DESCRIPTION, 0, "Description", nullptr},
    {fourCC("rtng"), FILE_SOURCE_MD_RATING, 8, "Rating", "RTNG"},
    {fourCC("perf"), FILE_SOURCE_MD_PERFORMANCE, 0, "Performance", "PERF"},
    {fourCC("clsf"), FILE_SOURCE_MD_CLASSIFICATION, 6, "Classification", "CLSF"},
    {fourCC("kywd"), FILE_SOURCE_MD_KEYWORD, 0, "Keyword", "KYWD"},
    {fourCC("loci"), FILE_SOURCE_MD_LOCATION, 0, "Location", "LOCI"},
    {fourCC("gnre"), FILE_SOURCE_MD_GENRE, 0, "Genre", "GNRE"},
    {fourCC("albm"), FILE_SOURCE_MD_ALBUM, 0, "Album", "ALBUM"},
    {fourCC("yrrc"), FILE_SOURCE_MD_YEAR, 0, "Year", "YRRC"},
}};

std::optional<DataT> kindAt(auto position) {
  if (position == kKinds.end()) return std::nullopt;
  return static_cast<DataT>(position - kKinds.begin());
}

/// The title is terminated, so a last byte other than zero is the optional track number.
void takeTrackNumber(UdtaStringAtom& album) {
  // A payload that ends in 41 00 07 gives the track number 7 and loses the 07. The size check
  // keeps the language code from being read as a number.
  if (album.data.size() <= kLanguageSize || album.data.back() == 0) return;
  album.trackNumber = NumberText(album.data.back());
  album.data = album.data.first(album.data.size() - 1);
}

/// The name of a place ends at its terminator, behind which come its role and its coordinates.
void takePlace(UdtaStringAtom& place) {
  if (place.data.size() <= kLanguageSize) return;
  const ByteSpan name = place.data.subspan(kLanguageSize);
  const bool utf16 = matchesAt(name, 0, "\xFE\xFF") || matchesAt(name, 0, "\xFF\xFE");
  size_t end = utf16 ? 2 : 0;
  // UTF-16 ends only at two zero bytes, so 00 41 goes on; other text ends at the first zero.
  // Without a terminator the whole rest is the name.
  while (end < name.size() && (name[end] != 0 || (utf16 && end + 1 < name.size() && name[end + 1] != 0))) {
    end += utf16 ? 2 : 1;
  }
  end = std::min(end + (utf16 ? 2 : 1), name.size());

  ByteReader fields(name, end);
  fields.skip(1);  // role
  const auto longitude = static_cast<int32_t>(fields.be32());
  const auto latitude = static_cast<int32_t>(fields.be32());
  if (fields.ok()) place.position = UdtaStringAtom::Position{.latitude = latitude, .longitude = longitude};
  place.data = place.data.first(kLanguageSize + end);
}

/// The text takes the place of the whole payload, whose version, flags and number leave room for it.
void writeYearAsText(UdtaStringAtom& year) {
  constexpr size_t kMaxDigits = 4;
  if (year.data.empty()) return;
  const ByteSpan lowBytes = year.data.last(std::min(year.data.size(), sizeof(uint32_t)));
  // The number has to be in `text` before `out` writes over the bytes it came from: 07 E8 is read
  // as 2024 and stored as four digits and a zero.
  const NumberText text(ByteReader(lowBytes).be(lowBytes.size()));
  ByteWriter out(year.storage);
  out.bytes(slice(text.bytes(), 0, kMaxDigits));
  out.u8(0);
  year.data = year.storage.span().first(out.size());
  SARN_LOG(kLogMedium, "Year Atom Size = %u, _yrrcData %s", saturate<uint32_t>(out.size()), textOf(year.data).data());
}

}  // namespace

std::optional<DataT> userDataOfBox(uint32_t boxType) {
  return kindAt(std::ranges::find(kKinds, boxType, &UserDataKind::boxType));
}

std::optional<DataT> MapFileSourceEnumtoDataEnum(FileSourceMetaDataType type) {
  // The artist has no row of its own in the table and is answered from 'perf'.
  if (type == FILE_SOURCE_MD_ARTIST) return DATA_ATOM_PERF;
  return kindAt(std::ranges::find(kKinds, type, &UserDataKind::answers));
}

NumberText::NumberText(uint64_t number) { std::snprintf(m_text.data(), m_text.size(), "%" PRIu64, number); }

NumberText::NumberText(uint16_t number, uint16_t total) {
  std::snprintf(m_text.data(), m_text.size(), "%u/%u", number, total);
}

Result<UdtaStringAtom> UdtaStringAtom::parse(ClipReader& clip, const Atom& atom, DataT kind) {
  const UserDataKind& layout = kKinds[kind];
  auto payload = clip.load(atom.payloadOffset, atom.payloadSize);
  // Only missing data is returned as an error; after other failures the box still counts as
  // present.
  if (payload.error() == PARSER_ErrorDataUnderRun) return payload.error();
  if (payload.error() == PARSER_ErrorMemAllocFail && layout.dataName != nullptr) {
    SARN_LOG(kLogFatal, "Memory allocation for %s DATA failed.", layout.dataName);
  }
  if (atom.payloadSize == 0) {
    SARN_LOG(kLogError, "Atom::Atom _success is false due to size < DEFAULT_ATOM_SIZE");
  } else if (atom.payloadSize < FullBox::kSize) {
    SARN_LOG(kLogError, "FullAtom::FullAtom(fp) read failure");
  }

  UdtaStringAtom box{.present = true, .storage = std::move(*payload)};
  ByteReader in(box.storage);
  const uint8_t version = readFullBox(in).version;
  in.skip(layout.fieldsBeforeLanguage);
  // Another version leaves the data empty, which the three functions below pass over.
  if (version == 0) box.data = in.rest();

  if (kind == DATA_ATOM_ALBM) takeTrackNumber(box);
  if (kind == DATA_ATOM_LOCI) takePlace(box);
  if (kind == DATA_ATOM_YRRC) {
    writeYearAsText(box);
  } else {
    SARN_LOG(kLogMedium, "%s Atom Size = %u", layout.title, saturate<uint32_t>(box.data.size()));
  }
  return box;
}

}  // namespace sarn
