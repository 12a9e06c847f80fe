/*
 * Answers where a track's samples lie, when they are decoded and shown, and which are sync
 * samples, by walking run tables and a size table instead of expanding them. The finish() methods
 * turn a table's last entry into a run that reaches kEndless. Searches keep their progress in
 * cursors, stages and the tables' own positions, so a call that failed because the channel stopped
 * goes on from there when repeated. A byte lookup goes from position to sample, then to chunk and
 * file offset; a time search narrows a range of samples and scans it run by run.
 */
#include "moviesamples.h"

namespace sarn {

bool TimeRun::finish() {
  if (!listed) return false;
  // Must come before `first` moves, because dtsOf counts from the old `first`. `delta` stays, so
  // it holds for all later samples.
  dts = dtsOf(end);
  first = std::exchange(end, kEndless);
  return true;
}

bool OffsetRun::finish() {
  // `least` and `most` need no update here, as they already take 0 into account.
  first = std::exchange(end, kEndless);
  offset = 0;
  return true;
}

bool SyncRun::finish() {
  *this = {.first = end, .end = kEndless, .firstIsSync = endIsSync, .endIsSync = false};
  return true;
}

bool ChunkRun::finish() {
  entry = upcoming;
  first = std::exchange(end, kEndless);
  return true;
}

void SizeTable::openConstant(uint32_t count, uint32_t size) {
  m_count = count;
  m_constant = size;
  m_wholeWords = false;
  m_milestones.reset(count);
}

void SizeTable::openListed(uint32_t count, uint32_t fieldBits, uint64_t tableOffset) {
  m_count = count;
  m_constant = 0;
  m_nibbles = fieldBits == 4;
  m_wholeWords = fieldBits == 32;
  // An odd count of 4-bit sizes still fills its last byte: 5 samples take 3 bytes.
  m_window.open({tableOffset, m_nibbles ? (count + 1) / 2 : count, m_nibbles ? 1 : fieldBits / 8});
  m_milestones.reset(count);
}

bool SizeTable::findSize(uint64_t sample, uint32_t& size, DataChannel& channel) {
  size = m_constant;
  if (size != 0) return true;
  const std::optional<uint64_t> field = m_window.number(m_nibbles ? sample / 2 : sample, channel);
  if (!field) return false;
  // Even samples sit in the high half of a byte, odd ones in the low half: sample 5 is the low
  // half of byte 2.
  size = static_cast<uint32_t>(!m_nibbles ? *field : sample % 2 == 0 ? *field >> 4 : *field & 0xF);
  return true;
}

bool SizeTable::walk(Cursor& cursor, Cursor limit, DataChannel& channel) {
  if (m_constant != 0) {
    // Sizes that are all equal need a division only: with size 100, a limit of byte 250 gives
    // sample 2 at offset 200.
    cursor.sample = limit.offset == kEndless ? limit.sample : std::min(limit.sample, limit.offset / m_constant);
    cursor.offset = cursor.sample * m_constant;
    return true;
  }
  const auto isBehind = [limit](Cursor at) { return at.sample <= limit.sample && at.offset <= limit.offset; };
  constexpr uint64_t kNear = 32;
  // A milestone is needed when the cursor has passed the limit, and otherwise pays off only over a
  // long way. A cursor already at the wanted byte stays, since seekByte gives count() as the
  // sample limit and would look far away.
  if (!isBehind(cursor) || (limit.sample - cursor.sample > kNear && cursor.offset != limit.offset)) {
    const Cursor milestone = m_milestones.last(isBehind).second;
    if (!isBehind(cursor) || milestone.sample > cursor.sample) cursor = milestone;
  }
  uint32_t largest = 0;
  return advance(cursor, limit, largest, channel);
}

bool SizeTable::advance(Cursor& cursor, Cursor limit, uint32_t& largest, DataChannel& channel) {
  while (cursor.sample < limit.sample) {
    uint32_t size = 0;
    if (!sizeOf(cursor.sample, size, channel)) return false;
    if (cursor.sample == m_milestones.due()) m_milestones.note(cursor);
    // Up to `end` there is nothing to do but to add.
    const uint64_t due = m_milestones.due() > cursor.sample ? m_milestones.due() : kEndless;
    // Within these bounds entries can be read straight from the window. Narrower fields go one
    // sample at a time, back through sizeOf.
    const uint64_t end = m_wholeWords ? std::min({limit.sample, m_window.end(), due}) : cursor.sample + 1;
    Cursor at = cursor;
    uint32_t most = largest;
    // Equality lets the walk pass empty samples: sizes 10, 0, 20 and a limit of byte 10 end at
    // sample 2, which holds that byte.
    while (at.offset + size <= limit.offset) {
      most = std::max(most, size);
      at = {at.sample + 1, at.offset + size};
      if (at.sample == end) break;
      size = m_window.entry(at.sample, 4).be32();
    }
    cursor = at;
    largest = most;
    // Stopping short of `end` means that the byte limit was met, so the outer loop must not go on.
    if (at.sample != end) break;
  }
  return true;
}

void MovieSamples::rewind() {
  m_described = m_next = m_read = {};
  m_chunk = {};
  m_aux.reset();
}

// The offsets of a 'stbl' are one for all its samples or one for each chunk. A sample that 'saiz' does not list has
// no auxiliary information.
bool MovieSamples::describeAuxiliary(video_fmt_sample_info_type& record, DataChannel& channel) {
  if (record.sample >= aux.sizes.entry_count) return true;
  if (aux.offsets.entry_count == 1) return m_aux.describe(aux, 0, 0, 0, record, channel);
  // Relies on describe having sought `chunks` to this sample.
  const std::optional<ChunkPlace> chunk = chunkOf(record.sample);
  if (!chunk) return channel.damaged();
  return m_aux.describe(aux, 0, chunk->index, chunk->firstSample, record, channel);
}

// Gives a chunk index from 0. With 5 samples per chunk in a run from sample 20, sample 33 is in
// the run's third chunk, which starts at sample 30. Zero samples per chunk gives nothing, which
// also avoids a division by zero.
std::optional<MovieSamples::ChunkPlace> MovieSamples::chunkOf(uint64_t sample) const {
  const ChunkRun& run = chunks.run();
  const uint32_t samplesPerChunk = run.entry.samplesPerChunk;
  if (samplesPerChunk == 0) return std::nullopt;
  const uint64_t inRun = static_cast<uint32_t>(sample - run.first) / samplesPerChunk;
  return ChunkPlace{run.entry.firstChunk - run.baseChunk + inRun, run.first + inRun * samplesPerChunk};
}

std::optional<uint64_t> MovieSamples::findSync(uint64_t sample, bool rewind, DataChannel& channel) {
  if (!syncs.seek(sample, channel)) return std::nullopt;
  if (isSync(sample)) return sample;
  const SyncRun& run = syncs.run();
  if (rewind) return run.firstIsSync ? run.first : kEndless;
  // The comparison also rules out kEndless and table entries beyond the last sample.
  return run.end < sizes.count() ? run.end : kEndless;
}

std::optional<uint64_t> MovieSamples::offsetOf(uint64_t sample, DataChannel& channel) {
  if (!sizes.seek(m_read, sample, channel)) return std::nullopt;
  return m_read.offset;
}

// Chunks

bool MovieSamples::findChunk(uint64_t position, DataChannel& channel) {
  // A new position starts over; the same one resumes at the stage reached, with m_read keeping the
  // steps already made.
  if (m_chunk.wanted != position) {
    m_chunk.wanted = position;
    m_chunk.known = Chunk::Known::kNothing;
    if (m_described.offset == position) m_read = m_described;
  }
  if (m_chunk.known == Chunk::Known::kNothing) {
    if (!findChunkSamples(channel)) return false;
    m_chunk.known = Chunk::Known::kSamples;
  }
  if (m_chunk.known == Chunk::Known::kSamples) {
    if (!sizes.seek(m_read, m_chunk.firstSample, channel)) return false;
    m_chunk.start = m_read.offset;
    m_chunk.known = Chunk::Known::kStart;
  }
  // Saves a walk when the sample described last also ends the chunk.
  if (m_chunk.endSample == m_next.sample) m_read = m_next;
  if (!sizes.seek(m_read, m_chunk.endSample, channel)) return false;
  m_chunk.end = m_read.offset;
  m_chunk.known = Chunk::Known::kAll;
  // The sizes were read twice, and a client need not have given the same bytes both times.
  return (position >= m_chunk.start && position < m_chunk.end) || channel.damaged();
}

bool MovieSamples::findChunkSamples(DataChannel& channel) {
  // A read mostly asks for the sample that was described last.
  const bool found =
      m_read.offset == m_chunk.wanted && m_read.sample + 1 == m_next.sample && m_read.offset < m_next.offset;
  if (!found && !sizes.seekByte(m_read, m_chunk.wanted, channel)) return false;
  const uint64_t sample = m_read.sample;
  // The sizes add up to no more than the wanted byte, so no sample holds it.
  if (sample == sizes.count()) return channel.damaged();
  if (!chunks.seek(sample, channel)) return false;

  const ChunkRun& run = chunks.run();
  // Logs only when the number has grown since the last look, so further lookups in the same run
  // stay quiet.
  if (std::exchange(m_loggedDuplicate, run.duplicate) < run.duplicate) {
    SARN_LOG(kLogError, "process_read_state:Duplicate entry found in STSC at position %llu for track ID %u",
             uint64_t{run.duplicate}, trackId);
  }
  const std::optional<ChunkPlace> chunk = chunkOf(sample);
  if (!chunk) return channel.damaged();
  const std::optional<uint64_t> offset = chunkOffsets.number(chunk->index, channel);
  if (!offset) return false;

  m_chunk.fileOffset = *offset;
  m_chunk.firstSample = chunk->firstSample;
  // The last chunk may claim more samples than exist: one from sample 20 with 10 per chunk ends at
  // 25 if there are 25.
  m_chunk.endSample = std::min(m_chunk.firstSample + run.entry.samplesPerChunk, sizes.count());
  return true;
}

// The search by time. Its answer is that of a walk, sample by sample, toward the target: forward to the first sample
// that is not before it, or backward to the first that is not after it and then, unless that one is exact, one step
// forward. Composition offsets are bounded, so only the samples decoded near the target need a look.

bool MovieSamples::findTime(TimeSearch& search, uint64_t from, DataChannel& channel) {
  using Stage = TimeSearch::Stage;
  if (search.stage == Stage::kDirection && !chooseDirection(search, from, channel)) return false;
  if (search.stage == Stage::kGuess) {
    const std::optional<uint64_t> guess = lastSampleDecodedBy(search.target, channel);
    if (!guess || !offsets.seek(std::min(*guess, search.last), channel)) return false;
    // Covers the offsets of all samples up to the guess, and the bound found next lies no later
    // than that.
    search.most = offsets.run().most;
    search.stage = Stage::kBound;
  }
  if (search.stage == Stage::kBound) {
    // With target 1000 and `most` 200, samples decoded before 800 are shown before 1000, so a
    // forward or backward scan can skip them.
    const std::optional<uint64_t> bound = lastSampleDecodedBy(search.target - search.most, channel);
    if (!bound) return false;
    search.first = std::clamp(*bound, search.first, search.last);
    search.answer = search.backward ? search.first : search.last;
    search.stage = Stage::kScan;
  }
  if (search.stage == Stage::kScan && !scanTimes(search, channel)) return false;
  search.stage = Stage::kFound;
  return true;
}

bool MovieSamples::chooseDirection(TimeSearch& search, uint64_t from, DataChannel& channel) {
  if (!times.seek(from, channel) || !offsets.seek(from, channel)) return false;
  const int64_t time = compositionTime(times.run().dtsOf(from), offsets.run().offset);
  search.backward = time > search.target;
  search.first = search.backward ? 0 : from;
  search.last = search.backward ? from : sizes.count() - 1;
  // Read while `offsets` stands at `from`, the end of a backward range, so it bounds every sample
  // in that range.
  search.least = offsets.run().least;
  search.answer = from;
  search.stage = time == search.target ? TimeSearch::Stage::kFound : TimeSearch::Stage::kGuess;
  return true;
}

/// All samples before the one given are decoded before `time`.
std::optional<uint64_t> MovieSamples::lastSampleDecodedBy(int64_t time, DataChannel& channel) {
  if (time <= 0) return 0;
  const auto dts = static_cast<uint64_t>(time);
  const uint64_t count = sizes.count();
  times.jump([dts](const TimeRun& run) { return run.dts < dts; });
  const auto isPassed = [dts, count](const TimeRun& run) { return run.end < count && run.dtsOf(run.end) < dts; };
  if (!times.advanceWhile(isPassed, channel)) return std::nullopt;
  const TimeRun& run = times.run();
  // In a run from sample 10 at time 1000 with delta 100, time 1250 gives sample 12. The result can
  // lie past the last sample, so findTime limits it.
  return run.delta != 0 ? run.first + (dts - run.dts) / run.delta : run.first;
}

bool MovieSamples::scanTimes(TimeSearch& search, DataChannel& channel) {
  while (search.first <= search.last) {
    const uint64_t sample = search.first;
    if (!times.seek(sample, channel) || !offsets.seek(sample, channel)) return false;
    // Up to `end` the times rise evenly.
    const uint64_t end = std::min({times.run().end, offsets.run().end, search.last + 1});
    const auto dts = static_cast<int64_t>(times.run().dtsOf(sample));
    const int64_t delta = times.run().delta;
    const int64_t gap = search.target - (dts + offsets.run().offset);
    const auto length = static_cast<int64_t>(end - sample);

    if (search.backward) {
      // Decode times never fall, so no later sample in the range can be shown by the target.
      if (dts + search.least > search.target) break;
      if (gap >= 0) {
        const int64_t steps = delta != 0 ? std::min(gap / delta, length - 1) : length - 1;
        // Composition times stop at 0, so for target 0 an earlier sum counts as exact. Otherwise
        // gap 250 with delta 100 makes 2 steps and, being inexact, one more. Later runs may
        // overwrite the answer.
        const bool exact = steps * delta == gap || search.target == 0;
        search.answer = std::min(sample + static_cast<uint64_t>(steps) + (exact ? 0 : 1), search.last);
      }
    } else if (gap <= (length - 1) * delta) {
      // Rounds up to the first sample not before the target: gap 250 with delta 100 gives 3 steps.
      // A positive gap gets here only if delta is not 0.
      search.answer = sample + static_cast<uint64_t>(gap > 0 ? (gap + delta - 1) / delta : 0);
      break;
    }
    search.first = end;
  }
  return true;
}

}  // namespace sarn
