// The descriptors of a program map (ISO/IEC 13818-1, ETSI EN 300 468, ATSC A/52).
#pragma once

#include "mp2streaminfo.h"
#include "parsererror.h"

namespace sarn::mp2 {

enum DescriptorTag : uint8_t {
  kNoDescriptor = 0,
  kRegistrationDescriptor = 0x05,
  kDvbAc3Descriptor = 0x6A,
  kDvbEac3Descriptor = 0x7A,
  kDtsDescriptor = 0x7B,
  kExtensionDescriptor = 0x7F,
  kAtscAc3Descriptor = 0x81,
  kLpcmDescriptor = 0x83,
  kImageDescriptor = 0x93,
};

/// A descriptor loop, read in place. A descriptor that runs past the loop's end ends it.
class DescriptorList {
 public:
  explicit DescriptorList(ByteSpan loop) : m_loop(loop) {}

  /// Calls `visit` with the body of each descriptor that has the tag.
  template <class Visit>
  void forEach(uint8_t tag, Visit visit) const {
    for (ByteReader in(m_loop); !in.atEnd();) {
      const uint8_t found = in.u8();
      const ByteSpan body = in.bytes(in.u8());
      if (in.ok() && found == tag) visit(body);
    }
  }

  /// Whether a descriptor with the tag has a body that begins so.
  bool has(uint8_t tag, std::string_view beginning = {}) const;
  bool registers(std::string_view format) const { return has(kRegistrationDescriptor, format); }
  bool announcesAc4() const { return has(kExtensionDescriptor, "\x15"); }

 private:
  ByteSpan m_loop;
};

/// The codec of a program map's entry. Descriptors tell it where the stream_type is a private one.
Codec identifyStream(uint8_t streamType, const DescriptorList& descriptors, bool hdmv);

/// Takes into the entry what its descriptors say, which may complete it.
PARSER_ERRORTYPE describeFromDescriptors(StreamInfo& entry, const DescriptorList& descriptors, bool hdmv);

}  // namespace sarn::mp2
