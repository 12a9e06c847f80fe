// A parser that does what a test tells it, for what no real clip can make the source layer meet on demand.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "filesourcehelper.h"
#include "support/playback.h"

namespace sarn::test {

// The arguments of one seek as they reached the parser. It is filled by position in resetPlayback,
// so the order of the fields matters, and the track comes before the time here, unlike in that
// call.
struct SeekCall {
  uint32_t trackId;
  uint64_t timeMs;
  bool toSync;
  uint64_t currentMs;
  FS_SEEK_MODE mode;

  bool operator==(const SeekCall&) const = default;
};

class ScriptedFile;

/// What all instances of the test's clip do. A track's id is its place in `codecs`, from 1.
struct Script {
  std::vector<uint8_t> codecs = {kCodecH264, kCodecAAC};
  FileSourceFileFormat format = FILE_SOURCE_MKV;
  uint32_t timescale = 90000;
  // One second at the default timescale, with a duration of about 33.4 milliseconds.
  SampleFields sample{.sampleTime = 90000, .delta = 3003};
  bool seekDenied = false;
  // Asked before an instance is made; an error here means that there is none, and `construct` does
  // not run.
  std::function<PARSER_ERRORTYPE(const OpenRequest&)> refuse = [](const OpenRequest&) { return PARSER_ErrorNone; };
  std::function<void(ScriptedFile&)> construct = [](ScriptedFile&) {};
  // False means that the header is not complete yet.
  std::function<bool(ScriptedFile&)> parse = [](ScriptedFile&) { return true; };
  std::function<PARSER_ERRORTYPE(ScriptedFile&)> read = [](ScriptedFile&) { return PARSER_ErrorNone; };
  std::function<PARSER_ERRORTYPE(const SeekCall&)> seek = [](const SeekCall&) { return PARSER_ErrorNone; };
  std::function<PARSER_ERRORTYPE(uint32_t, void*)> parameter = [](uint32_t, void*) { return PARSER_ErrorNotSupported; };
  std::optional<uint64_t> baseTime;      // if the parser has one
  std::optional<uint64_t> syncSampleMs;  // where a relative seek lands, if the parser has them
  // Filled by resetPlayback with what was asked, including seeks that the hook then refuses.
  std::vector<SeekCall> seeks;
};

// Shared by the test and the parser instances, with no lock of its own. ScriptedSource puts the
// defaults back before each of its tests.
inline Script g_script;

// Answers the source layer's calls from g_script at the time of the call, so a test can change
// codecs or results under an open clip. Only `codecs` sets one instance apart from the others.
class ScriptedFile final : public ClipFile {
 public:
  // The hook runs last, when `request` and `codecs` are ready, since it may read the one, set the
  // other, leave an error code behind or block.
  explicit ScriptedFile(const OpenRequest& from) : ClipFile(from), request(from) {
    _success = true;
    g_script.construct(*this);
  }
  // The factory that the fixture hands to the source in place of the real parsers.
  static OpenedFile create(const OpenRequest& from) {
    SARN_TRY(g_script.refuse(from));
    return Tracked<FileBase>(makeTracked<ScriptedFile>(Here(), from));
  }

  // Polls until the clip is aborted and has no time limit, so a hook may call it only in a test
  // that closes the source.
  void waitForClose() const {
    while (!m_clip.aborted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override {
    format = g_script.format;
    return PARSER_ErrorNone;
  }
  int32_t getNumTracks() override { return static_cast<int32_t>(listed().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override {
    // Writes an id for each listed track without knowing the room, so the caller must provide for
    // them all.
    for (uint32_t i = 0; i < listed().size(); ++i) ids[i] = i + 1;
    return getNumTracks();
  }
  // Ids start at 1. An id of 0 or one past the list makes at() throw.
  uint8_t getTrackOTIType(uint32_t id) override { return listed().at(id - 1); }
  // Ten seconds whatever the timescale; the 64-bit factor keeps the product from wrapping.
  uint64_t getMovieDuration() const override { return uint64_t{10} * g_script.timescale; }
  uint32_t getMovieTimescale() const override { return g_script.timescale; }
  uint64_t getTrackMediaDuration(uint32_t) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t) override { return g_script.timescale; }
  int32_t getTrackMaxBufferSizeDB(uint32_t) override { return 1000; }
  uint32_t getTrackAudioSamplingFreq(uint32_t) override { return 48000; }
  int32_t GetNumAudioChannels(uint32_t) override { return 2; }
  uint8_t getTrackAudioFormat(uint32_t) override { return 4; }
  bool parseHTTPStream() override { return g_script.parse(*this); }
  bool randomAccessDenied() override { return g_script.seekDenied; }
  PARSER_ERRORTYPE GetStreamParameter(uint32_t, uint32_t index, void* record) override {
    return g_script.parameter(index, record);
  }
  bool getBaseTime(uint32_t, uint64_t* time) override {
    *time = g_script.baseTime.value_or(0);
    return g_script.baseTime.has_value();
  }
  bool setBaseTime(uint32_t, uint64_t time) override {
    // Kept in the script and in ticks, so a test can look at it and a later instance still has it.
    g_script.baseTime = time;
    return true;
  }

  PARSER_ERRORTYPE getNextMediaSample(uint32_t, uint8_t* buf, uint32_t* size, uint32_t&) override {
    std::fill_n(buf, *size, 0xAB);
    // The caller's buffer and size are noted before the hook runs, since deliver() writes through
    // them. Without a deliver() the read gives the whole buffer, filled with 0xAB.
    m_out = {buf, *size};
    m_delivered = size;
    return g_script.read(*this);
  }
  /// Makes the read in progress deliver these bytes.
  void deliver(ByteSpan bytes) const { *m_delivered = static_cast<uint32_t>(copyBytes(bytes, m_out)); }
  PARSER_ERRORTYPE peekCurSample(uint32_t, file_sample_info_type* info) override {
    info->assign(g_script.sample);
    return PARSER_ErrorNone;
  }
  uint64_t getMediaTimestampForCurrentSample(uint32_t) override { return g_script.sample.sampleTime; }

  uint64_t resetPlayback(uint64_t timeMs, uint32_t id, bool toSync, bool* failed, uint64_t currentMs,
                         FS_SEEK_MODE mode) override {
    // The call is logged first and the hook gets the logged record. On success the seek lands
    // exactly at the time asked for.
    const PARSER_ERRORTYPE error =
        g_script.seek(g_script.seeks.emplace_back(SeekCall{id, timeMs, toSync, currentMs, mode}));
    return finishSeek(error == PARSER_ErrorNone ? Result<uint64_t>(timeMs) : error, failed);
  }
  uint64_t skipNSyncSamples(int count, uint32_t id, bool* failed, uint64_t currentMs) override {
    // Without a sync sample the base class answers. Either way this call itself adds nothing to
    // `seeks`.
    if (!g_script.syncSampleMs) return FileBase::skipNSyncSamples(count, id, failed, currentMs);
    return finishSeek(*g_script.syncSampleMs, failed);
  }

  const OpenRequest request;
  // Unset means the script's list, whereas an empty list means no tracks at all.
  std::optional<std::vector<uint8_t>> codecs;  ///< what this instance lists in place of the script's

 private:
  const std::vector<uint8_t>& listed() const { return codecs ? *codecs : g_script.codecs; }

  // These two point into the read in progress, so deliver() may be called only from the read hook.
  MutableByteSpan m_out;
  uint32_t* m_delivered = nullptr;
};

/// Gathers what a callback is told.
class Outcomes {
 public:
  static void callback(SourceCallbackStatus status, void* self) {
    auto& outcomes = *static_cast<Outcomes*>(self);
    // The hook runs before the outcome is stored and without the mutex. It may thus call back into
    // the source or use await(), and whoever has awaited the outcome knows that its hook has
    // returned.
    if (outcomes.inCallback) outcomes.inCallback(status);
    const std::lock_guard hold(outcomes.m_mutex);
    outcomes.m_all.push_back(status);
    outcomes.m_changed.notify_all();
  }

  /// All so far, once they are at least `count`.
  std::vector<SourceCallbackStatus> await(size_t count) {
    std::unique_lock hold(m_mutex);
    // Gives up after 30 seconds and returns what there is, so a missing callback fails the
    // comparison instead of hanging the test.
    m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_all.size() >= count; });
    return m_all;
  }

  // Not guarded by the mutex: set it only while no callback can be running.
  std::function<void(SourceCallbackStatus)> inCallback;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SourceCallbackStatus> m_all;
};

// Holds one source with the port and the outcomes that it works on. A test adjusts g_script, makes
// the source with makeSync() or makeAsync(), then opens it by name or by port.
class ScriptedSource : public testing::Test {
 protected:
  ScriptedSource() { g_script = {}; }
  void TearDown() override { source.reset(); }

  void makeSync() { source.emplace(nullptr, nullptr, false, ScriptedFile::create); }
  void makeAsync() { source.emplace(Outcomes::callback, &outcomes, true, ScriptedFile::create); }
  int openByName() { return source->OpenFile(L"a", L"a", L"a", FILE_SOURCE_UNKNOWN, true); }
  int openByPort() { return source->OpenFile(&port, FILE_SOURCE_UNKNOWN, true); }
  void openSync() {
    makeSync();
    // A failed assertion leaves only this function; the test itself goes on.
    ASSERT_EQ(openByName(), OPEN_COMPLETE);
  }

  std::vector<uint32_t> listedIds() {
    // There is room for the longest list, and the count returned then cuts it to the rows filled.
    std::vector<FileSourceTrackIdInfoType> rows(FILE_SOURCE_MAX_NUM_TRACKS);
    rows.resize(source->GetWholeTracksIDList(rows.data()));
    std::vector<uint32_t> ids(rows.size());
    std::ranges::transform(rows, ids.begin(), &FileSourceTrackIdInfoType::id);
    return ids;
  }

  // Offers 8 bytes, all of which the default hook fills. The sample's description is dropped
  // unless the caller wants it.
  FileSourceMediaStatus read(uint32_t trackId, FileSourceSampleInfo* out = nullptr) {
    std::array<uint8_t, 8> buffer{};
    uint32_t size = buffer.size();
    FileSourceSampleInfo info;
    return source->GetNextMediaSample(trackId, buffer.data(), &size, out != nullptr ? *out : info);
  }

  uint32_t seek(const SeekRequest& request) { return source->requestSeek(request); }
  /// The outcome of a seek: as returned by a synchronous source without a callback, else as called back.
  uint32_t awaitSeek(const SeekRequest& request) {
    // Counted before the seek, since the callback may come before the request returns. After an
    // open that reported one outcome, this waits for the second.
    const size_t before = outcomes.await(0).size();
    const uint32_t returned = seek(request);
    return returned != FILE_SOURCE_SUCCESS ? returned : outcomes.await(before + 1).back();
  }

  // Only 10 of the 1000 bytes have arrived, so an unfinished parse counts as a wait for data until
  // a test ends the data. The source is declared after the port and the outcomes, and so is
  // destroyed before them.
  MemoryPort port{noise(1000), {.arrived = 10}};
  Outcomes outcomes;
  std::optional<FileSourceHelper> source;
};

}  // namespace sarn::test
