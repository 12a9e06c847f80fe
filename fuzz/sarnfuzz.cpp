// Plays an input as a clip through FileSource: open, every query, modes and parameters, reads, seeks, close, with the
// outcomes returned, given to a callback, or from a source with a thread of its own.
//
// The input is the clip and nothing else, so any file is a seed. What to do with it is drawn from its last bytes,
// which stay the same while the fuzzer works on the headers.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sarnosal.h"
#include "sarnparser/filesource.h"
#include "support/memory_port.h"
#include "support/seed_trailer.h"

namespace sarn::test {
namespace {

constexpr size_t kChoiceBytes = 8;
constexpr size_t kSniffedBytes = 2048;
constexpr int kReadsFromStart = 200;
constexpr int kMostSeconds = 2;
// What a clip may make the library hold at its peak: a few times its bytes, and room for the windows and records that
// every clip has.
constexpr uint64_t kMostHeapPerByte = 16;
constexpr uint64_t kMostHeapBytes = uint64_t{32} << 20;
// The buffer advised for a track, or asked for by a sample: a few times the clip, for samples that are widened or
// rewritten, or a fixed size.
constexpr uint64_t kMostAdvicePerByte = 4;
constexpr uint64_t kMostAdviceBytes = uint64_t{16} << 20;
constexpr int kSeeks = 6;
constexpr int kReadsAfterSeek = 8;
constexpr uint32_t kMaxBuffer = 1 << 20;
// A callback that has not come by then never will; meanwhile the port gets more data now and then.
constexpr auto kLongestCallbackWait = std::chrono::seconds(10);
constexpr auto kFeedEvery = std::chrono::milliseconds(1);

void require(bool holds, const char* complaint) {
  if (holds) return;
  std::fprintf(stderr, "sarnfuzz: %s\n", complaint);
  std::abort();
}

// Makes a call to the library, which may wait for data only so long.
template <class Call>
auto timed(const Call& call) {
  const uint64_t before = SARN_Test_SleptMs();
  const auto answer = call();
  require(SARN_Test_SleptMs() - before <= static_cast<uint64_t>(kLongestWait.count()),
          "a call waits for data too long");
  return answer;
}

// Room for `size` bytes, right before memory that AddressSanitizer guards.
uint8_t* guardedBuffer(size_t size) {
  static Bytes block(kMaxBuffer);
  return block.data() + block.size() - size;
}

// The name of a file that holds the clip until the next call.
std::wstring storeAsFile(std::span<const uint8_t> clip) {
  static const int file = memfd_create("clip", MFD_CLOEXEC);
  const auto size = static_cast<ssize_t>(clip.size());
  require(pwrite(file, clip.data(), clip.size(), 0) == size && ftruncate(file, size) == 0, "cannot store the clip");
  return L"/proc/self/fd/" + std::to_wstring(file);
}

class Choices {
 public:
  /// Choices of another `salt` are apart from these.
  explicit Choices(std::span<const uint8_t> clip, uint8_t salt = 0) {
    const auto tail = clip.last(std::min(clip.size(), kChoiceBytes));
    std::vector<uint32_t> values(tail.begin(), tail.end());
    if (salt != 0) values.push_back(salt + 255U);
    std::seed_seq seed(values.begin(), values.end());
    m_random.seed(seed);
  }

  uint32_t below(uint32_t limit) { return static_cast<uint32_t>(m_random() % limit); }
  bool oneIn(uint32_t count) { return below(count) == 0; }
  template <class T>
  T among(std::initializer_list<T> values) {
    return values.begin()[below(static_cast<uint32_t>(values.size()))];
  }

 private:
  std::minstd_rand m_random;
};

// `more` draws what the corpus was not grown on.
PortOptions choosePort(Choices& choose, Choices more, size_t size) {
  PortOptions options;
  if (choose.oneIn(2)) return options;
  options.knownLength = !choose.oneIn(3);
  options.streaming = choose.oneIn(3);
  if (choose.oneIn(3)) options.maxRead = 61 + choose.below(1000);
  if (choose.oneIn(2)) {
    options.arrived = size * choose.below(8) / 8;
    // Without a trickle the download stalls until the player feeds it.
    options.trickle = more.oneIn(4) ? 0 : 1 + size / 100;
    options.growingLength = options.knownLength && more.oneIn(3);
  }
  return options;
}

unsigned char copyAsDecrypted(unsigned /*trackId*/, void* in, void* out, unsigned size, unsigned* outSize,
                              void* /*user*/) {
  std::copy_n(static_cast<const uint8_t*>(in), size, static_cast<uint8_t*>(out));
  *outSize = size;
  return 1;
}

// How the source reports an open or a seek.
enum class Reporting { kReturn, kCallback, kWorker };

class Player {
 public:
  explicit Player(std::span<const uint8_t> clip)
      : m_choose(clip),
        m_chooseMore(clip, 1),
        m_size(clip.size()),
        m_portOptions(choosePort(m_choose, Choices(clip, 2), m_size)),
        m_port({clip.begin(), clip.end()}, m_portOptions),
        m_reporting(m_chooseMore.among({Reporting::kReturn, Reporting::kReturn, Reporting::kReturn, Reporting::kReturn,
                                        Reporting::kCallback, Reporting::kWorker})),
        m_source(m_reporting == Reporting::kReturn ? nullptr : &Player::report, this,
                 m_reporting == Reporting::kWorker) {
    if (m_choose.oneIn(3)) m_name = storeAsFile(clip);
  }

  void play(FileSourceFileFormat hint) {
    if (!openSomehow(hint)) return;
    FileSourceTrackIdInfoType rows[FILE_SOURCE_MAX_NUM_TRACKS];
    const uint32_t count = m_source.GetWholeTracksIDList(rows);
    require(count <= FILE_SOURCE_MAX_NUM_TRACKS, "too many tracks");
    for (const FileSourceTrackIdInfoType& row : std::span(rows, count)) m_tracks.push_back(row.id);
    if (m_tracks.empty()) return;

    if (m_chooseMore.oneIn(8)) openAgain(hint);
    queryClip();
    for (const uint32_t id : m_tracks) {
      queryTrack(id);
      configure(id);
    }
    if (m_choose.oneIn(8))
      m_port.failRead(1 + m_choose.below(8), m_choose.among({MemoryPort::kFailure, MemoryPort::kDataNotAvailable}));
    if (m_choose.oneIn(4)) seek();
    readTracks(kReadsFromStart);
    for (int round = 0; round < kSeeks; ++round) {
      seek();
      readTracks(kReadsAfterSeek);
    }
    queryClipProtection(m_chooseMore);
    queryTrack(anyTrack());
    if (!m_choose.oneIn(4)) m_source.CloseFile();
  }

 private:
  uint32_t anyTrack() { return m_tracks[m_choose.below(static_cast<uint32_t>(m_tracks.size()))]; }
  bool feed() { return m_port.advance(1 + m_size / 16); }

  static void report(SourceCallbackStatus status, void* self) {
    Player& player = *static_cast<Player*>(self);
    const std::lock_guard hold(player.m_mutex);
    player.m_outcome = status;
    player.m_reported.notify_all();
  }

  // Makes a request and gives its outcome, which a source with a callback reports there when it accepts it.
  template <class Request>
  int await(const Request& request) {
    if (m_reporting == Reporting::kReturn) return timed(request);
    std::unique_lock hold(m_mutex);
    m_outcome.reset();
    hold.unlock();
    const int answer = timed(request);
    hold.lock();
    if (answer != FILE_SOURCE_SUCCESS) return answer;
    const auto giveUp = std::chrono::steady_clock::now() + kLongestCallbackWait;
    while (!m_reported.wait_for(hold, kFeedEvery, [&] { return m_outcome.has_value(); })) {
      require(std::chrono::steady_clock::now() < giveUp, "the callback never came");
      hold.unlock();
      feed();
      hold.lock();
    }
    return *m_outcome;
  }

  bool open(FileSourceFileFormat hint) {
    m_source.CloseFile();
    const bool requireCodecInfo = !m_choose.oneIn(4);
    if (const wchar_t* name = m_name.c_str(); !m_name.empty()) {
      return await([&] { return m_source.OpenFile(name, name, name, hint, requireCodecInfo); }) == OPEN_COMPLETE;
    }
    const auto request = [&] { return m_source.OpenFile(&m_port, hint, requireCodecInfo); };
    int outcome = await(request);
    while (outcome == OPEN_UNDERRUN && feed()) outcome = await(request);
    return outcome == OPEN_COMPLETE;
  }

  // A source that is open refuses another open, and keeps the clip it has.
  void openAgain(FileSourceFileFormat hint) {
    const int refusal =
        m_reporting == Reporting::kReturn ? int{FILE_SOURCE_OPEN_REJECTED} : int{FILE_SOURCE_NOTAVAILABLE};
    const int answer = m_name.empty() ? m_source.OpenFile(&m_port, hint)
                                      : m_source.OpenFile(m_name.c_str(), m_name.c_str(), m_name.c_str(), hint);
    require(answer == refusal, "an open source took another open");
  }

  // Besides the input's own hint, now and then one that fits the clip, or any at all for a clip that was refused.
  bool openSomehow(FileSourceFileFormat hint) {
    if (!open(hint)) {
      return m_choose.oneIn(4) && open(static_cast<FileSourceFileFormat>(m_choose.below(FILE_SOURCE_CLIENT_AUDIO + 1)));
    }
    if (!m_choose.oneIn(4) || m_source.GetFileFormat(hint) != FILE_SOURCE_SUCCESS) return true;
    if (hint == FILE_SOURCE_3G2) hint = FILE_SOURCE_DASH_MP4;
    if (hint == FILE_SOURCE_WEBM) hint = FILE_SOURCE_MKV;
    if (hint == FILE_SOURCE_MP2TS) hint = m_choose.among({hint, FILE_SOURCE_MP2TS_WFD, FILE_SOURCE_MP2TS_LIVE});
    return open(hint);
  }

  // Asks for a size, then for the data into a buffer of that size, and into a smaller one.
  template <class Query>
  void querySized(Choices& choose, const Query& query, size_t unit = 1) {
    uint32_t needed = 0;
    query(nullptr, &needed);
    if (needed == 0 || needed > kMaxBuffer / unit) return;
    for (uint32_t size : {needed, choose.below(needed)}) {
      uint8_t* const buffer = guardedBuffer(size * unit);
      std::fill_n(buffer, size * unit, 0);
      query(buffer, &size);
    }
  }

  template <class Record>
  void queryParameter(uint32_t id, FS_INDEXTYPE index, Record record = {}) {
    m_source.GetStreamParameter(id, index, &record);
  }

  // Some containers learn of protection only from the samples, so this is asked again after reading.
  void queryClipProtection(Choices& choose) {
    FileSourceDrmType drm = FILE_SOURCE_NO_DRM;
    m_source.IsDRMProtection();
    m_source.GetDRMType(drm);
    querySized(choose, [&](uint8_t* data, uint32_t* size) { m_source.GetJanusDRMInfo(data, size); });
    querySized(choose, [&](uint8_t* data, uint32_t* size) { m_source.GetClipPSSHData(data, size); });
  }

  void queryClip() {
    m_source.GetClipDuration();
    m_source.GetFileError();
    m_source.IsSeekDenied();
    queryClipProtection(m_choose);
    for (uint32_t item = 0; item <= FILE_SOURCE_MD_MANUFACTURER; ++item) {
      FS_TEXT_ENCODING_TYPE encoding = FS_ENCODING_TYPE_UNKNOWN;
      const auto query = [&](uint8_t* data, uint32_t* size) {
        m_source.GetClipMetaData(reinterpret_cast<wchar_t*>(data), size, FileSourceMetaDataType{item}, &encoding);
      };
      querySized(m_choose, query, sizeof(wchar_t));
    }
  }

  // The room advised or asked for follows what the clip holds rather than what its headers claim. While a download
  // whose length is unknown goes on, it may be as large as one allocation.
  bool knowsWhatTheClipHolds() {
    int64_t arrived = 0;
    bool ended = false;
    // A length that grows with the download is no more known than none.
    const bool knownLength = m_portOptions.knownLength && !m_portOptions.growingLength;
    return !m_name.empty() || knownLength ||
           (m_port.GetAvailableOffset(&arrived, &ended) == video::iStreamPort::kSuccess && ended);
  }
  uint64_t mostAdvice() const { return kMostAdvicePerByte * m_size + kMostAdviceBytes; }

  void queryTrack(uint32_t id) {
    FileSourceMjMediaType major{};
    FileSourceMnMediaType minor{};
    MediaTrackInfo info{};
    uint64_t number = 0;
    bool failed = false;
    m_source.GetMimeType(id, major, minor);
    m_source.GetMediaTrackInfo(id, &info);
    m_source.GetTrackMediaDuration(id);
    const bool bounded = knowsWhatTheClipHolds();
    require(!bounded || m_source.GetTrackMaxFrameBufferSize(id) <= mostAdvice(),
            "a buffer advised beyond what the clip holds");
    require(!bounded || major != FILE_SOURCE_MJ_TYPE_IMAGE || info.imageTrackInfo.maxSampleSize <= mostAdvice(),
            "an image's size advised beyond what the clip holds");
    m_source.GetNumberOfViews(id);
    m_source.GetMediaCurrentPosition(id);
    m_source.GetMediaCurrentPosition();
    m_source.GetLastRetrievedSampleOffset(id, &failed);
    m_source.GetBufferedDuration(id, &number);
    m_source.GetBufferedDuration(id, static_cast<int64_t>(m_size / 2), &number);
    m_source.GetOffsetForTime(chooseTime(m_choose), &number);
    queryCodec(id);
    queryParameters(id);
    queryProtection(id);
  }

  void queryCodec(uint32_t id) {
    for (uint32_t type = FS_FORMAT_DATA_RAW; type <= FS_FORMAT_DATA_VORBIS_IDENT; ++type) {
      for (const bool raw : {true, false}) {
        querySized(m_choose, [&](uint8_t* data, uint32_t* size) {
          m_source.GetFormatBlock(id, data, size, raw, FS_FORMAT_DATA_TYPE{type});
        });
      }
    }
    wma_codec_data wma{};
    wav_format_data wav{};
    aac_codec_data aac{};
    flac_format_data flac{};
    m_source.GetWMACodecData(id, &wma);
    m_source.GetWavCodecData(id, &wav);
    m_source.GetAACCodecData(id, &aac);
    m_source.GetFlacCodecData(id, &flac);
    for (uint32_t kind = FILE_SOURCE_MEDIA_BASETIME; kind <= FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS; ++kind) {
      FileSourceDTSParams largestRecord{};
      FileSourceConfigItem item{reinterpret_cast<uintptr_t>(&largestRecord)};
      m_source.GetConfiguration(id, &item, FileSourceConfigItemEnum{kind});
    }
  }

  void queryParameters(uint32_t id) {
    queryParameter<flac_format_data>(id, FS_IndexParamAudioFLAC);
    queryParameter<FileSourceAC3Params>(id, FS_IndexParamAudioAC3,
                                        {.substreamIndex = static_cast<uint8_t>(m_choose.below(10))});
    queryParameter<FileSourceDTSParams>(id, FS_IndexParamAudioDTS);
    queryParameter<FileSourceMP3Params>(id, FS_IndexParamAudioMP3);
    queryParameter<FileSourceOpusParams>(id, FS_IndexParamAudioOpus);
    queryParameter<aac_codec_data>(id, FS_IndexParamAudioAAC);
    queryParameter<wma_codec_data>(id, FS_IndexParamAudioWMA);
    queryParameter<FileSourceH264Params>(id, FS_IndexParamVideoH264);
    queryParameter<FileSourceWFDTime>(id, FS_IndexParamVideoWFDTime);
    queryParameter<FileSourceColorInfo>(id, FS_IndexParamVideoColorInfo);
    queryParameter<FileSourceHDRStaticInfo>(id, FS_IndexParamVideoHDRStatic);
    queryParameter<FileSourceTrackParams>(id, FS_IndexParamOtherTrackInfo);
    queryParameter<uint64_t>(id, FS_IndexParamOtherSeekPosition);
    queryParameter<FileSourceEncryptionInfo>(id, FS_IndexParamOtherEncryptionInfo);
    queryParameter<FileSourceBasePTS>(id, FS_IndexParamOtherBasePTS,
                                      {.kind = FileSourceMjMediaType{m_choose.below(6)}});
    const uint32_t size = m_choose.among<uint32_t>({0, 5, 4096});
    queryParameter<FileSourceCodecDataBuffer>(id, FS_IndexParamCodecData,
                                              {.capacity = size, .buffer = guardedBuffer(size)});
    queryExtraData(id);
  }

  void queryExtraData(uint32_t id) {
    const uint32_t size = m_choose.among<uint32_t>({0, 5, 4096});
    queryParameter<FileSourceExtraDataBuffer>(id, FS_IndexParamVideoExtraData,
                                              {.size = size, .buffer = guardedBuffer(size)});
  }

  void queryProtection(uint32_t id) {
    FileSourceConfigItem count{};
    m_source.GetConfiguration(id, &count, FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS);
    if (count.nresult == 0) return;
    require(count.nresult <= m_size, "more protection systems than bytes");
    // Reading on may bring more systems than the client was told of and has room for.
    if (m_chooseMore.oneIn(2)) readTracks(kReadsAfterSeek);
    std::vector<FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE> systems(count.nresult);
    m_source.GetProtectionSystemSpecificInfo(id, systems.data());
    for (const auto& system : systems) {
      Bytes keyIds(system.kidDataSize);
      Bytes data(system.dataSize);
      FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE request{system.index,    {},         system.kidDataSize, keyIds.data(),
                                                     system.dataSize, data.data()};
      m_source.GetProtectionSystemSpecificData(id, &request);
    }
  }

  void configure(uint32_t id) {
    if (m_choose.oneIn(4)) m_source.SetSelectedTrackID(id);
    if (m_choose.oneIn(8)) m_source.RegisterDRMDecryptMethod(copyAsDecrypted, nullptr);
    for (uint32_t kind = FILE_SOURCE_MEDIA_BASETIME; kind <= FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE; ++kind) {
      FileSourceConfigItem item{m_choose.among<uint64_t>({0, 500'000, UINT64_MAX})};
      const bool wanted = m_choose.oneIn(kind == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME ? 2 : 5);
      if (wanted) m_source.SetConfiguration(id, &item, FileSourceConfigItemEnum{kind});
    }
    // The two depths of PCM undo each other, so that the loop above seldom leaves the narrowing one set.
    if (m_chooseMore.oneIn(4)) {
      FileSourceConfigItem item{};
      m_source.SetConfiguration(id, &item,
                                m_chooseMore.among({FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE,
                                                    FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE}));
    }
    if (m_chooseMore.oneIn(4)) setParameters(id);
  }

  // What a player tells the parser: where a video seek landed, the last time of a media type, and now and then
  // something it does not take.
  void setParameters(uint32_t id) {
    const auto time = static_cast<uint64_t>(chooseTime(m_chooseMore));
    const uint32_t offset = m_chooseMore.below(static_cast<uint32_t>(m_size) + 1);
    FileSourceWFDTime landed{.reserved = 0, .offset = offset, .timeMs = time};
    m_source.SetStreamParameter(id, FS_IndexParamVideoWFDTime, &landed);
    FileSourceBasePTS last{.kind = FileSourceMjMediaType{m_chooseMore.below(6)}, .time = time};
    m_source.SetStreamParameter(id, FS_IndexParamOtherBasePTS, &last);
    FileSourceDTSParams largestRecord{};
    m_source.SetStreamParameter(id, m_chooseMore.among<uint32_t>({FS_IndexParamAudioAAC, FS_IndexParamVideoH264, 0}),
                                &largestRecord);
    MediaTrackInfo info{};
    m_source.GetMediaTrackInfo(id, &info);
    m_source.SetMediaTrackInfo(info);
  }

  // False when the track has no more to give.
  bool read(uint32_t id) {
    const uint32_t advised = m_source.GetTrackMaxFrameBufferSize(id);
    uint32_t capacity = m_choose.among<uint32_t>({advised, advised, advised, kMaxBuffer, 2048, m_choose.below(40)});
    FileSourceMediaStatus status = FILE_SOURCE_DATA_INSUFFICIENT;
    for (int attempt = 0; attempt < 2 && status == FILE_SOURCE_DATA_INSUFFICIENT; ++attempt) {
      capacity = std::min(capacity, kMaxBuffer);
      uint32_t size = capacity;
      const bool bounded = knowsWhatTheClipHolds();
      status = timed([&] { return m_source.GetNextMediaSample(id, guardedBuffer(capacity), &size, m_sample); });
      require(status != FILE_SOURCE_DATA_OK || size <= capacity, "a sample larger than its buffer");
      require(status != FILE_SOURCE_DATA_INSUFFICIENT || !bounded || size <= mostAdvice(),
              "room asked beyond what the clip holds");
      capacity = size;
    }
    if (status == FILE_SOURCE_DATA_OK && m_sample.extraInfoPresent != 0) queryExtraData(id);
    if (status == FILE_SOURCE_DATA_UNDERRUN) return feed();
    return status == FILE_SOURCE_DATA_OK || status == FILE_SOURCE_DATA_CODEC_INFO ||
           status == FILE_SOURCE_DATA_FRAGMENT;
  }

  // The tracks take turns. One that stops is asked once more, as a player would.
  void readTracks(int budget) {
    std::vector<int> stops(m_tracks.size());
    for (int turn = 0; turn < budget; ++turn) {
      const size_t n = turn % m_tracks.size();
      if (stops[n] < 2 && !read(m_tracks[n])) ++stops[n];
    }
  }

  int64_t chooseTime(Choices& choose) {
    const auto duration = static_cast<int64_t>(m_source.GetClipDuration() / 1000);
    const int64_t inside = duration * choose.below(100) / 100;
    return choose.among<int64_t>(
        {0, inside, inside, inside, choose.below(3000), duration, duration + 1, INT64_MAX, -1});
  }

  void seek() {
    const int64_t target = chooseTime(m_choose);
    const int64_t current = m_choose.oneIn(2) ? -1 : chooseTime(m_choose);
    const bool toSync = !m_choose.oneIn(4);
    const FS_SEEK_MODE mode{m_choose.below(FS_SEEK_ACCURATE + 1)};
    switch (m_choose.below(6)) {
      case 0: {
        const int count = m_choose.among({-3, -1, 0, 1, 2, INT32_MIN, INT32_MAX});
        await([&] { return m_source.SeekRelativeSyncPoint(target, count); });
        break;
      }
      case 1: {
        const uint32_t id = anyTrack();
        await([&] { return m_source.SeekAbsolutePosition(id, target, toSync, current, mode); });
        break;
      }
      default: await([&] { return m_source.SeekAbsolutePosition(target, toSync, current, mode); });
    }
  }

  Choices m_choose;
  Choices m_chooseMore;  // for what the corpus was not grown on, which leaves its choices as they were
  const size_t m_size;
  const PortOptions m_portOptions;
  MemoryPort m_port;
  const Reporting m_reporting;
  std::mutex m_mutex;
  std::condition_variable m_reported;
  std::optional<SourceCallbackStatus> m_outcome;  // the last that the callback brought
  FileSource m_source;                            // after all that its callback and its thread use
  std::wstring m_name;                            // empty when the clip comes through the port
  std::vector<uint32_t> m_tracks;
  FileSourceSampleInfo m_sample{};
};

void checkAsEveryFormat(std::span<const uint8_t> clip) {
  const auto head = clip.first(std::min(clip.size(), kSniffedBytes));
  uint8_t* const buffer = guardedBuffer(head.size());
  std::ranges::copy(head, buffer);
  for (uint32_t format = 0; format <= FILE_SOURCE_CLIENT_AUDIO; ++format) {
    auto size = static_cast<uint32_t>(head.size());
    FileSource::CheckFileFormat(static_cast<FileSourceFileFormat>(format), buffer, &size);
  }
}

// Takes the hint off the end of an input that has one.
FileSourceFileFormat takeHint(std::span<const uint8_t>& input) {
  const size_t trailer = kHintMarker.size() + 1;
  if (input.size() < trailer || !std::equal(kHintMarker.begin(), kHintMarker.end(), input.last(trailer).begin())) {
    return FILE_SOURCE_UNKNOWN;
  }
  const FileSourceFileFormat hint{input.back()};
  input = input.first(input.size() - trailer);
  return hint;
}

}  // namespace
}  // namespace sarn::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sarn::test;
  SARN_Test_SkipSleeps(true);
  std::span input(data, size);
  const FileSourceFileFormat hint = takeHint(input);
  // Processor time, unlike the fuzzer's own limit, does not depend on how busy the machine is.
  const std::clock_t start = std::clock();
  SARN_Test_RestartHeapPeak();
  const uint64_t heapBefore = SARN_Test_HeapPeak();
  checkAsEveryFormat(input);
  Player(input).play(hint);
  require(std::clock() - start <= kMostSeconds * CLOCKS_PER_SEC, "the input takes too long");
  require(SARN_Test_HeapPeak() - heapBefore <= kMostHeapPerByte * size + kMostHeapBytes,
          "the input takes too much memory");
  require(SARN_Test_LiveAllocations() == 0, "tracked allocations are left");
  return 0;
}
