// A client of the box reader over memory, and the boxes that its tests build by hand.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "boxreader.h"
#include "support/mp4.h"

namespace sarn::test {

using Record = video_fmt_stream_info_type;
using SampleRecord = video_fmt_sample_info_type;

/// Fails the test when the reader keeps a block, or ends a call with anything but one last status.
class MemoryClient {
 public:
  explicit MemoryClient(Bytes bytes, size_t failingAllocation = 0);
  MemoryClient(const MemoryClient&) = delete;
  ~MemoryClient();

  video_fmt_mp4r_context_type& operator*() { return *m_reader; }
  video_fmt_mp4r_context_type* operator->() { return m_reader; }
  bool created() const { return m_reader != nullptr; }
  Record& track(uint32_t stream = 0) { return m_reader->stream_info[stream]; }
  video_fmt_mp4r_stream_type& state(uint32_t stream = 0) { return video_fmt_mp4r_stream_state(*m_reader, stream); }
  video_fmt_client_type client() { return {onStatus, this}; }

  /// Makes a call, and continues it to its last status.
  template <class Call>
  video_fmt_status_type drive(Call call) {
    m_endings = 0;
    call();
    return pump();
  }
  video_fmt_status_type pump();
  size_t count(video_fmt_status_type status) const { return m_statuses.count(status); }

  video_fmt_status_type parse();
  video_fmt_status_type peek(uint32_t number);
  video_fmt_status_type scan(uint32_t number);
  /// Nothing when the request fails or finds no sample; `last` tells which.
  std::optional<SampleRecord> sample(uint64_t number, uint32_t stream = 0);
  std::optional<SampleRecord> syncSample(uint64_t number, bool rewind, uint32_t stream = 0);
  std::optional<SampleRecord> sampleAt(uint64_t time, uint32_t stream = 0);
  std::optional<Bytes> read(uint64_t from, uint64_t count, uint32_t stream = 0);
  /// Where the reader says that the sample's first byte lies.
  std::optional<uint64_t> fileOffset(const SampleRecord& record, uint32_t stream = 0);

  Bytes clip;
  size_t piece = SIZE_MAX;          ///< the most bytes of one answer
  uint64_t available = UINT64_MAX;  ///< later bytes have not arrived
  /// So many zeros lie before `clip[holeAt]`.
  uint64_t holeAt = 0;
  uint64_t holeSize = 0;

  video_fmt_status_type last = VIDEO_FMT_FILE_SIZE;
  video_fmt_status_cb_info_type_t info;  ///< of the last status
  uint64_t bytesDelivered = 0;
  uint64_t bytesAside = 0;         ///< of those, the bytes asked for as a table's
  std::vector<std::string> boxes;  ///< the type of each VIDEO_FMT_ATOM
  std::vector<video_fmt_text_data_type> texts;

 private:
  static void onStatus(video_fmt_status_type status, void* self, video_fmt_status_cb_info_type_t& info);
  void deliver(video_fmt_get_data_type& request);
  std::optional<SampleRecord> answer(video_fmt_status_type status, const SampleRecord& record) const;

  video_fmt_mp4r_context_type* m_reader = nullptr;
  std::set<void*> m_blocks;
  std::multiset<video_fmt_status_type> m_statuses;
  size_t m_failingAllocation;
  size_t m_endings = 0;
};

Bytes words(const std::vector<int64_t>& values);
/// A full box with a count, and then that many rows of `width` words.
Bytes tableBox(std::string_view type, size_t width, const std::vector<int64_t>& values);
/// 'stts', 'stsc', 'stsz' and 'stco' of one chunk of samples that are alike.
Bytes plainTables(uint32_t count, uint32_t size, uint32_t fileOffset = 0, uint32_t delta = 10);

struct TrakParts {
  uint32_t id = 1;
  std::string handler = "soun";
  Bytes entries = audioEntry("mp4a", aacEsds());
  Bytes tables;
  Bytes boxes;  ///< further children of 'trak'
  std::vector<int64_t> matrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
};

/// Its display size is 320x240, and its timescale 1000.
Bytes trak(const TrakParts& parts = {});
Bytes moov(const Bytes& children);

}  // namespace sarn::test
