#include "player.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A damaged clip can claim any size for a sample.
constexpr size_t kLeastBufferBytes = 4 << 10;
constexpr size_t kMostBufferBytes = 256 << 20;

/// Decides whether a call that ran short of data is worth repeating.
class Patience {
 public:
  explicit Patience(const MemoryPort* port) : m_port(port) {}

  bool waitForData() {
    // The last slice may have arrived since the call was made, so even a full port gets a few more tries.
    if ((m_port == nullptr || m_port->hasEverything()) && m_lastTries-- <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

 private:
  const MemoryPort* m_port;
  int m_lastTries = 8;
};

bool grow(std::vector<uint8_t>& buffer, size_t needed) {
  if (needed > kMostBufferBytes || buffer.size() == kMostBufferBytes) return false;
  buffer.resize(std::clamp(2 * buffer.size(), needed, kMostBufferBytes));
  return true;
}

}  // namespace

Player::Player(bool async) : m_source(onOutcome, this, async) {}

Player::~Player() { m_source.CloseFile(); }

// An asynchronous source calls this on its worker, a synchronous one from inside the request.
void Player::onOutcome(SourceCallbackStatus status, void* player) {
  auto& self = *static_cast<Player*>(player);
  const std::scoped_lock hold(self.m_mutex);
  self.m_outcome = status;
  self.m_outcomeArrived.notify_one();
}

SourceCallbackStatus Player::awaitOutcome() {
  std::unique_lock hold(m_mutex);
  m_outcomeArrived.wait(hold, [this] { return m_outcome.has_value(); });
  return *std::exchange(m_outcome, std::nullopt);
}

bool Player::open(const std::wstring& name, FileSourceFileFormat hint) {
  return m_source.OpenFile(name.c_str(), name.c_str(), name.c_str(), hint) == FILE_SOURCE_SUCCESS &&
         awaitOutcome() == OPEN_COMPLETE;
}

bool Player::open(MemoryPort& port, FileSourceFileFormat hint) {
  m_port = &port;
  Patience patience(m_port);
  while (m_source.OpenFile(&port, hint) == FILE_SOURCE_SUCCESS) {
    const SourceCallbackStatus outcome = awaitOutcome();
    if (outcome != OPEN_UNDERRUN || !patience.waitForData()) return outcome == OPEN_COMPLETE;
  }
  return false;
}

SourceCallbackStatus Player::seek(int64_t timeMs) {
  if (timeMs != 0 && m_source.IsSeekDenied()) return FILE_SOURCE_SEEK_FAIL;
  Patience patience(m_port);
  while (m_source.SeekAbsolutePosition(timeMs, /*bSeekToSync=*/true, /*currentPlaybackTimeMs=*/0, FS_SEEK_DEFAULT) ==
         FILE_SOURCE_SUCCESS) {
    const SourceCallbackStatus outcome = awaitOutcome();
    const bool ranShort = outcome == FILE_SOURCE_SEEK_UNDERRUN || outcome == FILE_SOURCE_SEEK_FRAGMENT;
    if (!ranShort || !patience.waitForData()) return outcome;
  }
  return FILE_SOURCE_SEEK_FAIL;
}

FileSourceMediaStatus Player::read(uint32_t trackId, const SampleSink& sink) {
  const size_t suggested = m_source.GetTrackMaxFrameBufferSize(trackId);
  std::vector<uint8_t> buffer(std::clamp(suggested, kLeastBufferBytes, kMostBufferBytes));
  FileSourceSampleInfo info{};
  Patience patience(m_port);
  while (true) {
    auto size = static_cast<uint32_t>(buffer.size());
    const FileSourceMediaStatus status = m_source.GetNextMediaSample(trackId, buffer.data(), &size, info);
    switch (status) {
      case FILE_SOURCE_DATA_OK:  // an empty sample, such as a dropped frame, is still a sample
        sink(std::span(buffer).first(size), info);
        patience = Patience(m_port);
        break;
      case FILE_SOURCE_DATA_CODEC_INFO:
        // A player would now set its decoder up again. If no sample came along, the size is 0 or untouched.
        if (size != 0 && size < buffer.size()) sink(std::span(buffer).first(size), info);
        break;
      case FILE_SOURCE_DATA_INSUFFICIENT:
        if (!grow(buffer, size)) return status;
        break;
      case FILE_SOURCE_DATA_UNDERRUN:
      case FILE_SOURCE_DATA_FRAGMENT:
        if (!patience.waitForData()) return status;
        break;
      default: return status;
    }
  }
}
