// The record that describes a parser's current sample.
#pragma once

#include <cstddef>
#include <cstring>

#include "sarnparser/filesourcetypes.h"

namespace sarn {

/// The small part of the record, and all that most parsers need to keep for a track.
struct SampleFields {
  uint32_t sampleNumber = 0;
  uint32_t size = 0;
  uint64_t offset = 0;
  uint64_t sampleTime = 0;  // in the track's timescale, like `delta`
  uint64_t delta = 0;
  uint32_t sync = 0;
  uint32_t framesInSample = 0;
  uint8_t timeValid = 0;
  uint32_t formatSpecificWord = 0;
  uint64_t formatSpecificValues[2] = {};
  uint16_t sampleDescriptionIndex = 0;
};

/// The heads of the two areas, in front of their entries.
constexpr size_t kTextHeadSize = offsetof(FileSourceTextSampleModifiers, text_data);
constexpr size_t kEncryptionHeadSize = offsetof(FileSourceEncryptionInfo, subsamples);

/// Zeroes all but the sub-sample entries, which are then none.
inline void clearInUse(FileSourceEncryptionInfo& info) { std::memset(&info, 0, kEncryptionHeadSize); }

/// Zeroes every field of a client's record, and the heads of both areas, whose counts then mark no entry in use. The
/// 6 KB of entries behind them are left as they are. Inline, as every sample passes here.
inline void clearInUse(FileSourceSampleInfo& info) {
  std::memset(&info, 0, offsetof(FileSourceSampleInfo, textSampleModifiers) + kTextHeadSize);
  clearInUse(info.encryptionInfo);
  info.extraInfoPresent = 0;
}

/// The two areas take 6 KB, so nothing copies or clears them whole: what lies beyond `text_data_size` and
/// `numSubsamples` means nothing.
struct file_sample_info_type : SampleFields {
  /// Takes the fields and empties both areas. Inline, so that fields built for the call are stored here in the first
  /// place, rather than on the stack to be loaded back at once.
  void assign(const SampleFields& fields) {
    // Field by field: a parser has just stored them one by one, and a copy in wider pieces would wait for those
    // stores to reach the cache.
    sampleNumber = fields.sampleNumber;
    size = fields.size;
    offset = fields.offset;
    sampleTime = fields.sampleTime;
    delta = fields.delta;
    sync = fields.sync;
    framesInSample = fields.framesInSample;
    timeValid = fields.timeValid;
    formatSpecificWord = fields.formatSpecificWord;
    formatSpecificValues[0] = fields.formatSpecificValues[0];
    formatSpecificValues[1] = fields.formatSpecificValues[1];
    sampleDescriptionIndex = fields.sampleDescriptionIndex;
    std::memset(&textSampleModifiers, 0, kTextHeadSize);
    clearInUse(encryptionInfo);
  }
  /// Takes the fields and what is in use of both areas.
  void assign(const file_sample_info_type& other);

  FileSourceTextSampleModifiers textSampleModifiers{};
  FileSourceEncryptionInfo encryptionInfo{};
};

void copyInUse(const FileSourceTextSampleModifiers& from, FileSourceTextSampleModifiers& to);
void copyInUse(const FileSourceEncryptionInfo& from, FileSourceEncryptionInfo& to);

}  // namespace sarn
