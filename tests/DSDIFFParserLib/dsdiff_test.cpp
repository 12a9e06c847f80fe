#include "support/playback.h"

namespace sarn::test {
namespace {

Bytes chunk(std::string_view id, const Bytes& body) {
  return ByteBuilder().text(id).sizedBe(8, body).fill(body.size() % 2);
}
Bytes form(const Bytes& chunks) { return chunk("FRM8", ByteBuilder().text("DSD ").bytes(chunks)); }
Bytes version(uint32_t number = 0x01050000) { return chunk("FVER", ByteBuilder().be32(number)); }
Bytes text(std::string_view id, std::string_view value) {
  return chunk(id, ByteBuilder().sizedBe(4, ByteBuilder().text(value)));
}

Bytes properties(uint32_t rate = 2822400, std::string_view compression = "DSD ") {
  return chunk("PROP", ByteBuilder()
                           .text("SND ")
                           .bytes(chunk("FS  ", ByteBuilder().be32(rate)))
                           .bytes(chunk("CHNL", ByteBuilder().be16(2).text("SLFTSRGT")))
                           .bytes(chunk("CMPR", ByteBuilder().text(compression).u8(4).text("none"))));
}

ExpectedClip stereo() {
  const Bytes texts = chunk("DIIN", text("DITI", "Odd"));
  return probeClip(writeClip("stereo.dff", form(version() + properties() + chunk("DSD ", noise(300'002)) + texts)));
}

INSTANTIATE_TEST_SUITE_P(Dsdiff, Playback,
                         Values(Clip{"stereo.dff", stereo, kEveryFault}
                                    .format(FILE_SOURCE_DSDIFF)
                                    .codecs({FILE_SOURCE_MN_TYPE_DSD})
                                    .seekSlackMs(14)));

TEST(Dsdiff, RefusesWhatItCannotPlay) {
  const Bytes sound = chunk("DSD ", noise(10'000));
  const std::vector<Bytes> clips = {
      form(version(0x01050001) + properties() + sound),
      form(properties(2822400, "DST ") + sound),
      form(properties(0) + sound),
      form(sound + properties()),
      form(properties()),
      form(properties() + sound + chunk("DIIN", chunk("DITI", ByteBuilder().be32(0xFFFFFFFF)))),
  };
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_FALSE(Client().open(clips[i], FILE_SOURCE_DSDIFF)) << "clip " << i;
}

TEST(Dsdiff, ReadsAndSeeksByFramesAndAnswersItsTexts) {
  const Bytes audio = noise(5 * 9408);
  const Bytes title = ByteBuilder().text("TIT2").be32(7).be16(0).u8(3).text("Tagged");
  const Bytes tag = chunk("ID3 ", ByteBuilder().text("ID3").u8(4).be16(0).sizedBe(4, title));
  Client client;
  ASSERT_TRUE(client.open(
      form(properties() + chunk("DSD ", audio) + chunk("DIIN", text("DIAR", "Who") + text("DITI", "Plain")) + tag)));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "Who");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "Tagged");
  EXPECT_EQ(client->GetClipDuration(), 66'666U);
  ASSERT_TRUE(client.seek(30));
  const Read frame = client.read(1);
  EXPECT_EQ(frame.data, slice(audio, 2 * 9408, 9408));
  EXPECT_EQ(frame.timeUs, 26'666);
}

// A recorder that stopped, or a download that broke off, leaves the sound claiming more than the clip holds.
TEST(Dsdiff, TimesAClipCutShortByTheFramesThatItHolds) {
  const Bytes audio = noise(5 * 9408);
  const Bytes whole = form(properties() + chunk("DSD ", audio));
  const Bytes clip = slice(whole, 0, whole.size() - 3 * 9408 + 500);
  Client client;
  ASSERT_TRUE(client.open(clip, FILE_SOURCE_DSDIFF));
  // Frames of 9408 bytes, 75 a second.
  EXPECT_EQ(client->GetClipDuration(), 26'666U);
  EXPECT_EQ(client.readAll(1).joined(), slice(audio, 0, 2 * 9408 + 500));
}

// 6400 channels claim frames of 30 MB: room that a player would allocate, in a clip of a few kilobytes.
Bytes buildClaimingRoom() {
  constexpr uint16_t kChannels = 6400;
  ByteBuilder ids = ByteBuilder().be16(kChannels);
  for (int n = 0; n < kChannels; ++n) ids.text("C000");
  const Bytes props = chunk("PROP", ByteBuilder()
                                        .text("SND ")
                                        .bytes(chunk("FS  ", ByteBuilder().be32(2822400)))
                                        .bytes(chunk("CHNL", ids))
                                        .bytes(chunk("CMPR", ByteBuilder().text("DSD ").u8(4).text("none"))));
  return form(version() + props + chunk("DSD ", noise(2 * kChannels)));
}

void checkClaimingRoom(Client& client, bool opened) {
  // Without its length, the clip cannot be played.
  if (!opened) return;
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(1), buildClaimingRoom().size());
  EXPECT_EQ(client.readAll(1).joined().size(), 2 * 6400U);
}

INSTANTIATE_TEST_SUITE_P(Dsdiff, Hostile,
                         Values(HostileClip{.name = "claiming-room.dff",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test
