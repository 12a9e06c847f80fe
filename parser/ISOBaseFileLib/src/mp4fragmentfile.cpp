// The table of fragments, and the box reader's moves between them.
#include "mp4fragmentfile.h"

#include <algorithm>

#include "boxcursor.h"
#include "log.h"

namespace sarn {
namespace {

using Sample = Mpeg4File::Sample;

// Half an hour of the usual two-second fragments. Beyond that a table grows by a share of its size.
constexpr size_t kFragmentsReserved = 1024;

}  // namespace

Mp4FragmentFile::Mp4FragmentFile(const OpenRequest& request) : Mpeg4File(request) { parseFirstFragment(); }

uint64_t Mp4FragmentFile::getMovieDuration() const {
  const uint64_t duration = rescale(m_isFragmentedFile ? movie().fragment_duration : movie().duration,
                                    kMillisecondsPerSecond, movie().timescale);
  SARN_LOG(kLogHigh, "Movie Duration value in MS is %llu", duration);
  return duration;
}

PARSER_ERRORTYPE Mp4FragmentFile::process_video_fmt_info() {
  SARN_TRY(Mpeg4File::process_video_fmt_info());
  m_unparsedOffset = m_reader->abs_pos;
  m_parsedEndofFile = !m_isFragmentedFile;
  for (const Track& track : m_tracks) {
    FragmentTable& table = fragmentInfoArray[track.stream_num];
    table.clear();
    if (m_isFragmentedFile && isPlayed(track) && !table.MakeRoomFor(kFragmentsReserved)) {
      SARN_LOG(kLogFatal, "Can't allocate memory for initial fragmentInfoArray");
    }
    if (!table.append({.totals = video_fmt_mp4r_totals(*m_reader, track.stream_num)})) return PARSER_ErrorMemAllocFail;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mp4FragmentFile::ParseStream() {
  if (m_parsedEndofFile) return PARSER_ErrorEndOfFile;
  PARSER_ERRORTYPE error = parseFragmentAt(m_unparsedOffset);
  // Each fragment has tables of its own, so one whose boxes are damaged costs its own samples and no more. The last
  // one still ends the track with the error, which tells it from a clip that ends.
  while (const auto next = afterDamagedFragment(error)) {
    const uint64_t damaged = *m_parse.moofOffset;
    const PARSER_ERRORTYPE after = parseFragmentAt(*next);
    const bool followed = after != PARSER_ErrorEndOfFile && (after != PARSER_ErrorNone || m_parse.moofOffset);
    if (!followed) break;
    SARN_LOG(kLogHigh, "Mp4FragmentFile passes over the damaged fragment @ %llu", damaged);
    m_unparsedOffset = *next;
    error = after;
  }
  if (error != PARSER_ErrorNone) {
    m_parsedEndofFile = error == PARSER_ErrorEndOfFile;
    if (!m_parsedEndofFile) SARN_LOG(kLogError, "Mpeg4File::ParseStream parseMetaData failed");
    return error;
  }
  SARN_LOG(kLogMedium, "ParseStream m_currentParseFragment %u", m_reader->mfhd_sequence_number);
  if (const auto moofOffset = m_parse.moofOffset) {
    SARN_TRY(recordFragment(*moofOffset));
    noteSamplesAtHand(moofOffset);
    deriveTiming();
  }
  m_parsedEndofFile = m_parse.report.status == VIDEO_FMT_INFO || m_reader->abs_pos <= m_unparsedOffset;
  m_unparsedOffset = offsetAfterMediaData(m_reader->abs_pos);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mp4FragmentFile::parseFragmentAt(uint64_t offset) {
  std::array<video_fmt_track_totals_type, VIDEO_FMT_MAX_MEDIA_STREAMS> before;
  for (const Track& track : m_tracks) before[track.stream_num] = tableOf(track)[entryBefore(track, offset)].totals;
  noteSamplesAtHand(std::nullopt);
  video_fmt_mp4r_seek_fragment(*m_reader, offset, before);
  return parseMetaData();
}

// Where the search for a fragment goes on past the one that the parse failed in, when it failed on damage in a
// 'moof' whose own header still gives its size: behind the media data that follows it.
std::optional<uint64_t> Mp4FragmentFile::afterDamagedFragment(PARSER_ERRORTYPE error) {
  const ReaderReport& report = m_parse.report;
  const bool damaged = report.status == VIDEO_FMT_FAILURE && report.cause == PARSER_ErrorNone;
  if (error != PARSER_ErrorReadFail || !damaged || !m_parse.moofOffset) return std::nullopt;
  const uint64_t moofOffset = *m_parse.moofOffset;
  if (moofOffset < m_unparsedOffset) return std::nullopt;
  ByteReader in(m_clip.view(moofOffset, BoxHeader::kLargeSize).bytes);
  const BoxHeader box = readBoxHeader(in);
  if (!in.ok() || box.type != fourCC("moof") || box.size < box.headerSize) return std::nullopt;
  const uint64_t end = saturatingAdd(moofOffset, box.size);
  if (!m_clip.contains(moofOffset, box.size)) return std::nullopt;
  return offsetAfterMediaData(end);
}

// Either every track gets its entry or none does, so that the fragment can be parsed again.
PARSER_ERRORTYPE Mp4FragmentFile::recordFragment(uint64_t moofOffset) {
  const auto gained = [&](const Track& track) {
    return isPlayed(track) && track.frames > tableOf(track).back().totals.frames;
  };
  for (const Track& track : m_tracks) {
    FragmentTable& table = fragmentInfoArray[track.stream_num];
    if (!gained(track) || table.MakeRoomFor(table.size() + 1)) continue;
    SARN_LOG(kLogFatal, "Mp4Frag::process_video_fmt_info realloc failed");
    SARN_LOG(kLogMedium, "Mp4Frag::process_video_fmt_info setting malloc fail error ");
    return PARSER_ErrorMemAllocFail;
  }
  for (const Track& track : m_tracks) {
    if (!gained(track)) continue;
    const fragment_info_type entry{
        .moof_offset = moofOffset,
        .totals = video_fmt_mp4r_totals(*m_reader, track.stream_num),
        .iframe = track.type != VIDEO_FMT_STREAM_VIDEO || track.fragment_sync_info,
    };
    if (!fragmentInfoArray[track.stream_num].append(entry)) return PARSER_ErrorMemAllocFail;
    SARN_LOG(kLogMedium, "FragInfo: fNo=%u, fFrames=%llu, fIFrame=%d", track.fragment_sequence_number,
             entry.totals.frames, entry.iframe);
    SARN_LOG(kLogMedium, "FragInfo: fOffset=%llu,              fBytes=%llu, fTs=%llu", moofOffset, entry.totals.bytes,
             entry.totals.media_duration);
  }
  return PARSER_ErrorNone;
}

// The header of the 'mdat' is read now, with the 'moof': after its samples a streaming port may hold it no longer.
uint64_t Mp4FragmentFile::offsetAfterMediaData(uint64_t offset) {
  if (!hasArrived(offset, BoxHeader::kLargeSize)) return offset;
  ByteReader in(m_clip.view(offset, BoxHeader::kLargeSize).bytes);
  const BoxHeader box = readBoxHeader(in);
  if (!in.ok() || box.type != fourCC("mdat") || box.size < box.headerSize) return offset;
  SARN_LOG(kLogMedium, "mdat atom size = %llu", box.size);
  const uint64_t end = std::min<uint64_t>(saturatingAdd(offset, box.size), INT64_MAX);
  SARN_LOG(kLogMedium, "updated abs_size_retrieve_pos = %llu", end);
  return end;
}

size_t Mp4FragmentFile::entryBefore(const Track& track, uint64_t offset) const {
  const FragmentTable& table = tableOf(track);
  const auto isBefore = [&](const fragment_info_type& entry) { return entry.moof_offset < offset; };
  return std::partition_point(table.begin() + 1, table.end(), isBefore) - table.begin() - 1;
}

SampleRange Mp4FragmentFile::samplesOf(const Track& track, size_t entry) const {
  const FragmentTable& table = tableOf(track);
  return {entry != 0 ? table[entry - 1].totals.frames : 0, table[entry].totals.frames};
}

// Without an offset the reader stands between fragments, and has no samples.
void Mp4FragmentFile::noteSamplesAtHand(std::optional<uint64_t> moofOffset) {
  for (const Track& track : m_tracks) {
    SampleRange& atHand = stateOf(track).atHand;
    if (!moofOffset) {
      atHand.end = atHand.first;
      continue;
    }
    const size_t entry = entryBefore(track, *moofOffset + 1);
    atHand = samplesOf(track, entry);
    if (tableOf(track)[entry].moof_offset != *moofOffset) atHand.first = atHand.end;
  }
}

Result<size_t> Mp4FragmentFile::findiFrameFragment(const Track& track, uint64_t sample) {
  const FragmentTable& table = tableOf(track);
  while (sample >= table.back().totals.frames) SARN_TRY(ParseStream());
  const auto endsBefore = [&](const fragment_info_type& entry) { return entry.totals.frames <= sample; };
  const auto* entry = std::partition_point(table.begin(), table.end(), endsBefore);
  SARN_LOG(kLogMedium, "FFWD: fragment_info->frames = %llu reqSampleNum + 1 = %llu", entry->totals.frames, sample + 1);
  return static_cast<size_t>(entry - table.begin());
}

PARSER_ERRORTYPE Mp4FragmentFile::reinitializeFragmentData(const Track& track, size_t entry) {
  if (stateOf(track).atHand.holds(samplesOf(track, entry).first)) return PARSER_ErrorNone;
  const uint64_t offset = tableOf(track)[entry].moof_offset;
  // The reader serves the samples of the 'moov' wherever it stands.
  if (offset != fragment_info_type::kMovie) SARN_TRY(parseFragmentAt(offset));
  noteSamplesAtHand(offset);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mp4FragmentFile::getSampleInfoError(const Track& track, uint64_t& sample) {
  // The segments of a stream are not read twice: a track that was left behind joins in where the others are.
  if (isDashMode() && !stateOf(track).position.seekTried) sample = std::max(sample, stateOf(track).atHand.first);
  if (m_isFragmentedFile) SARN_LOG(kLogHigh, "Mp4FragmentFile::processFragmentBoundary");
  const auto entry = findiFrameFragment(track, sample);
  if (entry.error() == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogMedium, "Mp4FragmentFile::processFragmentBoundary A:%d V:%d", m_playAudio, m_playVideo);
    return PARSER_ErrorFragmentBoundary;
  }
  SARN_TRY(entry);
  return reinitializeFragmentData(track, *entry);
}

Result<Sample> Mp4FragmentFile::findSample(const Track& track, uint64_t sample) {
  const auto entry = findiFrameFragment(track, sample);
  SARN_TRY(entry);
  SARN_TRY(reinitializeFragmentData(track, *entry));
  return getSampleInfo(track, sample);
}

Result<Sample> Mp4FragmentFile::findSyncSample(const Track& track, uint64_t sample, bool rewind) {
  for (;;) {
    const auto entry = findiFrameFragment(track, sample);
    SARN_TRY(entry);
    if (tableOf(track)[*entry].iframe) {
      SARN_TRY(reinitializeFragmentData(track, *entry));
      const auto found = getSyncSampleInfo(track, sample, rewind);
      if (!isMissing(found)) return found;
    }
    const SampleRange searched = samplesOf(track, *entry);
    if (rewind && searched.first == 0) {
      SARN_LOG(kLogHigh, "Rewind2..did not find an iFrameFragment");
      return PARSER_ErrorEndOfFile;
    }
    sample = rewind ? searched.first - 1 : searched.end;
  }
}

// A fragment's data ends before the track's next fragment, or before the first that is not yet known.
std::optional<int64_t> Mp4FragmentFile::arrivedFragmentsEnd(const Track& track, uint64_t offset) {
  // Only the tracks that are played get entries.
  if (!isPlayed(track)) return std::nullopt;
  const uint64_t current = stateOf(track).position.sampleInfo.sample;
  // A DASH client hands over its segments itself. Parsing moves the box reader, which then comes back.
  bool moved = false;
  while (!isDashMode() && !m_parsedEndofFile && m_unparsedOffset < offset) {
    moved = true;
    if (ParseStream() != PARSER_ErrorNone) break;
  }
  const auto reading = findiFrameFragment(track, current);
  if (!reading) return std::nullopt;
  if (moved && reinitializeFragmentData(track, *reading) != PARSER_ErrorNone) return std::nullopt;

  const FragmentTable& table = tableOf(track);
  std::optional<int64_t> end;
  for (size_t entry = *reading + 1; entry < table.size(); ++entry) {
    const uint64_t dataEnd = entry + 1 < table.size() ? table[entry + 1].moof_offset : m_unparsedOffset;
    if (dataEnd > offset) break;
    end = saturate<int64_t>(table[entry].totals.end_dts);
  }
  // Samples' times follow the track's edit.
  const video_fmt_mp4r_stream_type& edit = streamState(track);
  if (end) {
    *end = saturatingAddSigned(saturatingAddSigned(*end, saturate<int64_t>(edit.edit_start_delay)),
                               -saturate<int64_t>(edit.edit_media_time));
  }
  return end;
}

PARSER_ERRORTYPE Mp4FragmentFile::findSamplesAround(const Track& track, int64_t time) {
  const FragmentTable& table = tableOf(track);
  // Fragments end at decode times, which the track's edit has not moved.
  const video_fmt_mp4r_stream_type& edit = streamState(track);
  const int64_t decodeTime = saturatingAddSigned(saturatingAddSigned(time, saturate<int64_t>(edit.edit_media_time)),
                                                 -saturate<int64_t>(edit.edit_start_delay));
  const auto endsBefore = [&](const fragment_info_type& entry) {
    return entry.totals.frames == 0 || saturate<int64_t>(entry.totals.end_dts) <= decodeTime;
  };
  while (endsBefore(table.back())) {
    const PARSER_ERRORTYPE error = ParseStream();
    if (error == PARSER_ErrorEndOfFile) break;
    SARN_TRY(error);
  }
  if (table.back().totals.frames == 0) return PARSER_ErrorEndOfFile;
  const auto* entry = std::partition_point(table.begin(), table.end() - 1, endsBefore);
  return reinitializeFragmentData(track, entry - table.begin());
}

}  // namespace sarn
