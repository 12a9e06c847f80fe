// The named values of the Extended Content Description, Metadata and Metadata Library Objects.
#pragma once

#include <optional>

#include "bytes.h"

namespace sarn::asf {

/// Whether the low bytes of a UTF-16 text begin with `prefix`.
inline bool wideStartsWith(ByteSpan text, std::string_view prefix) {
  ByteReader in(text);
  for (const char letter : prefix) {
    if (static_cast<char>(in.le16()) != letter) return false;
  }
  return true;
}

struct Attribute {
  static constexpr uint16_t kTextType = 0;

  ByteSpan name;  // UTF-16
  uint16_t dataType = kTextType;
  ByteSpan value;

  /// Whether it has this name, and a value.
  bool holds(std::string_view wanted) const {
    return !value.empty() && wideStartsWith(name, wanted) && ByteReader(name, 2 * wanted.size()).u8() == 0;
  }
};

class AttributeReader {
 public:
  enum Layout { kDescriptors, kMetadataRecords };

  AttributeReader(ByteSpan body, Layout layout) : m_in(body), m_layout(layout), m_left(m_in.le16()) {}

  /// Nothing after the last attribute, or at one that is cut off; ok() tells which.
  std::optional<Attribute> next() {
    if (m_left == 0) return std::nullopt;
    --m_left;
    const Attribute attribute = m_layout == kDescriptors ? readDescriptor() : readMetadataRecord();
    return m_in.ok() ? std::optional(attribute) : std::nullopt;
  }

  bool ok() const { return m_in.ok(); }

 private:
  Attribute readDescriptor() {
    return {.name = m_in.bytes(m_in.le16()), .dataType = m_in.le16(), .value = m_in.bytes(m_in.le16())};
  }

  Attribute readMetadataRecord() {
    m_in.skip(4);  // language and stream number
    const uint16_t nameSize = m_in.le16();
    const uint16_t dataType = m_in.le16();
    const uint32_t valueSize = m_in.le32();
    return {.name = m_in.bytes(nameSize), .dataType = dataType, .value = m_in.bytes(valueSize)};
  }

  ByteReader m_in;
  Layout m_layout;
  uint16_t m_left;
};

}  // namespace sarn::asf
