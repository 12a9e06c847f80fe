// What was learnt about a clip, and its two printed forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct Field {
  std::string key;
  std::variant<uint64_t, float, bool, std::string> value;  ///< text is valid UTF-8
};

using Fields = std::vector<Field>;

struct Sample {
  uint64_t timeUs;
  size_t size;
  bool sync;
};

struct Report {
  bool opened = false;
  Fields clip;
  Fields tags;
  Fields albumArt;
  std::vector<Fields> tracks;
  std::optional<std::string> seek;
  std::vector<Sample> samples;
  std::optional<std::string> end;
};

void printJson(const Report& report);
void printSummary(const Report& report);
