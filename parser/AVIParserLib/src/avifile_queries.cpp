// What the clip and its tracks are.
#include <algorithm>
#include <numeric>

#include "answers.h"
#include "audioheaders.h"
#include "avifile.h"
#include "log.h"

namespace sarn {
namespace {

struct InfoItem {
  FileSourceMetaDataType type;
  uint32_t id;
};

// Each id here is also in aviParser::kInfoIds, which sets what the header walk has room to keep.
// An item added here needs its id there too.
constexpr auto kInfoItems = std::to_array<InfoItem>({
    {FILE_SOURCE_MD_TITLE, fourCC("INAM")},
    {FILE_SOURCE_MD_DESCRIPTION, fourCC("ICMT")},
    {FILE_SOURCE_MD_COPYRIGHT, fourCC("ICOP")},
    {FILE_SOURCE_MD_CREATION_DATE, fourCC("ICRD")},
    {FILE_SOURCE_MD_ARTIST, fourCC("IART")},
    {FILE_SOURCE_MD_ENCODER, fourCC("ISFT")},
});

// Some writers give -1 for a size that they do not know.
uint64_t unlessNegative(uint32_t field) { return field <= INT32_MAX ? field : 0; }

}  // namespace

PARSER_ERRORTYPE AVIFile::GetFileFormat(FileSourceFileFormat& format) {
  format = FILE_SOURCE_AVI;
  return PARSER_ErrorNone;
}

// The ids are simply 0 to n - 1, as a track's id is its position, and include tracks too late to
// be read. The array must have room for every stream, since no capacity is passed in.
uint32_t AVIFile::getTrackWholeIDList(uint32_t* ids) {
  if (ids == nullptr) return 0;
  const std::span list(ids, m_parser.streams().size());
  std::iota(list.begin(), list.end(), 0);
  return static_cast<uint32_t>(list.size());
}

PARSER_ERRORTYPE AVIFile::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  if (type == FILE_SOURCE_MD_RATING) return PARSER_ErrorNotSupported;
  const auto* item = std::ranges::find(kInfoItems, type, &InfoItem::type);
  // An item that the clip lacks reaches answerWithBytes as an empty span; only a type outside the
  // table fails below.
  if (item != kInfoItems.end()) return answerWithBytes(m_parser.getDataFromInfoChunk(item->id), buf, size);
  SARN_LOG(kLogHigh, "AVIFile::GetClipMetaData Not Implemented");
  return PARSER_ErrorDefault;
}

// The headers' sizes are claims; no chunk is larger than the clip, which a download may show better at each query.
int32_t AVIFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  constexpr int32_t kDefaultSize = 128000;
  const avi::Stream& track = stream(trackId);
  if (!track.isAudioOrVideo()) return kDefaultSize;
  const uint64_t suggested = unlessNegative(track.header.dwSuggestedBufferSize);
  // The noted size belongs to the kind being played, so tracks of the other kind keep to their
  // headers.
  const uint64_t refused = track.type == m_played ? m_refusedChunkSize : 0;
  uint64_t size = 0;
  if (refused != 0) {
    // The refused size came from a real chunk and is taken as it is. Only the header's claim is
    // bounded by the clip.
    size = std::max(refused, std::min<uint64_t>(track.header.dwSuggestedBufferSize, m_clip.largestReadable()));
  } else if (track.type == avi::AVI_CHUNK_VIDEO) {
    const avi::avi_mainheader_avih_t& header = m_parser.GetAVIHeader();
    // Three quarters of a byte per pixel, half of what a 4:2:0 picture takes: 640 x 480 gives
    // 230400. The product is formed in 64 bits, and a result above INT32_MAX counts as unknown.
    const uint64_t halfRawFrame = rescale(uint64_t{header.dwWidth} * header.dwHeight, 3, 4);
    size = std::min(std::max(suggested, unlessNegative(saturate<uint32_t>(halfRawFrame))), m_clip.largestReadable());
  } else {
    // Room for one second of sound, or the suggested size if that is larger.
    size = std::min(std::max(suggested, unlessNegative(track.wave.bytesPerSecond)), m_clip.largestReadable());
    // An even size keeps 16-bit samples whole. With nothing known the default stands in, so that
    // the answer is not 0.
    size = size != 0 ? roundUp(size, 2) : kDefaultSize;
  }
  // The client may yet ask for 16 bits.
  return saturate<int32_t>(track.isEightBitPcm() ? 2 * size : size);
}

uint32_t AVIFile::getTrackAverageBitrate(uint32_t trackId) {
  const avi::Stream& track = stream(trackId);
  if (track.type == avi::AVI_CHUNK_VIDEO) return m_parser.GetAVIHeader().dwMaxBytesPerSec;
  // Bytes become bits, 16000 to 128000. A rate whose product would not fit in 32 bits gives 0
  // instead of a wrapped number.
  return track.wave.bytesPerSecond <= UINT32_MAX / 8 ? track.wave.bytesPerSecond * 8 : 0;
}

float AVIFile::getTrackVideoFrameRate(uint32_t trackId) {
  const avi::Stream& track = stream(trackId);
  if (track.type != avi::AVI_CHUNK_VIDEO || track.header.dwScale == 0) return 0;
  // For example 30000 / 1001 gives about 29.97. A scale of 0 has been answered with 0 above, which
  // avoids the division.
  return static_cast<float>(track.header.dwRate) / static_cast<float>(track.header.dwScale);
}

avi::StreamHeader AVIFile::audioHeader(uint32_t trackId) const {
  // A track of another kind, or an unknown id, gives a header of zeros, so callers need no check
  // of their own.
  return stream(trackId).type == avi::AVI_CHUNK_AUDIO ? stream(trackId).header : avi::StreamHeader();
}

WmaOptions AVIFile::wmaOptions(uint32_t trackId) const {
  const avi::Stream& track = stream(trackId);
  // Without extra data there is nothing to parse, and the default options go back.
  if ((track.codec != kCodecWMA && track.codec != kCodecWMAPro) || track.wave.extraData().empty()) return {};
  WmaOptions options = parseWmaOptions(track.wave);
  // For plain WMA the mask follows from the channel count and replaces whatever parseWmaOptions
  // left there.
  if (track.codec == kCodecWMA) options.channelMask = impliedChannelMask(track.wave.channels);
  return options;
}

PARSER_ERRORTYPE AVIFile::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (paramIndex != FS_IndexParamAudioMP3 || param == nullptr) return PARSER_ErrorInvalidParam;
  const WaveFormat& wave = stream(trackId).wave;
  // The caller must pass a FileSourceMP3Params, since the void pointer cannot be checked.
  auto& params = *static_cast<FileSourceMP3Params*>(param);
  // Version and layer start at 0 and stay so for a track whose tag is neither of the two below;
  // the call still succeeds.
  params = {0, 0, wave.channels, wave.sampleRate, getTrackAverageBitrate(trackId)};
  if (wave.tag == kWaveMp3 || wave.tag == kWaveMpegAudio) {
    params.version = tech_data_mp3::kMpeg1;
    params.layer = wave.tag == kWaveMp3 ? tech_data_mp3::kLayer3 : tech_data_mp3::kLayer2;
  }
  return PARSER_ErrorNone;
}

}  // namespace sarn
