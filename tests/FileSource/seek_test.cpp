/*
 * Seeks in clips whose parser is scripted, and checks which tracks are sent where and what the
 * caller is told. The codecs in g_script are set before the clip is opened, while the format and
 * the seek hook may change on an open one. Seek calls that reach the parser are logged in
 * g_script.seeks in the order they are made; the log outlives a reopening, so a test that counts
 * calls by round clears it first. An asynchronous source answers through callbacks gathered in
 * outcomes, where the result of the open comes first.
 */
#include <gmock/gmock.h>

#include <future>

#include "scripted_file.h"

namespace sarn::test {
namespace {

using testing::ElementsAre;
using testing::Pair;
using testing::SizeIs;
using Seeking = ScriptedSource;

TEST_F(Seeking, SendsEveryTrackToTheTargetFromTheLastSampleInMilliseconds) {
  openSync();
  read(1);
  // No current time is given, so the start of 1000 ms in the expected calls is that of the sample
  // just read; without a read it would be 0.
  EXPECT_EQ(seek({.timeMs = 5000}), FILE_SOURCE_SEEK_COMPLETE);
  // A current time that is given replaces that of the last sample, and naming track 2 leaves the
  // video where it is, so the log grows by one call and not two.
  EXPECT_EQ(seek({.timeMs = 70, .mode = FS_SEEK_CLOSEST, .currentTimeMs = 9, .onlyTrackId = 2}),
            FILE_SOURCE_SEEK_COMPLETE);
  // The fields are the track, the target in ms, whether the track is video, the time the seek
  // starts from, and the mode.
  EXPECT_THAT(g_script.seeks,
              ElementsAre(SeekCall{1, 5000, true, 1000, FS_SEEK_DEFAULT},
                          SeekCall{2, 5000, false, 1000, FS_SEEK_DEFAULT}, SeekCall{2, 70, false, 9, FS_SEEK_CLOSEST}));
}

TEST_F(Seeking, MovesTimedMetadataWithTheOtherTracks) {
  g_script.codecs = {kCodecH264, kCodecAAC, kCodecTimedMetadata};
  // This is where the scripted video lands when it is moved by sync samples. Left unset, such a
  // seek fails.
  g_script.syncSampleMs = 3000;
  openSync();
  EXPECT_EQ(seek({.timeMs = 5000, .currentTimeMs = 0}), FILE_SOURCE_SEEK_COMPLETE);
  // The move by sync samples adds no entry for the video. It lands at 3000 ms, and that time, not
  // one worked out from 4000, becomes the target of tracks 2 and 3.
  EXPECT_EQ(seek({.kind = SeekRequest::kRelative, .numSync = -1, .currentTimeMs = 4000}), FILE_SOURCE_SEEK_COMPLETE);
  std::vector<std::pair<uint32_t, uint64_t>> sought;
  for (const SeekCall& call : g_script.seeks) sought.emplace_back(call.trackId, call.timeMs);
  EXPECT_THAT(sought, ElementsAre(Pair(1, 5000), Pair(2, 5000), Pair(3, 5000), Pair(2, 3000), Pair(3, 3000)));
}

TEST_F(Seeking, SendsATimeBeforeTheStartToTheStart) {
  openSync();
  // The cast makes 2^64 - 4000, which must be taken as a negative time and raised to 0, not as a
  // target far past the end.
  EXPECT_EQ(seek({.timeMs = static_cast<uint64_t>(-4000), .currentTimeMs = 0}), FILE_SOURCE_SEEK_COMPLETE);
  EXPECT_THAT(g_script.seeks,
              ElementsAre(SeekCall{1, 0, true, 0, FS_SEEK_DEFAULT}, SeekCall{2, 0, false, 0, FS_SEEK_DEFAULT}));
}

// A refused video seek gets a second try in two of these cases: MPEG-4 in the default mode asks
// for the previous sync sample at the same time, and ASF asks for a time 10 ms earlier. An
// accurate seek is not loosened in this way, and an underrun is passed on at once, since the
// caller has to bring more data first.
TEST_F(Seeking, AFailedVideoSeekIsRetriedByFormatAndHoldsAudioBack) {
  struct Case {
    FileSourceFileFormat format;
    PARSER_ERRORTYPE error;
    FS_SEEK_MODE mode;
    SourceCallbackStatus outcome;
    // The second video call that is expected; empty where the first refusal is final.
    std::optional<SeekCall> retry;
  };
  const std::vector<Case> cases = {
      {FILE_SOURCE_MKV, PARSER_ErrorSeekFail, FS_SEEK_DEFAULT, FILE_SOURCE_SEEK_FAIL},
      {FILE_SOURCE_MPEG4, PARSER_ErrorDataUnderRun, FS_SEEK_DEFAULT, FILE_SOURCE_SEEK_UNDERRUN},
      {FILE_SOURCE_3G2, PARSER_ErrorSeekUnderRunInFragment, FS_SEEK_DEFAULT, FILE_SOURCE_SEEK_FRAGMENT},
      {FILE_SOURCE_ASF, PARSER_ErrorDataUnderRun, FS_SEEK_DEFAULT, FILE_SOURCE_SEEK_UNDERRUN},
      {FILE_SOURCE_MPEG4, PARSER_ErrorSeekFail, FS_SEEK_ACCURATE, FILE_SOURCE_SEEK_FAIL},
      {FILE_SOURCE_MPEG4,
       PARSER_ErrorSeekFail,
       FS_SEEK_DEFAULT,
       FILE_SOURCE_SEEK_COMPLETE,
       {{1, 5000, true, 1000, FS_SEEK_PREVIOUS_SYNC}}},
      {FILE_SOURCE_ASF,
       PARSER_ErrorSeekFail,
       FS_SEEK_DEFAULT,
       FILE_SOURCE_SEEK_COMPLETE,
       {{1, 4990, true, 5000, FS_SEEK_DEFAULT}}},
  };
  openSync();
  read(1);
  for (const Case& test : cases) {
    // The clip stays open from case to case, so the choice of retry has to follow the format in
    // force when the seek is made.
    g_script.format = test.format;
    g_script.seeks.clear();
    // The call is already in the log when the hook runs, so a size of 1 means the first call. That
    // one gets the error and the later ones succeed, which is why the log has to be cleared for
    // each case.
    g_script.seek = [&](const SeekCall&) { return g_script.seeks.size() == 1 ? test.error : PARSER_ErrorNone; };
    EXPECT_EQ(seek({.timeMs = 5000, .mode = test.mode}), test.outcome);
    // Three calls are the refused video seek, its retry and then the audio. A single call shows
    // that the audio was not touched after the video failed.
    ASSERT_THAT(g_script.seeks, SizeIs(test.retry ? 3 : 1));
    EXPECT_TRUE(!test.retry || g_script.seeks[1] == *test.retry);
  }
}

// An ASF clip refuses a target past its end for audio as for video: both are sent back to just before it, and the seek
// completes only once both are there.
TEST_F(Seeking, PastTheEndOfAnAsfClipMovesAudioBackWithTheVideo) {
  g_script.format = FILE_SOURCE_ASF;
  openSync();
  for (const bool audioLandsThere : {true, false}) {
    SCOPED_TRACE(audioLandsThere ? "the audio lands there" : "nor does the audio land there");
    g_script.seeks.clear();
    // Targets of 5000 ms and more are refused for both tracks. At 4990 ms the video lands, and the
    // audio does so in the first round alone.
    g_script.seek = [&](const SeekCall& call) {
      return call.timeMs < 5000 && (call.trackId == 1 || audioLandsThere) ? PARSER_ErrorNone : PARSER_ErrorSeekFail;
    };
    EXPECT_EQ(seek({.timeMs = 5000, .currentTimeMs = 0}),
              audioLandsThere ? FILE_SOURCE_SEEK_COMPLETE : FILE_SOURCE_SEEK_FAIL);
    // The calls are the same in both rounds, so the status alone tells whether the audio landed.
    // The audio is first tried at the 5000 ms asked for, not at the 4990 the video settled for,
    // and its retry starts from the refused 5000.
    EXPECT_THAT(
        g_script.seeks,
        ElementsAre(SeekCall{1, 5000, true, 0, FS_SEEK_DEFAULT}, SeekCall{1, 4990, true, 5000, FS_SEEK_DEFAULT},
                    SeekCall{2, 5000, false, 0, FS_SEEK_DEFAULT}, SeekCall{2, 4990, false, 5000, FS_SEEK_DEFAULT}));
  }
}

// Tracks 1, 2 and 3 are video, audio and text.
TEST_F(Seeking, CompletesOnlyOnceEveryTrackHasLandedAndIsRepeatedWhole) {
  struct Case {
    std::vector<PARSER_ERRORTYPE> errors;  // of the tracks in turn; those past the end succeed
    SourceCallbackStatus outcome;
    // The tracks that were asked to move, in order; one that is missing was not reached.
    std::vector<uint32_t> sought;
  };
  const std::vector<Case> cases = {
      {{}, FILE_SOURCE_SEEK_COMPLETE, {1, 2, 3}},
      {{PARSER_ErrorDataUnderRun}, FILE_SOURCE_SEEK_UNDERRUN, {1}},
      {{PARSER_ErrorNone, PARSER_ErrorDataUnderRun}, FILE_SOURCE_SEEK_UNDERRUN, {1, 2}},
      {{PARSER_ErrorNone, PARSER_ErrorSeekUnderRunInFragment}, FILE_SOURCE_SEEK_FRAGMENT, {1, 2}},
      {{PARSER_ErrorNone, PARSER_ErrorNone, PARSER_ErrorDataUnderRun}, FILE_SOURCE_SEEK_UNDERRUN, {1, 2, 3}},
      // A track that has its data and still cannot move, such as one that ends before the target.
      {{PARSER_ErrorNone, PARSER_ErrorSeekFail}, FILE_SOURCE_SEEK_COMPLETE, {1, 2}},
      // One that could not look: the audio would stay where it was, under a seek said to be complete.
      {{PARSER_ErrorNone, PARSER_ErrorReadFail}, FILE_SOURCE_SEEK_FAIL, {1, 2}},
      {{PARSER_ErrorNone, PARSER_ErrorNone, PARSER_ErrorMemAllocFail}, FILE_SOURCE_SEEK_FAIL, {1, 2, 3}},
      {{PARSER_ErrorSeekFail}, FILE_SOURCE_SEEK_FAIL, {1}},
  };
  g_script.codecs = {kCodecH264, kCodecAAC, kCodecTTML};
  for (const bool async : {false, true}) {
    async ? makeAsync() : makeSync();
    openByName();
    // An asynchronous open reports its result by a callback, which has to be taken before the
    // seeks begin. A synchronous one returns it, so there is nothing to wait for.
    outcomes.await(async ? 1 : 0);
    for (const Case& test : cases) {
      SCOPED_TRACE(testing::PrintToString(test.errors) + (async ? ", asynchronous" : ""));
      // The hook below refers to this copy, so that clearing it later turns all answers into
      // successes without a new hook.
      std::vector<PARSER_ERRORTYPE> errors = test.errors;
      g_script.seeks.clear();
      g_script.seek = [&](const SeekCall& call) {
        return call.trackId <= errors.size() ? errors[call.trackId - 1] : PARSER_ErrorNone;
      };
      EXPECT_EQ(awaitSeek({.timeMs = 5000}), test.outcome);
      std::vector<uint32_t> sought;
      for (const SeekCall& call : g_script.seeks) sought.push_back(call.trackId);
      EXPECT_EQ(sought, test.sought);
      // Just the two kinds of underrun ask the caller to repeat the seek; the other outcomes are
      // final.
      if (test.outcome != FILE_SOURCE_SEEK_UNDERRUN && test.outcome != FILE_SOURCE_SEEK_FRAGMENT) continue;
      // Once the data has come, the repeat moves every track again, from the same time as the first.
      errors.clear();
      g_script.seeks.clear();
      EXPECT_EQ(awaitSeek({.timeMs = 5000}), FILE_SOURCE_SEEK_COMPLETE);
      EXPECT_THAT(g_script.seeks,
                  ElementsAre(SeekCall{1, 5000, true, 0, FS_SEEK_DEFAULT}, SeekCall{2, 5000, false, 0, FS_SEEK_DEFAULT},
                              SeekCall{3, 5000, false, 0, FS_SEEK_DEFAULT}));
    }
  }
}

// With no video in the clip the audio is track 1, and it has to be sought without waiting for a
// video seek to succeed.
TEST_F(Seeking, AudioByPortMovesThoughAnIdleVideoInstanceIsThere) {
  g_script.codecs = {kCodecAAC};
  makeSync();
  ASSERT_EQ(openByPort(), OPEN_COMPLETE);
  EXPECT_EQ(seek({.timeMs = 5000}), FILE_SOURCE_SEEK_COMPLETE);
  EXPECT_THAT(g_script.seeks, ElementsAre(SeekCall{1, 5000, false, 0, FS_SEEK_DEFAULT}));
}

// The audio takes its target from the sync sample on which the video lands. The first seek finds
// no such sample and the last has no video to look in, so both fail without moving the audio. The
// log is not cleared, and its one entry comes from the middle seek.
TEST_F(Seeking, BySyncSamplesMovesAudioOnlyAfterVideo) {
  const SeekRequest back{.kind = SeekRequest::kRelative, .numSync = -2, .currentTimeMs = 7000};
  openSync();
  EXPECT_EQ(seek(back), FILE_SOURCE_SEEK_FAIL);
  g_script.syncSampleMs = 4000;
  EXPECT_EQ(seek(back), FILE_SOURCE_SEEK_COMPLETE);
  g_script.codecs = {kCodecAAC};
  openSync();
  EXPECT_EQ(seek(back), FILE_SOURCE_SEEK_FAIL);
  EXPECT_THAT(g_script.seeks, ElementsAre(SeekCall{2, 4000, false, 7000, FS_SEEK_DEFAULT}));
}

TEST_F(Seeking, ADeniedClipCanOnlyBeRewound) {
  g_script.seekDenied = true;
  makeAsync();
  openByName();
  outcomes.await(1);
  EXPECT_EQ(seek({.timeMs = 5000}), FILE_SOURCE_FAIL);
  EXPECT_EQ(seek({.kind = SeekRequest::kRelative}), FILE_SOURCE_FAIL);
  // Time 0 is let through. The call merely accepts the request, and its completion arrives as the
  // second callback.
  EXPECT_EQ(seek({.timeMs = 0}), FILE_SOURCE_SUCCESS);
  // The refusal is told once, by what the call returns: a callback on the caller's own thread could find the lock
  // that the caller holds around its seeks.
  EXPECT_THAT(outcomes.await(2), ElementsAre(OPEN_COMPLETE, FILE_SOURCE_SEEK_COMPLETE));
}

TEST_F(Seeking, AHeaderThatArrivesLateCanStillDenyIt) {
  // The header counts as parsed once the denial is set, so the first open runs short of data and
  // the second, on the same source, completes.
  g_script.parse = [](ScriptedFile&) { return g_script.seekDenied; };
  g_script.codecs = {kCodecH264};
  makeSync();
  ASSERT_EQ(openByPort(), OPEN_UNDERRUN);
  // The answer is dropped on purpose: asking this early must not fix it for the time after the
  // header has come.
  source->IsSeekDenied();
  g_script.seekDenied = true;
  ASSERT_EQ(openByPort(), OPEN_COMPLETE);
  EXPECT_TRUE(source->IsSeekDenied());
}

TEST_F(Seeking, RequestsThatComeDuringASeekAreServedByTheNewestAndAllAnswered) {
  // With a single track, one served request makes one parser call, so the length of the log counts
  // the requests served.
  g_script.codecs = {kCodecAAC};
  std::promise<void> started;
  std::promise<void> posted;
  g_script.seek = [&](const SeekCall& call) {
    // Later times get an underrun, so the outcomes tell the first request from the two that
    // follow.
    if (call.timeMs != 1) return PARSER_ErrorDataUnderRun;
    started.set_value();
    // The first seek is held inside the parser until both later requests are posted. The time
    // limit turns a post that blocks on the running seek into a failure instead of a deadlock.
    EXPECT_EQ(posted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "posting had to wait";
    return PARSER_ErrorNone;
  };
  makeAsync();
  openByName();
  outcomes.await(1);
  seek({.timeMs = 1});
  // Without this wait the later requests could arrive before the first one is taken up, and
  // replace it.
  started.get_future().wait();
  seek({.timeMs = 2});
  seek({.timeMs = 3});
  posted.set_value();
  // Requests 2 and 3 share one parser call, yet each gets its own underrun.
  EXPECT_THAT(outcomes.await(4), ElementsAre(OPEN_COMPLETE, FILE_SOURCE_SEEK_COMPLETE, FILE_SOURCE_SEEK_UNDERRUN,
                                             FILE_SOURCE_SEEK_UNDERRUN));
  // The calls are for 1 ms and 3 ms; the request for 2 ms was overtaken before it reached the
  // parser.
  ASSERT_THAT(g_script.seeks, SizeIs(2));
  EXPECT_EQ(g_script.seeks[1].timeMs, 3U);
}

}  // namespace
}  // namespace sarn::test
