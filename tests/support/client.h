// A player's view of the library, in a few calls:
//
//     Client client;
//     ASSERT_TRUE(client.open(bytes));
//     const Reading audio = client.readAll(client.audio().id);
//     EXPECT_EQ(audio.joined(), payload);
//     EXPECT_EQ(audio.end, FILE_SOURCE_DATA_END);
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sarnparser/filesource.h"
#include "support/bytes.h"

namespace sarn::test {

struct Sample {
  Bytes data;
  int64_t timeUs = 0;
  bool sync = true;

  bool operator==(const Sample&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sample& sample);

/// The result of one read.
struct Read : Sample {
  FileSourceMediaStatus status = FILE_SOURCE_DATA_ERROR;
  uint32_t size = 0;  ///< as reported: after FILE_SOURCE_DATA_INSUFFICIENT, the size needed
  FileSourceSampleInfo info{};
};

/// The result of many.
struct Reading {
  std::vector<Sample> samples;
  FileSourceMediaStatus end = FILE_SOURCE_DATA_OK;  ///< the status that stopped the reading

  Bytes joined() const;
  std::vector<Bytes> payloads() const;
  std::vector<int64_t> timesUs() const;
};

struct Track {
  uint32_t id = UINT32_MAX;
  FileSourceMjMediaType type = FILE_SOURCE_MJ_TYPE_UNKNOWN;
  FileSourceMnMediaType codec = FILE_SOURCE_MN_TYPE_UNKNOWN;
  bool selected = false;
  MediaTrackInfo info{};
};

/// Owns a FileSource and waits for its callbacks. Reads and queries may come from any thread. Each call may wait for
/// data no longer than kLongestWait.
class Client {
 public:
  enum Mode { kSync, kAsync };

  explicit Client(Mode mode = kSync);
  ~Client();

  /// For all that this class does not wrap: `client->GetClipDuration()`.
  FileSource* operator->();

  /// Each closes the clip before, and tells whether the open completed. Bytes are read through a port, and become a
  /// seed of the fuzzer.
  bool open(const Bytes& clip, FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN);
  bool openFile(const std::string& path, FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN);
  /// After OPEN_UNDERRUN, calling this again goes on with the same open.
  bool open(video::iStreamPort& port, FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN);
  /// The outcome of the last open or seek.
  SourceCallbackStatus outcome() const;

  /// If set, an open, `read` or `readAll` that runs short of data calls this, and tries again while it answers true.
  std::function<bool()> onUnderrun;
  /// What each sample's record holds before a read, as a record that a client uses again would.
  uint8_t recordFill = 0;

  FileSourceFileFormat format();
  std::vector<Track> tracks();
  /// The nth track of a type. The test fails if there is none.
  Track track(FileSourceMjMediaType type, size_t nth = 0);
  Track audio(size_t nth = 0) { return track(FILE_SOURCE_MJ_TYPE_AUDIO, nth); }
  Track video(size_t nth = 0) { return track(FILE_SOURCE_MJ_TYPE_VIDEO, nth); }
  Bytes formatBlock(uint32_t trackId, bool raw = false, FS_FORMAT_DATA_TYPE type = FS_FORMAT_DATA_RAW);
  /// Sets a mode, and tells whether the parser took it.
  bool setMode(uint32_t trackId, FileSourceConfigItemEnum mode);

  /// A text item as UTF-8, without trailing zeros; empty when absent.
  std::string metadata(FileSourceMetaDataType type);
  /// An item as the library wrote it, for those that are no text.
  Bytes metadataBytes(FileSourceMetaDataType type, FS_TEXT_ENCODING_TYPE* encoding = nullptr);

  /// Exactly one GetNextMediaSample, into a buffer whose end AddressSanitizer guards.
  Read readOnce(uint32_t trackId, uint32_t capacity);
  /// The next sample: grows a buffer that proves too small, and goes on after a change of codec. The first
  /// buffer has `capacity` bytes, by default what the library recommends.
  Read read(uint32_t trackId, uint32_t capacity = 0);
  /// The samples up to the first read that gives none, or `limit` of them. Empty samples are kept.
  Reading readAll(uint32_t trackId, size_t limit = SIZE_MAX);

  /// Seeks the selected tracks, and tells whether that completed.
  bool seek(int64_t timeMs, FS_SEEK_MODE mode = FS_SEEK_DEFAULT, int64_t currentMs = -1, bool toSync = true);
  bool seekBySyncSamples(int count, uint64_t currentMs);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace sarn::test
