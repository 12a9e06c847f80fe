// The tags and pictures that FLAC and the Ogg codecs share (RFC 9639, 8.6 and 8.8).
#pragma once

#include <optional>

#include "answers.h"

namespace sarn {

/// The key that holds a kind of metadata.
struct CommentKey {
  FileSourceMetaDataType type;
  std::string_view key;
};

/// A view of a comment list.
class VorbisComments {
 public:
  static constexpr size_t kLeastSize = 8;

  VorbisComments() = default;
  /// `list` begins at the vendor length. A malformed one has no comments.
  explicit VorbisComments(ByteSpan list);

  bool empty() const { return m_count == 0; }

  /// Visits the values of `key`, which is in capitals, in stored order. An empty value does not count.
  template <class Visit>
  void forEach(std::string_view key, Visit visit) const {
    ByteReader in(m_comments);
    for (uint32_t i = 0; i < m_count && in.ok(); ++i) {
      const ByteSpan value = valueOf(in.bytes(in.le32()), key);
      if (!value.empty()) visit(value);
    }
  }

  /// The values with "~" between them; if `terminated`, each is followed by a zero byte.
  void writeJoined(std::string_view key, bool terminated, ByteWriter& out) const;

 private:
  static ByteSpan valueOf(ByteSpan comment, std::string_view key);

  ByteSpan m_comments;
  uint32_t m_count = 0;
};

/// The room that a client is asked to bring for several values.
class JoinedSize {
 public:
  void add(uint64_t size) {
    m_bytes += size;
    ++m_count;
  }
  uint64_t total() const { return m_count > 1 ? m_bytes + 2 * m_count : m_bytes; }

 private:
  uint64_t m_bytes = 0;
  uint64_t m_count = 0;
};

/// Views of a PICTURE block. The fields from the first that overruns the block are empty.
struct FlacPicture {
  /// What a client is asked to bring beyond the picture's bytes.
  static constexpr uint32_t kRecordRoom = 120;
  static constexpr size_t kLongestMimeType = sizeof(FileSourceAlbumArtInfo::mimeType) - 1;
  static constexpr size_t kLongestDescription = sizeof(FileSourceAlbumArtInfo::description) - 1;

  explicit FlacPicture(ByteSpan block);

  /// Fills a FileSourceAlbumArtInfo, and appends the image. The texts are cut to their fields.
  void writeTo(MutableByteSpan out) const;

  uint32_t pictureType = 0;  // as ID3 numbers it
  ByteSpan mimeType;
  ByteSpan description;
  ByteSpan image;
  bool complete = false;
};

}  // namespace sarn
