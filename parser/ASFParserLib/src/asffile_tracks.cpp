// What the header tells about each track.
#include <algorithm>

#include "answers.h"
#include "asfcodecs.h"
#include "asffile.h"
#include "asfguids.h"
#include "audioheaders.h"
#include "log.h"

namespace sarn {
namespace {

using asf::kTicksPerMillisecond;
using asf::StreamInfo;

// Stands in for an unknown track. It is of binary type with empty or default fields, so the
// methods that read it answer with zeros or with nothing.
constexpr StreamInfo kNoStream{};

// Clients keep bit rates in signed integers.
uint32_t boundedRate(uint64_t bitRate) { return saturate<int32_t>(bitRate); }

// Widened before the multiplication, since eight times a 32-bit rate can exceed 32 bits. The
// result is then bounded.
uint32_t audioBitRate(const StreamInfo& stream) { return boundedRate(uint64_t{stream.wave.bytesPerSecond} * 8); }

// Without a rate of its own, video gets nine tenths of what the audio leaves of the clip's.
uint32_t videoBitRate(const asf::WMCDecoderContext& context, const StreamInfo& stream) {
  if (const auto own = context.ownBitRate(stream)) return boundedRate(*own);
  const StreamInfo* audio = context.firstStream(asf::StreamType::kAudio);
  const uint32_t audioRate = audio != nullptr ? audioBitRate(*audio) : 0;
  // With 1,000,000 for the clip and 128,000 for the audio, 872,000 are left and the video gets
  // 784,800. Audio that claims more than the clip leaves 0.
  return boundedRate(saturatingSub(context.tHeaderInfo.dwMaxBitrate, audioRate) * 9 / 10);
}

// Tells for which formats getTrackMaxBufferSizeDB takes a second of sound as the buffer instead of
// going by the packet size.
bool comesAsByteStream(const WaveFormat& wave) {
  constexpr std::array kTags = {kWavePcm, kWaveMsAdpcm, kWaveAlaw, kWaveMulaw, kWaveExtensible};
  return std::ranges::count(kTags, wave.tag) != 0;
}

// Eight bits may be widened to sixteen.
uint64_t oneSecondOf(const WaveFormat& wave) {
  // Used when the header gives no rate: 44,100 samples of 16 bits in two channels are 176,400
  // bytes.
  const uint64_t computed = uint64_t{wave.sampleRate} * wave.bitsPerSample * wave.channels / 8;
  const uint64_t bytes = wave.bytesPerSecond != 0 ? wave.bytesPerSecond : computed;
  return wave.bitsPerSample == 8 ? 2 * bytes : bytes;
}

// The version and the layer are filled in only for the two MPEG tags. Other audio keeps their
// defaults and still gets its channels and rates.
FileSourceMP3Params mpegAudioParams(const StreamInfo& stream) {
  FileSourceMP3Params params{
      .numChannels = stream.wave.channels, .samplingRate = stream.wave.sampleRate, .bitRate = audioBitRate(stream)};
  if (stream.wave.tag == kWaveMpegAudio || stream.wave.tag == kWaveMp3) {
    params.version = tech_data_mp3::kMpeg1;
    params.layer = stream.wave.tag == kWaveMp3 ? tech_data_mp3::kLayer3 : tech_data_mp3::kLayer2;
  }
  return params;
}

// The record's type decides how much is written through the untyped pointer, so each caller has to
// pass exactly the type that the client provides for that index.
template <class Record>
PARSER_ERRORTYPE answer(void* param, const Record& record) {
  *static_cast<Record*>(param) = record;
  return PARSER_ErrorNone;
}

}  // namespace

// Track IDs are the stream numbers of the header, not positions in the list.
const StreamInfo* ASFFile::findTrack(uint32_t trackId) const {
  for (const StreamInfo& track : tracks()) {
    if (track.wStreamNumber == trackId) return &track;
  }
  return nullptr;
}

// For getters that can answer from an empty stream, so they need no check for null. Where an
// unknown track has to be an error, findTrack is used instead.
const StreamInfo& ASFFile::streamOf(uint32_t trackId) const {
  const StreamInfo* track = findTrack(trackId);
  return track != nullptr ? *track : kNoStream;
}

PARSER_ERRORTYPE ASFFile::GetFileFormat(FileSourceFileFormat& format) {
  format = FILE_SOURCE_ASF;
  return PARSER_ErrorNone;
}

// Without an array only the count is returned. With one, there has to be room for as many IDs as
// this count.
uint32_t ASFFile::getTrackWholeIDList(uint32_t* ids) {
  if (ids != nullptr) std::ranges::transform(tracks(), ids, &StreamInfo::wStreamNumber);
  return static_cast<uint32_t>(tracks().size());
}

uint64_t ASFFile::getTrackMediaDuration(uint32_t trackId) {
  const StreamInfo& stream = streamOf(trackId);
  if (!stream.extended || stream.type == asf::StreamType::kBinary) return getMovieDuration();
  const uint64_t own = saturatingSub(stream.extended->msEnd, stream.extended->msStart);
  // The stream's own times count only if they give a length that is not zero and not beyond the
  // clip's duration. An end before the start becomes 0 and falls back to the clip as well.
  return own != 0 && own <= header().msDuration ? own : getMovieDuration();
}

uint8_t ASFFile::getTrackOTIType(uint32_t trackId) {
  const StreamInfo& stream = streamOf(trackId);
  // The video streams of a clip are taken for versions of one, whose codec the open has accepted.
  if (stream.isVideo()) return asf::videoCodec(m_context.firstStream(asf::StreamType::kVideo)->bitmap);
  if (!stream.isAudio()) return kCodecNone;
  const CodecByte codec = asf::audioCodec(stream.wave);
  if (codec == kCodecNone) SARN_LOG(kLogMedium, "WMA/WMV: Unsupported Audio Codec (format tag) %d", stream.wave.tag);
  return codec;
}

int32_t ASFFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  constexpr uint64_t kLeastAudioUnit = 1024;
  const StreamInfo& stream = streamOf(trackId);
  // The size of a sample that did not fit. It belongs to the track being read and would mislead
  // for another.
  const uint64_t refused = isRead(trackId) ? m_playback.m_nRequiredBufSize : 0;
  if (stream.isAudio()) {
    // The rate is the header's claim, and no payload is larger than the clip.
    if (comesAsByteStream(stream.wave))
      return saturate<int32_t>(std::min(oneSecondOf(stream.wave), m_clip.largestReadable()));
    // Twice the largest of the three: with packets of 3200 bytes and nothing refused, the answer
    // is 6400.
    return saturate<int32_t>(2 * std::max({kLeastAudioUnit, uint64_t{header().cbPacketSize}, refused}));
  }
  // The estimate below asks the demultiplexer, which knows only the track it reads.
  if (!m_demux || !isRead(trackId)) return 0;
  // The picture and the rates that the buffer follows are the header's claims, and no frame is larger than the clip.
  const uint64_t pixels = uint64_t{getTrackVideoFrameWidth(trackId)} * getTrackVideoFrameHeight(trackId);
  // Two bytes for each pixel, so 614,400 for 640 by 480, unless the stream's buffer or the clip is
  // smaller.
  const uint64_t estimate = std::min({saturatingMul(pixels, 2), m_demux->bufferSize(), m_clip.largestReadable()});
  // A frame that was refused has shown its real size, so it outweighs an estimate that is too low.
  return saturate<int32_t>(std::max(refused, estimate));
}

uint32_t ASFFile::getTrackAverageBitrate(uint32_t trackId) {
  const StreamInfo& stream = streamOf(trackId);
  // An unknown track is not video and has no bytes per second, so it gives 0.
  return stream.isVideo() ? videoBitRate(m_context, stream) : audioBitRate(stream);
}

uint32_t ASFFile::getTrackMaxBitrate(uint32_t trackId) {
  const StreamInfo* stream = findTrack(trackId);
  if (stream == nullptr) {
    SARN_LOG(kLogError, "ASFFile::GetMaximumBitRateForTrack:Failed to get StreamType..");
    return 0;
  }
  const uint32_t average = getTrackAverageBitrate(trackId);
  if (!stream->isAudio()) return average;
  // If the clip has bit rate records, they decide: the larger of record and average, or 0 for a
  // track without a record. The alternate rate of the extended properties is looked at only when
  // there are no records at all.
  if (m_context.tBitrateRecord) {
    const auto recorded = m_context.recordedBitRate(*stream);
    return recorded ? boundedRate(std::max(average, *recorded)) : 0;
  }
  return stream->extended ? boundedRate(std::max(average, stream->extended->dwAlternateDataBitrate)) : average;
}

float ASFFile::getTrackVideoFrameRate(uint32_t trackId) {
  const StreamInfo& stream = streamOf(trackId);
  if (!stream.isVideo() || !stream.extended) return 0;
  const uint64_t frameTime = stream.extended->u64AvTimePerFrame;
  if (frameTime == 0) {
    SARN_LOG(kLogError, "ASFFile::getTrackVideoFrameRate will be 0 as u64AvTimePerFrame is 0 in Meta-Data..");
    return 0;
  }
  const auto rate = [](uint64_t perSecond, uint64_t time) {
    return static_cast<float>(static_cast<double>(perSecond) / static_cast<double>(time));
  };
  // So short a time can only have been meant as milliseconds.
  if (frameTime < kMillisecondsPerSecond) return rate(kMillisecondsPerSecond, frameTime);
  // Below one millisecond the division further down would give 0 and then divide by it, so the
  // rate is taken from the units of 100 ns: 5000 of them give 2000 frames per second.
  if (frameTime < kTicksPerMillisecond) return rate(kMillisecondsPerSecond * kTicksPerMillisecond, frameTime);
  // Whole milliseconds are used, so 333,667 units count as 33 ms and give about 30.3 frames per
  // second.
  return rate(kMillisecondsPerSecond, frameTime / kTicksPerMillisecond);
}

uint16_t ASFFile::GetAudioAdvancedEncodeOptions(uint32_t trackId) {
  return streamOf(trackId).options.advancedEncodeOptions;
}

uint32_t ASFFile::GetAudioAdvancedEncodeOptions2(uint32_t trackId) {
  return streamOf(trackId).options.advancedEncodeOptions2;
}

uint32_t ASFFile::GetAudioVirtualPacketSize(uint32_t trackId) {
  const StreamInfo& stream = streamOf(trackId);
  // A length given by the stream is used as it is. The values below stand in only for audio
  // without one, chosen by sample rate: 16,000 gets 4600 and 44,100 gets 6560.
  if (!stream.isAudio() || stream.wVirtualPacketLength != 0) return stream.wVirtualPacketLength;
  if (stream.wave.sampleRate < 16000) return 900;
  return stream.wave.sampleRate <= 32000 ? 4600 : 6560;
}

uint32_t ASFFile::GetAudioASFPacketDuration(uint32_t trackId) {
  // Worked out when first needed and then kept: 60,000 ms in 1200 packets make 50. While the
  // packet count is 0 the result stays 0 and the next call tries again.
  if (m_nAudioPacketDuration == 0 && header().dwPacketCount != 0) {
    m_nAudioPacketDuration = saturate<uint32_t>(getTrackMediaDuration(trackId) / header().dwPacketCount);
  }
  return m_nAudioPacketDuration;
}

PARSER_ERRORTYPE ASFFile::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  const StreamInfo& stream = streamOf(trackId);
  constexpr uint64_t kMostVideoDataSize = 1024;
  // The bitmap header's size covers its fixed part and the codec data behind it, so the rest is
  // what the video declares. A size smaller than the fixed part gives 0 and so no data.
  const uint64_t declared = saturatingSub(stream.bitmap.headerSize, BitmapInfo::kSize);
  const ByteSpan data = stream.isVideo() ? slice(stream.codecData, 0, declared) : stream.codecData;
  if (size == nullptr || data.empty() || declared > kMostVideoDataSize) return PARSER_ErrorDefault;
  const PARSER_ERRORTYPE error = answerWithBytes(data, buf, size);
  // A request without a buffer still learns the size but is always answered as insufficient, so
  // clients must not take that error as a failure of the query.
  return buf != nullptr ? error : PARSER_ErrorInsufficientBufSize;
}

// Checks that the index suits the track or the clip before param is written: the audio records
// need an audio stream, the protection ones a PlayReady clip. The two helpers rely on this and do
// not check it again.
PARSER_ERRORTYPE ASFFile::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) {
    SARN_LOG(kLogError, "pSampleInfo is NULL !!");
    return PARSER_ErrorInvalidParam;
  }
  const StreamInfo* stream = findTrack(trackId);
  if (stream == nullptr) {
    SARN_LOG(kLogError, "GetStreamParameter, unknown track id = %u", trackId);
    return PARSER_ErrorInvalidParam;
  }
  switch (paramIndex) {
    case FS_IndexParamAudioAAC:
    case FS_IndexParamAudioWMA:
    case FS_IndexParamAudioAC3:
    case FS_IndexParamAudioMP3:
      return stream->isAudio() ? getAudioParameter(*stream, paramIndex, param) : PARSER_ErrorDefault;
    case FS_IndexParamOtherPSSHInfo:
    case FS_IndexParamOtherPSSHData:
      return m_context.isPlayReady() ? getProtectionParameter(paramIndex, param) : PARSER_ErrorDefault;
    default: return PARSER_ErrorNotSupported;
  }
}

PARSER_ERRORTYPE ASFFile::getAudioParameter(const StreamInfo& stream, uint32_t paramIndex, void* param) {
  constexpr size_t kMostAacConfigSize = 12;
  switch (paramIndex) {
    case FS_IndexParamAudioAAC:
      // The first byte is read below, so empty data is refused.
      if (stream.codecData.empty() || stream.codecData.size() > kMostAacConfigSize) return PARSER_ErrorDefault;
      // The object type is in the top five bits of the configuration: a first byte of 0x12 gives
      // 2.
      return answer(param, aac_codec_data{static_cast<uint8_t>(stream.codecData[0] >> 3), FILE_SOURCE_AAC_FORMAT_RAW});
    case FS_IndexParamAudioWMA:
      return answer(param, wma_codec_data{
                               .advancedEncodeOpt = stream.options.advancedEncodeOptions,
                               .advancedEncodeOpt2 = stream.options.advancedEncodeOptions2,
                               .channelMask = stream.options.channelMask,
                               .bitsPerSample = stream.wave.bitsPerSample,
                               .encoderOptions = stream.options.encodeOptions,
                               .virtualPacketSize = GetAudioVirtualPacketSize(stream.wStreamNumber),
                               .formatTag = stream.wave.tag,
                               .asfPacketSize = header().cbPacketSize,
                               .blockAlign = stream.wave.blockAlign,
                           });
    case FS_IndexParamAudioAC3:
      // The object size comes from the demultiplexer, so it is given only for the track being read
      // and is 0 otherwise.
      return answer(param, FileSourceAC3Params{
                               .samplingRate = stream.wave.sampleRate,
                               .bitRate = audioBitRate(stream),
                               .reserved = m_demux && isRead(stream.wStreamNumber) ? m_demux->objectSize() : 0,
                               .numChannels = stream.wave.channels,
                               .acmod = static_cast<uint8_t>(stream.options.channelMask),
                           });
    // Of the indexes that GetStreamParameter lets through, only MP3 is left here.
    default: return answer(param, mpegAudioParams(stream));
  }
}

// The client asks for the info first, which tells the size, and then for the data with a buffer of
// that size. The data request is refused if the info was never asked for.
PARSER_ERRORTYPE ASFFile::getProtectionParameter(uint32_t paramIndex, void* param) {
  const ByteSpan body = m_context.playReadyHeader;
  if (paramIndex == FS_IndexParamOtherPSSHInfo) {
    FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE info{.drmType = FILE_SOURCE_PLAYREADY_DRM,
                                                .dataSize = static_cast<uint32_t>(body.size())};
    // ASF stores the first three fields of a GUID in little-endian order, so the bytes are
    // rearranged for the system ID.
    copyBytes(asf::uuidOrder(asf::kPlayReadyHeader), info.systemId);
    // Remembered as the only evidence of how large the client's buffer is when the data is
    // requested.
    m_playReadySizeTold = body.size();
    return answer(param, info);
  }
  auto& request = *static_cast<FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE*>(param);
  // The buffer's size is not given, only what the client was told: before that, nothing is known to fit.
  if (!m_playReadySizeTold || body.size() > *m_playReadySizeTold) return PARSER_ErrorInvalidParam;
  // A null buffer is acceptable only when there is nothing to copy.
  if (request.dataBuffer == nullptr && !body.empty()) return PARSER_ErrorInvalidParam;
  request.dataSize = static_cast<uint32_t>(copyBytes(body, clientBytes(request.dataBuffer, body.size())));
  request.kidDataSize = 0;
  return PARSER_ErrorNone;
}

}  // namespace sarn
