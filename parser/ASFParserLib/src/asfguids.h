// The GUIDs of ASF's objects and types.
#pragma once

#include <algorithm>
#include <array>

#include "bytes.h"

namespace sarn::asf {

/// As stored: the first three groups of the text form are little-endian.
using Guid = std::array<uint8_t, 16>;

// Builds the stored form at compile time from the 36 characters of the text form and their closing
// null. Letters must be upper case, because digits are counted from 'A'. For "75B22630-..." the
// first four bytes become 30 26 B2 75, while the last eight keep the order of the text.
consteval Guid guid(const char (&text)[37]) {
  // Where the high digit of each stored byte stands in the text. The first eight entries run
  // backwards within their groups, and the dashes at 8, 13, 18 and 23 are stepped over.
  constexpr std::array<size_t, 16> kDigitsAt = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  const auto digit = [&](size_t at) { return text[at] <= '9' ? text[at] - '0' : text[at] - 'A' + 10; };
  Guid bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(digit(kDigitsAt[i]) * 16 + digit(kDigitsAt[i] + 1));
  }
  return bytes;
}

/// In the order of the text form, in which other containers name protection systems.
constexpr Guid uuidOrder(Guid stored) {
  // Groups of four, two and two bytes are reversed, and the last eight bytes read alike in both
  // forms. A second call therefore restores the stored order.
  for (const auto& [from, to] : {std::pair<size_t, size_t>(0, 4), {4, 6}, {6, 8}}) {
    std::reverse(stored.begin() + from, stored.begin() + to);
  }
  return stored;
}

// Keeps the bytes as they lie in the clip, so that the result compares directly with the constants
// below. Use uuidOrder() before comparing with an id in text order.
inline Guid readGuid(ByteReader& in) {
  Guid id{};
  copyBytes(in.bytes(id.size()), id);
  return id;
}

constexpr Guid kHeaderObject = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
// PacketGrid takes either index object as the end of the packets, but SimpleIndex parses only this
// one and steps over the other.
constexpr Guid kSimpleIndexObject = guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
constexpr Guid kIndexObject = guid("D6E229D3-35DA-11D1-9034-00A0C90349BE");

// In the Header Object
constexpr Guid kFileProperties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr Guid kStreamProperties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr Guid kContentEncryption = guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
constexpr Guid kExtendedContentEncryption = guid("298AE614-2622-4C17-B935-DAE07EE9289C");
constexpr Guid kContentDescription = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
constexpr Guid kMarker = guid("F487CD01-A951-11CF-8EE6-00C00C205365");
constexpr Guid kExtendedContentDescription = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
constexpr Guid kScriptCommand = guid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6");
constexpr Guid kTaggedData = guid("8FA7857B-DDC0-11D3-B6BD-00C04F610D62");
constexpr Guid kStreamBitrateProperties = guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
constexpr Guid kCodecList = guid("86D15240-311D-11D0-A3A4-00A0C90348F6");
constexpr Guid kHeaderExtension = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr Guid kPlayReadyHeader = guid("9A04F079-9840-4286-AB92-E65BE0885F95");

// In the Header Extension Object
constexpr Guid kHeaderExtensionReserved = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
constexpr Guid kMetadata = guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
constexpr Guid kMetadataLibrary = guid("44231C94-9498-49D1-A141-1D134E457054");
constexpr Guid kExtendedStreamProperties = guid("14E6A5CB-C672-4332-8399-A96952065B5A");
constexpr Guid kProtectionInformation = guid("FF889EF1-ADEE-40DA-9E71-98704BB928CE");

// In the objects that describe a stream
constexpr Guid kAudioMedia = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr Guid kVideoMedia = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
// The one error correction type that parseStreamProperties() accepts for video.
constexpr Guid kNoErrorCorrection = guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
constexpr Guid kAudioSpread = guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
constexpr Guid kAudioConcealNone = guid("49F1A440-4ECE-11D0-A3AC-00A0C90348F6");
// Names the payload extension whose place in the replicated data parsePayloadExtensions() records.
constexpr Guid kEncryptionSampleId = guid("6698B84E-0AFA-4330-AEB2-1C0A98D7A44D");

}  // namespace sarn::asf
