// ID3v1 and ID3v2.2 to 2.4 (id3.org): reading one tag into a record, and answering the client from a record.
// Reads fail with the statuses of ClipReader.
#pragma once

#include <array>
#include <optional>

#include "answers.h"
#include "clipreader.h"
#include "ztl.h"

namespace sarn {

struct metadata_id3v1_type {
  static constexpr uint32_t kTagSize = 128;

  uint8_t trackNumber = 0;  // 0 in an ID3v1.0 tag
  uint8_t genre = 0;
  uint64_t tagOffset = 0;
  std::array<char, 31> title{};
  std::array<char, 31> artist{};
  std::array<char, 31> album{};
  std::array<char, 5> year{};
  std::array<char, 30> comment{};
};

struct ID3v1 {
  /// The tag in the clip's last 128 bytes. Nothing when they are no tag, or the clip's size is unknown.
  static Result<std::optional<metadata_id3v1_type>> parse_ID3v1_tag(ClipReader& clip);
};

struct text_frame {
  uint32_t frameId = 0;  // the slot, by its ID3v2.3 name where it has one; compares with fourCC()
  uint8_t encoding = 0;
  TrackedBytes data;  // as stored, and a terminator
};

struct id3v2_pic_info {
  TrackedBytes frame;  // empty when the tag has no picture
  AlbumArt art;        // views of `frame`
};

/// The gapless data of an "iTunSMPB" comment, as hexadecimal digits.
struct encoder_delay_tag_info {
  std::array<uint8_t, 8> encoderDelayHex{};
  std::array<uint8_t, 8> paddingHex{};
};

/// A text or URL frame that ID3v2.3 does not define.
struct id3v2_generic_frame {
  uint32_t frameId = 0;
  uint16_t flags = 0;
  TrackedBytes data;
};

struct metadata_id3v2_type {
  /// Null for an empty slot.
  const text_frame* text(uint32_t frameId) const;

  uint64_t tagOffset = 0;
  uint64_t tagSize = 0;  // with the header, without a footer
  ZArray<text_frame> textFrames;
  id3v2_pic_info picture;
  std::optional<uint64_t> hlsTimestampMs;  // RFC 8216, 3.4
  std::optional<encoder_delay_tag_info> encoderDelayInfo;
  ZArray<id3v2_generic_frame> genericFrames;
};

/// The header of an ID3v2 tag, and the reader of what follows it.
struct ID3v2 {
  /// Of the footer too.
  static constexpr uint32_t kHeaderSize = 10;

  /// Nothing unless `bytes` begin with a whole header, or with a whole footer when `magic` is "3DI".
  static std::optional<ID3v2> fromBytes(ByteSpan bytes, std::string_view magic = "ID3");
  /// Nothing when no tag begins at `offset`, which may be the clip's end.
  static Result<std::optional<ID3v2>> parse_ID3v2_tag_header(ClipReader& clip, uint64_t offset);

  /// Reads the frames of the tag whose header this is. Damaged frames end the reading and are no error; a clip that
  /// ends inside a frame is PARSER_ErrorEndOfFile.
  Result<metadata_id3v2_type> parse_ID3v2_tag(ClipReader& clip, uint64_t offset) const;
  /// The same for a tag in memory, from its header on.
  Result<metadata_id3v2_type> parse_ID3v2_tag(ByteSpan tag) const;

  uint64_t sizeWithFooter() const { return footer ? tagSize + kHeaderSize : tagSize; }

  uint64_t tagSize = 0;  // with the header, without a footer
  uint8_t majorVersion = 0;
  uint8_t revision = 0;
  bool unsync = false;
  bool extendedHeader = false;
  bool experimental = false;
  bool footer = false;
};

/// For a tag that a container carries as a chunk. Nothing when there is no tag at `offset`, or one of over 3 MiB.
Result<std::optional<metadata_id3v2_type>> ParseID3v2(ClipReader& clip, uint64_t offset);

// In the three answers, `size` is the buffer's capacity in bytes, and a null buffer asks for the size needed.

/// The stored bytes of a text, for which it asks four times the room. PARSER_ErrorInvalidParam, with a size of 0, when
/// the tag lacks the item.
PARSER_ERRORTYPE ParseID3V2MetaData(const metadata_id3v2_type& tag, FileSourceMetaDataType type, wchar_t* buffer,
                                    uint32_t& size, FS_TEXT_ENCODING_TYPE& encoding);
/// PARSER_ErrorInvalidParam when the tag has no picture. No error changes `size`.
PARSER_ERRORTYPE ParseAlbumArtFromID3V2(const metadata_id3v2_type& tag, wchar_t* buffer, uint32_t& size);
/// PARSER_ErrorDefault when the tag lacks the item. No error changes `size`.
PARSER_ERRORTYPE ParseID3V1MetaData(const metadata_id3v1_type& tag, FileSourceMetaDataType type, wchar_t* buffer,
                                    uint32_t& size);

}  // namespace sarn
