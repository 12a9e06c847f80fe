// From a parser's codec byte to the public media types.
#pragma once

#include <array>

#include "sarnparser/filesourceenums.h"

namespace sarn {

constexpr FileSourceMjMediaType kUnlisted = FILE_SOURCE_MJ_TYPE_UNKNOWN;
constexpr FileSourceMjMediaType kAudio = FILE_SOURCE_MJ_TYPE_AUDIO;
constexpr FileSourceMjMediaType kVideo = FILE_SOURCE_MJ_TYPE_VIDEO;
constexpr FileSourceMjMediaType kText = FILE_SOURCE_MJ_TYPE_TEXT;
constexpr FileSourceMjMediaType kImage = FILE_SOURCE_MJ_TYPE_IMAGE;
constexpr FileSourceMjMediaType kMeta = FILE_SOURCE_MJ_TYPE_META;

constexpr std::array kMediaTypes = {kAudio, kVideo, kText, kImage, kMeta};

/// One value for each media type, indexed by the type.
template <class T>
struct PerMediaType {
  constexpr T& operator[](FileSourceMjMediaType type) { return values[type - kAudio]; }
  constexpr const T& operator[](FileSourceMjMediaType type) const { return values[type - kAudio]; }

  std::array<T, kMediaTypes.size()> values{};
};

/// How many tracks of each media type a clip holds.
using TrackCounts = PerMediaType<uint32_t>;

/// The names under which the log knows a media type.
struct MediaTypeNames {
  const char* lower;
  const char* title;
  const char* upper;
};

constexpr PerMediaType<MediaTypeNames> kMediaTypeNames = {{{
    {"audio", "Audio", "AUDIO"},
    {"video", "Video", "VIDEO"},
    {"text", "Text", "TEXT"},
    {"image", "Image", "IMAGE"},
    {"meta", "Meta", "META"},
}}};

FileSourceMjMediaType MapCodecToMajorType(uint8_t codec);
FileSourceMnMediaType MapCodecToMinorType(uint8_t codec);

}  // namespace sarn
