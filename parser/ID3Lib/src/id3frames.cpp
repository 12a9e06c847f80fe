/*
 * Decides what is kept of an ID3v2 frame, files it in the tag's record, and answers the client
 * from that record. One table of names serves both directions: constructing an ID3Frame turns a
 * stored id into a kind and a slot, and a later question turns a metadata type into the same slot.
 * store() branches on the kind, while pictures go through storePicture(), which has to own the
 * frame's bytes.
 */
#include "id3frames.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

// The values are the encoding bytes as stored in a frame. clientEncoding() uses them as indexes,
// so their order is fixed.
enum TextEncoding : uint8_t { kLatin1, kUtf16WithMark, kUtf16BigEndian, kUtf8 };

constexpr size_t characterSize(uint8_t encoding) {
  return encoding == kUtf16WithMark || encoding == kUtf16BigEndian ? 2 : 1;
}

/// A frame's names in versions 3 and 4 and in version 2; either may be missing.
struct KnownFrame {
  consteval KnownFrame(std::string_view name, std::string_view version2Name,
                       std::optional<FileSourceMetaDataType> answered = {}, ID3Frame::Kind how = ID3Frame::kText)
      : id(idOf(name)), version2Id(idOf(version2Name)), type(answered), kind(how) {}
  consteval KnownFrame(std::string_view name, std::string_view version2Name, ID3Frame::Kind how)
      : KnownFrame(name, version2Name, std::nullopt, how) {}

  // Puts the first letter highest: "TT2" becomes 0x545432. Three letters leave the top byte 0,
  // which matters to the ID3Frame constructor.
  static consteval uint32_t idOf(std::string_view name) {
    uint32_t value = 0;
    for (const char letter : name) value = value << 8 | static_cast<uint8_t>(letter);
    return value;
  }

  uint32_t id;
  uint32_t version2Id;
  std::optional<FileSourceMetaDataType> type;
  ID3Frame::Kind kind;
};

// clang-format off
constexpr KnownFrame kKnownFrames[] = {
    {"TIT2", "TT2", FILE_SOURCE_MD_TITLE},     {"TPE1", "TP1", FILE_SOURCE_MD_ARTIST},
    {"TALB", "TAL", FILE_SOURCE_MD_ALBUM},     {"TPE2", "TP2", FILE_SOURCE_MD_ALBUM_ARTIST},
    {"TRCK", "TRK", FILE_SOURCE_MD_TRACK_NUM}, {"TPOS", "TPA", FILE_SOURCE_MD_DISK_NUM},
    {"TYER", "TYE", FILE_SOURCE_MD_YEAR},      {"TCON", "TCO", FILE_SOURCE_MD_GENRE},
    {"TCOM", "TCM", FILE_SOURCE_MD_COMPOSER},  {"TPUB", "TPB", FILE_SOURCE_MD_AUTHOR},

    {"APIC", "PIC", ID3Frame::kPicture},       {"COMM", "COM", ID3Frame::kComment},
    {"TDRC", "", ID3Frame::kRecordingTime},    {"PRIV", "", ID3Frame::kPrivate},

    {"IPLS", "IPL"}, {"TBPM", "TBP"}, {"TCOP", "TCR"}, {"TDAT", "TDA"}, {"TDLY", "TDY"}, {"TENC", "TEN"},
    {"TEXT", "TXT"}, {"TFLT", "TFT"}, {"TIME", "TIM"}, {"TIT1", "TT1"}, {"TIT3", "TT3"}, {"TKEY", "TKE"},
    {"TLAN", "TLA"}, {"TLEN", "TLE"}, {"TMED", "TMT"}, {"TOAL", "TOT"}, {"TOFN", "TOF"}, {"TOPE", "TOA"},
    {"TORY", "TOR"}, {"TPE3", "TP3"}, {"TPE4", "TP4"}, {"TRDA", "TRD"}, {"TSIZ", "TSI"}, {"TSRC", "TRC"},
    {"TSSE", "TSS"}, {"TOLY", ""},    {"TOWN", ""},    {"TRSN", ""},    {"TRSO", ""},    {"", "TOL"},
    {"", "TXX"},
};
// clang-format on

/// The text and URL frames of version 3 that have no slot.
constexpr uint32_t kUnwantedFrames[] = {fourCC("TXXX"), fourCC("WCOM"), fourCC("WCOP"), fourCC("WOAF"), fourCC("WOAR"),
                                        fourCC("WOAS"), fourCC("WORS"), fourCC("WPAY"), fourCC("WPUB"), fourCC("WXXX")};

struct PictureFormat {
  std::string_view mimeType;
  std::string_view version2Name;
  FileSourceImageFormat format;
};

constexpr PictureFormat kPictureFormats[] = {
    {"image/jpeg", "JPG", FILE_SOURCE_IMAGE_JPEG}, {"image/jpg", "JPG", FILE_SOURCE_IMAGE_JPEG},
    {"image/png", "PNG", FILE_SOURCE_IMAGE_PNG},   {"image/gif", "GIF", FILE_SOURCE_IMAGE_GIF},
    {"image/bmp", "BMP", FILE_SOURCE_IMAGE_BMP},
};

// The first frame of a kind wins.
PARSER_ERRORTYPE storeText(uint32_t slot, uint8_t encoding, ByteSpan mark, ByteSpan text, size_t terminatorSize,
                           metadata_id3v2_type& tag) {
  // An empty text takes no slot, so a later frame of the same name can still fill it.
  if (text.empty() || tag.text(slot) != nullptr) return PARSER_ErrorNone;
  auto data = TrackedBytes::allocate(mark.size() + text.size() + terminatorSize);
  if (!data) return PARSER_ErrorMemAllocFail;
  ByteWriter out(data);
  out.bytes(mark);
  out.bytes(text);
  return tag.textFrames.append({slot, encoding, std::move(data)}) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// "2011-03-04T10:20:30", or the start of it, fills the three slots that version 3 has for it.
PARSER_ERRORTYPE storeRecordingTime(ByteSpan payload, metadata_id3v2_type& tag) {
  struct Field {
    uint32_t slot;
    size_t characters;
  };
  // In the example the fields are "2011", "03-04" and "10:20:30"; the one character skipped after
  // a field is the "-" or "T" between them.
  constexpr Field kFields[] = {{fourCC("TYER"), 4}, {fourCC("TDAT"), 5}, {fourCC("TIME"), 8}};

  ByteReader in(payload);
  const uint8_t encoding = in.u8();
  const size_t width = characterSize(encoding);
  // The byte order mark stands once, before the year. It is taken off here and put before all
  // three pieces, since each becomes a text of its own and would otherwise lose its byte order.
  const bool marked = width == 2 && (matchesAt(payload, 1, "\xFF\xFE") || matchesAt(payload, 1, "\xFE\xFF"));
  const ByteSpan mark = in.bytes(marked ? width : 0);
  for (const Field& field : kFields) {
    SARN_TRY(storeText(field.slot, encoding, mark, in.bytes(field.characters * width), width, tag));
    in.skip(width);
  }
  return PARSER_ErrorNone;
}

// The text is groups of eight digits, each behind a blank: a reserved one, the delay, the padding and more.
void storeComment(ByteSpan payload, metadata_id3v2_type& tag) {
  // Offsets into the payload for one-byte characters: encoding at 0, language at 1, description at
  // 4 to 11 and its terminator at 12. The text starts with a blank at 13, the reserved digits fill
  // 14 to 21, the delay 23 to 30 and the padding 32 to 39, so 40 bytes are the least that will do.
  constexpr size_t kDescription = 4;
  constexpr size_t kDelay = 23;
  constexpr size_t kPadding = 32;
  encoder_delay_tag_info info;
  if (!matchesAt(payload, kDescription, "iTunSMPB") || payload.size() < kPadding + info.paddingHex.size()) return;
  copyBytes(slice(payload, kDelay), info.encoderDelayHex);
  copyBytes(slice(payload, kPadding), info.paddingHex);
  tag.encoderDelayInfo = info;
}

void storePrivate(ByteSpan payload, metadata_id3v2_type& tag) {
  constexpr uint64_t kTicksPerMillisecond = 90;
  tag.hlsTimestampMs.reset();
  ByteReader in(payload);
  if (!in.accept("com.apple.streaming.transportStreamTimestamp")) return;
  // Passes the terminator of the owner's name. The big-endian number behind it counts ticks of a
  // 90 kHz clock: 900000 ticks are 10000 ms.
  in.skip(1);
  tag.hlsTimestampMs = in.be(std::min(in.remaining(), sizeof(uint64_t))) / kTicksPerMillisecond;
}

PARSER_ERRORTYPE storeOther(const ID3Frame& frame, ByteSpan payload, metadata_id3v2_type& tag) {
  auto data = TrackedBytes::copyOf(payload);
  if (data && tag.genericFrames.append({frame.id, frame.flags, std::move(data)})) return PARSER_ErrorNone;
  SARN_LOG(kLogFatal, "parse_ID3v2_frame_generic ID3_INSUFFICIENT_BUFFER");
  return PARSER_ErrorMemAllocFail;
}

// With its terminator, or all that is left.
ByteSpan readTerminatedText(ByteReader& in, uint8_t encoding) {
  const size_t width = characterSize(encoding);
  // Scans by whole characters, so the zero bytes inside the UTF-16 units 01 00 and 00 41 do not
  // pass for a terminator. Without a terminator the loop depends on be() giving 0 once the bytes
  // run out.
  ByteReader scan(in.rest());
  while (scan.be(width) != 0) {
  }
  return in.bytes(scan.position());
}

FS_TEXT_ENCODING_TYPE clientEncoding(uint8_t encoding) {
  constexpr FS_TEXT_ENCODING_TYPE kEncodings[] = {FS_ENCODING_TYPE_ISO8859_1, FS_ENCODING_TYPE_UTF16,
                                                  FS_ENCODING_TYPE_UTF16_BE, FS_ENCODING_TYPE_UTF8};
  return encoding <= kUtf8 ? kEncodings[encoding] : FS_ENCODING_TYPE_UNKNOWN;
}

const text_frame* textFor(const metadata_id3v2_type& tag, FileSourceMetaDataType type) {
  // Rows without a metadata type hold an empty optional, which never equals the one searched for.
  const auto* known = std::ranges::find(kKnownFrames, std::optional(type), &KnownFrame::type);
  return known != std::end(kKnownFrames) ? tag.text(known->id) : nullptr;
}

}  // namespace

// Sorts a frame by its name. A version 2 name is looked up in its own column and replaced by the
// version 3 name, so "TT2" and "TIT2" share a slot; a row without a version 3 name keeps the
// stored id. Of the unlisted names, those with T or W in front become kOther unless they are
// unwanted, as "TSOP" does. A three-byte id has a top byte of 0, so unlisted version 2 frames stay
// passed over.
ID3Frame::ID3Frame(uint8_t tagVersion, uint32_t storedId, uint16_t frameFlags)
    : version(tagVersion), flags(frameFlags), id(storedId) {
  // In the table 0 stands for a missing name, so an id of 0 would match a row that has none.
  if (id == 0) return;
  const auto* known = std::ranges::find(kKnownFrames, id, version == 2 ? &KnownFrame::version2Id : &KnownFrame::id);
  if (known != std::end(kKnownFrames)) {
    kind = known->kind;
    if (known->id != 0) id = known->id;
  } else if ((id >> 24 == 'T' || id >> 24 == 'W') && std::ranges::count(kUnwantedFrames, id) == 0) {
    kind = kOther;
  }
}

uint64_t ID3Frame::bytesWanted() const {
  // Has to cover the furthest byte that the three readers use: 41 for a marked UTF-16 recording
  // time, 40 for a comment, and 53 for a private frame with its 44-letter owner, terminator and
  // timestamp.
  constexpr uint64_t kHeadSize = 128;
  return kind == kRecordingTime || kind == kComment || kind == kPrivate ? kHeadSize : UINT64_MAX;
}

PARSER_ERRORTYPE ID3Frame::store(ByteSpan payload, metadata_id3v2_type& tag) const {
  if (payload.empty()) return PARSER_ErrorNone;
  // The first byte is the encoding. Two bytes are set aside for the terminator whatever the
  // encoding is, which is enough for UTF-16 too.
  if (kind == kText) return storeText(id, ByteReader(payload).u8(), {}, slice(payload, 1), 2, tag);
  if (kind == kRecordingTime) return storeRecordingTime(payload, tag);
  if (kind == kOther) return storeOther(*this, payload, tag);
  if (kind == kComment) storeComment(payload, tag);
  if (kind == kPrivate) storePrivate(payload, tag);
  return PARSER_ErrorNone;
}

void storePicture(uint8_t version, TrackedBytes frame, ByteSpan payload, metadata_id3v2_type& tag) {
  ByteReader in(payload);
  AlbumArt art{.textEncoding = in.u8()};
  const std::string_view name = version == 2 ? textOf(in.bytes(3)) : in.cString();
  const auto nameOf = version == 2 ? &PictureFormat::version2Name : &PictureFormat::mimeType;
  const auto* known = std::ranges::find_if(
      kPictureFormats, [&](std::string_view listed) { return name.starts_with(listed); }, nameOf);
  art.pictureType = in.u8();
  // Leaving here keeps a picture stored earlier, and the frame passed in is released. A picture
  // that gets past this point replaces the earlier one.
  if (known == std::end(kPictureFormats) || !in.ok()) return;

  art.imageFormat = known->format;
  // Refers to the table's constant, not to the frame, so the client gets the listed spelling.
  art.mimeType = bytesOf(known->*nameOf);
  art.description = readTerminatedText(in, art.textEncoding);
  art.image = in.rest();
  // The description and image are views into the frame's bytes, so the two are stored together and
  // must be replaced together.
  tag.picture = {std::move(frame), art};
}

const text_frame* metadata_id3v2_type::text(uint32_t frameId) const {
  const text_frame* found = std::ranges::find(textFrames, frameId, &text_frame::frameId);
  return found != textFrames.end() ? found : nullptr;
}

PARSER_ERRORTYPE ParseID3V2MetaData(const metadata_id3v2_type& tag, FileSourceMetaDataType type, wchar_t* buffer,
                                    uint32_t& size, FS_TEXT_ENCODING_TYPE& encoding) {
  if ((type == FILE_SOURCE_MD_ENC_DELAY || type == FILE_SOURCE_MD_PADDING_DELAY) && tag.encoderDelayInfo) {
    const encoder_delay_tag_info& info = *tag.encoderDelayInfo;
    SARN_TRY(answerWithBytes(type == FILE_SOURCE_MD_ENC_DELAY ? info.encoderDelayHex : info.paddingHex, buffer, &size));
    // A mere question for the size leaves the encoding untouched.
    if (buffer != nullptr) encoding = FS_ENCODING_TYPE_UTF8;
    return PARSER_ErrorNone;
  }

  const text_frame* text = textFor(tag, type);
  if (text == nullptr) {
    size = 0;
    return PARSER_ErrorInvalidParam;
  }
  // A buffer that is larger than needed is cleared to its end, and keeps its size.
  const uint64_t needed = std::max<uint64_t>(text->data.size() * sizeof(wchar_t), buffer != nullptr ? size : 0);
  // With a wchar_t of 4 bytes, 12 stored bytes need 48: a buffer of 100 raises the need to 100,
  // one of 40 leaves it at 48.
  SARN_TRY(answerWithBytes(text->data, needed, buffer, &size));
  if (buffer != nullptr) encoding = clientEncoding(text->encoding);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ParseAlbumArtFromID3V2(const metadata_id3v2_type& tag, wchar_t* buffer, uint32_t& size) {
  const AlbumArt& art = tag.picture.art;
  if (tag.picture.frame.empty() || (art.image.empty() && buffer == nullptr)) return PARSER_ErrorInvalidParam;
  // Works on a copy, so that a failure leaves the caller's size as it was.
  uint32_t written = size;
  SARN_TRY(answerWithAlbumArt(art, buffer, &written));
  if (!art.image.empty()) size = written;
  return PARSER_ErrorNone;
}

}  // namespace sarn
