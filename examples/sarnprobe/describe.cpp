/*
 * Queries an open FileSource and stores the answers in a Report as lists of named fields.
 * describeClip drives it all: it asks for the file format first, because decoding the tags depends
 * on it, then for the protection, the tags, the album art and each track. The small helpers append
 * to a list of fields and leave out values that would tell the reader nothing. A failed query for
 * a tag, the art or a track's details shortens the report and does not end it.
 */
#include "describe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "names.h"
#include "text.h"

namespace {

void add(Fields& fields, const char* key, uint64_t value) { fields.push_back({key, value}); }

// Zero counts as unknown here. Where a zero should be shown, as for a sample rate or a frame
// width, the callers use add instead.
void addIfKnown(Fields& fields, const char* key, uint64_t value) {
  if (value != 0) add(fields, key, value);
}

void addLanguage(Fields& fields, std::span<const uint8_t> code) {
  // Keeps the letters before the first other byte, so 'e', 'n', 'g', 0 gives "eng", and a code
  // that begins with a zero byte gives no field. The bytes are unsigned, which keeps the argument
  // within the range that std::isalpha accepts.
  const std::string letters(code.begin(), std::ranges::find_if_not(code, [](int c) { return std::isalpha(c) != 0; }));
  if (!letters.empty()) fields.push_back({"language", letters});
}

/// Empty when the clip lacks the item.
std::vector<wchar_t> metadata(FileSource& source, FileSourceMetaDataType type, FS_TEXT_ENCODING_TYPE* encoding) {
  unsigned int size = 0;
  // The first call passes no buffer and only learns the size; the second one below fetches the
  // data.
  if (source.GetClipMetaData(nullptr, &size, type) != FILE_SOURCE_SUCCESS || size == 0) return {};
  // Containers differ in whether a size counts bytes or characters, and in whether it counts the terminator.
  // A zeroed buffer of a few more wide characters suits them all.
  constexpr unsigned int kSpare = 8;
  size += kSpare;
  std::vector<wchar_t> buffer(size);
  // For a reported size of 10, the call is told 18 and the buffer holds 18 wide characters, so
  // there is room whether the number is taken as bytes or as characters.
  if (source.GetClipMetaData(buffer.data(), &size, type, encoding) != FILE_SOURCE_SUCCESS) return {};
  // The whole buffer goes back, zeroed tail included, so its size is not the length of the text.
  return buffer;
}

Fields describeTags(FileSource& source, FileSourceFileFormat format) {
  Fields tags;
  for (const auto& [type, name] : textTags()) {
    // Set anew for each tag, so that one tag's encoding cannot carry over to the next.
    FS_TEXT_ENCODING_TYPE encoding = FS_ENCODING_TYPE_UNKNOWN;
    const std::vector<wchar_t> buffer = metadata(source, type, &encoding);
    const std::string text = decodeTag(buffer, encoding, format, type);
    // A missing item arrives as an empty buffer. Whatever decodes to empty text is not listed.
    if (!text.empty()) tags.push_back({std::string(name), text});
  }
  return tags;
}

Fields describeAlbumArt(FileSource& source) {
  const std::vector<wchar_t> buffer = metadata(source, FILE_SOURCE_MD_ALBUM_ART, nullptr);
  FileSourceAlbumArtInfo art{};
  // The size counts wide characters, each at least one byte, so a buffer that passes this test is
  // long enough for the copy. A clip without album art ends here too, with its empty buffer.
  if (buffer.size() < sizeof art) return {};
  std::memcpy(&art, buffer.data(), sizeof art);
  if (art.imageSize == 0) return {};
  return {{"format", nameOf(art.imageFormat)},
          {"picture_type", uint64_t{art.pictureType}},
          {"size", uint64_t{art.imageSize}}};
}

std::string formatBlockInHex(FileSource& source, uint32_t trackId) {
  uint32_t size = 0;
  if (source.GetFormatBlock(trackId, nullptr, &size) != FILE_SOURCE_SUCCESS) return {};
  std::vector<uint8_t> block(size);
  // The second call may report a smaller size, and then only that many bytes are printed. A larger
  // one is refused, because first(size) would run past the block.
  if (source.GetFormatBlock(trackId, block.data(), &size) != FILE_SOURCE_SUCCESS || size > block.size()) return {};
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  // The high half of the byte comes first: 0xA7 gives 'a' and then '7'.
  for (const uint8_t byte : std::span(block).first(size)) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}

void addAudio(Fields& fields, const FileSourceAudioInfo& audio) {
  add(fields, "sample_rate", audio.samplingRate);
  add(fields, "channels", audio.numChannels);
  addIfKnown(fields, "bits_per_sample", audio.bitsPerSample);
  addIfKnown(fields, "bit_rate", audio.bitRate);
  addIfKnown(fields, "encoder_delay", audio.encoderDelay);
  addIfKnown(fields, "encoder_padding", audio.paddingDelay);
  addLanguage(fields, audio.language);
}

void addVideo(Fields& fields, const FileSourceVideoInfo& video) {
  add(fields, "width", video.frameWidth);
  add(fields, "height", video.frameHeight);
  // Bypasses addIfKnown, whose uint64_t parameter would cut off any fraction of the rate.
  if (video.frameRate > 0) fields.push_back({"frame_rate", video.frameRate});
  addIfKnown(fields, "bit_rate", video.bitRate);
  addIfKnown(fields, "rotation", video.rotationDegrees);
  addLanguage(fields, video.language);
}

void addText(Fields& fields, const FileSourceTextInfo& text) {
  addIfKnown(fields, "width", text.textFrameSize.width);
  addIfKnown(fields, "height", text.textFrameSize.height);
  addLanguage(fields, text.language);
}

void addImage(Fields& fields, const FileSourceImageInfo& image) {
  add(fields, "width", image.width);
  add(fields, "height", image.height);
  fields.push_back({"primary", image.isPrimary});
  addIfKnown(fields, "rotation", image.rotation);
  addIfKnown(fields, "thumbnail_width", image.thumbnailWidth);
  addIfKnown(fields, "thumbnail_height", image.thumbnailHeight);
  addIfKnown(fields, "exif_offset", image.exifData);
  addIfKnown(fields, "exif_size", image.exifSize);
  // The fields below describe the tiles of a grid, so a plain image stops here.
  if (!image.isGrid) return;
  add(fields, "grid_rows", image.gridRows);
  add(fields, "grid_columns", image.gridColumns);
  add(fields, "tile_width", image.tileWidth);
  add(fields, "tile_height", image.tileHeight);
}

Fields describeTrack(FileSource& source, const FileSourceTrackIdInfoType& track) {
  FileSourceMjMediaType type = FILE_SOURCE_MJ_TYPE_UNKNOWN;
  FileSourceMnMediaType codec = FILE_SOURCE_MN_TYPE_UNKNOWN;
  source.GetMimeType(track.id, type, codec);  // fails for a track of unknown codec, which is listed all the same
  Fields fields{{"id", uint64_t{track.id}},
                {"type", nameOf(track.majorType)},
                {"codec", nameOf(codec)},
                {"duration_us", source.GetTrackMediaDuration(track.id)}};
  // Only the member that fits the track's major type is read. A track of another type, such as
  // meta, keeps just the common fields.
  MediaTrackInfo info{};
  if (source.GetMediaTrackInfo(track.id, &info) == FILE_SOURCE_SUCCESS) {
    if (track.majorType == FILE_SOURCE_MJ_TYPE_AUDIO) addAudio(fields, info.audioTrackInfo);
    if (track.majorType == FILE_SOURCE_MJ_TYPE_VIDEO) addVideo(fields, info.videoTrackInfo);
    if (track.majorType == FILE_SOURCE_MJ_TYPE_TEXT) addText(fields, info.textTrackInfo);
    if (track.majorType == FILE_SOURCE_MJ_TYPE_IMAGE) addImage(fields, info.imageTrackInfo);
  }
  // Added for every track; the text is empty when the format block cannot be fetched.
  fields.push_back({"config", formatBlockInHex(source, track.id)});
  return fields;
}

}  // namespace

void describeClip(FileSource& source, Report& report) {
  FileSourceFileFormat format = FILE_SOURCE_UNKNOWN;
  source.GetFileFormat(format);
  report.clip = {{"format", nameOf(format)}, {"duration_us", source.GetClipDuration()}};

  // Starts as no protection, so the field appears only if the query reports a scheme.
  FileSourceDrmType scheme = FILE_SOURCE_NO_DRM;
  source.GetDRMType(scheme);
  if (scheme != FILE_SOURCE_NO_DRM) report.clip.push_back({"protection", nameOf(scheme)});

  report.tags = describeTags(source, format);
  report.albumArt = describeAlbumArt(source);

  // The call is given no capacity, so the array has the library's maximum number of tracks. Only
  // the first count entries are filled in.
  std::array<FileSourceTrackIdInfoType, FILE_SOURCE_MAX_NUM_TRACKS> tracks{};
  const uint32_t count = source.GetWholeTracksIDList(tracks.data());
  for (const auto& track : std::span(tracks).first(count)) report.tracks.push_back(describeTrack(source, track));
}
