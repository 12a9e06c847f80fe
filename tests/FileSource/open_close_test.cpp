/*
 * Opens and closes a source whose parser instances follow g_script, and checks what is returned,
 * called back and listed. The hooks are set before the call that makes the instances, since
 * construction already runs them. A synchronous source answers through the return value of the
 * open; an asynchronous one returns success at once and reports to `outcomes` later. The closing
 * tests hold a parser at a chosen point, close from another thread or from the callback, and would
 * hang if the close did not reach the parser.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "scripted_file.h"

namespace sarn::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Opening = ScriptedSource;
using Closing = ScriptedSource;

// Tracks 4 and 6 are audio, 2 is video, 1 and 5 are neither, and track 3 is left out of the list.
// Only the order of audio and video depends on the way of opening.
TEST_F(Opening, ListsAudioFirstByNameAndVideoFirstByPort) {
  g_script.codecs = {kCodecTTML, kCodecH264, kCodecCode112, kCodecAAC, kCodecTimedMetadata, kCodecMP3};
  openSync();
  EXPECT_THAT(listedIds(), ElementsAre(4, 6, 2, 1, 5));
  // A second open is refused while a clip is open, whichever way it comes; the close makes room
  // for the next one and empties the list.
  EXPECT_EQ(openByName(), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(openByPort(), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
  EXPECT_THAT(listedIds(), IsEmpty());

  ASSERT_EQ(openByPort(), OPEN_COMPLETE);
  EXPECT_THAT(listedIds(), ElementsAre(2, 4, 6, 1, 5));
  source->CloseFile();

  // Without a first name the audio tracks 4 and 6 drop out, and only the video remains.
  ASSERT_EQ(source->OpenFile(nullptr, L"a", L"", FILE_SOURCE_UNKNOWN, true), OPEN_COMPLETE);
  EXPECT_THAT(listedIds(), ElementsAre(2));
}

TEST_F(Opening, ListsTwelveTracksAtMost) {
  g_script.codecs.assign(14, kCodecAAC);
  openSync();
  EXPECT_EQ(listedIds().size(), 12U);
}

TEST_F(Opening, FailsWithoutATrackUnlessTheClientWillDescribeOne) {
  g_script.codecs = {kCodecNone};
  makeSync();
  EXPECT_EQ(openByName(), OPEN_FAIL);
  source->CloseFile();
  // With this file type the same trackless clip opens, as the client is to supply the track's
  // description; an empty description is still refused.
  EXPECT_EQ(source->OpenFile(L"a", L"a", L"a", FILE_SOURCE_CLIENT_AUDIO, true), OPEN_COMPLETE);
  EXPECT_EQ(source->SetMediaTrackInfo({}), FILE_SOURCE_INVALID);
}

// Both instances list tracks 1 and 2 from the script, so the merged list must drop the repeats. An
// under-run leaves the open pending, and the same call takes it up again without a close.
TEST_F(Opening, WaitsForTheAudioInstanceAndListsEachTrackOnce) {
  bool audioHasArrived = false;
  g_script.parse = [&](ScriptedFile& file) { return audioHasArrived || !file.request.bPlayAudio; };
  makeSync();
  EXPECT_EQ(openByPort(), OPEN_UNDERRUN);
  EXPECT_EQ(openByPort(), OPEN_UNDERRUN);
  audioHasArrived = true;
  EXPECT_EQ(openByPort(), OPEN_COMPLETE);
  EXPECT_THAT(listedIds(), ElementsAre(1, 2));
}

TEST_F(Opening, GivesUpWhenTheDataHasEndedOrTheClipIsCorrupt) {
  g_script.parse = [](ScriptedFile& file) {
    file._fileErrorCode = PARSER_ErrorFileCorrupt;
    return false;
  };
  makeSync();
  EXPECT_EQ(openByPort(), OPEN_FAIL);
  EXPECT_EQ(source->GetFileError(), FILE_SOURCE_PARSER_ERROR);
  source->CloseFile();

  // The end comes during an attempt, which may have missed the last bytes: one more is due.
  g_script.parse = [&](ScriptedFile&) {
    port.endData();
    return false;
  };
  // The port ended only while the first attempt ran, so that attempt still counts as a wait; the
  // second one starts with the end known and fails.
  EXPECT_EQ(openByPort(), OPEN_UNDERRUN);
  EXPECT_EQ(openByPort(), OPEN_FAIL);
}

// Tracks 1 and 2 are video and audio; the audio instance is the second by port, the first by name.
TEST_F(Opening, FailsRatherThanLoseATrackToAFaultOfTheMoment) {
  struct Case {
    const char* fault;
    PARSER_ERRORTYPE refused;                // the audio instance is not made
    std::optional<PARSER_ERRORTYPE> parsed;  // it is made, and its parse ends with this, without its track
    bool readFailed;                         // and met a read that failed on the way
    SourceCallbackStatus byPort;
    SourceCallbackStatus byName;
  };
  const std::vector<Case> cases = {
      {"a failed read", PARSER_ErrorReadFail, std::nullopt, false, OPEN_FAIL, OPEN_FAIL},
      {"no memory", PARSER_ErrorMemAllocFail, std::nullopt, false, OPEN_FAIL, OPEN_FAIL},
      {"an under-run", PARSER_ErrorDataUnderRun, std::nullopt, false, OPEN_UNDERRUN, OPEN_FAIL},
      {"a parse that read what failed", PARSER_ErrorNone, PARSER_ErrorReadFail, false, OPEN_FAIL, OPEN_FAIL},
      {"a parse that ran out of memory", PARSER_ErrorNone, PARSER_ErrorMemAllocFail, false, OPEN_FAIL, OPEN_FAIL},
      // By port the first instance has listed the track; by name nothing else tells of it.
      {"a parse that went on after a failed read", PARSER_ErrorNone, PARSER_ErrorNone, true, OPEN_FAIL, OPEN_COMPLETE},
      // Without a fault it is the clip's doing, as a stream that is declared and never comes.
      {"a parse that gave the track up", PARSER_ErrorNone, PARSER_ErrorNone, false, OPEN_COMPLETE, OPEN_COMPLETE},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fault);
    for (const bool byPort : {true, false}) {
      bool faulty = true;
      // Once `faulty` is cleared no request matches, so a later attempt gets an ordinary instance.
      const auto isAudio = [&](const OpenRequest& request) { return request.bPlayAudio && faulty; };
      // Both hooks refer to locals of this round, so they are replaced at the start of the next
      // one, before anything is opened.
      g_script.refuse = [&](const OpenRequest& request) { return isAudio(request) ? test.refused : PARSER_ErrorNone; };
      g_script.construct = [&](ScriptedFile& file) {
        if (!isAudio(file.request) || !test.parsed) return;
        if (test.readFailed) noteFailure();
        file._fileErrorCode = *test.parsed;
        // The audio instance lists the video alone, so its own track 2 is missing from it.
        file.codecs = {kCodecH264};
      };
      // Making a new source destroys the previous one, so no state of an earlier case carries
      // over.
      makeSync();
      const int outcome = byPort ? openByPort() : openByName();
      EXPECT_EQ(outcome, byPort ? test.byPort : test.byName) << (byPort ? "by port" : "by name");
      // Only the open by port waits for data. By name the same refusal is a failure, with nothing
      // to resume.
      if (outcome != OPEN_UNDERRUN) continue;
      // The next attempt makes the instance again, and it finds the track.
      faulty = false;
      EXPECT_EQ(openByPort(), OPEN_COMPLETE);
      EXPECT_THAT(listedIds(), ElementsAre(1, 2));
    }
  }
}

// An asynchronous source without a callback has no way to report, so it takes no requests.
TEST(UnusableSource, RefusesToOpenAndToClose) {
  FileSource source(nullptr, nullptr, true);
  EXPECT_EQ(source.OpenFile(L"a", L"a", L"a"), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(source.CloseFile(), FILE_SOURCE_FAIL);
}

TEST_F(Closing, EndsAPendingOpen) {
  std::atomic<int> attempts = 0;
  // The count never falls below zero, so the parse never completes; three attempts prove that the
  // source keeps trying by itself.
  g_script.parse = [&](ScriptedFile&) { return ++attempts < 0; };
  makeAsync();
  ASSERT_EQ(openByPort(), FILE_SOURCE_SUCCESS);
  while (attempts < 3) std::this_thread::yield();
  EXPECT_THAT(outcomes.await(0), IsEmpty());
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
  // Awaiting zero outcomes does not wait, so the failure must have been reported before the close
  // returned.
  EXPECT_THAT(outcomes.await(0), ElementsAre(OPEN_FAIL));

  // The parse hook still answers false, so an open by name completes without it.
  ASSERT_EQ(openByName(), FILE_SOURCE_SUCCESS);
  EXPECT_THAT(outcomes.await(2), ElementsAre(OPEN_FAIL, OPEN_COMPLETE));
}

TEST_F(Closing, EndsAWaitInsideAConstructor) {
  std::promise<void> waiting;
  // A promise can be set only once: the hook would throw if the open went on to make a second
  // instance after the close.
  g_script.construct = [&](ScriptedFile& file) {
    waiting.set_value();
    file.waitForClose();
  };
  makeAsync();
  openByPort();
  waiting.get_future().wait();
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
}

// The count reaches two only if neither read shuts the other out. The close must then reach both
// parsers before it waits for them, and the video's apparent success must still be told as the end
// of the data.
TEST_F(Closing, EndsReadsThatRunInParallel) {
  std::atomic<int> reading = 0;
  g_script.read = [&](ScriptedFile& file) {
    ++reading;
    file.waitForClose();
    // The video parser takes the bytes that it got for the clip's last sample.
    return file.request.bPlayVideo ? PARSER_ErrorNone : PARSER_ErrorEndOfFile;
  };
  openSync();
  auto video = std::async(std::launch::async, [&] { return read(1); });
  auto audio = std::async(std::launch::async, [&] { return read(2); });
  while (reading < 2) std::this_thread::yield();
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(video.get(), FILE_SOURCE_DATA_END);
  EXPECT_EQ(audio.get(), FILE_SOURCE_DATA_END);
  EXPECT_EQ(read(1), FILE_SOURCE_DATA_ERROR);
}

TEST_F(Closing, WorksFromInsideTheCallback) {
  outcomes.inCallback = [&](SourceCallbackStatus) { EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS); };
  makeAsync();
  openByName();
  // The outcome is recorded after the hook returns, so by now the close inside it is done, and the
  // hook can be replaced.
  outcomes.await(1);
  EXPECT_THAT(listedIds(), IsEmpty());

  // That close must have left no answer behind for the next one to mistake for its own.
  outcomes.inCallback = nullptr;
  openByName();
  outcomes.await(2);
  source->CloseFile();
  EXPECT_EQ(openByName(), FILE_SOURCE_SUCCESS);
}

TEST_F(Closing, LeavesTheCallbackNoRequestThatWouldOutliveIt) {
  std::promise<void> waiting;
  // By name the audio instance comes first, so the open is held there until the close from the
  // test's thread.
  g_script.construct = [&](ScriptedFile& file) {
    if (file.request.bPlayAudio) waiting.set_value();
    file.waitForClose();
  };
  // This runs while that outer close is in progress. A seek or an open accepted now would be left
  // over after it, so both are refused, while a nested close does no harm.
  outcomes.inCallback = [&](SourceCallbackStatus) {
    EXPECT_EQ(seek({.timeMs = 1}), FILE_SOURCE_FAIL);
    EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
    EXPECT_EQ(openByPort(), FILE_SOURCE_NOTAVAILABLE);
  };
  makeAsync();
  openByName();
  waiting.get_future().wait();
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);

  outcomes.inCallback = nullptr;
  g_script.construct = [](ScriptedFile&) {};
  EXPECT_EQ(openByName(), FILE_SOURCE_SUCCESS);
  // Exactly two outcomes, one for each open that was accepted: the refused requests called nothing
  // back.
  EXPECT_THAT(outcomes.await(2), ElementsAre(testing::_, OPEN_COMPLETE));
}

}  // namespace
}  // namespace sarn::test
