/*
 * Moves a read position through a clip's frames and keeps a clock in step with seeks. Reads copy
 * either whole frames or a plain run of bytes, and advance m_readOffset only by what was
 * delivered. Seeks go through a table or walk the frames, check that a target frame is there in
 * full, and meet in landAt, which sets position and clock together.
 */
#include "audioengine.h"

#include <algorithm>

#include "log.h"

namespace sarn {

// Whatever ends the run is met again, and reported, by the next read.
void AudioEngine::deliverFollowingFrames(MutableByteSpan out, uint32_t& size) {
  for (auto frame = frameAt(m_readOffset); frame; frame = frameAt(m_readOffset)) {
    // `size` counts the bytes already in `out`, so each frame lands behind the last. m_readOffset
    // moves only after the copy, so a failed frame stays next in line.
    if (readWholeFrame(m_clip, frame->offset, frame->length, out.subspan(size)) != PARSER_ErrorNone) break;
    size += frame->length;
    m_readOffset = frame->end();
  }
}

PARSER_ERRORTYPE AudioEngine::deliverBytes(MutableByteSpan out, uint32_t& size) {
  const Result<uint32_t> count = readByteRun(m_clip, m_readOffset, m_frames.end, out);
  SARN_TRY(count);
  size = *count;
  m_readOffset += size;
  return PARSER_ErrorNone;
}

uint64_t AudioEngine::scanDuration(uint64_t end) {
  if (!m_seek) {
    FrameRange scanned = m_frames;
    scanned.end = std::min(m_frames.end, end);
    m_seek.emplace(*this, m_clip, scanned);
  }
  return m_seek->get_duration();
}

// Once begun, a block is finished: with frames of 40 bytes back to back from 0, a count of 1 and
// blocks of 100, the tally stops at 120 with 3 frames. An error after the first frame ends the
// tally early but still returns it.
Result<AudioEngine::FrameTally> AudioEngine::tallyFirstFrames(uint32_t count, uint32_t blockSize) {
  FrameWalker walker(*this, m_clip, m_frames);
  FrameTally tally;
  for (uint64_t blockEnd = 0; tally.frames < count || walker.position() < blockEnd;) {
    if (walker.position() >= blockEnd) blockEnd = walker.position() + blockSize;
    const Result<AudioFrame> frame = walker.next();
    if (!frame) return tally.frames != 0 ? Result(tally) : frame.error();
    ++tally.frames;
    tally.bytes += frame->length;
  }
  return tally;
}

uint64_t AudioEngine::init_file_position() {
  SARN_LOG(kLogMedium, "init_file_position");
  set_newfile_position(m_frames.start);
  m_clock = {};
  return 0;
}

uint64_t AudioEngine::landAt(const seektable_entry& place) {
  set_newfile_position(place.offset);
  m_clock = {.current = place.time, .next = place.time};
  m_oneFrameAfterSeek = true;
  return place.time;
}

PARSER_ERRORTYPE AudioEngine::checkWhole(const Result<AudioFrame>& frame) {
  return frame ? m_clip.view(frame->offset, frame->length).status : frame.error();
}

Result<uint64_t> AudioEngine::seekToFrame(const Result<AudioFrame>& frame, uint64_t time) {
  SARN_TRY(checkWhole(frame));
  return landAt({time, frame->offset});
}

Result<uint64_t> AudioEngine::seekByTable(uint64_t time, PastTheEnd pastTheEnd) {
  if (!m_seek) return PARSER_ErrorSeekFail;
  const uint64_t before = m_readOffset;
  const Result<uint64_t> reached = m_seek->process_seek(time);
  SARN_TRY(reached);
  // process_seek has moved m_readOffset; putting the old value back means that a failed check
  // leaves reading where it was.
  const uint64_t offset = std::exchange(m_readOffset, before);
  const PARSER_ERRORTYPE error = checkWhole(frameAt(offset));
  // Data that may still arrive is reported in either mode; a lasting error is overlooked unless
  // the caller chose kFail.
  if (isTransient(error) || pastTheEnd == kFail) SARN_TRY(error);
  return landAt({*reached, offset});
}

Result<uint64_t> AudioEngine::seekByFrameScan(uint64_t time, PastTheEnd pastTheEnd) {
  seektable_entry earlier{.offset = m_frames.start};
  seektable_entry lastFrame = earlier;
  for (FrameWalker walker(*this, m_clip, m_frames);;) {
    const Result<AudioFrame> frame = walker.next();
    const PARSER_ERRORTYPE error = checkWhole(frame);
    if (error == PARSER_ErrorEndOfFile && pastTheEnd == kLandOnLastFrame) {
      SARN_LOG(kLogHigh, "Seek to last frame @ %llu", lastFrame.offset);
      return landAt(lastFrame);
    }
    SARN_TRY(error);
    const seektable_entry later{earlier.time + frame->duration, frame->end()};
    // Lands on the nearer frame boundary, and a tie goes to the earlier: between 40 and 60, a time
    // of 50 gives 40 and 55 gives 60.
    if (later.time > time) return landAt(later.time - time < time - earlier.time ? later : earlier);
    lastFrame = {earlier.time, frame->offset};
    earlier = later;
  }
}

}  // namespace sarn
