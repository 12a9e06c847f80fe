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

TEST_F(Opening, ListsAudioFirstByNameAndVideoFirstByPort) {
  g_script.codecs = {kCodecTTML, kCodecH264, kCodecCode112, kCodecAAC, kCodecTimedMetadata, kCodecMP3};
  openSync();
  EXPECT_THAT(listedIds(), ElementsAre(4, 6, 2, 1, 5));
  EXPECT_EQ(openByName(), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(openByPort(), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
  EXPECT_THAT(listedIds(), IsEmpty());

  ASSERT_EQ(openByPort(), OPEN_COMPLETE);
  EXPECT_THAT(listedIds(), ElementsAre(2, 4, 6, 1, 5));
  source->CloseFile();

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
  EXPECT_EQ(source->OpenFile(L"a", L"a", L"a", FILE_SOURCE_CLIENT_AUDIO, true), OPEN_COMPLETE);
  EXPECT_EQ(source->SetMediaTrackInfo({}), FILE_SOURCE_INVALID);
}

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
  EXPECT_EQ(openByPort(), OPEN_UNDERRUN);
  EXPECT_EQ(openByPort(), OPEN_FAIL);
}

TEST(UnusableSource, RefusesToOpenAndToClose) {
  FileSource source(nullptr, nullptr, true);
  EXPECT_EQ(source.OpenFile(L"a", L"a", L"a"), FILE_SOURCE_OPEN_REJECTED);
  EXPECT_EQ(source.CloseFile(), FILE_SOURCE_FAIL);
}

TEST_F(Closing, EndsAPendingOpen) {
  std::atomic<int> attempts = 0;
  g_script.parse = [&](ScriptedFile&) { return ++attempts < 0; };
  makeAsync();
  ASSERT_EQ(openByPort(), FILE_SOURCE_SUCCESS);
  while (attempts < 3) std::this_thread::yield();
  EXPECT_THAT(outcomes.await(0), IsEmpty());
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
  EXPECT_THAT(outcomes.await(0), ElementsAre(OPEN_FAIL));

  ASSERT_EQ(openByName(), FILE_SOURCE_SUCCESS);
  EXPECT_THAT(outcomes.await(2), ElementsAre(OPEN_FAIL, OPEN_COMPLETE));
}

TEST_F(Closing, EndsAWaitInsideAConstructor) {
  std::promise<void> waiting;
  g_script.construct = [&](ScriptedFile& file) {
    waiting.set_value();
    file.waitForClose();
  };
  makeAsync();
  openByPort();
  waiting.get_future().wait();
  EXPECT_EQ(source->CloseFile(), FILE_SOURCE_SUCCESS);
}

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
  g_script.construct = [&](ScriptedFile& file) {
    if (file.request.bPlayAudio) waiting.set_value();
    file.waitForClose();
  };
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
  EXPECT_THAT(outcomes.await(2), ElementsAre(testing::_, OPEN_COMPLETE));
}

}  // namespace
}  // namespace sarn::test
