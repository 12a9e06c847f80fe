// What a player does with a FileSource: open, seek and read, each repeated until the data has arrived.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "memoryport.h"
#include "sarnparser/filesource.h"

class Player {
 public:
  using SampleSink = std::function<void(std::span<const uint8_t> bytes, const FileSourceSampleInfo& info)>;

  explicit Player(bool async);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();

  bool open(const std::wstring& name, FileSourceFileFormat hint);
  /// The port must outlive the player.
  bool open(MemoryPort& port, FileSourceFileFormat hint);
  /// Moves the selected tracks.
  SourceCallbackStatus seek(int64_t timeMs);
  /// Hands the rest of the track to `sink`, and returns the status that ended it.
  FileSourceMediaStatus read(uint32_t trackId, const SampleSink& sink);

  FileSource& source() { return m_source; }

 private:
  static void onOutcome(SourceCallbackStatus status, void* player);
  SourceCallbackStatus awaitOutcome();

  std::mutex m_mutex;
  std::condition_variable m_outcomeArrived;
  std::optional<SourceCallbackStatus> m_outcome;
  const MemoryPort* m_port = nullptr;
  FileSource m_source;  // last, so that its worker ends before what the callback uses
};
