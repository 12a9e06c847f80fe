// Reading samples. A track's position moves only with a sample that is delivered or skipped.
#include <algorithm>

#include "log.h"
#include "mpeg4file.h"
#include "nalunits.h"

namespace sarn {
namespace {

// Closes the gaps that empty units leave and drops a tail too short to be a unit. Nothing is left of a sample whose
// lengths do not add up.
ByteSpan withoutEmptyUnits(MutableByteSpan sample, uint32_t lengthSize) {
  // The units are moved within the sample itself. What is kept never gets ahead of what has been
  // read, so a length field still to be read is not overwritten.
  size_t kept = 0;
  // The test is strict, so a tail that could hold no more than a length field ends the loop and is
  // dropped.
  for (ByteReader in(sample); in.remaining() > lengthSize;) {
    const size_t start = in.position();
    const auto length = static_cast<uint32_t>(in.be(lengthSize));
    in.skip(length);
    if (!in.ok()) {
      SARN_LOG(kLogError,
               "total NALUnitLength having value i %d NALUnitFieldLen %dNALUnitLength %u is > Sample Size %u",
               saturate<int>(start), lengthSize, length, saturate<uint32_t>(sample.size()));
      return {};
    }
    if (length == 0) continue;
    // The unit is taken with its length field. With four-byte fields, a length of 0 followed by
    // one of 5 leaves start at 4, and nine bytes move to the front.
    const ByteSpan unit = sample.subspan(start, in.position() - start);
    // Source and destination overlap whenever the gap is shorter than the unit, so the copy has to
    // allow for that.
    if (kept != start) copyBytes(unit, sample.subspan(kept));
    kept += unit.size();
  }
  if (kept == 0) SARN_LOG(kLogError, "All the NALUnitLength fields are ZERO, treat it as EOF");
  return sample.first(kept);
}

}  // namespace

// On entry size holds the capacity of buf. On return it holds the bytes delivered, or the bytes
// needed if the buffer was too small.
PARSER_ERRORTYPE Mpeg4File::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) {
  if (buf == nullptr || size == nullptr) {
    SARN_LOG(kLogError, "getNextMediaSample invalid input params!!");
    return PARSER_ErrorInvalidParam;
  }
  m_bPlaybackStarted = true;
  extra = 0;
  Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    // Still images have IDs of their own and no track record, so they are tried before the ID is
    // reported as unknown.
    if (const auto image = m_images.getImageIndex(trackId)) return m_images.readImage(m_clip, *image, buf, *size);
    SARN_LOG(kLogError, "Try to get data from unknown track ID=%u", trackId);
    return PARSER_ErrorDefault;
  }
  // The span takes the capacity from *size before the call, since readSample overwrites *size
  // through the reference.
  const PARSER_ERRORTYPE error = readSample(*track, {buf, *size}, *size);
  if (error == PARSER_ErrorSampleSkipped || error == PARSER_ErrorDecryptFail) *size = 0;
  // Only a transient error or a failed decryption is remembered for the file. Any other outcome,
  // failures included, clears the earlier one.
  _fileErrorCode = isTransient(error) || error == PARSER_ErrorDecryptFail ? error : PARSER_ErrorNone;
  return error;
}

// Encrypted sound is excluded because the batch path neither loads auxiliary information nor
// decrypts.
bool Mpeg4File::readsInBatches(const Track& track) const {
  return track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_PCM) && m_playAudio &&
         !m_protection.decrypts(track.stream_num);
}

PARSER_ERRORTYPE Mpeg4File::readSample(Track& track, MutableByteSpan out, uint32_t& size) {
  const TrackState& state = stateOf(track);
  uint64_t number = state.position.next();
  // A number beyond the samples at hand must be resolved before it can be described. If that
  // fails, the error goes back and the position stays.
  if (!state.atHand.holds(number)) {
    SARN_LOG(kLogHigh, "end of fragment is found");
    SARN_TRY(getSampleInfoError(track, number));
  }
  Sample sample;
  if (const PARSER_ERRORTYPE error = describeSampleAt(track, number, sample); error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "getsampleinfo returned with error %x", error);
    return error;
  }
  // No clip holds a sample as large as itself: the size is damage, and the samples after it may still play.
  if (sample.size >= m_clip.size()) {
    SARN_LOG(kLogError, "Sample size=%u bigger than File size=%llu", sample.size, m_clip.size());
    // The position has to move past the damaged sample, or each later call would meet it again.
    consume(track, sample, 1);
    return PARSER_ErrorSampleSkipped;
  }
  if (readsInBatches(track)) return readPcmBatch(track, sample, out, size);
  const PARSER_ERRORTYPE error = deliverSample(track, sample, out, size);
  // On any other error the position stays put, so the same sample is tried again with a larger
  // buffer or once more data has come.
  if (error == PARSER_ErrorNone || error == PARSER_ErrorSampleSkipped) consume(track, sample, 1);
  return error;
}

// Where the clip is cut short, ever smaller batches bring out the frames before the cut.
PARSER_ERRORTYPE Mpeg4File::readPcmBatch(Track& track, Sample batch, MutableByteSpan out, uint32_t& size) {
  const uint64_t left = stateOf(track).atHand.end - batch.sample;
  // The batch is halved at each attempt: 100 frames, if the limit allows as many, are tried as
  // 100, 50, 25, 12, 6, 3 and 1.
  for (uint64_t count = std::min<uint64_t>(left, kPcmBatchFrames); count != 0; count /= 2) {
    const auto last = getSampleInfo(track, batch.sample + count - 1);
    SARN_TRY(last);
    // The frames are read as one block, from the start of the first to the end of the last.
    // Offsets 1000 and 1396 with a last frame of 4 bytes make 400.
    const uint64_t bytes = saturatingAdd(saturatingSub(last->offset, batch.offset), last->size);
    if (bytes > out.size()) return refuseBuffer(track, bytes, size);
    // A batch of empty frames reads nothing but is still consumed below, so reading gets past it.
    const auto error = bytes != 0 ? readTrackData(track, batch.offset, out.first(bytes)) : PARSER_ErrorSampleSkipped;
    // Only the end of the file is a reason to try fewer frames. Other errors would not be cured by
    // a smaller batch.
    if (error == PARSER_ErrorEndOfFile) continue;
    if (error != PARSER_ErrorNone && error != PARSER_ErrorSampleSkipped) return error;
    size = batch.size = static_cast<uint32_t>(bytes);
    // The batch is recorded as one long sample, lasting from the first frame's decoding time to
    // the end of the last.
    batch.delta = saturatingAdd(saturatingSub(last->dts, batch.dts), last->delta);
    consume(track, batch, count);
    return error;
  }
  return PARSER_ErrorEndOfFile;
}

// The sample is read into the client's buffer, and whatever has to be done to it is done there.
PARSER_ERRORTYPE Mpeg4File::deliverSample(Track& track, const Sample& sample, MutableByteSpan out, uint32_t& size) {
  // This also protects refuseSample, which subtracts one from the size.
  if (sample.size == 0) return PARSER_ErrorSampleSkipped;
  const uint32_t stream = track.stream_num;
  const bool isMpegH = track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_MPEGH);
  const auto time = saturate<uint64_t>(sample.time);

  ByteWriter prefix(out);
  if (isMpegH) {
    // The prefix goes in first because its length decides where the sample is stored. The
    // reposition mark is cleared only by consume, so a refused sample sees it again at the next
    // attempt.
    m_mpegh.writeSamplePrefix(stream, time, sample.size, stateOf(track).position.repositionSample.has_value(), prefix);
  }
  if (prefix.size() + sample.size > out.size()) return refuseSample(track, sample, prefix.size(), size);
  const MutableByteSpan stored = out.subspan(prefix.size(), sample.size);
  // decrypt receives no sample record, so what belongs to this sample must be loaded before it
  // runs.
  SARN_TRY(m_protection.loadAuxiliaryInfo(m_clip, stream, sample, m_moof.from(sample.aux_info_offset)));
  SARN_TRY(readTrackData(track, sample.offset, stored));
  const uint32_t lengthSize = GetSizeOfNALLengthField(track);
  // This works on the bytes as they were stored, and therefore comes before decrypt changes them
  // in place. The same holds for parseCSD.
  m_protection.locateLengthFields(stream, stored, lengthSize);
  if (isMpegH) SARN_TRY(m_mpegh.parseCSD(stream, time, stored));
  if (m_protection.decrypts(stream)) SARN_TRY(m_protection.decrypt(track.track_id, stored));

  // With no length fields there are no units to convert, and the sample goes out as it is, behind
  // its prefix.
  if (lengthSize == 0) {
    size = static_cast<uint32_t>(prefix.size() + stored.size());
    return PARSER_ErrorNone;
  }
  const ByteSpan units = withoutEmptyUnits(stored, lengthSize);
  if (units.empty()) return PARSER_ErrorSampleSkipped;
  const NalLayout layout = measureNalUnits(units, lengthSize);
  // A sample that fitted as stored may no longer fit once start codes replace shorter length
  // fields. The refusal comes before anything is converted, and the next attempt reads the sample
  // afresh.
  if (layout.convertedSize > out.size()) return refuseBuffer(track, layout.convertedSize, size);
  writeWithStartCodes(units, layout, out);
  size = static_cast<uint32_t>(layout.convertedSize);
  return PARSER_ErrorNone;
}

// The client is told of the room that a sample needs only once the clip holds it, whatever the tables claim. Start
// codes are longer than short length fields, and only the sample's bytes tell how many such a sample has.
PARSER_ERRORTYPE Mpeg4File::refuseSample(Track& track, const Sample& sample, size_t prefixSize, uint32_t& size) {
  uint64_t& located = streamState(track).sample_offset;
  // Locating the sample may move the offset that GetLastRetrievedSampleOffset reports, so the old
  // one is kept for restoring below.
  const uint64_t handedOut = located;
  // A sample that cannot be located, or that the clip does not hold, meets what its read would, and leaves
  // GetLastRetrievedSampleOffset where the read would.
  const auto last = getSampleAbsOffset(track, sample);
  SARN_TRY(last);
  // The offset found is that of the last byte: with 1999 and a size of 500 the sample starts at
  // 1500.
  const uint64_t first = saturatingSub(*last, sample.size - 1);
  SARN_TRY(m_clip.checkHeld(first, sample.size));
  const uint32_t lengthSize = GetSizeOfNALLengthField(track);
  // Where a length field is as long as a start code, the conversion adds nothing and the units
  // need not be counted.
  const bool countsUnits = lengthSize != 0 && lengthSize != kStartCode.size();
  uint64_t needed = sample.size;
  // Until the last byte has arrived the units cannot be counted and only the stored size is asked
  // for. deliverSample may then refuse once more, with the converted size.
  if (countsUnits && hasArrived(*last, 1)) {
    const ClipBytes stored = m_clip.view(first, sample.size);
    // The buffer must hold the sample as stored before it is converted, so the need is never less
    // than that.
    needed = std::max<uint64_t>(sample.size, measureNalUnits(stored.bytes, lengthSize).convertedSize);
  }
  // Only the count of units leaves the offset at the refused sample.
  if (!countsUnits) located = handedOut;
  return refuseBuffer(track, prefixSize + needed, size);
}

PARSER_ERRORTYPE Mpeg4File::refuseBuffer(Track& track, uint64_t needed, uint32_t& size) {
  SARN_LOG(kLogError, "Sample size=%u bigger than buf size=%u", saturate<uint32_t>(needed), size);
  size = saturate<uint32_t>(needed);
  // getTrackMaxBufferSizeDB uses this as its lower bound. It only grows.
  uint32_t& largestRefused = stateOf(track).largestRefused;
  largestRefused = std::max(largestRefused, size);
  // For batches the need covers many frames, while largest describes one and is multiplied later,
  // so it is left alone.
  if (!readsInBatches(track)) track.largest = std::max(track.largest, size);
  return PARSER_ErrorInsufficientBufSize;
}

void Mpeg4File::consume(const Track& track, const Sample& sample, uint64_t count) {
  PlayPosition& position = stateOf(track).position;
  // This must come before the assignments below, as it compares with the previous sample and needs
  // the reposition mark that is about to be cleared.
  position.textEntryChanged = sample.sample == 0 || position.repositionSample ||
                              sample.sample_description_index != position.sampleInfo.sample_description_index;
  position.sampleInfo = sample;
  // A batch moves on by all its frames, though sampleInfo describes it as a single sample.
  position.nextSample = sample.sample + count;
  position.repositionSample.reset();
  position.seekTried = false;
}

PARSER_ERRORTYPE Mpeg4File::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  const Track* track = getTrackInfoForID(trackId);
  // An image has no sample record, so the call succeeds and leaves info untouched.
  if (track == nullptr && m_images.getImageIndex(trackId)) return PARSER_ErrorNone;
  if (track == nullptr || info == nullptr) {
    SARN_LOG(kLogError, "getNextMediaSample, unknown track id = %u", trackId);
    return PARSER_ErrorDefault;
  }
  return describeSample(*track, *info);
}

PARSER_ERRORTYPE Mpeg4File::describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                                  uint64_t& time) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return FileBase::describeCurrentSample(trackId, info, timescale, time);
  SARN_TRY(describeSample(*track, info));
  timescale = track->media_timescale;
  time = currentTime(*track);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mpeg4File::describeSample(const Track& track, file_sample_info_type& info) {
  PlayPosition& position = stateOf(track).position;
  const Sample& sample = position.sampleInfo;
  // Field by field: a record built aside goes to the stack, and is loaded back before those stores are done.
  info.assign(SampleFields{});
  info.sampleNumber = static_cast<uint32_t>(sample.sample);
  info.size = sample.size;
  info.offset = sample.offset;
  info.sampleTime = saturate<uint64_t>(sample.time);
  info.delta = sample.delta;
  info.sync = sample.sync;
  info.framesInSample = 1;
  info.timeValid = 1;
  info.sampleDescriptionIndex = static_cast<uint16_t>(sample.sample_description_index);
  FileSourceTextSampleModifiers& text = info.textSampleModifiers;
  // The flag is cleared here for every kind of track, because the exchange runs before the type is
  // tested. A second look at the same sample thus gets no text description.
  if (std::exchange(position.textEntryChanged, false) && track.is(VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_TX3G)) {
    m_descriptions.describeTextSample(track.stream_num, sample.sample_description_index, text);
  } else if (track.is(VIDEO_FMT_STREAM_TEXT, VIDEO_FMT_TEXT_STPP)) {
    m_descriptions.describeSubtitleSample(text);
  }
  text.text_area_valid = 1;
  return m_protection.getAuxiliarySampleInfo(track.stream_num, sample, info.encryptionInfo);
}

uint64_t Mpeg4File::getMediaTimestampForCurrentSample(uint32_t trackId) {
  if (const Track* track = getTrackInfoForID(trackId)) return currentTime(*track);
  if (!m_images.getImageIndex(trackId)) {
    SARN_LOG(kLogError, "getMediaTimestampForCurrentSample, unknown track id = %u", trackId);
  }
  return 0;
}

uint64_t Mpeg4File::currentTime(const Track& track) {
  const PlayPosition& position = stateOf(track).position;
  // A sample earlier than the base time gives 0 instead of wrapping round: 9000 against a base of
  // 10000 is reported as 0.
  return saturatingSub(saturate<uint64_t>(position.sampleInfo.time), position.baseTime);
}

uint64_t Mpeg4File::GetLastRetrievedSampleOffset(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return 0;
  const uint64_t offset = streamState(*track).sample_offset;
  SARN_LOG(kLogLow, "GetLastRetrievedSampleOffset sample_offset %llu", offset);
  return offset;
}

}  // namespace sarn
