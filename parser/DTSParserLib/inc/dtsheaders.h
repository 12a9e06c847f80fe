// The sync words and frame headers of DTS streams (ETSI TS 102 114).
#pragma once

#include <string_view>

#include "clipreader.h"
#include "sarnparser/streamparameters.h"

namespace sarn {

/// The values of FileSourceDTSParams::dtsKind.
enum DtsKind : uint32_t {
  kDtsCore = 0,
  kDtsSubstream = 1,  // never reported: a substream has the kind of its first asset
  kDtsXCh = 2,
  kDtsXXCh = 3,
  kDtsX96 = 4,
  kDtsXBR = 5,
  kDtsLBR = 6,
  kDtsXLL = 7,
  kDtsCore14Bit = 8,
  kDtsCoreSubstream = 9,
};

struct DtsSync {
  /// The part by which further frames are found.
  ByteSpan word() const { return bytesOf(bytes.substr(0, 4)); }

  std::string_view bytes;
  DtsKind kind = kDtsCore;
  bool littleEndian = false;
};

/// The longest of the sync words.
constexpr size_t kDtsSyncSize = 6;

/// The sync word with which `bytes` begin, or null.
const DtsSync* matchDtsSync(ByteSpan bytes);

/// Takes the header of the frame at `offset` into `params`. One that is refused still gives a core frame's size.
PARSER_ERRORTYPE parseDtsFrameHeader(ClipReader& clip, uint64_t offset, const DtsSync& sync,
                                     FileSourceDTSParams& params);

void ParseRev2AuxData(ByteSpan frame, bool littleEndian, FileSourceDTSParams& params);

}  // namespace sarn
