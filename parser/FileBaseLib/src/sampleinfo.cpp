#include "sampleinfo.h"

#include <algorithm>

namespace sarn {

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

}  // namespace sarn
