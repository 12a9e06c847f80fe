/*
 * Runs the seek table over synthetic frames whose times and offsets follow from simple arithmetic.
 * A Scan joins an in-memory port, a reader, a stub parser and the table; the table asks the parser
 * about headers and hands it the new position, which the tests read back. Asking for the duration
 * triggers the scan that later seeks draw on.
 */
#include "seektable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_port.h"

namespace sarn::test {
namespace {

/// Frames of 32 bytes and 20 ticks, which begin with a 1.
struct Engine : IAudioParser {
  FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) override {
    frameLength = header[0] == 1 ? 32 : 0;
    frameTime = header[0] == 1 ? 20 : 0;
    return header[0] == 1 ? kFrame : kNoFrame;
  }
  void set_newfile_position(uint64_t offset) override { position = offset; }

  uint64_t position = 0;
};

Bytes frames(size_t count) { return Bytes(count * 32, 1); }

struct Scan {
  explicit Scan(const Bytes& audio, const PortOptions& options = {}) : port(Bytes(6) + audio, options) {}

  /// The time and the offset reached.
  std::pair<int, int> to(uint64_t time) {
    const Result<uint64_t> reached = table.process_seek(time);
    EXPECT_TRUE(reached);
    return {*reached, engine.position};
  }

  // The order of these members matters, since each one is built from those above it. The audio
  // starts at 6, behind the six zero bytes that the constructor puts first.
  MemoryPort port;
  ClipReader clip{{.port = &port}};
  Engine engine;
  seek table{engine, clip, {.start = 6, .end = clip.size(), .headerSize = 1}};
};

TEST(SeekTable, GivesTheFrameAtOrAfterATime) {
  Scan scan(frames(2) + Bytes(5) + frames(198));
  EXPECT_EQ(scan.to(30), std::pair(0, 6)) << "before the scan";
  EXPECT_EQ(scan.table.get_duration(), 4000U);
  const uint64_t reads = scan.port.readCount();
  EXPECT_EQ(scan.table.get_duration(), 4000U);
  EXPECT_EQ(scan.to(0), std::pair(0, 6));
  EXPECT_EQ(scan.to(20), std::pair(20, 38));
  // One tick past frame 1 gives frame 2, which lies behind the 5-byte gap: 6 + 2 x 32 + 5 = 75.
  EXPECT_EQ(scan.to(21), std::pair(40, 75));
  EXPECT_EQ(scan.to(9999), std::pair(3980, 11 + 199 * 32));
  // The seeks after the scan were answered from the table without touching the port.
  EXPECT_EQ(scan.port.readCount(), reads);
}

TEST(SeekTable, KnowsEveryFrameAcrossGaps) {
  constexpr int kGap = 70'000;
  Scan scan(frames(300) + Bytes(kGap) + frames(1) + Bytes(kGap) + frames(400));
  ASSERT_EQ(scan.table.get_duration(), 701U * 20);
  for (int n = 1; n < 701; ++n) {
    // Frame 299 is the last before the first gap, 300 lies between the gaps and 301 onwards lies
    // behind both. Frame 300 is therefore at 6 + 9600 + 70000 = 79606.
    const std::pair frame(n * 20, 6 + n * 32 + std::clamp(n - 299, 0, 2) * kGap);
    ASSERT_EQ(scan.to(n * 20), frame);
    ASSERT_EQ(scan.to(n * 20 - 19), frame);
  }
}

TEST(SeekTable, GivesUpAtALongGap) {
  // A gap of exactly 0x500000 bytes is still crossed; one byte more and the second frame is not
  // counted.
  EXPECT_EQ(Scan(frames(1) + Bytes(0x500000) + frames(1)).table.get_duration(), 40U);
  EXPECT_EQ(Scan(frames(1) + Bytes(0x500001) + frames(1)).table.get_duration(), 20U);
}

TEST(SeekTable, FollowsADownload) {
  Scan scan(frames(100), {.arrived = 6 + 10 * 32});
  // Ten frames have arrived, yet the duration covers all 100.
  EXPECT_EQ(scan.table.get_duration(), 2000U);
  EXPECT_EQ(scan.to(100), std::pair(100, 6 + 5 * 32));
  EXPECT_EQ(scan.table.process_seek(1000).error(), PARSER_ErrorDataUnderRun);
  // A seek that fails for lack of data leaves the parser at frame 5, where the last good seek put
  // it.
  EXPECT_EQ(scan.engine.position, 6U + 5 * 32);
  scan.port.advance(50 * 32);
  EXPECT_EQ(scan.to(1000), std::pair(1000, 6 + 50 * 32));
}

}  // namespace
}  // namespace sarn::test
