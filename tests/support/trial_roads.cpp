// The playback trial: however a clip is reached and read, the same samples come.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "sarnosal.h"
#include "support/trial.h"

namespace sarn::test {
namespace {

constexpr size_t kSamplesIntoTinyBuffer = 200;
constexpr size_t kSamplesDescribed = 300;

// Lets a slice of the download arrive at each under-run. The trickle may have brought the last bytes just before one,
// so a few are forgiven when all is there.
// All of a record that a client may read: the fields, and the entries that the counts of its areas mark in use.
std::vector<uint64_t> inUse(const FileSourceSampleInfo& info) {
  const FileSourceTextSampleModifiers& text = info.textSampleModifiers;
  const FileSourceEncryptionInfo& crypt = info.encryptionInfo;
  std::vector<uint64_t> fields = {info.startTime,
                                  info.endTime,
                                  info.delta,
                                  static_cast<uint32_t>(info.sync),
                                  info.timeValid,
                                  info.formatSpecificWord,
                                  info.formatSpecificValues[0],
                                  info.formatSpecificValues[1],
                                  info.sampleDescriptionIndex,
                                  text.subs_count,
                                  text.subs_marker,
                                  static_cast<uint32_t>(text.text_area_valid),
                                  text.text_data_size,
                                  crypt.cipherMode,
                                  crypt.cryptByteBlock,
                                  crypt.skipByteBlock,
                                  crypt.isEncrypted,
                                  crypt.keyIdSize,
                                  crypt.ivSize,
                                  crypt.perSampleIvSize,
                                  crypt.numSubsamples,
                                  info.extraInfoPresent};
  const auto add = [&](auto entries, size_t count) {
    fields.insert(fields.end(), entries.begin(),
                  entries.begin() + static_cast<ptrdiff_t>(std::min(count, entries.size())));
  };
  add(std::span(text.text_data), text.text_data_size);
  add(std::span(crypt.sampleKeyId), SIZE_MAX);
  add(std::span(crypt.keyId), SIZE_MAX);
  add(std::span(crypt.iv), SIZE_MAX);
  for (const FileSourceSubsample& entry :
       std::span(crypt.subsamples).first(std::min<size_t>(crypt.numSubsamples, 256))) {
    fields.insert(fields.end(), {entry.clearBytes, entry.clearOffset, entry.encryptedBytes, entry.encryptedOffset});
  }
  return fields;
}

void feedOnUnderrun(Client& client, MemoryPort& port, size_t slice) {
  client.onUnderrun = [&port, slice, forgiven = 2]() mutable { return port.advance(slice) || forgiven-- > 0; };
}

TEST_P(Playback, ReadsTheSameAsynchronouslyAndByPort) {
  const Trial trial(GetParam());
  for (const Client::Mode mode : {Client::kSync, Client::kAsync}) {
    MemoryPort port(trial.expected.bytes);
    Client client(mode);
    for (const StraightTrack& track : trial.tracks) {
      SCOPED_TRACE("track " + std::to_string(track.id) + (mode == Client::kAsync ? ", asynchronous" : ""));
      ASSERT_TRUE(client.open(port, trial.expected.hint) && trial.prepare(client, track));
      EXPECT_TRUE(sameSamples(client.readAll(track.id), track.reading)) << "by port";
      EXPECT_EQ(client.read(track.id).status, track.reading.end) << "a read after the end";
      ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint) && trial.prepare(client, track));
      EXPECT_TRUE(sameSamples(client.readAll(track.id), track.reading)) << "by name";
    }
  }
}

// A download, a live or progressive stream, and a clip that is still being recorded, whose length grows as it arrives.
TEST_P(Playback, ReadsTheSameWhileDownloading) {
  const Trial trial(GetParam());
  if (trial.has(kNoDownload)) return;
  SARN_Test_SkipSleeps(true);
  const size_t size = trial.expected.bytes.size();
  enum Road { kDownload, kStream, kRecording };
  constexpr std::array<const char*, 3> kRoadNames = {"", ", streaming", ", recording"};
  for (const Road road : {kDownload, kStream, kRecording}) {
    if (road != kDownload && trial.has(kNeedsWholeClip)) continue;
    for (const StraightTrack& track : trial.tracks) {
      SCOPED_TRACE("track " + std::to_string(track.id) + kRoadNames[road]);
      MemoryPort port(trial.expected.bytes, {.arrived = std::min<size_t>(size / 4, 2000),
                                             .trickle = 1 + size / 2000,
                                             .maxRead = 701,
                                             .growingLength = road == kRecording,
                                             .streaming = road == kStream});
      Client client;
      feedOnUnderrun(client, port, 1 + size / 61);
      ASSERT_TRUE(client.open(port, trial.expected.hint)) << "outcome " << client.outcome();
      ASSERT_TRUE(trial.prepare(client, track));
      EXPECT_TRUE(sameContent(client.readAll(track.id), track));
    }
  }
}

// A seek that is posted before its data has come waits for it: it reports an under-run, and repeated as the data comes,
// lands where the same seek by name lands. A clip that tells beforehand that it cannot be sought yet is let off.
TEST_P(Playback, SeeksWhileDownloadingWhereTheSeekByNameLands) {
  const Trial trial(GetParam());
  if (trial.has(kNoDownload) || trial.has(kUnseekable)) return;
  SARN_Test_SkipSleeps(true);
  const size_t size = trial.expected.bytes.size();
  const int64_t targetMs = trial.expected.durationUs * 3 / 5000;
  const std::vector<const StraightTrack*> tracks = trial.selectedTracks();
  for (const Client::Mode mode : {Client::kSync, Client::kAsync}) {
    SCOPED_TRACE(mode == Client::kAsync ? "asynchronous" : "synchronous");
    Client byName(mode);
    ASSERT_TRUE(byName.openFile(trial.path, trial.expected.hint));
    for (const StraightTrack* track : tracks) ASSERT_TRUE(trial.prepare(byName, *track));
    ASSERT_TRUE(byName.seek(targetMs)) << "by name, outcome " << byName.outcome();

    // An asynchronous open waits for the trickle, and no under-run is reported to feed it. That one also streams.
    MemoryPort port(trial.expected.bytes, {.arrived = std::min<size_t>(size / 4, 2000),
                                           .trickle = 1 + size / 2000,
                                           .streaming = mode == Client::kAsync && !trial.has(kNeedsWholeClip)});
    Client client(mode);
    feedOnUnderrun(client, port, 1 + size / 61);
    ASSERT_TRUE(client.open(port, trial.expected.hint)) << "outcome " << client.outcome();
    for (const StraightTrack* track : tracks) ASSERT_TRUE(trial.prepare(client, *track));
    if (client->IsSeekDenied()) continue;
    for (int forgiven = 2; !client.seek(targetMs);) {
      const SourceCallbackStatus outcome = client.outcome();
      ASSERT_TRUE(outcome == FILE_SOURCE_SEEK_UNDERRUN || outcome == FILE_SOURCE_SEEK_FRAGMENT)
          << "outcome " << outcome;
      ASSERT_TRUE(port.advance(1 + size / 8) || forgiven-- > 0) << "an under-run once all has arrived";
    }
    for (const StraightTrack* track : tracks) {
      EXPECT_TRUE(sameBytes(client.readAll(track->id).joined(), byName.readAll(track->id).joined()))
          << "track " << track->id;
    }
  }
}

TEST_P(Playback, ReadsTheSameFromAPortOfUnknownLength) {
  const Trial trial(GetParam());
  for (const StraightTrack& track : trial.tracks) {
    MemoryPort port(trial.expected.bytes, {.knownLength = false});
    Client client;
    if (!client.open(port, trial.expected.hint)) {
      EXPECT_TRUE(trial.has(kNeedsWholeClip)) << "refused";
      EXPECT_EQ(client.outcome(), OPEN_FAIL);
      return;
    }
    ASSERT_TRUE(trial.prepare(client, track));
    EXPECT_TRUE(sameContent(client.readAll(track.id), track)) << "track " << track.id;
  }
}

TEST_P(Playback, ReadsTheSameAfterATooSmallBuffer) {
  const Trial trial(GetParam());
  Client client;
  for (const StraightTrack& track : trial.tracks) {
    ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint) && trial.prepare(client, track));
    // A buffer of no bytes is as small as any other, and is told the size needed. (A stream cut to the buffer fills
    // it.)
    if (track.framed && !track.reading.samples.empty() && !track.reading.samples.front().data.empty()) {
      const Read empty = client.readOnce(track.id, 0);
      EXPECT_EQ(empty.status, FILE_SOURCE_DATA_INSUFFICIENT) << "track " << track.id << " into no bytes";
      EXPECT_GT(empty.size, 0U) << "track " << track.id << " into no bytes";
    }
    Reading reading;
    while (reading.end == FILE_SOURCE_DATA_OK &&
           reading.samples.size() <= kSamplesIntoTinyBuffer + 2 * track.reading.samples.size()) {
      const Read next = client.read(track.id, reading.samples.size() < kSamplesIntoTinyBuffer ? 1 : 0);
      reading.end = next.status;
      if (next.status == FILE_SOURCE_DATA_OK) reading.samples.push_back({next.data, next.timeUs, next.sync});
    }
    EXPECT_TRUE(track.framed ? sameSamples(reading, track.reading) : sameContent(reading, track))
        << "track " << track.id;
  }
}

// The library clears only what it uses of a sample's record, so what a record held before must not show through.
TEST_P(Playback, DescribesEachSampleWhateverTheRecordHeldBefore) {
  const Trial trial(GetParam());
  for (const StraightTrack& track : trial.tracks) {
    SCOPED_TRACE("track " + std::to_string(track.id));
    Client zeros;
    Client stale;
    stale.recordFill = 0xA5;
    ASSERT_TRUE(zeros.openFile(trial.path, trial.expected.hint) && trial.prepare(zeros, track));
    ASSERT_TRUE(stale.openFile(trial.path, trial.expected.hint) && trial.prepare(stale, track));
    for (size_t i = 0; i < kSamplesDescribed; ++i) {
      const Read expected = zeros.read(track.id);
      const Read got = stale.read(track.id);
      ASSERT_EQ(got.status, expected.status) << "sample " << i;
      if (got.status != FILE_SOURCE_DATA_OK) break;
      ASSERT_EQ(inUse(got.info), inUse(expected.info)) << "sample " << i;
    }
  }
}

TEST_P(Playback, GivesTheSamplesBeforeACut) {
  const Trial trial(GetParam());
  const size_t size = trial.expected.bytes.size();
  for (const size_t kept : {size_t{0}, size_t{11}, size / 100, size / 7, size / 2 + 1, size * 9 / 10, size - 1}) {
    if (kept == size - 1 && (GetParam().flags & kOpenEnded) != 0) continue;
    for (const StraightTrack& track : trial.tracks) {
      SCOPED_TRACE("track " + std::to_string(track.id) + ", cut at " + std::to_string(kept));
      MemoryPort port(slice(trial.expected.bytes, 0, kept));
      Client client;
      if (!client.open(port, trial.expected.hint)) {
        EXPECT_EQ(client.outcome(), OPEN_FAIL);
        break;
      }
      if (!trial.prepare(client, track)) continue;
      const Reading reading = trial.comparable(track, client.readAll(track.id));
      const Reading whole = trial.comparable(track, track.reading);
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
      ASSERT_TRUE(isHeadOf(reading.joined(), whole.joined()));
      // An MPEG-2 video packet does not state its size, so nothing tells that the last one was cut.
      if (track.framed && !trial.isMpegSystem() && !reading.samples.empty()) {
        EXPECT_TRUE(sameBytes(reading.samples.back().data, whole.samples.at(reading.samples.size() - 1).data));
      }
      if (kept == size - 1 && whole.samples.size() > 20) {
        EXPECT_GE(reading.joined().size(), whole.joined().size() / 2) << "samples far before the cut are missing";
      }
    }
  }
}

}  // namespace
}  // namespace sarn::test
