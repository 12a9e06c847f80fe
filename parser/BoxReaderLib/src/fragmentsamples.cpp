/*
 * Holds the samples of one track's fragment as a list of runs and works out each sample's size,
 * place, times and sync mark from the run's table, read through a window. During the parse
 * makeRoom, beginRun and finishRun are called in that order for a run, and the totals carry sample
 * number, byte offset and decode time on to the next. Serving moves one cursor, the current run
 * and a place in it, which describe, findSync and offsetOf share. Offsets count through the
 * track's own data, and locate turns them into places in the clip. Progress is kept when data is
 * lacking, so a repeated call goes on from there.
 */
#include "fragmentsamples.h"

namespace sarn {
namespace {

// Steps over `count` samples that are alike. From sample 10, offset 1000 and time 90, five samples
// of size 200 and duration 3 lead to 15, 2000 and 105.
RunPlace after(const RunPlace& place, const TrackRun::Entry& entry, uint64_t count = 1) {
  return {place.sample + count, saturatingAdd(place.offset, count * entry.size),
          saturatingAdd(place.dts, count * entry.duration)};
}

}  // namespace

/// The window is that of `run`.
[[gnu::always_inline]] inline bool FragmentSamples::readEntry(const TrackRun& run, uint64_t sample,
                                                              TrackRun::Entry& entry, DataChannel& channel) {
  const uint64_t index = sample - run.start.sample;
  const size_t size = run.entries.entry_size;
  // When no field is given per entry there is no table to load. The empty reader is then never
  // read from, because `read` takes each value from the defaults.
  if (size != 0 && !m_entries.hold(index, channel)) return false;
  entry = run.read(size != 0 ? m_entries.entry(index, size) : ByteReader());
  return true;
}

// The memory for the runs is kept, so the next fragment can fill it again.
void FragmentSamples::reset(const video_fmt_track_totals_type& totals) {
  m_totals = totals;
  m_largest = 0;
  m_runCount = 0;
  m_current = kNoRun;
  m_aux.reset();
}

bool FragmentSamples::makeRoom(video_fmt_client_type client) {
  // The runs are copied into raw client memory without being constructed there, which only a
  // trivially copyable type allows.
  static_assert(std::is_trivially_copyable_v<TrackRun>);
  constexpr uint32_t kFirstCapacity = 8;
  if (m_runCount < m_capacity) return true;
  // Beyond this, doubling would wrap around in 32 bits.
  if (m_capacity > UINT32_MAX / 2) return false;
  const uint32_t capacity = m_capacity == 0 ? kFirstCapacity : 2 * m_capacity;
  ClientBlock block(client, uint64_t{capacity} * sizeof(TrackRun));
  if (!block) return false;
  auto* const grown = reinterpret_cast<TrackRun*>(block.bytes().data());
  // The copy comes before the old block is replaced. References into m_runs do not outlast a
  // growth.
  std::copy_n(m_runs, m_runCount, grown);
  m_runBlock = std::move(block);
  m_runs = grown;
  m_capacity = capacity;
  return true;
}

void FragmentSamples::beginRun(const TrackRun& run) {
  // The run goes into the slot behind the last one, but m_runCount stays as it is, so lookups do
  // not see the run until finishRun has added it up.
  TrackRun& added = m_runs[m_runCount] = run;
  added.start = {m_totals.frames, m_totals.bytes, m_totals.end_dts};
  added.end = added.start;
  m_current = kNoRun;
}

bool FragmentSamples::finishRun(DataChannel& channel) {
  TrackRun& run = m_runs[m_runCount];
  const uint64_t end = run.start.sample + run.entries.entry_count;
  // A stream request may have used the window while the parse waited.
  m_current = kNoRun;
  m_entries.open(run.entries);
  // run.end is the progress: after a failed read, the next call continues with the sample it
  // stopped at. A run of no samples ends where it starts.
  while (run.end.sample < end) {
    TrackRun::Entry entry;
    if (!readEntry(run, run.end.sample, entry, channel)) return false;
    m_largest = std::max(m_largest, entry.size);
    // Without a table one step covers the whole run: 1000 samples of size 200 move the offset by
    // 200000.
    run.end = after(run.end, entry, run.entries.entry_size == 0 ? run.entries.entry_count : 1);
  }
  m_totals = {
      .frames = run.end.sample,
      .bytes = run.end.offset,
      .media_duration = saturatingAdd(m_totals.media_duration, run.end.dts - run.start.dts),
      .end_dts = run.end.dts,
  };
  ++m_runCount;
  return true;
}

// At least one run must have been finished.
uint64_t FragmentSamples::dataEnd() const {
  const TrackRun& run = m_runs[m_runCount - 1];
  return saturatingAdd(run.dataOffset, run.end.offset - run.start.offset);
}

void FragmentSamples::attach(const AuxiliaryTables& aux) {
  for (uint32_t i = aux.firstRun; i < m_runCount; ++i) m_runs[i].aux = aux;
}

void FragmentSamples::enter(uint32_t run) {
  m_current = run;
  m_place = m_next = m_runs[run].start;
  m_entries.open(m_runs[run].entries);
}

bool FragmentSamples::enterRunOf(uint64_t sample, DataChannel& channel) {
  const auto holds = [&](uint32_t run) {
    return sample >= m_runs[run].start.sample && sample < m_runs[run].end.sample;
  };
  if (m_current < m_runCount && holds(m_current)) return true;
  // Runs follow one another in the track, and the next is the likely one.
  uint32_t run = m_current < m_runCount ? m_current + 1 : m_runCount;
  if (run >= m_runCount || !holds(run)) {
    const std::span<const TrackRun> all = runs();
    // Works because the ends never decrease. Empty runs are passed over: with ends at 10, 10 and
    // 25, sample 10 is found in the third.
    const auto found =
        std::ranges::partition_point(all, [sample](const TrackRun& each) { return each.end.sample <= sample; });
    run = static_cast<uint32_t>(found - all.begin());
  }
  if (run == m_runCount || !holds(run)) return channel.damaged();
  enter(run);
  return true;
}

bool FragmentSamples::seek(uint64_t sample, DataChannel& channel) {
  if (!enterRunOf(sample, channel)) return false;
  return sample == m_place.sample || advance(sample, channel);
}

// Moves m_place within the current run, which must hold `sample`.
bool FragmentSamples::advance(uint64_t sample, DataChannel& channel) {
  const TrackRun& run = m_runs[m_current];
  // With neither durations nor sizes per entry the place follows by multiplication, even if the
  // table has flags or composition offsets.
  if (!run.has(TrackRun::kDurations | TrackRun::kSizes)) {
    m_place =
        after(run.start, {.duration = run.defaults.duration, .size = run.defaults.size}, sample - run.start.sample);
    return true;
  }
  // Going back, it starts over from the front of the run if that is nearer. In a run that starts
  // at 0, moving from 10 to 3 takes 3 steps forward instead of 7 back.
  if (sample < m_place.sample && sample - run.start.sample < m_place.sample - sample) m_place = run.start;
  while (m_place.sample != sample) {
    const bool forward = m_place.sample < sample;
    TrackRun::Entry entry;
    // A place lies between two samples, so a step back needs the entry in front of it. m_place
    // moves only after the read, which lets a repeated call resume.
    if (!readEntry(run, forward ? m_place.sample : m_place.sample - 1, entry, channel)) return false;
    m_place = forward ? after(m_place, entry)
                      : RunPlace{m_place.sample - 1, saturatingSub(m_place.offset, entry.size),
                                 saturatingSub(m_place.dts, entry.duration)};
  }
  return true;
}

bool FragmentSamples::describe(uint64_t sample, video_fmt_sample_info_type& record, DataChannel& channel) {
  // For samples asked for in sequence the place is already known. The last test is needed because
  // m_next may be the end of the run, where the next run takes over.
  if (m_current < m_runCount && sample == m_next.sample && sample < m_runs[m_current].end.sample) {
    m_place = m_next;
  } else if (!seek(sample, channel)) {
    return false;
  }
  const TrackRun& run = m_runs[m_current];
  TrackRun::Entry entry;
  if (!readEntry(run, sample, entry, channel)) return false;
  record = {
      .sample = sample,
      .size = entry.size,
      .offset = m_place.offset,
      .time = compositionTime(m_place.dts, entry.compositionOffset),
      .dts = m_place.dts,
      .delta = entry.duration,
      .sync = run.isSync(sample, entry) ? 1U : 0U,
      .sample_description_index = run.defaults.description,
  };
  // m_place stays on this sample, so if the auxiliary data has to wait, the repeated call finds
  // its place without a search.
  m_next = after(m_place, entry);
  return (!run.aux.isListed() && !run.aux.hasSenc()) || describeAuxiliary(record, channel);
}

// 'saio' has one offset for the whole track fragment, or one for each of its runs. Without 'saiz' and 'saio' the
// client finds the sample's entry in the 'senc' itself, by the track's IV size, which only it knows.
bool FragmentSamples::describeAuxiliary(video_fmt_sample_info_type& record, DataChannel& channel) {
  const AuxiliaryTables& aux = m_runs[m_current].aux;
  const uint64_t listedFrom = m_runs[aux.firstRun].start.sample;
  if (!aux.isListed()) {
    if (aux.hasSenc()) {
      record.aux_info_offset = aux.sencStart;
      record.aux_info_size = saturate<uint32_t>(aux.sencEnd - aux.sencStart);
      // Counts from 1 within the track fragment: if that starts at sample 100, sample 105 has
      // entry 6.
      record.senc_entry = saturate<uint32_t>(record.sample - listedFrom + 1);
    }
    return true;
  }
  // With one offset for all, sizes are added up from the first run of the track fragment; with
  // several, from the current run. If the first run is 2 and the current one 4, the offset with
  // index 2 is used.
  const uint32_t originRun = aux.offsets.entry_count > 1 ? m_current : aux.firstRun;
  return m_aux.describe(aux, listedFrom, originRun - aux.firstRun, m_runs[originRun].start.sample, record, channel);
}

bool FragmentSamples::findSync(uint64_t& sample, bool rewind, DataChannel& channel) {
  while (m_runCount != 0 && sample >= m_runs[0].start.sample && sample < m_totals.frames) {
    if (!enterRunOf(sample, channel)) return false;
    const TrackRun& run = m_runs[m_current];
    const bool listed = run.has(TrackRun::kFlags) && !run.has(TrackRun::kFirstSampleFlags);
    TrackRun::Entry entry{.flags = run.defaults.flags};
    if (listed && !readEntry(run, sample, entry, channel)) return false;
    if (run.isSync(sample, entry)) return true;

    // Where the samples have no flags of their own, only the first of the run can differ.
    if (!rewind) {
      // In a run of samples 100 to 149 without flags per entry, a search forward tries 100 and 101
      // and then leaves for 150; backward from 120 it tries 100 and then 99.
      sample = listed || sample == run.start.sample ? sample + 1 : run.end.sample;
    } else if (!listed && sample != run.start.sample) {
      sample = run.start.sample;
    } else {
      // kEndless is past every sample, so the loop ends when there is nothing before sample 0.
      sample = sample != 0 ? sample - 1 : kEndless;
    }
  }
  sample = kEndless;
  return true;
}

std::optional<uint64_t> FragmentSamples::offsetOf(uint64_t sample, DataChannel& channel) {
  // No run holds the sample behind the last, so it is answered from the totals.
  if (sample == m_totals.frames) return m_totals.bytes;
  if (!seek(sample, channel)) return std::nullopt;
  return m_place.offset;
}

std::optional<DataExtent> FragmentSamples::locate(uint64_t position, DataChannel& channel) {
  const std::span<const TrackRun> all = runs();
  const auto run =
      std::ranges::partition_point(all, [position](const TrackRun& each) { return each.end.offset <= position; });
  if (run != all.end()) {
    // If a run covers offsets 1000 to 1600 and its data lies at 50000 in the clip, position 1200
    // gives 50200 with 400 bytes left. The position must not lie before the first run, which
    // beginsBy tells.
    return DataExtent{saturatingAdd(run->dataOffset, position - run->start.offset), run->end.offset - position};
  }
  SARN_LOG(kLogError, "stream_process: stream->trun_entry_count  %d<= stream->current_trun %d",
           static_cast<int>(m_runCount), static_cast<int>(m_runCount));
  static_cast<void>(channel.damaged());
  return std::nullopt;
}

}  // namespace sarn
