// From blocks to samples: finding a track's next frame, and putting it into the form that a decoder takes.
#include "audioheaders.h"
#include "log.h"
#include "mkavparser.h"
#include "nalunits.h"
#include "pcm.h"

namespace sarn::mkav {
namespace {

// `missing` bytes of the frame's head were stripped and not restored.
uint32_t eac3Blocks(ByteSpan frame, size_t missing) {
  // Byte 4 of a frame holds the rate code in its top two bits and the block code in the next two.
  // With one byte stripped it sits at index 3. A value of 0x10 means rate 0 and block code 1,
  // hence 2 blocks.
  constexpr size_t kRateByte = 4;
  constexpr uint32_t kReducedRate = 3;
  constexpr uint32_t kBlocks[] = {1, 2, 3, 6};
  // If that byte was itself stripped, all ones take its place, which reads as the reduced rate and
  // so yields 6 blocks.
  const uint8_t codes = missing <= kRateByte ? ByteReader(frame, kRateByte - missing).u8() : UINT8_MAX;
  return codes >> 6 == kReducedRate ? 6 : kBlocks[codes >> 4 & 3];
}

// An MPEG audio frame's header tells its version and layer. Where it cannot be read, the layer is the codec's and the
// rate tells the version: MPEG-1 runs at 32 kHz and above.
uint32_t mpegAudioSamplesPerFrame(const Track& track, ByteSpan frame, size_t missing) {
  constexpr uint64_t kLeastMpeg1Rate = 32000;
  const ByteSpan stripped = track.pHeaderStrip.span().last(missing);
  uint32_t header = 0;
  // The header is rebuilt from the stripped bytes first and the frame after them: with two
  // stripped, position 2 is frame[0]. A frame that ends too soon contributes zeros instead of a
  // read past its end.
  for (size_t at = 0; at < tech_data_mp3::kSize; ++at) {
    const ByteSpan from = at < stripped.size() ? stripped : frame;
    const size_t index = at < stripped.size() ? at : at - stripped.size();
    header = header << 8 | (index < from.size() ? from[index] : 0U);
  }
  if (const auto parsed = ParseMP3FrameHeader(header)) return parsed->samplesPerFrame();
  switch (track.eCodecType) {
    case MKAV_CODEC_MP1: return 384;
    case MKAV_CODEC_MP2: return 1152;
    default: return track.audio.ullSamplingFreq >= kLeastMpeg1Rate ? 1152 : 576;
  }
}

uint32_t samplesPerFrame(const Track& track, ByteSpan frame, size_t missing) {
  switch (track.eCodecType) {
    case MKAV_CODEC_MP1:
    case MKAV_CODEC_MP2:
    case MKAV_CODEC_MP3: return mpegAudioSamplesPerFrame(track, frame, missing);
    case MKAV_CODEC_AAC: return 1024;
    case MKAV_CODEC_AC3: return 6 * Ac3Header::kSamplesPerBlock;
    case MKAV_CODEC_EAC3:
    case MKAV_CODEC_AC3_BSID9: return eac3Blocks(frame, missing) * Ac3Header::kSamplesPerBlock;
    default: return 0;
  }
}

// In microseconds. The track's own default duration wins over the codec's frame length. Without
// one, AAC at 48000 Hz gives 1024 * 1000000 / 48000 = 21333, and a codec without a known frame
// length gives 0.
uint64_t frameDuration(const Track& track, ByteSpan frame, size_t missing) {
  if (track.ullDefaultDuration != 0) return track.ullDefaultDuration / kNanosecondsPerMicrosecond;
  return rescale(samplesPerFrame(track, frame, missing), kMicrosecondsPerSecond, track.audio.ullSamplingFreq);
}

}  // namespace

// Without a scale, timecodes are taken as they are.
int64_t MKAVParser::timeOf(int64_t timecode) const {
  // With a scale of 1000000 nanoseconds per tick, timecode 40 becomes 40000 microseconds.
  return timecodeScale() != 0 ? rescaleSigned(timecode, timecodeScale(), kNanosecondsPerMicrosecond) : timecode;
}

BlockWalker MKAVParser::walkerAtStart() const {
  return m_clusters.empty() ? BlockWalker() : BlockWalker(m_segment, BlockPosition::startOf(m_clusters[0]));
}

// The walker, the pending split and the unread frames have to change together: a frame or split
// left over from the old place would otherwise be delivered before the first block of the new one.
void MKAVParser::moveTo(const BlockWalker& walker) {
  m_blocks = walker;
  m_blockAwaitsSplit = false;
  m_frames.skip(m_frames.left());
}

PARSER_ERRORTYPE MKAVParser::nextBlockOf(const Track& track, BlockWalker& walker, _block_info_t& block) {
  while (true) {
    SARN_TRY(walker.next(m_clip, track.ullTrackNumber, block));
    const bool found = block.nTrackNumber == track.ullTrackNumber;
    // The walker also stops at blocks of other tracks, so reading one track fills the seek table
    // for the rest. Another track's block is left out if it lies in a group. Negative times are
    // entered as 0.
    if (m_seekTable.exists() && (found || !block.inGroup)) {
      m_seekTable.add({saturate<uint64_t>(timeOf(block.timecode)), walker.positionOf(block), block.sync});
    }
    if (found) return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE MKAVParser::findFrame(const Track& track) {
  // All tracks share one read position. Asking for another track gives up the unread frames of the
  // current block, and the search goes on from where the walker stands.
  if (m_block.nTrackNumber != track.ullTrackNumber) moveTo(m_blocks);
  if (m_frames.left() != 0) return PARSER_ErrorNone;
  while (true) {
    if (!m_blockAwaitsSplit) SARN_TRY(nextBlockOf(track, m_blocks, m_block));
    const PARSER_ERRORTYPE error = m_frames.CalcFrameSizes(m_clip, m_block);
    // The walker has already passed this block, so after a failure such as an under-run the next
    // call must split the same block again; fetching a new one would lose its frames.
    m_blockAwaitsSplit = error != PARSER_ErrorNone && error != PARSER_ErrorStreamCorrupt;
    if (error != PARSER_ErrorStreamCorrupt) return error;
    // Lacing that does not add up is damage, and costs its block alone.
    SARN_LOG(kLogHigh, "GetCurrentSample skips the block @ %llu, whose lacing is damaged", m_block.elementOffset);
  }
}

PARSER_ERRORTYPE MKAVParser::GetCurrentSample(Track& track, MutableByteSpan out, uint32_t& size) {
  size = 0;
  Result<bool> delivered = false;
  // A value of false means that damaged frames were dropped, so the next ones are tried. Delivery
  // or an error ends the loop.
  while (delivered && !*delivered) {
    const PARSER_ERRORTYPE found = findFrame(track);
    delivered = found == PARSER_ErrorNone ? ReadFrames(track, out, size) : found;
  }
  const PARSER_ERRORTYPE error = delivered.error();
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogHigh, "Data under-run for track %u", saturate<uint32_t>(track.ullTrackNumber));
  } else if (error == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogHigh, "Consumed all samples, end of track %u, retError %x", saturate<uint32_t>(track.ullTrackNumber),
             error);
  }
  return error;
}

ByteSpan MKAVParser::strippedHeader(const Track& track) const {
  // Sizing and reading both take their header from here, so that the size checked against the
  // buffer is the size written.
  const bool restored = track.isVideo() || !m_outputModes.stripHeader;
  return restored ? track.pHeaderStrip.span() : ByteSpan();
}

Result<bool> MKAVParser::ReadFrames(Track& track, MutableByteSpan out, uint32_t& size) {
  const uint32_t count = m_outputModes.singleFrame ? 1 : m_frames.left();
  const ByteSpan header = strippedHeader(track);
  const uint64_t storedSize = m_frames.sizeOf(count, header);
  // Checked before anything is read or skipped, so the frames stay current and the caller can ask
  // again with a larger buffer.
  if (storedSize > out.size()) {
    SARN_LOG(kLogHigh, "ReadFrames Max Buf Size %llu < Frame Size %llu, EOF", out.size(), storedSize);
    const PARSER_ERRORTYPE error = reportSizeNeeded(track, count, size);
    if (error == PARSER_ErrorStreamCorrupt) return dropFrames(count, size);
    return error;
  }

  // This is the front of the caller's buffer, so the start code conversion below works on
  // overlapping input and output.
  const MutableByteSpan stored = out.first(storedSize);
  if (const PARSER_ERRORTYPE error = m_frames.read(m_clip, count, header, stored); error != PARSER_ErrorNone) {
    if (error == PARSER_ErrorReadFail) {
      SARN_LOG(kLogFatal, "GetDataFromSource failed. noffset %llu nbytesneed# %llu FileSize %llu", m_frames.offset(),
               storedSize, m_clip.size());
    }
    SARN_LOG(kLogHigh, "GetCurrentSample failed...noffset %llu", m_frames.offset());
    return error;
  }
  if (track.eCodecType == MKAV_CODEC_VP9 && m_block.addition.offset != 0) SARN_TRY(readHdr10Plus(track));
  if (track.nalLengthSize != 0 && !stored.empty()) {
    const PARSER_ERRORTYPE error = UpdateAVC1SampleWithStartCode(track.nalLengthSize, stored, out, size);
    if (error == PARSER_ErrorStreamCorrupt) return dropFrames(count, size);
    SARN_TRY(error);
  } else {
    size = static_cast<uint32_t>(storedSize);
  }
  const uint64_t bits = track.audio.ullBitsPerSample;
  if (track.eCodecType == MKAV_CODEC_PCM_BIG && (bits == 16 || bits == 24 || bits == 32)) {
    swapSampleBytes(stored, bits / 8);
  }
  // Has to come before the skip, because the timestamp depends on the index of the current frame
  // in its block.
  UpdateSampleProperties(track, stored);
  m_frames.skip(count);
  return true;
}

// Units whose lengths do not add up to their frame are damage, which costs that frame alone, as a player drops it.
bool MKAVParser::dropFrames(uint32_t count, uint32_t& size) {
  SARN_LOG(kLogHigh, "GetCurrentSample drops a damaged frame @ %llu", m_frames.offset());
  m_frames.skip(count);
  size = 0;
  return false;
}

PARSER_ERRORTYPE MKAVParser::reportSizeNeeded(const Track& track, uint32_t count, uint32_t& size) {
  const ByteSpan header = strippedHeader(track);
  // If a start code takes 4 bytes, three units with 2-byte lengths grow the frame by 6. Lengths at
  // least as long as a start code cannot make it grow, so the stored size is enough for them.
  if (track.nalLengthSize != 0 && track.nalLengthSize < kStartCode.size()) {
    // Start codes are longer than these lengths, so the units have to be counted.
    const Result<TrackedBytes> stored = m_frames.load(m_clip, count, header);
    SARN_TRY(stored);
    return UpdateAVC1SampleWithStartCode(track.nalLengthSize, *stored, {}, size);
  }
  SARN_TRY(m_frames.checkPresent(m_clip, count));
  const uint64_t needed = m_frames.sizeOf(count, header);
  // Such a size does not fit the 32-bit result, so it counts as damage and ReadFrames drops the
  // frames.
  if (needed > UINT32_MAX) return PARSER_ErrorStreamCorrupt;
  size = static_cast<uint32_t>(needed);
  return PARSER_ErrorInsufficientBufSize;
}

PARSER_ERRORTYPE MKAVParser::readHdr10Plus(Track& track) {
  if (!track.isVideo() || m_block.addition.size > HDR10PlusInfo::kMaxSize) return PARSER_ErrorNone;
  const ClipBytes data = m_clip.view(m_block.addition.offset, m_block.addition.size);
  // Only a transient error holds the sample back for another try. Any other failure costs the
  // metadata alone, and the frame is still delivered.
  if (!data) return isTransient(data.error()) ? data.error() : PARSER_ErrorNone;
  Tracked<HDR10PlusInfo>& info = track.video.pHDR10PlusInfo;
  if (!info) info = makeTracked<HDR10PlusInfo>(Here());
  if (info) info->setData(data.bytes);
  return PARSER_ErrorNone;
}

void MKAVParser::UpdateSampleProperties(Track& track, ByteSpan sample) {
  if (sample.empty()) return;
  _mkav_stream_sample_info_& row = track.sample;
  int64_t time = timeOf(m_block.timecode);
  if (timecodeScale() == 0) {
    // Where clusters have no timecode either, each one starts again from 0.
    const auto previous = saturate<int64_t>(row.ullTimestamp);
    if (m_blocks.positionOf(m_block).cluster.ullTimecode == 0 && time < previous) {
      time = saturatingAddSigned(time, previous);
    }
    SARN_LOG(kLogHigh, " TS= %llu", saturate<uint64_t>(time));
  } else if (m_frames.current() != 0) {
    // Only the block has a timecode, so later frames are timed by their index: frame 2 of a block
    // at 40000, with 21333 per frame, gets 82666. The third argument is 0 if the stripped header
    // was restored, else its full size.
    const uint64_t duration = frameDuration(track, sample, track.pHeaderStrip.size() - strippedHeader(track).size());
    time = saturatingAddSigned(time, saturate<int64_t>(saturatingMul(m_frames.current(), duration)));
  }
  row.ullTimestamp = saturate<uint64_t>(time);
  row.ullOffset = m_block.payload.offset;
  // Widened before the addition, so that a full counter stays at its maximum instead of wrapping
  // to 0.
  row.nSampleCount = saturate<uint32_t>(uint64_t{row.nSampleCount} + 1);
  row.nSize = static_cast<uint32_t>(sample.size());
  row.bSync = m_block.sync;
  if (track.eCodecType == MKAV_CODEC_VORBIS) {
    // A timestamp past the clip's duration leaves 0 rather than a huge wrapped value.
    const uint64_t timeLeft = saturatingSub(clipDuration(), row.ullTimestamp);
    row.ullSamplesToEnd = rescale(timeLeft, track.audio.ullSamplingFreq, kMicrosecondsPerSecond);
  }
}

Result<ByteSpan> MKAVParser::GetCodecHeader(Track& track, bool raw) {
  SARN_LOG(kLogHigh, "GetCodecHeader");
  const bool cut = track.eCodecType == MKAV_CODEC_MPEG4_VFW;
  if (cut && !track.pConvertedHeader) {
    const PARSER_ERRORTYPE error = cutMpeg4Configuration(track);
    if (error != PARSER_ErrorNone) SARN_LOG(kLogError, " Failure Status  %u", error);
    // Other failures are only logged, and the caller then gets an empty header. As nothing was
    // cached, the next call searches again.
    if (isTransient(error)) return error;
  }
  const bool converted = !raw && (track.eCodecType == MKAV_CODEC_AVC || track.eCodecType == MKAV_CODEC_HEVC);
  return cut || converted ? ByteSpan(track.pConvertedHeader) : track.codecHeader;
}

// Video for Windows leaves the configuration of MPEG-4 in the stream.
PARSER_ERRORTYPE MKAVParser::cutMpeg4Configuration(Track& track) {
  // A walker and frame list of its own keep this search from moving the playback position.
  BlockWalker walker = walkerAtStart();
  _block_info_t block;
  SARN_TRY(nextBlockOf(track, walker, block));
  BlockFrames frames;
  SARN_TRY(frames.CalcFrameSizes(m_clip, block));
  // The stripped bytes are put back here whatever the output mode, since the search needs the
  // frame as it was encoded.
  const Result<TrackedBytes> frame = frames.load(m_clip, 1, track.pHeaderStrip);
  SARN_TRY(frame);
  const ByteSpan configuration = findMpeg4Configuration(*frame);
  if (configuration.empty()) return PARSER_ErrorNone;
  // The configuration points into the frame's buffer, which is freed on return, so the track keeps
  // a copy.
  track.pConvertedHeader = TrackedBytes::copyOf(configuration);
  return track.pConvertedHeader ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

}  // namespace sarn::mkav
