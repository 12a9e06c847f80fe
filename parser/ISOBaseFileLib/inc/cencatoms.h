// The boxes of common encryption (ISO/IEC 23001-7).
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "bytes.h"
#include "sarnparser/filesourceenums.h"
#include "tracked.h"

namespace sarn {

using KeyId = std::array<uint8_t, 16>;
using SystemId = std::array<uint8_t, 16>;

/// 'pssh': the data of one protection system.
struct CPsshAtom {
  /// Takes the whole box. Nothing when its fields do not fit it.
  static std::optional<CPsshAtom> parse(TrackedBytes box, uint64_t offset);

  /// Whether both give one system the same data.
  bool isSameSystem(const CPsshAtom& other) const {
    return std::ranges::equal(systemId, other.systemId) && std::ranges::equal(keyIds, other.keyIds) &&
           std::ranges::equal(data, other.data);
  }
  /// FILE_SOURCE_NO_DRM for a system that has no value of its own.
  FileSourceDrmType knownSystem() const;
  /// The known systems' decrypters take the whole box, the others its data.
  ByteSpan initializationData() const { return knownSystem() != FILE_SOURCE_NO_DRM ? box.span() : data; }

  uint64_t offset = 0;  // of the payload in the clip
  TrackedBytes box;
  SystemId systemId{};
  ByteSpan keyIds;  // this and the data lie in `box`
  ByteSpan data;
};

/// 'schm': the protection scheme.
struct CSchmAtom {
  enum CipherMode : uint32_t { kUnknown = 0, kCounter = 1, kBlockChaining = 2 };

  FileSourceDrmType protectionType() const {
    return cipherMode != kUnknown ? FILE_SOURCE_CENC_DRM : FILE_SOURCE_NO_DRM;
  }

  CipherMode cipherMode = kUnknown;
};

/// 'tenc': the defaults of a track's samples.
struct CTencAtom {
  uint8_t isProtected = 0;
  uint8_t perSampleIvSize = 0;
  uint8_t cryptByteBlock = 0;
  uint8_t skipByteBlock = 0;
  KeyId defaultKID{};
  uint8_t constantIvSize = 0;            // at most 16
  std::array<uint8_t, 16> constantIv{};  // zero unless its size is 8 or 16
};

/// 'sinf': how a sample entry is protected. A damaged child ends it, and the children before that one count.
struct CSinfAtom {
  static CSinfAtom parse(ByteSpan payload);

  CSchmAtom::CipherMode cipherMode() const { return schm ? schm->cipherMode : CSchmAtom::kUnknown; }
  bool isCommonEncryption() const { return cipherMode() != CSchmAtom::kUnknown; }

  std::optional<CSchmAtom> schm;
  std::optional<CTencAtom> tenc;
};

}  // namespace sarn
