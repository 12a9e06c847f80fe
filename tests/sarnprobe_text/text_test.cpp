/*
 * Checks the conversion of stored tags to UTF-8 and of path bytes to wide characters. Each tag
 * case gives raw bytes with a declared encoding, container format and tag type, because the
 * declared encoding alone does not settle how the bytes must be read.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct TagCase {
  const char* what;
  std::string_view stored;
  FS_TEXT_ENCODING_TYPE encoding;
  FileSourceFileFormat format;
  std::string_view expected;
  FileSourceMetaDataType type = FILE_SOURCE_MD_TITLE;
};

TEST(TagText, BecomesValidUtf8) {
  const TagCase cases[] = {
      {"Latin-1 that looks like UTF-8", "\xC3\xB1", FS_ENCODING_TYPE_ISO8859_1, FILE_SOURCE_MP3, "Ã±"},
      {"UTF-8", "ñ音😀", FS_ENCODING_TYPE_UTF8, FILE_SOURCE_MPEG4, "ñ音😀"},
      {"stray, overlong, surrogate", "\xF1z\xC0\xAF\xED\xA1\xA1", FS_ENCODING_TYPE_UTF8, FILE_SOURCE_MP3, "ñzÀ¯í¡¡"},
      {"joined values", "a\0~b\0\0c"sv, FS_ENCODING_TYPE_UTF8, FILE_SOURCE_OGG, "a~b"},
      {"little-endian pair", "\xFF\xFEz\0\x3D\xD8\0\xDE"sv, FS_ENCODING_TYPE_UTF16, FILE_SOURCE_MP3, "z😀"},
      {"big-endian mark", "\xFE\xFF\0\xF1"sv, FS_ENCODING_TYPE_UTF16, FILE_SOURCE_MPEG4, "ñ"},
      {"half a pair", "\xD8\x3D\0z"sv, FS_ENCODING_TYPE_UTF16_BE, FILE_SOURCE_MP3, "\uFFFDz"},
      {"widened UTF-16", "\xF3\x97\0\0\x3D\xD8\0\0\0\xDE\0\0"sv, FS_ENCODING_TYPE_WCHAR, FILE_SOURCE_ASF, "音😀"},
      {"widened UTF-8", "\xC3\0\0\0\xB1\0\0\0"sv, FS_ENCODING_TYPE_WCHAR, FILE_SOURCE_WEBM, "ñ"},
      {"narrow in AVI", "Hi", FS_ENCODING_TYPE_WCHAR, FILE_SOURCE_AVI, "Hi"},
      {"narrow in Matroska", "MUXER", FS_ENCODING_TYPE_WCHAR, FILE_SOURCE_MKV, "MUXER", FILE_SOURCE_MD_MUXING_APP},
  };
  for (const TagCase& tag : cases) {
    // Larger than any stored text here, so zeros follow the bytes copied in and end the tag.
    std::vector<wchar_t> buffer(8);
    std::memcpy(buffer.data(), tag.stored.data(), tag.stored.size());
    EXPECT_EQ(decodeTag(buffer, tag.encoding, tag.format, tag.type), tag.expected) << tag.what;
  }
}

// A byte that is no part of valid UTF-8 becomes 0xDC00 plus its value, so F1 gives DCF1. Valid
// UTF-8 never yields these lone surrogates, which keeps such bytes distinguishable.
TEST(PathText, KeepsBytesThatAreNotUtf8) { EXPECT_EQ(widenPath("ñ\xF1z\xE9\x9F"), L"ñ\xDCF1z\xDCE9\xDC9F"); }

}  // namespace
