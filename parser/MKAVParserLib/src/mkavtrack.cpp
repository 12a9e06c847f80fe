// The TrackEntry element and its children (RFC 9559, section 5.1.4).
#include "mkavtrack.h"

#include "log.h"

namespace sarn::mkav {
namespace {

// Turns one TrackEntry element into a Track. ParseTrackEntryElement walks the children and gives
// each to parseTrackChild, which stores plain numbers through a table and sends video, audio and
// content encodings to their own parsers. Those walk their element in the same way, look up IDs in
// tables of member pointers, and pass the first error up, so that a Track is returned only when
// the whole walk succeeded. Checks that depend on several children wait until the walk is over,
// because the children may come in any order.
enum : uint32_t {
  kLanguage = 0x22B59C,
  kCodecId = 0x86,
  kCodecPrivate = 0x63A2,
  kCodecName = 0x258688,
  kName = 0x536E,
  kTrackTimecodeScale = 0x23314F,
  kVideo = 0xE0,
  kColour = 0x55B0,
  kMasteringMetadata = 0x55D0,
  kAudio = 0xE1,
  kSamplingFrequency = 0xB5,
  kOutputSamplingFrequency = 0x78B5,
  kChannels = 0x9F,
  kChannelPositions = 0x7D7B,
  kBitDepth = 0x6264,
  kContentEncodings = 0x6D80,
  kContentEncoding = 0x6240,
  kContentEncodingOrder = 0x5031,
  kContentEncodingScope = 0x5032,
  kContentEncodingType = 0x5033,
  kContentCompression = 0x5034,
  kContentCompAlgo = 0x4254,
  kContentCompSettings = 0x4255,
  kContentEncryption = 0x5035,
  kContentEncAlgo = 0x47E1,
  kContentEncKeyId = 0x47E2,
  kContentSignature = 0x47E3,
  kContentSigKeyId = 0x47E4,
  kContentEncAesSettings = 0x47E7,
  kAesSettingsCipherMode = 0x47E8,
};

constexpr uint64_t kMaxCodecIdSize = 24;
constexpr uint64_t kDefaultSamplingFrequency = 8000;
constexpr uint64_t kHeaderStripping = 3;  // the algorithms below it are zlib, bzlib and LZO
constexpr uint64_t kAes = 5;
constexpr uint64_t kCounterMode = 1;

// A number directly inside the TrackEntry. A row without a member still has its size checked, but
// its value is not read.
struct TrackNumberField {
  uint32_t id;
  uint64_t Track::*field = nullptr;
  size_t maxSize = kMaxNumberSize;
};

// To store another number, give its row a member; parseTrackChild needs no change. The track type
// is limited to 4 bytes, so one of 5 bytes is logged and skipped, and the member keeps its initial
// value.
constexpr TrackNumberField kTrackNumbers[] = {
    {0xD7, &Track::ullTrackNumber},
    {0x83, &Track::eTrackType, 4},
    {0x23E383, &Track::ullDefaultDuration},
    {0x56AA, &Track::ullCodecDelay},
    {0x56BB, &Track::ullSeekPreRoll},
    {0x73C5},  // TrackUID
    {0xB9},    // FlagEnabled
    {0x88},    // FlagDefault
    {0x55AA},  // FlagForced
    {0x9C},    // FlagLacing
    {0x6DE7},  // MinCache
    {0x6DF8},  // MaxCache
    {0x7446},  // AttachmentLink
};

// Ties an element ID to the name that is logged for it and to the member of Record that takes its
// value. The member is null for elements that are only logged or that have a parser of their own,
// so a loop over such a table must test for that before it stores.
template <class Record, class Value>
struct Field {
  uint32_t id;
  const char* name;
  Value Record::*field = nullptr;
};

// Only the four sizes are stored. The rows below them just give the log a name, and kColour is
// handled by its ID before its null member could be used.
constexpr Field<_mkav_video_info_t, uint64_t> kVideoFields[] = {
    {0xB0, "EBML_VIDEO_PIXEL_WIDTH", &_mkav_video_info_t::ullPixelWidth},
    {0xBA, "EBML_VIDEO_PIXEL_HEIGHT", &_mkav_video_info_t::ullPixelHeight},
    {0x54B0, "EBML_VIDEO_DISPLAY_WIDTH", &_mkav_video_info_t::ullDisplayWidth},
    {0x54BA, "EBML_VIDEO_DISPLAY_HEIGHT", &_mkav_video_info_t::ullDisplayHeight},
    {0x9A, "EBML_VIDEO_FLAG_INTERLACED"},
    {0x53B8, "EBML_VIDEO_STEREO_MODE"},
    {0x54AA, "EBML_VIDEO_PIXEL_CROP_BOTTOM"},
    {0x54BB, "EBML_VIDEO_PIXEL_CROP_TOP"},
    {0x54CC, "EBML_VIDEO_PIXEL_CROP_LEFT"},
    {0x54DD, "EBML_VIDEO_PIXEL_CROP_RIGHT"},
    {0x54B2, "EBML_VIDEO_DISPLAY_UNIT"},
    {0x54B3, "EBML_VIDEO_ASPECTRATIO_TYPE"},
    {0x2EB524, "EBML_VIDEO_COLOUR_SPACE"},
    {0x2FB523, "EBML_VIDEO_GAMMA_VALUE"},
    {0x2383E3, "EBML_VIDEO_FRAME_RATE"},
    {kColour, "EBML_VIDEO_COLOUR_ID"},
};

// Each row but the last has a member. ParseColourInfo relies on this: it catches
// kMasteringMetadata first and then stores without testing the member.
constexpr Field<FileSourceColorInfo, int64_t> kColourFields[] = {
    {0x55B1, "EBML_COLOUR_COEFFICNT", &FileSourceColorInfo::matrixCoefficients},
    {0x55B2, "EBML_COLOUR_BITS_CHANNLE", &FileSourceColorInfo::bitsPerChannel},
    {0x55B3, "EBML_COLOUR_CHROM_SUBSAM_H", &FileSourceColorInfo::chromaSubsamplingHorz},
    {0x55B4, "EBML_COLOUR_CHROM_SUBSAM_V", &FileSourceColorInfo::chromaSubsamplingVert},
    {0x55B5, "EBML_COLOUR_CB_SUBSAM_H", &FileSourceColorInfo::cbSubsamplingHorz},
    {0x55B6, "EBML_COLOUR_CB_SUBSAM_V", &FileSourceColorInfo::cbSubsamplingVert},
    {0x55B7, "EBML_COLOUR_CHROM_SIT_H", &FileSourceColorInfo::chromaSitingHorz},
    {0x55B8, "EBML_COLOUR_CHROM_SIT_V", &FileSourceColorInfo::chromaSitingVert},
    {0x55B9, "EBML_COLOUR_RANG", &FileSourceColorInfo::range},
    {0x55BA, "EBML_COLOUR_TRFER_CHAR", &FileSourceColorInfo::transferCharacteristics},
    {0x55BB, "EBML_COLOUR_PRIMARY", &FileSourceColorInfo::primaries},
    {0x55BC, "EBML_COLOUR_MAX_CLL", &FileSourceColorInfo::maxCLL},
    {0x55BD, "EBML_COLOUR_MAX_FALL", &FileSourceColorInfo::maxFALL},
    {kMasteringMetadata, "EBML_COLOUR_MASTER_META"},
};

// Each row needs a member, since ParseMasterMetadata tests only whether a row was found.
constexpr Field<FileSourceHDRStaticInfo, double> kMasteringFields[] = {
    {0x55D1, "EBML_MASTER_PRI_R_CHROM_X", &FileSourceHDRStaticInfo::redX},
    {0x55D2, "EBML_MASTER_PRI_R_CHROM_Y", &FileSourceHDRStaticInfo::redY},
    {0x55D3, "EBML_MASTER_PRI_G_CHROM_X", &FileSourceHDRStaticInfo::greenX},
    {0x55D4, "EBML_MASTER_PRI_G_CHROM_Y", &FileSourceHDRStaticInfo::greenY},
    {0x55D5, "EBML_MASTER_PRI_B_CHROM_X", &FileSourceHDRStaticInfo::blueX},
    {0x55D6, "EBML_MASTER_PRI_B_CHROM_Y", &FileSourceHDRStaticInfo::blueY},
    {0x55D7, "EBML_MASTER_WHITE_CHROM_X", &FileSourceHDRStaticInfo::whiteX},
    {0x55D8, "EBML_MASTER_WHITE_CHROM_Y", &FileSourceHDRStaticInfo::whiteY},
    {0x55D9, "EBML_MASTER_LUM_MAX", &FileSourceHDRStaticInfo::luminanceMax},
    {0x55DA, "EBML_MASTER_LUM_MIN", &FileSourceHDRStaticInfo::luminanceMin},
};

PARSER_ERRORTYPE ParseMasterMetadata(ClipReader& clip, const Element& element, FileSourceHDRStaticInfo& mastering) {
  SARN_LOG(kLogMedium, "ParseMasterMetadata %u", saturate<uint32_t>(element.size));
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    const auto* row = findRow(kMasteringFields, child->id);
    if (row == nullptr) continue;
    SARN_LOG(kLogMedium, "%s", row->name);
    // This only adds a log entry. Whether the element is accepted is up to readFloat below.
    if (child->size > kMaxNumberSize) {
      SARN_LOG(kLogFatal, "ParseMasterMetadata failed datasize %llu > ulMaxTargetSize %llu", child->size,
               kMaxNumberSize);
    }
    // The arrow binds more tightly than the member pointer operator, so this is the member of
    // `mastering` that the row selects.
    SARN_TRY(readFloat(clip, *child, mastering.*row->field));
  }
  // An overrun is only logged here; what the caller gets is the walker's status.
  if (children.overran()) SARN_LOG(kLogHigh, "pMasterMetadata is failed, atom is corrupted");
  return children.status();
}

PARSER_ERRORTYPE ParseColourInfo(ClipReader& clip, const Element& element, _mkav_video_info_t& video) {
  SARN_LOG(kLogMedium, "ParseColourInfo %u", saturate<uint32_t>(element.size));
  // Starts from a fresh record, so a second Colour element replaces the values of the first
  // instead of mixing with them. The mastering metadata is kept beside it in `video` and is not
  // reset here.
  FileSourceColorInfo& colour = video.colour.emplace();
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    const auto* row = findRow(kColourFields, child->id);
    SARN_LOG(kLogMedium, "%s", row != nullptr ? row->name : "Unknown/Unsupported atom");
    // Has to come before the general case, as the row for this ID has no member to store into.
    if (child->id == kMasteringMetadata) {
      const PARSER_ERRORTYPE error = ParseMasterMetadata(clip, *child, video.masteringMetadata.emplace());
      if (error != PARSER_ErrorNone) SARN_LOG(kLogError, "ParseMasterMetadata failed");
      SARN_TRY(error);
    } else if (row != nullptr) {
      uint64_t value = 0;
      SARN_TRY(readUnsigned(clip, *child, value));
      colour.*row->field = static_cast<int64_t>(value);
    }
  }
  if (children.overran()) SARN_LOG(kLogHigh, "pColourinfo is failed, atom is corrupted");
  return children.status();
}

PARSER_ERRORTYPE ParseVideoInfo(ClipReader& clip, const Element& element, _mkav_video_info_t& video) {
  SARN_LOG(kLogMedium, "ParseVideoInfo %u", saturate<uint32_t>(element.size));
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    const auto* row = findRow(kVideoFields, child->id);
    SARN_LOG(kLogMedium, "%s", row != nullptr ? row->name : "Unknown/Unsupported atom ");
    if (child->id == kColour) {
      const PARSER_ERRORTYPE error = ParseColourInfo(clip, *child, video);
      if (error != PARSER_ErrorNone) SARN_LOG(kLogError, "ParseColourInfo failed");
      SARN_TRY(error);
    } else if (row != nullptr && row->field != nullptr) {
      SARN_TRY(readUnsigned(clip, *child, video.*row->field));
    }
  }
  if (children.overran()) SARN_LOG(kLogHigh, "ParseVideoInfo is failed, atom is corrupted");
  return children.status();
}

// Fills `audio` from an Audio element. The two frequencies are gathered in local variables,
// because the default can be chosen only when both are known.
PARSER_ERRORTYPE ParseAudioInfo(ClipReader& clip, const Element& element, _mkav_audio_info_t& audio) {
  SARN_LOG(kLogMedium, "ParseAudioInfo %llu", element.size);
  // An empty Audio element is an error, while a missing one is not: the track then keeps the
  // defaults that ParseTrackEntryElement set.
  if (element.size == 0) return PARSER_ErrorStreamCorrupt;
  double frequency = 0;
  double outputFrequency = 0;
  // Holds when there is no Channels element. An explicit 0 is treated differently below.
  audio.ullChannels = 1;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    // Reset for each child, so a child that matches none of the IDs counts as a success.
    PARSER_ERRORTYPE error = PARSER_ErrorNone;
    if (child->id == kSamplingFrequency) error = readFloat(clip, *child, frequency);
    if (child->id == kOutputSamplingFrequency) error = readFloat(clip, *child, outputFrequency);
    if (child->id == kChannels) error = readNumber(clip, *child, audio.ullChannels);
    if (child->id == kChannelPositions) error = readNumber(clip, *child, audio.ullChannelMask);
    if (child->id == kBitDepth) error = readNumber(clip, *child, audio.ullBitsPerSample);
    if (error == PARSER_ErrorStreamCorrupt) {
      SARN_LOG(kLogFatal, "ParseAudioInfo failed datasize %llu > ulMaxTargetSize %llu", child->size, kMaxNumberSize);
    }
    SARN_TRY(error);
  }
  if (children.overran()) SARN_LOG(kLogHigh, "ParseAudioInfo is failed, atom is corrupted");
  audio.ullSamplingFreq = saturate<uint64_t>(frequency);
  // The output frequency is not stored and only helps to decide on the default. With 0 and 0 the
  // result is 8000; with 0 and 48000 the sampling frequency stays 0; with 44100 it stays 44100
  // whatever the other is.
  if (audio.ullSamplingFreq == 0 && saturate<uint64_t>(outputFrequency) == 0) {
    audio.ullSamplingFreq = kDefaultSamplingFrequency;
  }
  // Reached only when the file states 0 channels, since a missing element leaves the 1 from above.
  if (audio.ullChannels == 0) audio.ullChannels = 2;
  return children.status();
}

// Reads a number that must also fit a signed 64-bit integer. INT64_MAX itself passes, and one more
// is reported as corrupt.
PARSER_ERRORTYPE readEncodingNumber(ClipReader& clip, const Element& element, uint64_t& value) {
  SARN_TRY(readNumber(clip, element, value));
  return value <= INT64_MAX ? PARSER_ErrorNone : PARSER_ErrorStreamCorrupt;
}

// Accepts header stripping and hands its bytes to the track. The settings are held locally until
// the walk has ended, because the algorithm may come after them.
PARSER_ERRORTYPE ParseContentCompressionElement(ClipReader& clip, const Element& element, Track& track) {
  SARN_LOG(kLogMedium, "    ParseContentCompressionElement offset %llu size %llu", element.dataOffset, element.size);
  // Without a ContentCompAlgo element this 0 stands, so the encoding is reported as unsupported.
  uint64_t algorithm = 0;
  TrackedBytes settings;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    if (child->id == kContentCompAlgo) SARN_TRY(readEncodingNumber(clip, *child, algorithm));
    if (child->id == kContentCompSettings) {
      // Settings that already hold bytes make a second element an error, rather than letting it
      // replace them.
      SARN_TRY(settings ? PARSER_ErrorStreamCorrupt : readBinary(clip, *child, settings));
    }
  }
  SARN_TRY(children.status());
  // Algorithms 0, 1 and 2 are refused; 3 is taken.
  const PARSER_ERRORTYPE status = algorithm < kHeaderStripping ? PARSER_ErrorUnsupported : PARSER_ErrorNone;
  SARN_LOG(kLogMedium, "    ParseContentCompressionElement status %d eCompAlgo %d ulSettingsLen %u", status,
           saturate<int32_t>(algorithm), saturate<uint32_t>(settings.size()));
  // The move has to follow the log, which still reads the size of the settings. Without settings
  // the track keeps the bytes it had.
  if (algorithm == kHeaderStripping && settings) track.pHeaderStrip = std::move(settings);
  return status;
}

// Checks that the encryption is AES in counter mode, and reads the key ID into `keyId`, which must
// be empty on entry. Both values start at the accepted ones, so an element that leaves them out
// passes.
PARSER_ERRORTYPE ParseContentEncryptionElement(ClipReader& clip, const Element& element, TrackedBytes& keyId) {
  SARN_LOG(kLogMedium, "    ParseContentEncryptionElement offset %llu size %llu", element.dataOffset, element.size);
  uint64_t algorithm = kAes;
  uint64_t cipherMode = kCounterMode;
  uint64_t signatures = 0;
  uint64_t signatureKeys = 0;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    // Makes the walker go on inside the settings, so that the cipher mode turns up as a later
    // child of this same loop.
    if (child->id == kContentEncAesSettings) children.enter();
    if (child->id == kContentEncAlgo) SARN_TRY(readNumber(clip, *child, algorithm));
    if (child->id == kAesSettingsCipherMode) SARN_TRY(readNumber(clip, *child, cipherMode));
    // Signatures and their key IDs are counted but not read. One of each is allowed, and the
    // second is an error.
    if (child->id == kContentSignature && ++signatures > 1) return PARSER_ErrorStreamCorrupt;
    if (child->id == kContentSigKeyId && ++signatureKeys > 1) return PARSER_ErrorStreamCorrupt;
    if (child->id == kContentEncKeyId) {
      // Refuses a second key ID, and one that is larger than the field of
      // FileSourceEncryptionInfo. The size is tested before any byte is read.
      if (keyId || child->size > sizeof FileSourceEncryptionInfo::keyId) return PARSER_ErrorStreamCorrupt;
      SARN_TRY(readBinary(clip, *child, keyId));
    }
  }
  SARN_TRY(children.status());
  // Judged after the walk, since either value may be given by a late child. Any other algorithm or
  // mode is unsupported, not corrupt.
  const auto status = algorithm == kAes && cipherMode == kCounterMode ? PARSER_ErrorNone : PARSER_ErrorUnsupported;
  SARN_LOG(kLogMedium, "    ParseContentEncryptionElement status %d ullEncryptAlgo %llu ulKeyLength %u", status,
           algorithm, saturate<uint32_t>(keyId.size()));
  return status;
}

// Handles one ContentEncoding. Order and type are read, range-checked and logged, but do not steer
// anything: the compression and encryption parsers run whenever their elements are present, in the
// order of the file.
PARSER_ERRORTYPE ParseContentEncodeInfo(ClipReader& clip, const Element& element, Track& track) {
  SARN_LOG(kLogMedium, "  ParseContentEncodeInfo offset %llu size %llu", element.dataOffset, element.size);
  uint64_t order = 0;
  // A missing scope counts as 1, which passes the test at the end; only an explicit 0 fails it.
  uint64_t scope = 1;
  uint64_t type = 2;
  bool encrypted = false;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    if (child->id == kContentEncodingOrder) SARN_TRY(readEncodingNumber(clip, *child, order));
    if (child->id == kContentEncodingScope) SARN_TRY(readEncodingNumber(clip, *child, scope));
    if (child->id == kContentEncodingType) SARN_TRY(readEncodingNumber(clip, *child, type));
    if (child->id == kContentCompression) SARN_TRY(ParseContentCompressionElement(clip, *child, track));
    if (child->id == kContentEncryption) {
      // A fresh buffer for each element, because the parser takes a filled one for a duplicate key
      // ID.
      TrackedBytes keyId;
      SARN_TRY(ParseContentEncryptionElement(clip, *child, keyId));
      // The first encryption within this encoding gives the key ID. Later ones are still parsed,
      // and can still fail, but their IDs are dropped. The flag is local, so a further
      // ContentEncoding sets the track's key ID anew.
      if (!std::exchange(encrypted, true)) track.keyId = std::move(keyId);
    }
  }
  // Scope 0 is corrupt even when the walk itself ended well, and it hides the walker's own status.
  const PARSER_ERRORTYPE status = scope != 0 ? children.status() : PARSER_ErrorStreamCorrupt;
  SARN_LOG(kLogMedium, "  ParseContentEncodeInfo status %d ullEncodeOrder %llu eEncodeScope %d eEncodeType %d", status,
           order, saturate<int32_t>(scope), saturate<int32_t>(type));
  return status;
}

PARSER_ERRORTYPE ParseContentEncodingElements(ClipReader& clip, const Element& element, Track& track) {
  SARN_LOG(kLogMedium, "ParseContentEncodingElements offset %llu size %llu", element.dataOffset, element.size);
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    // All encodings write into the same track, so a later one can replace the header bytes and key
    // ID of an earlier one.
    if (child->id == kContentEncoding) SARN_TRY(ParseContentEncodeInfo(clip, *child, track));
  }
  return children.status();
}

// The limit is inclusive. Callers skip an element that does not fit and go on with the track, so
// false is not an error.
bool fitsField(const Element& element, size_t maxSize) {
  if (element.size <= maxSize) return true;
  SARN_LOG(kLogFatal, "ParseTrackEntryElement failed. ullSize %llu > ulMaxTargetSize %llu", element.size, maxSize);
  return false;
}

PARSER_ERRORTYPE parseTrackChild(ClipReader& clip, const Element& child, Track& track) {
  if (const auto* row = findRow(kTrackNumbers, child.id)) {
    // The size test stands first so that an oversized element is logged even when its row has no
    // member.
    const bool wanted = fitsField(child, row->maxSize) && row->field != nullptr;
    // An element that is too large or only checked counts as a success.
    return wanted ? readUnsigned(clip, child, track.*row->field) : PARSER_ErrorNone;
  }
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  switch (child.id) {
    case kLanguage:
      if (!fitsField(child, track.language.size())) return PARSER_ErrorNone;
      // Overwrites just as many bytes as the element has; the rest of the array keeps its initial
      // contents.
      return clip.read(child.dataOffset, slice(MutableByteSpan(track.language), 0, child.size)).error();
    case kCodecId: {
      SARN_LOG(kLogHigh, "MapMKAVCodecID ndatasize %u", saturate<uint32_t>(child.size));
      const Result<std::string_view> codecId = viewString(clip, child, kMaxCodecIdSize);
      track.eCodecType = MapMKAVCodecID(*codecId);
      return codecId.error();
    }
    case kCodecName: return readText(clip, child, track.pCodecName, "CodecName");
    // A track whose configuration is over the cap is skipped, and the clip's others play.
    case kCodecPrivate:
      return readShared(clip, child, track.pCodecPrivate, ClipBudget::kMostCodecConfig, "CodecPrivate");
    case kVideo:
      error = ParseVideoInfo(clip, child, track.video);
      if (error != PARSER_ErrorNone) SARN_LOG(kLogHigh, "ParseVideoInfo failed @ offset %llu", child.offset);
      return error;
    case kAudio:
      error = ParseAudioInfo(clip, child, track.audio);
      if (error != PARSER_ErrorNone) SARN_LOG(kLogHigh, "ParseAudioInfo failed @ offset %llu", child.offset);
      return error;
    case kContentEncodings: return ParseContentEncodingElements(clip, child, track);
    // These are known and deliberately ignored. Listing them keeps them out of the log entry for
    // unknown IDs.
    case kName:
    case kTrackTimecodeScale:
    case kVoid:
    case kCrc32: return PARSER_ErrorNone;
    // An unknown element does not fail the track.
    default:
      SARN_LOG(kLogMedium, "parseTrackEntryElement encountered unknown ID @ offset %llu", child.offset);
      return PARSER_ErrorNone;
  }
}

}  // namespace

// Gives the complete track, or the first error met. The track is built locally, so the caller does
// not see a half-filled one.
Result<Track> ParseTrackEntryElement(ClipReader& clip, const Element& entry) {
  SARN_LOG(kLogMedium, "ParseTrackEntryElement %llu", entry.dataOffset);
  Track track;
  // What an audio track without an Audio element has. ParseAudioInfo sets both.
  track.audio.ullChannels = 1;
  track.audio.ullSamplingFreq = kDefaultSamplingFrequency;
  ElementWalker children(clip, entry);
  while (const Element* child = children.next()) SARN_TRY(parseTrackChild(clip, *child, track));
  // The loop ends both at the last child and at a failure of the walker, and only the status tells
  // them apart.
  SARN_TRY(children.status());

  // Version 0 of hvcC predates the standard and is laid out differently.
  if (track.eCodecType == MKAV_CODEC_HEVC && track.pCodecPrivate && track.pCodecPrivate[0] == 0) {
    SARN_LOG(kLogHigh, "ParseTrackEntryElement: HEVC Codec version#0 is detected");
    // Known only after the walk, as the codec ID and the private data may come in either order.
    return PARSER_ErrorUnsupported;
  }
  if (track.isAudio()) {
    SARN_LOG(kLogMedium, "ParseTrackEntryElement storing audio information");
  } else {
    // Removes the defaults set above, along with whatever an Audio element supplied. Such an
    // element is parsed for any kind of track, because the track type may follow it.
    track.audio = {};
  }
  if (track.isVideo()) {
    SARN_LOG(kLogMedium, "ParseTrackEntryElement storing video information");
  } else {
    // In the same way drops what a Video element left in a track that is not video, including its
    // colour and mastering records.
    track.video = {};
  }
  return track;
}

}  // namespace sarn::mkav
