// The library's enumerators as text, without their prefixes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sarnparser/filesource.h"

template <typename Enum>
struct Named {
  Enum value;
  std::string_view name;
};

std::string nameOf(FileSourceFileFormat format);
std::string nameOf(FileSourceMjMediaType type);
std::string nameOf(FileSourceMnMediaType codec);
std::string nameOf(FileSourceMediaStatus status);
std::string nameOf(SourceCallbackStatus status);
std::string nameOf(FileSourceDrmType scheme);
std::string nameOf(FileSourceImageFormat format);

std::optional<FileSourceFileFormat> formatNamed(std::string_view name);

/// The items of metadata that are text about the clip. Album art and the encoder's delays are reported apart.
std::span<const Named<FileSourceMetaDataType>> textTags();
