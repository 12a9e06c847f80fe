/*
 * Turns the bytes of an ASF header into a WMCDecoderContext and refuses a header whose parts do
 * not agree. ParseAsfHeader sends the header through walkObjects, which looks up each object's ID
 * in a table of loaders; the header extension's loader calls walkObjects again with a table of its
 * own. Loaders write to the context and leave counts and extended properties in the shared Walk.
 * Once the walk is over, the counts are compared, extended properties are joined to their streams
 * and the maximum bit rate is settled, in that order. The context keeps spans over the header, so
 * those bytes must outlive it.
 */
#include "wmfparse.h"

#include <algorithm>

#include "asfattributes.h"
#include "asfguids.h"
#include "asfstreams.h"
#include "log.h"

namespace sarn::asf {
namespace {

// A 16-byte ID and a 64-bit size.
constexpr size_t kObjectHeadSize = 24;
// 16 bits of flags and a 32-bit rate, as recordedBitRate reads them.
constexpr size_t kBitrateRecordSize = 6;
constexpr uint32_t kMaxPacketSize = 65536;

// What the walk gathers beside the context.
struct Walk {
  WMCDecoderContext& context;
  ZArray<ExtendedStreamProperties> extendedProperties;
  // Counts stream properties objects wherever they stand, also those embedded in extended
  // properties and those that yield no stream. streamsAddUp needs this figure.
  size_t streamObjects = 0;
  size_t filePropertiesObjects = 0;
  bool hasHeaderExtension = false;
};

// A loader that runs out of its body need not say so: the walk tests the reader.
struct Loader {
  Guid id;
  WMCResult (*load)(ByteReader& body, Walk& walk);
  // Without this, a second object of the same kind makes the header bad.
  bool mayRepeat = false;
};

enum class Parent { kHeader, kExtension };

// Runs the matching loader on each object of a list and stops at the first failure. Objects of
// unknown kind are passed over, but at the header level they must still fit.
WMCResult walkObjects(ByteReader& in, std::span<const Loader> loaders, Parent parent, Walk& walk) {
  uint32_t seen = 0;
  while (!in.atEnd()) {
    const Guid id = readGuid(in);
    const uint64_t size = in.le64();
    // The size counts the head too, so a smaller one would wrap in the subtraction below.
    if (size < kObjectHeadSize) return WMCDec_BadAsfHeader;
    ByteReader body(in.bytes(size - kObjectHeadSize));
    const auto loader = std::ranges::find(loaders, id, &Loader::id);
    // In the extension, an object whose body runs past the end is refused further down, and there
    // only if a loader is found for it.
    if (!in.ok() && parent == Parent::kHeader) {
      SARN_LOG(kLogFatal, "BAD ASF Header:FirstPacketOffset and Header Object Size doesn't match..");
      return WMCDec_BadAsfHeader;
    }
    if (loader == loaders.end()) continue;

    // One bit for each row of the table: the marker row, at index 5, gets 1 << 5 = 32. A table may
    // therefore have at most 32 rows.
    const uint32_t kind = 1U << (loader - loaders.begin());
    if (!in.ok() || ((seen & kind) != 0 && !loader->mayRepeat)) return WMCDec_BadAsfHeader;
    seen |= kind;
    const WMCResult result = loader->load(body, walk);
    // Tested before the loader's own result, since values read from a body that ran out mean
    // nothing. Loaders that open a second reader have to test that one themselves.
    if (!body.ok()) return WMCDec_BufferTooSmall;
    if (result != WMCDec_Succeeded) return result;
  }
  return WMCDec_Succeeded;
}

// The length counts 16-bit characters: 5 skips 10 bytes.
void skipWideText(ByteReader& in) { in.skip(2 * uint64_t{in.le16()}); }

// The clip and its streams

WMCResult LoadPropertiesObject(ByteReader& in, Walk& walk) {
  ++walk.filePropertiesObjects;
  HeaderInfo& info = walk.context.tHeaderInfo;
  in.skip(24);  // file ID and size
  info.u64CreationTime = in.le64();
  info.dwPacketCount = static_cast<uint32_t>(in.le64());
  info.msDuration = in.le64() / kTicksPerMillisecond;
  in.skip(8);  // send duration
  info.msPreroll = in.le64();
  info.dwFileFlags = in.le32();
  const uint32_t leastPacketSize = in.le32();
  info.cbPacketSize = in.le32();
  info.dwMaxBitrate = in.le32();
  // Later code multiplies and divides by a single packet size, as settleMaxBitrate and the seek's
  // packetsFor do, so sizes that vary or are zero cannot be used.
  if (info.cbPacketSize == 0 || info.cbPacketSize != leastPacketSize) {
    SARN_LOG(kLogError, "LoadPropertiesObject failed as dwMinPacketSize != dwMaxPacketSize OR have 0 size.");
    return WMCDec_Unsupported;
  }
  return info.cbPacketSize <= kMaxPacketSize ? WMCDec_Succeeded : WMCDec_Unsupported;
}

WMCResult loadStreamProperties(ByteReader& in, Walk& walk) {
  // Counted before parsing, so that an object which parses but yields no stream makes the counts
  // differ and streamsAddUp refuse the header.
  ++walk.streamObjects;
  std::optional<StreamInfo> stream;
  const WMCResult result = parseStreamProperties(in.rest(), stream);
  if (result != WMCDec_Succeeded || !stream) return result;
  ZArray<StreamInfo>& streams = walk.context.streams;
  // Streams are kept grouped by type, in file order within a type. With audio, audio, video held,
  // a new audio stream goes to index 0 + 2, in front of the video. The limit below holds for one
  // type, not for all streams together.
  const auto alike = rowsWith(streams, &StreamInfo::type, stream->type);
  if (alike.size() == MAX_STREAM_INFO_ARRAY_LENGTH) return WMCDec_BadAsfHeader;
  const size_t place = static_cast<size_t>(alike.data() - streams.data()) + alike.size();
  return streams.insert(place, *stream) ? WMCDec_Succeeded : WMCDec_BadMemory;
}

WMCResult loadExtendedStreamProperties(ByteReader& in, Walk& walk) {
  if (walk.extendedProperties.size() == MAX_STREAM_INFO_ARRAY_LENGTH) return WMCDec_BadAsfHeader;
  ExtendedStreamProperties* properties = walk.extendedProperties.Increase();
  if (properties == nullptr) return WMCDec_BadMemory;
  const WMCResult result = parseExtendedStreamProperties(in, *properties);
  // A whole stream properties object may follow the extended fields. It takes the same road as one
  // at the header level, and so is counted there too.
  if (in.remaining() < kObjectHeadSize || readGuid(in) != kStreamProperties) return result;
  // A size below that of the head gives an empty body instead of wrapping to a huge one.
  ByteReader embedded(in.bytes(saturatingSub(in.le64(), kObjectHeadSize)));
  return loadStreamProperties(embedded, walk);
}

WMCResult loadBitrateRecords(ByteReader& in, Walk& walk) {
  const uint16_t count = in.le16();
  // Three records take 18 bytes. A count of zero still sets the field, which streamsAddUp then
  // reads as zero declared streams, not as a missing object.
  walk.context.tBitrateRecord = in.bytes(count * kBitrateRecordSize);
  return count <= MAX_STREAM_INFO_ARRAY_LENGTH ? WMCDec_Succeeded : WMCDec_BufferTooSmall;
}

// Metadata

WMCResult loadContentDescription(ByteReader& in, Walk& walk) {
  auto& texts = walk.context.contentDescription;
  // The sizes of all texts come first, then the texts in the same order, so the size table has to
  // be taken off before any text.
  ByteReader sizes(in.bytes(2 * texts.size()));
  for (ByteSpan& text : texts) text = in.bytes(sizes.le16());
  return WMCDec_Succeeded;
}

// Runs through the attributes merely to see that they are sound; the context keeps the raw bytes.
WMCResult checkAttributes(AttributeReader attributes) {
  while (attributes.next()) continue;
  return attributes.ok() ? WMCDec_Succeeded : WMCDec_BufferTooSmall;
}

WMCResult loadExtendedContentDescription(ByteReader& in, Walk& walk) {
  walk.context.extendedContentDescription = in.rest();
  return checkAttributes({in.rest(), AttributeReader::kDescriptors});
}

WMCResult LoadVirtualMetaDataObject(ByteReader& in, Walk& walk) {
  // Serves both metadata kinds: the first that is not empty is kept, while the other is still
  // checked.
  if (walk.context.metadata.empty()) walk.context.metadata = in.rest();
  return checkAttributes({in.rest(), AttributeReader::kMetadataRecords});
}

// Objects that nobody asks for, but that must be sound

WMCResult checkMarkers(ByteReader& in, Walk& /*walk*/) {
  // 8 bytes of send time and flags, then the 4-byte length of the description.
  constexpr size_t kLeastEntrySize = 12;
  in.skip(sizeof(Guid));
  const uint32_t count = in.le32();
  in.skip(2);
  in.skip(in.le16());  // name
  // The count comes from the file and may be huge; testing the reader ends the loop once the data
  // runs out.
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    in.skip(16);  // offset and presentation time
    const uint16_t entrySize = in.le16();
    if (entrySize < kLeastEntrySize) continue;
    ByteReader entry(in.bytes(entrySize), 8);  // behind the send time and the flags
    // Doubled in 64 bits: a length of 0x80000000 would wrap to 0 in 32 bits and pass as an empty
    // text.
    entry.skip(2 * uint64_t{entry.le32()});
    // The entry has a reader of its own, so walkObjects would not notice that it ran out.
    if (!entry.ok()) return WMCDec_BufferTooSmall;
  }
  return WMCDec_Succeeded;
}

WMCResult checkScriptCommands(ByteReader& in, Walk& /*walk*/) {
  in.skip(sizeof(Guid));
  // The count of commands comes before that of types, but the type names come before the commands.
  const uint16_t commands = in.le16();
  const uint16_t types = in.le16();
  for (uint32_t i = 0; i < types && in.ok(); ++i) skipWideText(in);
  for (uint32_t i = 0; i < commands && in.ok(); ++i) {
    in.skip(6);  // time and type
    skipWideText(in);
  }
  return WMCDec_Succeeded;
}

WMCResult checkCodecList(ByteReader& in, Walk& /*walk*/) {
  in.skip(sizeof(Guid));
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    in.skip(2);          // type
    skipWideText(in);    // name
    skipWideText(in);    // description
    // Counted in bytes, unlike the two texts before it.
    in.skip(in.le16());  // information
  }
  return WMCDec_Succeeded;
}

WMCResult checkTaggedData(ByteReader& in, Walk& /*walk*/) {
  in.skip(4);
  in.skip(in.le32());
  return WMCDec_Succeeded;
}

// Protection

WMCResult loadContentEncryption(ByteReader& in, Walk& walk) {
  in.skip(in.le32());  // secret data
  ByteReader protectionType(in.bytes(in.le32()));
  in.skip(in.le32());  // key ID
  // Another protection type leaves the flag as it was, and the DRM kind is not set here.
  if (protectionType.cString() == "DRM") walk.context.bProtected = true;
  return WMCDec_Succeeded;
}

WMCResult loadExtendedContentEncryption(ByteReader& in, Walk& walk) {
  walk.context.enhData = in.bytes(in.le32());
  // This object and the PlayReady header both set the kind, so the one that comes later in the
  // header decides. A repeated PlayReady header likewise replaces the one before it.
  walk.context.dwDrmKind = DrmKind::kExtendedContentEncryption;
  walk.context.bProtected = true;
  return WMCDec_Succeeded;
}

WMCResult loadPlayReadyHeader(ByteReader& in, Walk& walk) {
  walk.context.playReadyHeader = in.rest();
  walk.context.dwDrmKind = DrmKind::kPlayReady;
  walk.context.bProtected = true;
  return WMCDec_Succeeded;
}

WMCResult loadProtectionInformation(ByteReader& in, Walk& walk) {
  walk.context.bProtected = true;
  return checkTaggedData(in, walk);
}

// The walk

constexpr auto kExtensionLoaders = std::to_array<Loader>({
    {kMetadata, LoadVirtualMetaDataObject},
    {kMetadataLibrary, LoadVirtualMetaDataObject},
    {kExtendedStreamProperties, loadExtendedStreamProperties, true},
    {kProtectionInformation, loadProtectionInformation, true},
});

WMCResult loadHeaderExtension(ByteReader& in, Walk& walk) {
  constexpr uint16_t kReservedWord = 6;
  walk.hasHeaderExtension = true;
  const Guid reserved = readGuid(in);
  if (in.le16() != kReservedWord || reserved != kHeaderExtensionReserved) return WMCDec_BadAsfHeader;
  // No room for even one child object, which is a valid, empty extension.
  if (in.le32() < kObjectHeadSize) return WMCDec_Succeeded;
  ByteReader children(in.rest());
  return walkObjects(children, kExtensionLoaders, Parent::kExtension, walk);
}

// File properties may repeat as far as the walk is concerned; ParseAsfHeader then refuses any
// count but one.
constexpr auto kHeaderLoaders = std::to_array<Loader>({
    {kFileProperties, LoadPropertiesObject, true},
    {kStreamProperties, loadStreamProperties, true},
    {kContentEncryption, loadContentEncryption},
    {kExtendedContentEncryption, loadExtendedContentEncryption},
    {kContentDescription, loadContentDescription},
    {kMarker, checkMarkers},
    {kExtendedContentDescription, loadExtendedContentDescription},
    {kScriptCommand, checkScriptCommands},
    {kTaggedData, checkTaggedData},
    {kStreamBitrateProperties, loadBitrateRecords},
    {kCodecList, checkCodecList},
    {kHeaderExtension, loadHeaderExtension},
    {kPlayReadyHeader, loadPlayReadyHeader, true},
});

// Stream objects, bit rate records and parsed streams must be equal in number. With 3 objects, 3
// records and 2 parsed streams the header is refused and the mismatch logged. Without records, the
// parsed streams are compared with the objects alone.
bool streamsAddUp(const Walk& walk) {
  const WMCDecoderContext& context = walk.context;
  const size_t described = context.streams.size();
  const size_t declared = context.tBitrateRecord ? context.tBitrateRecord->size() / kBitrateRecordSize : described;
  if (declared != walk.streamObjects) return false;
  if (declared == described) return true;
  const auto count = [&](StreamType type) {
    return static_cast<int>(rowsWith(context.streams, &StreamInfo::type, type).size());
  };
  SARN_LOG(kLogHigh, "Corrupted ASF header, numstreams(%d) is not = sum of audio(%d) video(%d) and binary(%d) ",
           static_cast<int>(declared), count(StreamType::kAudio), count(StreamType::kVideo),
           count(StreamType::kBinary));
  return false;
}

// Either of a stream's two objects may come first.
void linkExtendedProperties(Walk& walk) {
  // If two entries bear the same stream number, the later one wins.
  for (const ExtendedStreamProperties& properties : walk.extendedProperties) {
    for (StreamInfo& stream : walk.context.streams) {
      if (stream.wStreamNumber == properties.wStreamNumber) stream.extended = properties;
    }
  }
}

// Writers give the maximum bit rate as all ones when a stream's rate is unknown, and beside such video may give the
// audio's rate alone. The clip's rate then comes from the size of its data packets over the play duration.
void settleMaxBitrate(WMCDecoderContext& context) {
  HeaderInfo& info = context.tHeaderInfo;
  uint64_t known = 0;
  bool leavesAStreamUnknown = false;
  for (const StreamInfo& stream : context.streams) {
    if (stream.type == StreamType::kBinary) continue;
    const auto rate = context.ownBitRate(stream);
    known += rate.value_or(0);
    leavesAStreamUnknown = leavesAStreamUnknown || !rate;
  }
  const uint64_t declared = info.dwMaxBitrate;
  // With a stream of unknown rate the total must exceed the known sum, since an equal one leaves
  // nothing for that stream: beside 128000 of audio, 128000 is not believed but 128001 is. With
  // all rates known, equality will do.
  const bool isKnown = declared != UINT32_MAX && (leavesAStreamUnknown ? declared > known : declared >= known);
  if (isKnown || info.isBroadcast() || info.playDuration() == 0) return;
  const uint64_t dataSize = uint64_t{info.dwPacketCount} * info.cbPacketSize;
  // 1000 packets of 3000 bytes over 60000 ms: 3000000 * 8000 / 60000 = 400000 bits per second.
  info.dwMaxBitrate = saturate<uint32_t>(rescale(dataSize, 8 * kMillisecondsPerSecond, info.playDuration()));
  SARN_LOG(kLogHigh, "Maximum bit rate %u in the header, %u by the data", static_cast<uint32_t>(declared),
           info.dwMaxBitrate);
}

}  // namespace

// The first in file order, or null if there is none. It points into the array, so it must not be
// held across an insertion.
const StreamInfo* WMCDecoderContext::firstStream(StreamType type) const {
  const auto alike = rowsWith(streams, &StreamInfo::type, type);
  return alike.empty() ? nullptr : alike.data();
}

std::optional<uint32_t> WMCDecoderContext::recordedBitRate(const StreamInfo& stream, uint16_t mask) const {
  for (ByteReader in(tBitrateRecord.value_or(ByteSpan())); !in.atEnd();) {
    const uint16_t flags = in.le16();
    const uint32_t bitRate = in.le32();
    // The first matching record wins. The mask drops flag bits that are not part of the stream
    // number.
    if ((flags & mask) == stream.wStreamNumber) return bitRate;
  }
  return std::nullopt;
}

// Takes the best source at hand: the wave format for audio, then the extended properties, then the
// records. If records exist but leave the stream out, its rate is a known 0; nothing is returned
// only when there is no source at all.
std::optional<uint64_t> WMCDecoderContext::ownBitRate(const StreamInfo& stream) const {
  if (stream.isAudio()) return uint64_t{stream.wave.bytesPerSecond} * 8;
  if (stream.extended) return stream.extended->dwDataBitrate;
  if (tBitrateRecord) return recordedBitRate(stream, kStreamNumberMask).value_or(0);
  return std::nullopt;
}

std::optional<uint32_t> headerObjectSize(ByteSpan head) {
  ByteReader in(head);
  const Guid id = readGuid(in);
  const uint64_t size = in.le64();
  in.skip(4);  // the number of objects
  if (id != kHeaderObject || !in.accept("\x01\x02")) return std::nullopt;
  // The upper bound leaves room for the data object's head, so that the offset of the first packet
  // still fits in 32 bits.
  if (size < kHeaderObjectHeadSize || size > UINT32_MAX - kDataObjectHeadSize) return std::nullopt;
  return static_cast<uint32_t>(size);
}

WMCResult ParseAsfHeader(ByteSpan header, WMCDecoderContext& context) {
  // An empty result equals no size, so this refuses a bad head as well as a wrong length.
  if (headerObjectSize(header) != header.size()) return WMCDec_BadAsfHeader;
  context.tHeaderInfo.cbFirstPacketOffset = header.size() + kDataObjectHeadSize;
  Walk walk{context};
  ByteReader in(header, kHeaderObjectHeadSize);
  const WMCResult result = walkObjects(in, kHeaderLoaders, Parent::kHeader, walk);
  // On failure the context stays partly filled.
  if (result != WMCDec_Succeeded) return result;
  if (walk.filePropertiesObjects != 1 || !walk.hasHeaderExtension || !streamsAddUp(walk)) return WMCDec_BadAsfHeader;
  linkExtendedProperties(walk);
  // Has to follow the linking, because ownBitRate reads the extended properties from the stream.
  settleMaxBitrate(context);
  return WMCDec_Succeeded;
}

}  // namespace sarn::asf
