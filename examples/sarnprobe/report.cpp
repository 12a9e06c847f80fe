/*
 * Turns a Report into text on standard output, either as one JSON object or as aligned lines for a
 * reader. Both forms go through the same field converters: json() renders a value by its variant
 * type, and readable() falls back on it for whatever needs no friendlier form. Keys steer the
 * readable form, so renaming a field can change how its value is shown.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

template <typename Value>
std::string formatted(const char* format, Value value) {
  // Longer results are cut to 63 characters, so this suits numbers rather than free text.
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

/// Escapes control characters too, so that a clip's text cannot drive the terminal.
std::string escaped(const std::string& text, std::string_view special = "") {
  std::string result;
  for (const char byte : text) {
    if (special.find(byte) != std::string_view::npos) result += '\\';
    result += static_cast<uint8_t>(byte) < ' ' ? formatted("\\u%04x", byte) : std::string(1, byte);
  }
  return result;
}

std::string json(const Field& field) {
  if (const auto* number = std::get_if<uint64_t>(&field.value)) return std::to_string(*number);
  if (const auto* flag = std::get_if<bool>(&field.value)) return *flag ? "true" : "false";
  // JSON has no infinity or NaN, hence null.
  if (const auto* real = std::get_if<float>(&field.value))
    return std::isfinite(*real) ? formatted("%g", *real) : "null";
  return '"' + escaped(std::get<std::string>(field.value), "\"\\") + '"';
}

std::string jsonObject(const Fields& fields) {
  std::string members;
  // Keys are written unescaped, so they must hold no quote, backslash or control character.
  for (const Field& field : fields) members += (members.empty() ? "\"" : ", \"") + field.key + "\": " + json(field);
  return "{" + members + "}";
}

std::string jsonObject(const Sample& sample) {
  return jsonObject(Fields{{"time_us", sample.timeUs}, {"size", uint64_t{sample.size}}, {"sync", sample.sync}});
}

void printMember(const std::string& key, const std::string& value) {
  std::printf(",\n  \"%s\": %s", key.c_str(), value.c_str());
}

template <typename Item>
void printArray(const std::string& key, const std::vector<Item>& items) {
  printMember(key, "[");
  // The first item is recognised by its address, so the loop must bind by reference; a copy would
  // put a comma before it too.
  for (const Item& item : items) std::printf("%s\n    %s", &item == items.data() ? "" : ",", jsonObject(item).c_str());
  std::printf("\n  ]");
}

std::string seconds(uint64_t timeUs) { return formatted("%.3f s", static_cast<double>(timeUs) / 1e6); }

std::string label(const Field& field) {
  // "start_time_us" becomes "start time", since seconds() supplies the unit.
  std::string words = field.key.ends_with("_us") ? field.key.substr(0, field.key.size() - 3) : field.key;
  std::ranges::replace(words, '_', ' ');
  return words;
}

std::string readable(const Field& field) {
  // A key ending in "_us" must hold a uint64_t, or std::get throws.
  if (field.key.ends_with("_us")) return seconds(std::get<uint64_t>(field.value));
  const auto* text = std::get_if<std::string>(&field.value);
  if (text == nullptr) return json(field);
  // Two characters of "config" count as one byte: 10 characters read "5 bytes".
  return field.key == "config" ? std::to_string(text->size() / 2) + " bytes" : escaped(*text);
}

void printLine(const std::string& name, const std::string& value) {
  std::printf("%-14s %s\n", name.c_str(), value.c_str());
}

/// The type and the codec speak for themselves; the other fields are named.
std::string readable(const Fields& fields) {
  std::string line;
  for (const Field& field : fields) {
    // Only empty text is dropped; 0 and false still print.
    if (field.key == "id" || json(field) == "\"\"") continue;
    if (!line.empty()) line += ", ";
    if (field.key != "type" && field.key != "codec") line += label(field) + " ";
    line += readable(field);
  }
  return line;
}

}  // namespace

void printJson(const Report& report) {
  // Has to come first, because printMember() begins with a comma.
  std::printf("{\n  \"open\": \"%s\"", report.opened ? "COMPLETE" : "FAIL");
  for (const Field& field : report.clip) printMember(field.key, json(field));
  if (report.opened) printMember("tags", jsonObject(report.tags));
  if (!report.albumArt.empty()) printMember("album_art", jsonObject(report.albumArt));
  if (report.opened) printArray("tracks", report.tracks);
  if (report.seek) printMember("seek", '"' + *report.seek + '"');
  // An empty "samples" array thus means that reading ended without a sample, and a missing one
  // that no end was recorded.
  if (report.end) {
    printArray("samples", report.samples);
    printMember("end", '"' + *report.end + '"');
  }
  std::printf("\n}\n");
}

void printSummary(const Report& report) {
  for (const Field& field : report.clip) printLine(label(field), readable(field));
  for (const Field& tag : report.tags) printLine(tag.key, readable(tag));
  if (!report.albumArt.empty()) printLine("album art", readable(report.albumArt));
  // The heading takes the track's first field, so a track must not be empty.
  for (const Fields& track : report.tracks) printLine("track " + readable(track.front()), readable(track));
  if (report.seek) printLine("seek", *report.seek);
  for (const Sample& sample : report.samples) {
    printLine("sample", seconds(sample.timeUs) + formatted(", %zu bytes", sample.size) + (sample.sync ? ", sync" : ""));
  }
  if (report.end) printLine("end", *report.end);
}
