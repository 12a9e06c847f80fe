/*
 * Works out what a clip should yield by running ffprobe through makeClip and reading two files
 * back: a text listing, parsed into sections, and the bare bytes of the packets. probeClip builds
 * one track per stream from its section, then hands it the packets of that stream, whose place in
 * the byte file is the running sum of the sizes listed before them. That holds only while both
 * ffprobe calls list the same packets in the same order. asDelivered brings ffprobe's bytes into
 * the library's form, and comparablePart cuts the library's samples down to match; both go through
 * nalUnits and slices for H.264 and HEVC.
 */
#include "support/expected.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "support/files.h"

namespace sarn::test {
namespace {

// The library leaves edit lists to the player. The packets' bytes are kept apart from their list, out of hexadecimal.
constexpr const char* kProbeRecipe = R"sh(
ffprobe -v fatal -show_format "$CLIP" > $OUT
if grep -q ^format_name=mov $OUT; then PLAIN="-advanced_editlist 0"; fi
ffprobe -v fatal $PLAIN -show_streams -show_data "$CLIP" >> $OUT
ffprobe -v fatal $PLAIN -show_entries packet=stream_index,pts_time,dts_time,size,flags "$CLIP" >> $OUT
ffprobe -v fatal $PLAIN -show_entries packet=data -show_data "$CLIP" |
  grep -E '^[0-9a-f]{8}: ' | cut -c11-49 | tr -d ' \n' | tr a-f A-F | basenc --base16 -d > packets
)sh";

// One [FORMAT], [STREAM] or [PACKET] of ffprobe's listing.
struct Section {
  // The opening line with its brackets, such as "[PACKET]".
  std::string kind;
  std::map<std::string, std::string> fields;
  // The codec's setup data of a stream. It stays empty for packets, whose bytes go to the file
  // `packets`.
  Bytes dump;

  std::string text(const std::string& key) const { return fields.contains(key) ? fields.at(key) : ""; }
  // A missing field or one without leading digits, such as "N/A", gives 0, which ExpectedTrack
  // takes as not checked.
  uint32_t number(const std::string& key) const {
    return static_cast<uint32_t>(std::strtoul(text(key).c_str(), nullptr, 10));
  }
  // Seconds become microseconds, rounded because a decimal fraction is seldom exact in a double:
  // "0.023220" gives 23220.
  int64_t time(const std::string& key) const {
    const std::string seconds = text(key);
    return seconds.empty() || seconds == "N/A" ? kNoTime : std::llround(std::stod(seconds) * 1e6);
  }
};

// Fields and dumps go to the latest section, so a section header must come before them. Closing
// lines such as "[/STREAM]" hold no '=' and fall through.
std::vector<Section> readListing(const std::string& path) {
  std::vector<Section> sections;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line == "[FORMAT]" || line == "[STREAM]" || line == "[PACKET]") {
      sections.push_back({.kind = line});
    } else if (line.starts_with("000") && line.find(": ") == 8) {
      // A dump line is eight digits of offset, ": ", then 39 characters of hexadecimal: eight
      // groups of four and the seven spaces between. The text column after them is cut off. This
      // case is tested before the search for '=', since that column may contain one.
      sections.back().dump = sections.back().dump + fromHex(line.substr(10, 39));
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      // emplace keeps the first value, so a nested block that repeats a key doesn't overwrite the
      // section's own.
      sections.back().fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return sections;
}

bool hasNalUnits(const std::string& codec) { return codec == "h264" || codec == "hevc"; }

// Joins the units that carry picture data: types 1 to 5 in H.264, below 32 in HEVC. An H.264 unit
// starting 0x65 has type 5 and stays, while 0x67 has type 7, a parameter set, and goes. Units must
// not be empty, which nalUnits ensures.
Bytes slices(const std::string& codec, const std::vector<Bytes>& units) {
  Bytes all;
  for (const Bytes& unit : units) {
    const int type = codec == "h264" ? unit[0] & 31 : unit[0] >> 1 & 63;
    if (codec == "h264" ? type >= 1 && type <= 5 : type < 32) all = std::move(all) + unit;
  }
  return all;
}

// Reverses the bytes of each whole word and leaves a shorter rest as it is: 1 2 3 4 5 with width 2
// becomes 2 1 4 3 5.
Bytes swapped(Bytes data, ptrdiff_t width) {
  for (auto word = data.begin(); data.end() - word >= width; word += width) std::reverse(word, word + width);
  return data;
}

// The lowest bit is taken first and ends up highest: 0x06 becomes 0x60.
uint8_t bitsReversed(uint8_t byte) {
  unsigned result = 0;
  for (int bit = 0; bit < 8; ++bit) result = result << 1 | (byte >> bit & 1);
  return static_cast<uint8_t>(result);
}

// Each channel's bytes lie together in `planes`, and the output takes one byte from each in turn.
// With 2 channels and 8 bytes, output byte 3 is byte 1 of the second plane, at index 1 * 4 + 1 =
// 5. The size should be a multiple of `channels`, which must not be 0.
Bytes interleavedDsd(const Bytes& planes, size_t channels, bool lowBitFirst) {
  Bytes out(planes.size());
  for (size_t at = 0; at < out.size(); ++at) {
    const uint8_t byte = planes[at % channels * (planes.size() / channels) + at / channels];
    out[at] = lowBitFirst ? bitsReversed(byte) : byte;
  }
  return out;
}

Bytes asDelivered(const std::string& container, const Section& stream, Bytes packet) {
  const std::string codec = stream.text("codec_name");
  if (hasNalUnits(codec)) {
    // Setup data that begins with 1 is an avcC or hvcC record, so the packets have size fields
    // instead of start codes. The low two bits of byte 4 or 21 hold the field's width less one:
    // 0xFF gives 3, hence 4 bytes. A width of 0 makes nalUnits look for start codes.
    const bool sized = !stream.dump.empty() && stream.dump[0] == 1 && !container.starts_with("mpeg");
    return slices(codec, nalUnits(packet, sized ? (stream.dump.at(codec == "h264" ? 4 : 21) & 3) + 1 : 0));
  }
  // AC-3 is chosen by container, not codec, so the same codec inside another container stays
  // unswapped.
  if (codec == "pcm_s16be" || container == "ac3" || container == "eac3") return swapped(std::move(packet), 2);
  if (codec == "pcm_s24be") return swapped(std::move(packet), 3);
  if (container == "dsf") return interleavedDsd(packet, stream.number("channels"), codec.starts_with("dsd_lsbf"));
  return packet;
}

ExpectedTrack describe(const Section& stream, const std::string& path) {
  ExpectedTrack track{
      .type = stream.text("codec_type") == "video" ? FILE_SOURCE_MJ_TYPE_VIDEO : FILE_SOURCE_MJ_TYPE_AUDIO,
      .sampleRate = stream.number("sample_rate"),
      .channels = stream.number("channels"),
      .width = stream.number("width"),
      .height = stream.number("height"),
      .codecName = stream.text("codec_name"),
  };
  const std::string& codec = track.codecName;
  if (codec.starts_with("pcm_") || codec.starts_with("dsd_")) {
    // 44100 Hz, 2 channels and 16 bits give 176400. For DSD this must come before the rate is
    // multiplied by 8, as it needs the rate in bytes.
    track.byteRate = track.sampleRate * track.channels * stream.number("bits_per_sample") / 8;
  }
  if (codec.starts_with("dsd_")) track.sampleRate *= 8;  // ffprobe counts bytes
  if (codec == "aac") track.formatBlock = slice(stream.dump, 0, 2);
  // The whole track becomes one decoded sample of 16-bit PCM, hence 2 bytes per value. Having a
  // sample already is what tells probeClip to pass over this stream's packets.
  if (codec == "adpcm_ima_wav") {
    track.byteRate = track.sampleRate * track.channels * 2;
    track.samples = {
        {clipBytes("decoded", "ffmpeg -i '" + path + "' -map 0:" + stream.text("index") + " -f s16le $OUT")}};
  }
  return track;
}

// The first rule that fits decides.
FileSourceFileFormat neededHint(const ExpectedClip& clip, const Section& format) {
  // ffprobe runs the compatible brands together, as in "iso6dash", so they are searched as
  // substrings.
  const std::string brands = format.text("TAG:major_brand") + format.text("TAG:compatible_brands");
  for (const char* brand : {"dash", "msdh", "isml", "piff"}) {
    if (brands.find(brand) != std::string::npos) return FILE_SOURCE_MPEG4;
  }
  const auto isOpus = [](const ExpectedTrack& track) { return track.codecName == "opus"; };
  if (clip.container == "ogg" && std::any_of(clip.tracks.begin(), clip.tracks.end(), isOpus)) return FILE_SOURCE_OGG;
  if (clip.container == "flac" && clip.bytes[0] == 'I') return FILE_SOURCE_FLAC;  // behind an ID3 tag
  return clip.container == "dts" ? FILE_SOURCE_DTS : FILE_SOURCE_UNKNOWN;
}

}  // namespace

// The recipe runs in a folder of its own and puts the path in single quotes, so `path` must be
// absolute and free of such quotes. The listing is cached by the recipe's text, which holds the
// path but not the clip's bytes: a file must not change under the same path.
ExpectedClip probeClip(const std::string& path) {
  const std::filesystem::path listing = makeClip("listing", "CLIP='" + path + "'" + kProbeRecipe);
  const std::vector<Section> sections = readListing(listing);
  const Bytes packets = readFile(listing.parent_path() / "packets");
  const Section& format = sections.at(0);
  const std::string names = format.text("format_name");
  // A clip without a duration has kNoTime here, which max turns into 0. Of a list such as
  // "matroska,webm" the first name is kept.
  ExpectedClip clip{.bytes = readFile(path),
                    .durationUs = std::max<int64_t>(format.time("duration"), 0),
                    .container = names.substr(0, names.find(','))};
  const std::string timeKey = clip.container == "avi" || clip.container == "asf" ? "dts_time" : "pts_time";

  for (const Section& stream : sections) {
    const std::string type = stream.text("codec_type");
    // Sections of other kinds have no codec_type and drop out here too, as does cover art, which
    // ffprobe lists as a video stream.
    if ((type != "audio" && type != "video") || stream.number("DISPOSITION:attached_pic") != 0) continue;
    ExpectedTrack track = describe(stream, path);
    const bool decoded = !track.samples.empty();
    size_t end = 0;
    for (const Section& packet : sections) {
      if (packet.kind != "[PACKET]" || decoded) continue;
      // `end` must move on for packets of other streams as well, so this comes before the test of
      // the index. With sizes 100, 40 and 60 for streams 0, 1 and 0, stream 0 gets bytes 0 to 100
      // and 140 to 200.
      const size_t start = std::exchange(end, end + packet.number("size"));
      if (packet.text("stream_index") != stream.text("index")) continue;
      Bytes data = asDelivered(clip.container, stream, slice(packets, start, end - start));
      track.samples.push_back({std::move(data), packet.time(timeKey), packet.text("flags").starts_with('K')});
    }
    if (!track.samples.empty()) clip.tracks.push_back(std::move(track));
  }
  clip.hint = neededHint(clip, format);
  return clip;
}

Bytes comparablePart(const ExpectedClip& clip, const ExpectedTrack& track, const Bytes& sample) {
  if (hasNalUnits(track.codecName)) return slices(track.codecName, nalUnits(sample));
  if (clip.container == "ogg" && !sample.empty()) {
    // A Vorbis header packet is a type byte followed by "vorbis". The empty result counts as an
    // empty sample, which the comparison ignores.
    if (track.codecName == "vorbis" && slice(sample, 1, 6) == Bytes(ByteBuilder().text("vorbis"))) return {};
    // A FLAC frame begins with the sync byte 0xFF, and the header packets of Ogg FLAC do not.
    if (track.codecName == "flac" && sample[0] != 0xFF) return {};
  }
  return sample;
}

std::vector<Bytes> nalUnits(const Bytes& stream, size_t lengthSize) {
  std::vector<Bytes> units;
  const auto add = [&](Bytes unit) {
    while (!unit.empty() && unit.back() == 0) unit.pop_back();
    // Units end in a byte other than 0, so zeros at the end are padding or the first byte of a
    // four-byte start code. In 00 00 00 01 67 42 00 00 00 01 68, the search for 00 00 01 leaves 67
    // 42 00, which is trimmed to 67 42.
    if (!unit.empty()) units.push_back(std::move(unit));
  };
  if (lengthSize == 0) {
    const Bytes code = {0, 0, 1};
    const auto next = [&](Bytes::const_iterator from) {
      return std::search(from, stream.end(), code.begin(), code.end());
    };
    // Bytes before the first start code are dropped, and the last unit runs to the end of the
    // stream.
    for (auto at = next(stream.begin()); at != stream.end();) {
      const auto start = at + std::ssize(code);
      at = next(start);
      add({start, at});
    }
    return units;
  }
  // Sizes are big-endian and don't count their own field: 00 00 00 05 is followed by 5 bytes, and
  // the next field starts at 9. A size that points past the end stops the loop, and a rest shorter
  // than a size field is ignored.
  for (size_t at = 0; at + lengthSize <= stream.size();) {
    size_t size = 0;
    for (size_t byte = 0; byte < lengthSize; ++byte) size = size << 8 | stream[at++];
    add(slice(stream, at, size));
    at += size;
  }
  return units;
}

}  // namespace sarn::test
