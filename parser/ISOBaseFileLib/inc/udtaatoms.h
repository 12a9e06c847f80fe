// The boxes that hold a clip's tags: 3GPP user data (TS 26.244) and the 'meta' box with its iTunes-style items.
#pragma once

#include <array>
#include <optional>

#include "atom.h"
#include "id3tags.h"
#include "sarnparser/filesourceenums.h"

namespace sarn {

/// The packed ISO 639-2/T code before a text.
constexpr size_t kLanguageSize = 2;

/// The kinds of 3GPP user data.
enum DataT : uint8_t {
  DATA_ATOM_CPRT,
  DATA_ATOM_AUTH,
  DATA_ATOM_TITL,
  DATA_ATOM_DSCP,
  DATA_ATOM_RTNG,
  DATA_ATOM_PERF,
  DATA_ATOM_CLSF,
  DATA_ATOM_KYWD,
  DATA_ATOM_LOCI,
  DATA_ATOM_GNRE,
  DATA_ATOM_ALBM,
  DATA_ATOM_YRRC,
};
constexpr size_t kUserDataKinds = DATA_ATOM_YRRC + 1;

std::optional<DataT> userDataOfBox(uint32_t boxType);
std::optional<DataT> MapFileSourceEnumtoDataEnum(FileSourceMetaDataType type);

/// A number of a tag as the text that the client is given.
class NumberText {
 public:
  NumberText() = default;
  explicit NumberText(uint64_t number);
  /// "3/12"
  NumberText(uint16_t number, uint16_t total);

  ByteSpan bytes() const { return bytesOf(m_text.data()); }

 private:
  std::array<char, 21> m_text{};
};

/// A 3GPP user-data box of any kind. That of a damaged box is empty.
struct UdtaStringAtom {
  /// Fails only with an under-run.
  static Result<UdtaStringAtom> parse(ClipReader& clip, const Atom& atom, DataT kind);

  /// Degrees in 16.16 fixed point.
  struct Position {
    int32_t latitude, longitude;
  };

  bool present = false;
  TrackedBytes storage;
  ByteSpan data;                     // in `storage`: the language and the text; of 'yrrc', the year as terminated text
  NumberText trackNumber;            // 'albm' only
  std::optional<Position> position;  // 'loci' only, whose text is the place's name
};

/// One item of an 'ilst' box.
struct _Itunes_meta_data_ {
  /// Without a terminator.
  ByteSpan value() const { return number ? number->bytes() : stored; }

  uint8_t dataType = 0;
  uint32_t locale = 0;
  ByteSpan stored;
  std::optional<NumberText> number;  // in place of a stored value that is no text
};

/// A 'meta' box below file level. A damaged child ends it, and what came before that one counts.
class UdtaMetaAtom {
 public:
  /// Fails only with an under-run.
  PARSER_ERRORTYPE parse(ClipReader& clip, const Atom& atom);

  /// The first such item of the last list that has one, or null.
  const _Itunes_meta_data_* IsMetaDataPresentiniLst(FileSourceMetaDataType type) const;
  const ID3Tags& id3() const { return m_id3; }
  float captureFrameRate() const { return m_captureFrameRate; }
  ByteSpan manufacturer() const { return m_manufacturer; }

 private:
  /// Where the keys that the library knows stand in a 'keys' box, from 1; 0 for one that is not there.
  struct UdtaKeysAtom {
    static UdtaKeysAtom parse(ByteSpan payload);

    uint32_t captureFrameRate = 0;
    uint32_t manufacturer = 0;
  };

  void parseChildren(ByteSpan children);
  void parseIlst(ByteSpan payload, const UdtaKeysAtom& keys);
  void parseKeyedItem(uint32_t keyIndex, ByteSpan payload, const UdtaKeysAtom& keys);
  void parseID32(ByteSpan payload);

  TrackedBytes m_payload;                                                               // all views lie in it
  std::array<std::optional<_Itunes_meta_data_>, FILE_SOURCE_MD_ENC_DELAY + 1> m_items;  // by kind
  ID3Tags m_id3;
  float m_captureFrameRate = 0;
  ByteSpan m_manufacturer;
};

}  // namespace sarn
