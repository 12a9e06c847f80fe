/*
 * Wraps the library's FileSource so that tests can open, read and seek with plain calls. Opening
 * and seeking report through a callback, so State makes the request, waits for the outcome and
 * keeps it for later questions. Reads return directly; read() repeats them when the buffer is too
 * small or data is lacking, and readAll() collects samples until a status other than OK. Limits on
 * waits, repeats, samples and buffer sizes turn a stuck parser into a failed test.
 */
#include "support/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "sarnosal.h"
#include "support/files.h"
#include "support/memory_port.h"

namespace sarn::test {
namespace {

constexpr auto kCallbackTimeout = std::chrono::seconds(60);
// Limits that turn a parser which never gets anywhere into a failed test.
constexpr int kMaxRepeats = 100'000;
constexpr size_t kMaxSamples = 2'000'000;
constexpr uint32_t kMaxCapacity = 64 << 20;
// Used when the track reports a maximum frame size of 0.
constexpr uint32_t kFallbackCapacity = 4096;

std::string narrow(const std::u8string& text) { return {text.begin(), text.end()}; }

std::string fromUtf16(const Bytes& bytes, bool bigEndian) {
  std::u16string text;
  // Works in whole units, so an odd last byte is ignored.
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit =
        static_cast<char16_t>(bigEndian ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at]);
    // A byte order mark that reads as 0xFFFE was read the wrong way round, so the order flips for
    // the rest. FE FF read as little-endian does this. The mark itself is left out of the text,
    // but only at the start.
    if (at == 0 && unit == 0xFFFE) bigEndian = !bigEndian;
    if (at != 0 || (unit != 0xFFFE && unit != 0xFEFF)) text += unit;
  }
  return narrow(std::filesystem::path(text).u8string());
}

std::string toUtf8(const Bytes& bytes, FS_TEXT_ENCODING_TYPE encoding) {
  // Widens each byte to one code point, which is already the right decoding for ISO 8859-1. The
  // other cases replace this text or ignore it.
  std::u32string text(bytes.begin(), bytes.end());
  switch (encoding) {
    case FS_ENCODING_TYPE_UTF16: return fromUtf16(bytes, false);
    case FS_ENCODING_TYPE_UTF16_BE: return fromUtf16(bytes, true);
    case FS_ENCODING_TYPE_ISO8859_1: break;
    case FS_ENCODING_TYPE_WCHAR:
      // The buffer holds 32-bit characters here, so the text shrinks to a quarter of the byte
      // count before the copy.
      text.resize(bytes.size() / sizeof(char32_t));
      std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char32_t));
      break;
    default: return {bytes.begin(), bytes.end()};
  }
  return narrow(std::filesystem::path(text).u8string());
}

// All of the zeroed buffer that an item was written to, and the size that the library reported.
std::pair<Bytes, size_t> queryItem(FileSource& source, FileSourceMetaDataType type, FS_TEXT_ENCODING_TYPE* encoding) {
  // The first call, without a buffer, asks for the size; failure or a size of 0 gives an empty
  // result.
  unsigned size = 0;
  if (source.GetClipMetaData(nullptr, &size, type, encoding) != FILE_SOURCE_SUCCESS || size == 0) return {};
  // Room for `size` wide characters is enough whether the size counts characters or bytes.
  Bytes buffer(size * sizeof(wchar_t));
  if (source.GetClipMetaData(reinterpret_cast<wchar_t*>(buffer.data()), &size, type, encoding) != FILE_SOURCE_SUCCESS) {
    return {};
  }
  return {buffer, size};
}

// Makes a call to the library, which may wait for data only so long.
template <class Call>
auto timed(const Call& call) {
  // Measures the sleep that the library's own counter records, so a slow machine does not fail the
  // check.
  const uint64_t before = SARN_Test_SleptMs();
  const auto answer = call();
  EXPECT_LE(SARN_Test_SleptMs() - before, static_cast<uint64_t>(kLongestWait.count())) << "a call waited for data";
  return answer;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Sample& sample) {
  return out << sample.data.size() << " bytes at " << sample.timeUs << " us" << (sample.sync ? ", sync" : "");
}

Bytes Reading::joined() const {
  Bytes all;
  for (const Sample& sample : samples) all.insert(all.end(), sample.data.begin(), sample.data.end());
  return all;
}

std::vector<Bytes> Reading::payloads() const {
  std::vector<Bytes> all(samples.size());
  std::transform(samples.begin(), samples.end(), all.begin(), [](const Sample& sample) { return sample.data; });
  return all;
}

std::vector<int64_t> Reading::timesUs() const {
  std::vector<int64_t> all(samples.size());
  std::transform(samples.begin(), samples.end(), all.begin(), [](const Sample& sample) { return sample.timeUs; });
  return all;
}

struct Client::State {
  // The source keeps `this` for its callback, so a State must stay at one address; Client holds it
  // by pointer.
  explicit State(Mode mode) : source(report, this, mode == kAsync) {}

  static void report(SourceCallbackStatus status, void* self) {
    State& state = *static_cast<State*>(self);
    const std::lock_guard hold(state.mutex);
    state.outcome = status;
    state.reported.notify_all();
  }

  // Makes a request and waits for its outcome, which is `refusal` if the source does not accept it.
  SourceCallbackStatus await(SourceCallbackStatus refusal, const std::function<int()>& request) {
    std::unique_lock hold(mutex);
    // Cleared before the request, so that the outcome of an earlier one cannot be taken for this
    // one.
    outcome.reset();
    // The callback locks the same mutex and may run inside the request itself, which would
    // deadlock if the lock were still held.
    hold.unlock();
    const bool accepted = timed(request) == FILE_SOURCE_SUCCESS;
    hold.lock();
    // The predicate also covers a callback that came before the wait began.
    if (accepted && !reported.wait_for(hold, kCallbackTimeout, [&] { return outcome.has_value(); })) {
      ADD_FAILURE() << "the callback never came";
    }
    // Stored even after a refusal or a timeout, because outcome() reads it later.
    outcome = outcome.value_or(refusal);
    return *outcome;
  }

  std::mutex mutex;
  std::condition_variable reported;
  std::optional<SourceCallbackStatus> outcome;
  std::optional<MemoryPort> ownPort;
  // Declared last and so destroyed first, while the mutex, the condition and the port that it may
  // use still exist.
  FileSource source;
};

Client::Client(Mode mode) : m_state(std::make_unique<State>(mode)) {}

Client::~Client() { m_state->source.CloseFile(); }

FileSource* Client::operator->() { return &m_state->source; }

bool Client::open(const Bytes& clip, FileSourceFileFormat hint) {
  // Must come before emplace(), which destroys the previous port while the source might still
  // refer to it.
  m_state->source.CloseFile();
  const bool opened = open(m_state->ownPort.emplace(clip), hint);
  saveSeed(clip, opened ? format() : hint, hint);
  return opened;
}

bool Client::openFile(const std::string& path, FileSourceFileFormat hint) {
  m_state->source.CloseFile();
  // Goes through UTF-32 so that each code point becomes one wchar_t.
  const std::u32string characters = std::filesystem::path(std::u8string(path.begin(), path.end())).u32string();
  const std::wstring name(characters.begin(), characters.end());
  const auto request = [&] { return m_state->source.OpenFile(name.c_str(), name.c_str(), name.c_str(), hint); };
  return m_state->await(FILE_SOURCE_OPEN_REJECTED, request) == OPEN_COMPLETE;
}

bool Client::open(video::iStreamPort& port, FileSourceFileFormat hint) {
  // After an underrun the file stays open, so that a further call carries on with the same
  // attempt.
  if (outcome() != OPEN_UNDERRUN) m_state->source.CloseFile();
  const auto request = [&] { return m_state->source.OpenFile(&port, hint); };
  // Repeats the request while data is lacking and the onUnderrun hook, if one is set, says that
  // more has come.
  while (m_state->await(FILE_SOURCE_OPEN_REJECTED, request) == OPEN_UNDERRUN && onUnderrun && onUnderrun()) {
  }
  return outcome() == OPEN_COMPLETE;
}

SourceCallbackStatus Client::outcome() const {
  const std::lock_guard hold(m_state->mutex);
  return m_state->outcome.value_or(FILE_SOURCE_OPEN_REJECTED);
}

FileSourceFileFormat Client::format() {
  FileSourceFileFormat result = FILE_SOURCE_UNKNOWN;
  m_state->source.GetFileFormat(result);
  return result;
}

std::vector<Track> Client::tracks() {
  FileSourceTrackIdInfoType rows[FILE_SOURCE_MAX_NUM_TRACKS] = {};
  std::vector<Track> all(m_state->source.GetWholeTracksIDList(rows));
  for (size_t row = 0; row < all.size(); ++row) {
    Track& one = all[row];
    one.id = rows[row].id;
    one.selected = rows[row].bSelected;
    m_state->source.GetMimeType(one.id, one.type, one.codec);
    m_state->source.GetMediaTrackInfo(one.id, &one.info);
    // Replaces the type that GetMimeType() wrote with the one from the track list, so it must come
    // after that call.
    one.type = rows[row].majorType;
  }
  return all;
}

Track Client::track(FileSourceMjMediaType type, size_t nth) {
  size_t seen = 0;
  for (const Track& one : tracks()) {
    // Only tracks of the wanted type advance the count, so `nth` is zero-based within that type.
    if (one.type == type && seen++ == nth) return one;
  }
  ADD_FAILURE() << "the clip lists " << seen << " tracks of media type " << type;
  return {};
}

Bytes Client::formatBlock(uint32_t trackId, bool raw, FS_FORMAT_DATA_TYPE type) {
  uint32_t size = 0;
  if (m_state->source.GetFormatBlock(trackId, nullptr, &size, raw, type) != FILE_SOURCE_SUCCESS) return {};
  Bytes block(size);
  if (m_state->source.GetFormatBlock(trackId, block.data(), &size, raw, type) != FILE_SOURCE_SUCCESS) return {};
  // The second call may report fewer bytes than the first one announced.
  block.resize(size);
  return block;
}

bool Client::setMode(uint32_t trackId, FileSourceConfigItemEnum mode) {
  FileSourceConfigItem item{};
  // A successful call is not enough; the item must also carry a result of 1.
  return m_state->source.SetConfiguration(trackId, &item, mode) == FILE_SOURCE_SUCCESS && item.nresult == 1;
}

std::string Client::metadata(FileSourceMetaDataType type) {
  FS_TEXT_ENCODING_TYPE encoding = FS_ENCODING_TYPE_UNKNOWN;
  const Bytes buffer = queryItem(m_state->source, type, &encoding).first;
  std::string text = buffer.empty() ? "" : toUtf8(buffer, encoding);
  // Removes the terminator and padding. For text of nothing but zeros the search gives npos, and
  // npos + 1 is 0, so all of it goes.
  text.erase(text.find_last_not_of('\0') + 1);
  return text;
}

Bytes Client::metadataBytes(FileSourceMetaDataType type, FS_TEXT_ENCODING_TYPE* encoding) {
  const auto [buffer, size] = queryItem(m_state->source, type, encoding);
  return slice(buffer, 0, size);
}

Read Client::readOnce(uint32_t trackId, uint32_t capacity) {
  // The buffer is the tail of one kept block: a new block for each read would make the sanitizers crawl.
  thread_local Bytes block(1);
  if (block.size() < capacity) block = Bytes(capacity);
  // The buffer ends where the block ends, so that a write past `capacity` leaves the allocation
  // and a sanitizer can report it.
  uint8_t* const buffer = block.data() + block.size() - capacity;

  Read result;
  // Filled with a known pattern first, so a field that the library does not set keeps that pattern
  // instead of a plausible value.
  std::memset(&result.info, recordFill, sizeof result.info);
  result.size = capacity;
  result.status = timed([&] { return m_state->source.GetNextMediaSample(trackId, buffer, &result.size, result.info); });
  if (result.status != FILE_SOURCE_DATA_OK) return result;
  EXPECT_LE(result.size, capacity) << "a sample larger than its buffer";
  result.data.assign(buffer, buffer + std::min(result.size, capacity));
  result.timeUs = static_cast<int64_t>(result.info.startTime);
  result.sync = result.info.sync != 0;
  return result;
}

Read Client::read(uint32_t trackId, uint32_t capacity) {
  // A capacity of 0 asks for the size that the track itself reports, capped at 64 MiB.
  if (capacity == 0) capacity = std::min(m_state->source.GetTrackMaxFrameBufferSize(trackId), kMaxCapacity);
  if (capacity == 0) capacity = kFallbackCapacity;
  for (int repeats = 0; repeats < kMaxRepeats; ++repeats) {
    Read result = readOnce(trackId, capacity);
    switch (result.status) {
      case FILE_SOURCE_DATA_INSUFFICIENT:
        EXPECT_GT(result.size, capacity) << "the buffer is called too small, but the size needed fits it";
        // A needed size that already fits would repeat the same read without progress, so the loop
        // stops here.
        if (result.size <= capacity || result.size > kMaxCapacity) return result;
        capacity = result.size;
        break;
      case FILE_SOURCE_DATA_UNDERRUN:
      case FILE_SOURCE_DATA_FRAGMENT:
        // Without a hook, or once it returns false, the underrun goes back to the caller.
        if (!onUnderrun || !onUnderrun()) return result;
        break;
      case FILE_SOURCE_DATA_CODEC_INFO: break;
      default: return result;
    }
  }
  ADD_FAILURE() << "track " << trackId << " asks for the read to be repeated without end";
  return {};
}

Reading Client::readAll(uint32_t trackId, size_t limit) {
  Reading reading;
  while (reading.samples.size() < std::min(limit, kMaxSamples)) {
    Read next = read(trackId);
    // Kept for each read, so it tells why reading stopped; a stop at `limit` leaves it at OK.
    reading.end = next.status;
    if (next.status != FILE_SOURCE_DATA_OK) break;
    reading.samples.push_back({std::move(next.data), next.timeUs, next.sync});
  }
  EXPECT_LT(reading.samples.size(), kMaxSamples) << "track " << trackId << " does not end";
  return reading;
}

bool Client::seek(int64_t timeMs, FS_SEEK_MODE mode, int64_t currentMs, bool toSync) {
  const auto request = [&] { return m_state->source.SeekAbsolutePosition(timeMs, toSync, currentMs, mode); };
  // A request that the source does not accept counts as a failed seek, and nothing is waited for.
  return m_state->await(FILE_SOURCE_SEEK_FAIL, request) == FILE_SOURCE_SEEK_COMPLETE;
}

bool Client::seekBySyncSamples(int count, uint64_t currentMs) {
  const auto request = [&] { return m_state->source.SeekRelativeSyncPoint(currentMs, count); };
  return m_state->await(FILE_SOURCE_SEEK_FAIL, request) == FILE_SOURCE_SEEK_COMPLETE;
}

}  // namespace sarn::test
