// The open and samples.
#include "flvparser.h"

#include <algorithm>
#include <array>

#include "audioheaders.h"
#include "log.h"
#include "nalunits.h"

namespace sarn::flv {
namespace {

// Tests the tags in the clip's order. The predicate may have side effects, on which ParseMetaData
// and nextSampleTag rely: it sees the tags passed over and then the one returned. Running out of
// data or clip comes back as the error of the failed parse.
Result<_tag_info_t> findTag(ClipReader& clip, uint64_t offset, auto matches) {
  for (;;) {
    const auto tag = ParseTagAtOrAfter(clip, offset);
    if (!tag || matches(*tag)) return tag;
    offset = tag->end();
  }
}

// Configuration tags match as well, so the first AAC or AVC tag may be the sequence header.
Result<_tag_info_t> firstTagOf(ClipReader& clip, TagType type) {
  return findTag(clip, kFirstTagOffset,
                 [&](const _tag_info_t& tag) { return tag.ucTagType == type && tag.nPayloadSize != 0; });
}

// A record without parameter sets takes 7 bytes, five fixed ones and two counts, so a useful one
// is longer.
bool isAvcConfiguration(const _tag_info_t& tag) {
  constexpr uint32_t kSizeWithoutSets = 7;
  return tag.codec == FLV_CODEC_AVC && tag.ucPacketType == _tag_info_t::kSequenceHeader &&
         tag.nPayloadSize > kSizeWithoutSets;
}

// A tag of another codec is not taken for a configuration of the track, even if it is a sequence
// header.
bool isConfigurationOf(const Track& track, const _tag_info_t& tag) {
  if (tag.ucTagType != track.tagType || tag.codec != track.codec) return false;
  if (tag.codec == FLV_CODEC_AVC) return isAvcConfiguration(tag);
  return tag.codec == FLV_CODEC_AAC && tag.ucPacketType == _tag_info_t::kSequenceHeader && tag.nPayloadSize != 0;
}

}  // namespace

FLVParser::FLVParser(ClipReader& clip, bool playAudio) : m_clip(clip), m_bPlayAudio(playAudio) {
  SARN_LOG(kLogMedium, "FLVParser");
  SARN_LOG(kLogLow, "InitData");
}

FLVParser::~FLVParser() { SARN_LOG(kLogMedium, "~FLVParser"); }

PARSER_ERRORTYPE FLVParser::StartParsing() {
  SARN_LOG(kLogMedium, "FLVParser::StartParsing");
  if (const PARSER_ERRORTYPE error = parseClip(); error != PARSER_ErrorNone) {
    // FLVFile calls again after an underrun, and a track kept from the failed pass would then be
    // listed twice.
    m_tracks.clear();
    m_metadata = {};
    return error;
  }
  SARN_LOG(kLogMedium, "FLVParser::StartParsing FLVPARSER_READY");
  // parseClip succeeds only with at least one track, and audio is listed first. When audio is not
  // played, reading starts at the last track, which is the video if there is one.
  m_nCurrOffset = (m_bPlayAudio ? m_tracks[0] : m_tracks.back()).startOffset;
  return PARSER_ErrorNone;
}

// Writers set the header's flags for a track that never comes, so a clip's end without one leaves that track out.
PARSER_ERRORTYPE FLVParser::parseClip() {
  constexpr uint8_t kHasAudio = 0x04;
  constexpr uint8_t kHasVideo = 0x01;
  const auto flags = ParseFLVHeader();
  SARN_TRY(flags);
  SARN_TRY(ParseMetaData());
  // Audio goes first, which gives it id 0. An error there ends the open before the video is looked
  // for.
  if ((*flags & kHasAudio) != 0) {
    const PARSER_ERRORTYPE error = ParseAudioInfo();
    SARN_LOG(kLogMedium, "FLVParser::ParseAudioInfo returned %d", error);
    SARN_TRY(error);
  }
  if ((*flags & kHasVideo) != 0) {
    const PARSER_ERRORTYPE error = ParseVideoInfo();
    SARN_LOG(kLogMedium, "FLVParser::ParseVideoInfo returned with %d", error);
    SARN_TRY(error);
  }
  return m_tracks.empty() ? PARSER_ErrorZeroTracks : PARSER_ErrorNone;
}

// Gives the flags. The tags are looked for right behind the header, whatever its DataOffset says.
Result<uint8_t> FLVParser::ParseFLVHeader() {
  SARN_LOG(kLogMedium, "ParseFLVHeader @ %llu", uint64_t{0});
  const ClipBytes header = m_clip.view(0, kFirstTagOffset);
  // The view's error is passed on as it is: if an underrun became a corrupt file here, FLVFile
  // would not try the open again.
  SARN_TRY(header);
  ByteReader in(header.bytes);
  if (!in.accept("FLV")) return PARSER_ErrorFileCorrupt;
  in.skip(1);  // the version
  return in.u8();
}

PARSER_ERRORTYPE FLVParser::ParseMetaData() {
  constexpr uint32_t kMostScriptBytes = 40000;
  SARN_LOG(kLogMedium, "FLVParser::ParseMetaData");
  bool mediaBegan = false;
  // Stops at the first script tag, and notes on the way whether a sample was passed.
  const auto script = findTag(m_clip, kFirstTagOffset, [&](const _tag_info_t& tag) {
    mediaBegan = mediaBegan || tag.isSample();
    return tag.ucTagType == kScriptTag;
  });
  if (!script) {
    // Metadata comes first if it comes at all, so a download is not held up for the rest of the clip.
    const bool stillArriving = script.error() == PARSER_ErrorDataUnderRun && !m_clip.availability().complete;
    return script.error() == PARSER_ErrorEndOfFile || (stillArriving && mediaBegan) ? PARSER_ErrorNone : script.error();
  }
  SARN_LOG(kLogMedium, "FLVParser::ParseMetaData @ %llu", script->ullTagOffset);
  // Script data beyond 40000 bytes is not parsed.
  const ClipBytes data = m_clip.view(script->payloadOffset(), std::min(script->nPayloadSize, kMostScriptBytes));
  if (isTransient(data.error())) return data.error();
  auto values = parseScriptData(data.bytes);
  SARN_TRY(values);
  m_metadata = std::move(*values);
  return PARSER_ErrorNone;
}

Result<SharedBytes> FLVParser::loadConfiguration(const _tag_info_t& tag) {
  return m_clip.loadShared(tag.payloadOffset(), tag.nPayloadSize, ClipBudget::kMostCodecConfig, "codec configuration");
}

PARSER_ERRORTYPE FLVParser::takeConfiguration(Track& track, const _tag_info_t& tag) {
  auto bytes = loadConfiguration(tag);
  SARN_TRY(bytes);
  // Shared with the track before the move into `changes` below gives `bytes` away. Reading, and a
  // seek to 0, start behind this tag.
  track.configuration = *bytes;
  track.startOffset = tag.end();
  return track.changes.append({tag.ullTagOffset, std::move(*bytes)}) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE FLVParser::ParseAudioInfo() {
  SARN_LOG(kLogMedium, "FLVParser::ParseAudioInfo");
  const auto first = firstTagOf(m_clip, kAudioTag);
  if (first.error() == PARSER_ErrorEndOfFile) return PARSER_ErrorNone;
  SARN_TRY(first);
  Track track{.tagType = kAudioTag, .codec = first->codec, .startOffset = first->ullTagOffset, .configuration = {}};
  // Must come before findSoundFormat, which reads the configuration. A track that begins with a
  // frame goes on with an empty one.
  if (first->ucPacketType == _tag_info_t::kSequenceHeader) SARN_TRY(takeConfiguration(track, *first));
  SARN_TRY(findSoundFormat(track, *first));
  return m_tracks.append(std::move(track)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// The tag byte knows only four rates, and fixes AAC at 44 kHz in stereo whatever it holds: the AudioSpecificConfig and
// the first MP3 frame header tell the truth, and the byte stands in where neither can be read.
PARSER_ERRORTYPE FLVParser::findSoundFormat(Track& track, const _tag_info_t& first) {
  constexpr std::array<uint32_t, 4> kSoundRates = {5500, 11000, 22000, 44100};
  constexpr uint32_t kMp3At8kHz = 8000;
  // The format is in the upper four bits, the rate in bits 2 and 3, stereo in bit 0: 0xAF is
  // format 10 (AAC), 44100 Hz and two channels.
  const bool mp3At8kHz = first.ucMediaHeader >> 4 == kSoundFormatMp3At8kHz;
  track.samplingRate = mp3At8kHz ? kMp3At8kHz : kSoundRates[first.ucMediaHeader >> 2 & 3U];
  track.channels = static_cast<uint8_t>((first.ucMediaHeader & 1U) + 1);
  if (track.codec == FLV_CODEC_AAC) {
    const auto config = parseAudioSpecificConfig(track.configuration.span());
    if (!config) return PARSER_ErrorNone;
    track.samplingRate = config->sampleRate;
    // A program_config_element counts the channels otherwise.
    const uint32_t channels = aacChannelCount(config->channelConfiguration);
    if (channels != 0) track.channels = static_cast<uint8_t>(channels);
    return PARSER_ErrorNone;
  }
  if (track.codec != FLV_CODEC_MP3) return PARSER_ErrorNone;
  const ClipBytes head =
      m_clip.view(first.payloadOffset(), std::min<uint64_t>(first.nPayloadSize, tech_data_mp3::kSize));
  if (isTransient(head.error())) return head.error();
  const auto frame = head ? ParseMP3FrameHeader(ByteReader(head.bytes).be32()) : std::nullopt;
  if (frame) {
    track.samplingRate = frame->sampleRate;
    track.channels = static_cast<uint8_t>(frame->channels());
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FLVParser::ParseVideoInfo() {
  SARN_LOG(kLogMedium, "FLVParser::ParseVideoInfo");
  const auto first = firstTagOf(m_clip, kVideoTag);
  if (first.error() == PARSER_ErrorEndOfFile) return PARSER_ErrorNone;
  SARN_TRY(first);
  Track track{.tagType = kVideoTag, .codec = first->codec, .startOffset = first->ullTagOffset, .configuration = {}};
  if (track.codec == FLV_CODEC_AVC) {
    // Starts at the first video tag, which may be the record itself. A clip that ends without a
    // record fails to open, unlike one that has no video at all.
    const auto record = findTag(m_clip, first->ullTagOffset, isAvcConfiguration);
    SARN_TRY(record);
    SARN_TRY(takeConfiguration(track, *record));
    track.nalLengthSize = ParameterSetReader::ofAvcC(track.configuration.span()).nalLengthSize();
  }
  return m_tracks.append(std::move(track)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// Moves the reading position up to the track's next sample, or to a configuration of it.
Result<_tag_info_t> FLVParser::nextSampleTag(const Track& track) {
  // The position moves past rejected tags as they are met, so a retry after an underrun need not
  // walk them again, but it stays in front of the tag found. Tags of the other track are passed
  // over too. The seek time binds samples, not configurations: with 2000, an audio tag at 1980 is
  // passed over and one at 2003 is found.
  return findTag(m_clip, m_nCurrOffset, [&](const _tag_info_t& tag) {
    const bool found = (tag.ucTagType == track.tagType && tag.isSample() && tag.ullTime >= m_nSeekTime) ||
                       isConfigurationOf(track, tag);
    if (!found) m_nCurrOffset = tag.end();
    return found;
  });
}

// A splice, and many a live stream, brings a new configuration mid-stream. One that repeats the last changes nothing.
Result<bool> FLVParser::followConfiguration(Track& track, const _tag_info_t& tag) {
  auto bytes = loadConfiguration(tag);
  // Returned before the position moves, so the next call meets this tag again.
  if (isTransient(bytes.error())) return bytes.error();
  // A seek may come back to it: one met before is known already.
  const bool unknown = track.changes.empty() || track.changes.back().offset < tag.ullTagOffset;
  // Adding just what lies behind the last entry keeps the list ascending by offset and free of
  // duplicates, as the binary search in Seek needs.
  if (bytes && unknown && !track.changes.append({tag.ullTagOffset, *bytes})) return PARSER_ErrorMemAllocFail;
  m_nCurrOffset = tag.end();
  // A configuration that cannot be loaded is stepped over, and the one in force stays.
  if (!bytes || std::ranges::equal(bytes->span(), track.configuration.span())) return false;
  SARN_LOG(kLogHigh, "FLVParser::GetCurrentSample new configuration @ %llu", tag.ullTagOffset);
  putInForce(track, *bytes);
  return true;
}

// The length size must change together with the record, since the frames that follow are split by
// it.
void FLVParser::putInForce(Track& track, const SharedBytes& configuration) {
  track.configuration = configuration;
  if (track.codec != FLV_CODEC_AVC) return;
  track.nalLengthSize = ParameterSetReader::ofAvcC(track.configuration.span()).nalLengthSize();
  track.setsDue = true;
}

Result<Sample> FLVParser::GetCurrentSample(uint32_t trackId, MutableByteSpan out, uint32_t& size) {
  // The id is not checked here; FLVFile does so first, through knows().
  Track& track = m_tracks[trackId];
  size = 0;
  // Set by Seek. It is cleared as it is told and the position stays, so the next call can give the
  // sample.
  if (std::exchange(track.changeDue, false)) return PARSER_ErrorCodecInfoChanged;
  auto tag = nextSampleTag(track);
  // A tag found that is no sample is a configuration: a new one ends the call, a repeated one is
  // stepped over.
  for (; tag && !tag->isSample(); tag = nextSampleTag(track)) {
    const auto changed = followConfiguration(track, *tag);
    SARN_TRY(changed);
    if (*changed) return PARSER_ErrorCodecInfoChanged;
  }
  SARN_TRY(tag);
  // The seek time is shared like the position, so the first sample reached lifts it for both
  // tracks.
  m_nSeekTime = 0;
  if (!m_clip.contains(tag->payloadOffset(), tag->nPayloadSize)) return PARSER_ErrorEndOfFile;

  Result<bool> sync = true;
  if (track.codec == FLV_CODEC_AVC) {
    if (tag->codec != FLV_CODEC_AVC) {
      // Stepping past the tag lets the next call go on behind it.
      m_nCurrOffset = tag->end();
      return PARSER_ErrorStreamCorrupt;
    }
    sync = IsKeyFrame(m_clip, *tag, track.nalLengthSize);
    SARN_TRY(sync);
    SARN_TRY(readAvcPayload(track, *tag, out, size));
  } else if (tag->nPayloadSize > out.size()) {
    SARN_TRY(m_clip.checkHeld(tag->payloadOffset(), tag->nPayloadSize));
    size = tag->nPayloadSize;
    return PARSER_ErrorInsufficientBufSize;
  } else {
    SARN_TRY(m_clip.read(tag->payloadOffset(), out.first(tag->nPayloadSize)));
    size = tag->nPayloadSize;
  }
  offerToIndex(*tag, *sync);
  // Moved last, so that after an underrun or with too small a buffer the same tag is read again.
  m_nCurrOffset = tag->end();
  return Sample{tag->ullTime, tag->nPayloadSize, *sync};
}

// The parameter sets of a new configuration go in front of the frame that follows it.
PARSER_ERRORTYPE FLVParser::readAvcPayload(Track& track, const _tag_info_t& tag, MutableByteSpan out, uint32_t& size) {
  // The writer counts the bytes it has no room for as well. With 40 bytes of sets, a frame that
  // needs 1000 and a buffer of 1020, the frame finds 980 left and the size told is 1040.
  ByteWriter sets(out);
  if (track.setsDue) ParameterSetReader::ofAvcC(track.configuration.span()).writeWithStartCodes(sets);
  const PARSER_ERRORTYPE error = readAvcFrame(track, tag, slice(out, sets.size()), size);
  // The sets stay due after an error or a frame without bytes, and go in front of a later one.
  if (size == 0) return error;
  size = saturate<uint32_t>(uint64_t{size} + sets.size());
  if (error == PARSER_ErrorNone) track.setsDue = false;
  return size > out.size() ? PARSER_ErrorInsufficientBufSize : error;
}

PARSER_ERRORTYPE FLVParser::readAvcFrame(const Track& track, const _tag_info_t& tag, MutableByteSpan out,
                                         uint32_t& size) {
  const bool fits = tag.nPayloadSize <= out.size();
  // Room for the payload, the client's or the reader's, is asked for only once the clip holds it.
  if (!fits) SARN_TRY(m_clip.checkHeld(tag.payloadOffset(), tag.nPayloadSize));
  // Lengths as wide as a start code are replaced one for one, so the payload's size is the answer
  // and nothing need be read.
  if (!fits && track.nalLengthSize == kStartCode.size()) {
    size = tag.nPayloadSize;
    return PARSER_ErrorInsufficientBufSize;
  }
  // Start codes outgrow shorter lengths, so only the payload itself tells the size needed.
  const ClipBytes stored = fits ? m_clip.read(tag.payloadOffset(), out.first(tag.nPayloadSize))
                                : m_clip.view(tag.payloadOffset(), tag.nPayloadSize);
  if (!stored) SARN_LOG(kLogHigh, "GetCurrentSample Read failed");
  SARN_TRY(stored);
  const PARSER_ERRORTYPE error = UpdateAVC1SampleWithStartCode(track.nalLengthSize, stored.bytes, out, size);
  // Lengths that do not add up count as a frame of no bytes, so GetCurrentSample moves on and one
  // bad tag does not stop the track.
  return error == PARSER_ErrorStreamCorrupt ? PARSER_ErrorNone : error;
}

// Audio tags are entered without the key-frame mark, so that a key frame found in the index is one
// of the video.
void FLVParser::offerToIndex(const _tag_info_t& tag, bool keyFrame) {
  m_sCustomSeekTable.UpdateIndexTable({tag.ullTagOffset, tag.ullTime, keyFrame && tag.ucTagType == kVideoTag});
}

}  // namespace sarn::flv
