#include "sampleinfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sarn {
namespace {

constexpr size_t kTextHeadSize = offsetof(FileSourceTextSampleModifiers, text_data);
constexpr size_t kEncryptionHeadSize = offsetof(FileSourceEncryptionInfo, subsamples);

}  // namespace

void file_sample_info_type::assign(const SampleFields& fields) {
  static_cast<SampleFields&>(*this) = fields;
  std::memset(&textSampleModifiers, 0, kTextHeadSize);
  clearInUse(encryptionInfo);
}

void file_sample_info_type::assign(const file_sample_info_type& other) {
  static_cast<SampleFields&>(*this) = other;
  copyInUse(other.textSampleModifiers, textSampleModifiers);
  copyInUse(other.encryptionInfo, encryptionInfo);
}

void copyInUse(const FileSourceTextSampleModifiers& from, FileSourceTextSampleModifiers& to) {
  std::memmove(&to, &from, std::min(kTextHeadSize + from.text_data_size, sizeof from));
}

void copyInUse(const FileSourceEncryptionInfo& from, FileSourceEncryptionInfo& to) {
  std::memmove(&to, &from, std::min(kEncryptionHeadSize + from.numSubsamples * sizeof from.subsamples[0], sizeof from));
}

void clearInUse(FileSourceEncryptionInfo& info) { std::memset(&info, 0, kEncryptionHeadSize); }

void clearInUse(FileSourceSampleInfo& info) {
  std::memset(&info, 0, offsetof(FileSourceSampleInfo, textSampleModifiers) + kTextHeadSize);
  clearInUse(info.encryptionInfo);
  info.extraInfoPresent = 0;
}

}  // namespace sarn
