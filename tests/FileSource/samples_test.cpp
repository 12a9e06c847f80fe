/*
 * Checks what a client gets from sample reads and track queries when the parser's answers are
 * dictated through g_script. The source is opened synchronously by name with two tracks by
 * default, 1 for video and 2 for audio, and the script is then altered while it is open, as the
 * instances look it up at each call. The expectations cover the translation between the parser's
 * ticks and error codes and the client's microseconds and statuses.
 */
#include <gmock/gmock.h>

#include "scripted_file.h"

namespace sarn::test {
namespace {

using testing::ElementsAre;
using Samples = ScriptedSource;
using Queries = ScriptedSource;

// Of these errors only the real end of the file may read as the end of the data; otherwise a
// client would take a damaged clip for a finished one. A skipped sample is no failure, and reading
// goes on.
TEST_F(Samples, NoFailureReadsAsACleanEnd) {
  const std::vector<std::pair<PARSER_ERRORTYPE, FileSourceMediaStatus>> cases = {
      {PARSER_ErrorSampleSkipped, FILE_SOURCE_DATA_OK},
      {PARSER_ErrorEndOfFile, FILE_SOURCE_DATA_END},
      {PARSER_ErrorMemAllocFail, FILE_SOURCE_DATA_MALLOC_FAILED},
      {PARSER_ErrorUnsupported, FILE_SOURCE_DATA_NOT_SUPPORTED},
      {PARSER_ErrorStreamCorrupt, FILE_SOURCE_DATA_ERROR},
      {PARSER_ErrorFileCorrupt, FILE_SOURCE_DATA_ERROR},
      {PARSER_ErrorDecryptFail, FILE_SOURCE_DATA_ERROR},
      {PARSER_ErrorInvalidTrackID, FILE_SOURCE_DATA_INVALID},
  };
  openSync();
  for (const auto& [error, status] : cases) {
    g_script.read = [code = error](ScriptedFile&) { return code; };
    EXPECT_EQ(read(1), status) << std::hex << error;
  }
}

TEST_F(Samples, CarryMicrosecondsAndNoTimeBeforeZero) {
  openSync();
  FileSourceSampleInfo info;
  ASSERT_EQ(read(1, &info), FILE_SOURCE_DATA_OK);
  // At 90000 ticks a second, 90000 ticks are 1000000 microseconds, and 3003 ticks are 33366.67,
  // cut to 33366. The end time is the sum of the two.
  EXPECT_EQ(std::tuple(info.startTime, info.delta, info.endTime, info.sync), std::tuple(1000000, 33366, 1033366, 0));
  EXPECT_EQ(source->GetMediaCurrentPosition(), 1000000U);

  // As an unsigned number this is close to 2^64. It has to be taken as a small negative time and
  // raised to 0, not turned into a huge one.
  g_script.sample.sampleTime = static_cast<uint64_t>(-3003);
  ASSERT_EQ(read(2, &info), FILE_SOURCE_DATA_OK);
  EXPECT_EQ(std::tuple(info.startTime, info.sync), std::tuple(0, 1));
}

// One byte of the client's buffer is kept back, so a size of 0 leaves no room and is invalid. With
// 3 the parser is offered 2 bytes, starting at the second, and the first stays as the client had
// it.
TEST_F(Samples, EvrcLeavesTheFirstByteToTheClient) {
  g_script.codecs = {kCodecEVRC};
  openSync();
  Bytes buffer(3);
  FileSourceSampleInfo info;
  uint32_t size = 0;
  EXPECT_EQ(source->GetNextMediaSample(1, buffer.data(), &size, info), FILE_SOURCE_DATA_INVALID);
  size = 3;
  EXPECT_EQ(source->GetNextMediaSample(1, buffer.data(), &size, info), FILE_SOURCE_DATA_OK);
  EXPECT_THAT(buffer, ElementsAre(0, 0xAB, 0xAB));
}

TEST_F(Samples, ACodecChangeRewritesOnlyTheRowsOfItsType) {
  g_script.codecs = {kCodecH264, kCodecAAC, kCodecH264, kCodecTTML};
  openSync();
  ASSERT_EQ(source->SetSelectedTrackID(3), FILE_SOURCE_SUCCESS);
  // The open instance reads this list directly, so the change takes effect without a new open:
  // track 1 becomes HEVC and track 3 loses its codec.
  g_script.codecs = {kCodecHEVC, kCodecAAC, kCodecNone, kCodecTTML};
  g_script.read = [](ScriptedFile&) { return PARSER_ErrorCodecInfoChanged; };
  ASSERT_EQ(read(3), FILE_SOURCE_DATA_CODEC_INFO);

  // Track 3 is gone and the audio and text rows have kept their places.
  EXPECT_THAT(listedIds(), ElementsAre(2, 1, 4));
  MediaTrackInfo info;
  ASSERT_EQ(source->GetMediaTrackInfo(1, &info), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(info.videoTrackInfo.minorType, FILE_SOURCE_MN_TYPE_HEVC);
  seek({.timeMs = 1});
  // Track 3 was the selected video, so the seek has to go to the video track that is left.
  EXPECT_EQ(g_script.seeks.at(0).trackId, 1U);
}

// A transport stream's access units are put together from its samples, and no pause of the stream may lose a part.
TEST_F(Samples, AccessUnitsKeepTheirPartsThroughUnderRunsFailuresAndCodecChanges) {
  struct Step {
    const char* hex;
    PARSER_ERRORTYPE error;
  };
  const std::vector<Step> steps = {
      {"00000109F0 0000016588112233", PARSER_ErrorNone},  // a delimiter and the first slice of a key frame
      {"", PARSER_ErrorDataUnderRun},
      {"", PARSER_ErrorReadFail},
      {"0000016508778899", PARSER_ErrorCodecInfoChanged},  // its second slice, read as the stream changes
      {"00000109F0 000001419A010203", PARSER_ErrorNone},   // the next picture
  };
  // The first read takes step 0, which completes no unit, then step 1, and reports the under-run.
  // The second reports the failure, and the third the codec change, whose bytes are kept. The
  // fourth meets the next picture, which closes the first unit out of steps 0 and 3. The fifth
  // reaches the end and gives out the second unit, and the sixth reports the end.
  size_t next = 0;
  g_script.format = FILE_SOURCE_MP2TS;
  g_script.codecs = {kCodecH264};
  g_script.read = [&](ScriptedFile& file) {
    if (next == steps.size()) return PARSER_ErrorEndOfFile;
    const Step& step = steps[next++];
    file.deliver(fromHex(step.hex));
    return step.error;
  };
  openSync();
  uint32_t none = 100;
  FileSourceSampleInfo unused;
  // The refused call must not consume a step, or the first unit would lack its beginning.
  EXPECT_EQ(source->GetNextMediaSample(1, nullptr, &none, unused), FILE_SOURCE_DATA_INVALID);

  std::vector<std::pair<FileSourceMediaStatus, Bytes>> got;
  // The limit of ten ends the loop even if the end of the data is never reported.
  for (FileSourceMediaStatus status = FILE_SOURCE_DATA_OK; status != FILE_SOURCE_DATA_END && got.size() < 10;) {
    Bytes buffer(100);
    auto size = static_cast<uint32_t>(buffer.size());
    FileSourceSampleInfo info;
    status = source->GetNextMediaSample(1, buffer.data(), &size, info);
    got.emplace_back(status, slice(buffer, 0, size));
  }
  using Got = std::pair<FileSourceMediaStatus, Bytes>;
  // A call without a sample must set the size to 0, as the empty byte strings show.
  EXPECT_THAT(got, ElementsAre(Got{FILE_SOURCE_DATA_UNDERRUN, {}}, Got{FILE_SOURCE_DATA_ERROR, {}},
                               Got{FILE_SOURCE_DATA_CODEC_INFO, {}},
                               Got{FILE_SOURCE_DATA_OK, fromHex("0000000109F0 000000016588112233 000000016508778899")},
                               Got{FILE_SOURCE_DATA_OK, fromHex("0000000109F0 00000001419A010203")},
                               Got{FILE_SOURCE_DATA_END, {}}));
}

TEST_F(Queries, AnswerForAParserThatKnowsLittle) {
  openSync();
  // The parser gives ten times its timescale, which is ten seconds. An unknown track such as 9 has
  // a duration of 0.
  EXPECT_EQ(source->GetClipDuration(), 10'000'000U);
  EXPECT_EQ(source->GetTrackMediaDuration(2), 10'000'000U);
  EXPECT_EQ(source->GetTrackMediaDuration(9), 0U);
  // The parser says 1000 for either track; the video gets a larger size, the audio the parser's
  // own.
  EXPECT_EQ(source->GetTrackMaxFrameBufferSize(1), 230400U);
  EXPECT_EQ(source->GetTrackMaxFrameBufferSize(2), 1000U);

  uint32_t size = 0;
  EXPECT_EQ(source->GetClipMetaData(nullptr, &size, FILE_SOURCE_MD_TITLE, nullptr), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(size, 1U);
  FileSourceConfigItem item{};
  EXPECT_EQ(source->GetConfiguration(1, &item, FILE_SOURCE_MEDIA_BASETIME), FILE_SOURCE_SUCCESS);
  // The query succeeds though the parser has no base time, and the largest value stands for none.
  EXPECT_EQ(item.nresult, UINT64_MAX);
  EXPECT_EQ(source->GetConfiguration(1, &item, FILE_SOURCE_MEDIA_OUTPUT_FRAME), FILE_SOURCE_INVALID);
  // The profile can be queried but not set.
  EXPECT_EQ(source->SetConfiguration(1, &item, FILE_SOURCE_MEDIA_VIDEO_PROFILE), FILE_SOURCE_DATA_NOTAVAILABLE);
  EXPECT_EQ(source->SetConfiguration(2, &item, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER), FILE_SOURCE_FAIL);
  EXPECT_EQ(item.nresult, 0U);
}

TEST_F(Queries, PassOnWhatAParserKnowsOfItsCodecs) {
  g_script.codecs = {kCodecH264, kCodecAC3, kCodecDTS, kCodecAAC};
  g_script.parameter = [](uint32_t index, void* record) {
    if (index == FS_IndexParamVideoH264) *static_cast<FileSourceH264Params*>(record) = {.profile = 118, .numViews = 2};
    if (index == FS_IndexParamAudioAC3) static_cast<FileSourceAC3Params*>(record)->numChannels = 6;
    if (index == FS_IndexParamAudioDTS) static_cast<FileSourceDTSParams*>(record)->numChannels = 8;
    return PARSER_ErrorNone;
  };
  openSync();
  EXPECT_EQ(source->GetNumberOfViews(1), 2U);
  FileSourceConfigItem item{};
  EXPECT_EQ(source->GetConfiguration(1, &item, FILE_SOURCE_MEDIA_VIDEO_PROFILE), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(item.nresult, 118U);

  const auto codecInfo = [&](uint32_t trackId, void* record) {
    // The same field carries the address of the client's record in, so the record must be of the
    // type that belongs to the track's codec. Track 4 is AAC, which has no such record here.
    item.nresult = reinterpret_cast<uint64_t>(record);
    return source->GetConfiguration(trackId, &item, FILE_SOURCE_MEDIA_AUDIO_CODEC_INFO);
  };
  FileSourceAC3Params ac3{.bitRate = 1};
  FileSourceDTSParams dts{.bitRate = 1};
  EXPECT_EQ(codecInfo(2, &ac3), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(codecInfo(3, &dts), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(codecInfo(4, &dts), FILE_SOURCE_INVALID);
  // The bit rates went in as 1 and the hook leaves them alone, so the zeros show that the record
  // is cleared before the parser fills it.
  EXPECT_EQ(std::tuple(ac3.numChannels, ac3.bitRate, dts.numChannels, dts.bitRate), std::tuple(6, 0, 8, 0));

  item.nresult = 2'000'000;
  EXPECT_EQ(source->SetConfiguration(1, &item, FILE_SOURCE_MEDIA_BASETIME), FILE_SOURCE_SUCCESS);
  // Two seconds at 90000 ticks each; the way back divides evenly and gives the same microseconds.
  EXPECT_EQ(g_script.baseTime, 180'000U);
  EXPECT_EQ(source->GetConfiguration(1, &item, FILE_SOURCE_MEDIA_BASETIME), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(item.nresult, 2'000'000U);
}

}  // namespace
}  // namespace sarn::test
