/*
 * Builds small DSF clips in memory and checks how they open, play, time and seek. One struct turns
 * its fields into a header, padded audio and an optional tag; the tests play the result whole, cut
 * it short or patch its header. Those cuts and patches use fixed offsets, so they depend on the
 * layout that the struct writes.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

struct Dsf {
  uint32_t channels = 2;
  uint32_t rate = 2822400;
  uint32_t bits = 1;
  uint64_t bytesPerChannel = 5000;
  uint32_t blockSize = 4096;
  Bytes tag;

  // Each channel is padded to whole 4096-byte blocks whatever blockSize claims: 5000 bytes become
  // 8192, or 16384 for two channels.
  Bytes data() const { return noise((bytesPerChannel + 4095) / 4096 * 4096 * channels); }

  Bytes file() const {
    const Bytes format = ByteBuilder()
                             .le32(1)
                             .le32(0)
                             .le32(channels)
                             .le32(channels)
                             .le32(rate)
                             .le32(bits)
                             .le64(bytesPerChannel * 8)
                             .le32(blockSize)
                             .le32(0);
    const Bytes chunks = ByteBuilder().text("fmt ").sizedLe(8, format, 12).text("data").sizedLe(8, data(), 12);
    // The chunks take 28 bytes, 52 and a 12-byte data header, so audio starts at 92; a tag starts
    // at this end.
    const size_t end = 28 + chunks.size();
    return ByteBuilder()
        .text("DSD ")
        .le64(28)
        .le64(end + tag.size())
        .le64(tag.empty() ? 0 : end)
        .bytes(chunks)
        .bytes(tag);
  }
};

Clip confirmedByFfprobe(const char* name, const Dsf& dsf, uint32_t flags = 0) {
  // The lambda keeps its own copy of the fields but only the pointer to the name, which must
  // outlive the clip. The slack covers one group: 4096 * 8 / 2822400 s is 11.6 ms.
  return Clip{name, [=] { return probeClip(writeClip(name, dsf.file())); }, flags}
      .format(FILE_SOURCE_DSF)
      .codecs({FILE_SOURCE_MN_TYPE_DSD})
      .seekSlackMs(12);
}

INSTANTIATE_TEST_SUITE_P(Dsf, Playback,
                         Values(confirmedByFfprobe("lsb-first.dsf", {.bytesPerChannel = 150'001}, kEveryFault),
                                confirmedByFfprobe("msb-first.dsf",
                                                   {.channels = 3, .bits = 8, .bytesPerChannel = 81'920})));

TEST(Dsf, RefusesWhatItCannotPlay) {
  const std::vector<Dsf> clips = {{.channels = 0}, {.channels = 9}, {.rate = 44100}, {.bits = 16}, {.blockSize = 2048}};
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_FALSE(Client().open(clips[i].file())) << "clip " << i;
}

TEST(Dsf, DeliversTheGroupsThatFitAndReadsItsTag) {
  const Bytes title = ByteBuilder().text("TIT2").be32(4).be16(0).u8(3).text("One");
  Client client;
  ASSERT_TRUE(client.open(Dsf{.tag = ByteBuilder().text("ID3").u8(4).be16(0).sizedBe(4, title)}.file()));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "One");
  // A group is 2 * 4096 bytes. A buffer one byte short learns the size and loses nothing, 9999
  // still yields one group, and the last gives 5000 - 4096 = 904 bytes a channel, without padding.
  EXPECT_EQ(client.readOnce(1, 8191).size, 8192U);
  EXPECT_EQ(client.readOnce(1, 9999).data.size(), 8192U);
  EXPECT_EQ(client.readOnce(1, 1808).data.size(), 1808U);
}

// A recorder that stopped, or a download that broke off, leaves the header claiming more than the clip holds.
TEST(Dsf, TimesAClipCutShortByTheGroupsThatItHolds) {
  const Bytes whole = Dsf{.bytesPerChannel = 40'960}.file();
  // Header, three whole groups and 100 bytes of a fourth, out of the ten claimed.
  const Bytes clip = slice(whole, 0, 92 + 3 * 8192 + 100);
  Client client;
  ASSERT_TRUE(client.open(clip));
  // 3 groups of 4096 bytes a channel, 8 samples a byte, at 2822400 Hz.
  EXPECT_EQ(client->GetClipDuration(), 3 * 4096 * 8 * 1'000'000ULL / 2'822'400);
  EXPECT_EQ(client.readAll(1).joined().size(), 3 * 8192U);
}

TEST(Dsf, SeeksInHoursOfAudio) {
  constexpr uint64_t kThreeHours = uint64_t{3} * 3600 * 2822400 / 8;
  // Two thirds of both channels' bytes, rounded down to a group: 5,080,320,000 becomes
  // 5,080,317,952, beyond 32 bits.
  constexpr uint64_t kGroupAtTwoHours = kThreeHours * 2 * 2 / 3 / 8192 * 8192;
  Bytes head = slice(Dsf{}.file(), 0, 92);
  std::ranges::copy(Bytes(ByteBuilder().le64(3 * kThreeHours)), head.begin() + 12);
  std::ranges::copy(Bytes(ByteBuilder().le64(8 * kThreeHours)), head.begin() + 64);
  std::ranges::copy(Bytes(ByteBuilder().le64(2 * kThreeHours + 12)), head.begin() + 84);

  // Of the hours, only the group that the seek must find is there.
  struct SparsePort : MemoryPort {
    using MemoryPort::MemoryPort;
    int32_t GetContentLength(int64_t*) override { return kNoContentLength; }
    int32_t GetAvailableOffset(int64_t*, bool*) override { return kFailure; }
    int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* count) override {
      // Only a read that starts exactly at the expected group is redirected to the stored zeros;
      // other reads keep their offset.
      return MemoryPort::ReadAt(buffer, size, offset == 92 + kGroupAtTwoHours ? 92 : offset, whence, count);
    }
  } port(head + Bytes(32768));
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_DSF));
  ASSERT_TRUE(client.seek(7'200'000));
  const Read sample = client.read(1);
  EXPECT_EQ(sample.status, FILE_SOURCE_DATA_OK);
  EXPECT_NEAR(static_cast<double>(sample.timeUs), 7200e6, 12e3);
}

}  // namespace
}  // namespace sarn::test
