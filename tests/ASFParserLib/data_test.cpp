// The packets: assembling samples, seeking, and waiting for a download.
#include <thread>

#include "builder.h"

namespace sarn::test::asf {
namespace {

constexpr uint8_t kKeyFrame = 0x80 | kVideoId;
const Bytes kA = noise(30, 1);
const Bytes kB = noise(40, 2);

Sample at(int64_t timeMs, const Bytes& data, bool sync = true) { return {data, timeMs * 1000, sync}; }

// Reads the clip from memory and again from a file, and expects the same samples from both. Clips
// that should yield nothing still have to open.
std::vector<Sample> samplesOf(const File& file, uint32_t trackId) {
  Client client;
  EXPECT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
  const Reading reading = client.readAll(trackId);
  EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
  EXPECT_TRUE(client.openFile(writeClip("built.asf", file.bytes()), FILE_SOURCE_ASF));
  EXPECT_EQ(client.readAll(trackId).samples, reading.samples) << "from a file";
  return reading.samples;
}

TEST(AsfSamples, SurviveWhatIsBrokenAroundThem) {
  const Bytes last = packet({unit(kAudioId, 90, kB)});
  // Claims an object of any size, but brings just the 30 bytes of kA for it.
  const auto part = [](uint32_t size, uint32_t offset) { return fragment(kAudioId, 0, size, offset, kA); };
  // Offsets below 12 fall in the packet's header. Byte 28 is the high byte of the payload's
  // length, so setting it to 1 turns 30 into 286, more than the packet holds.
  const auto changed = [&](size_t offset, uint8_t value) {
    Bytes bytes = packet({unit(kAudioId, 0, kA)});
    bytes[offset] = value;
    return bytes;
  };
  // In the sub-payload case a good object, AA, stands before the one that claims nine bytes, and
  // in the empty one kA follows. Neither is delivered: a bad compressed payload is dropped whole.
  const std::pair<const char*, Bytes> cases[] = {
      {"a lost middle", packet({part(90, 0), part(90, 60)})},
      {"a lost end", packet({part(90, 0)})},
      {"a lost start", packet({part(60, 30)})},
      {"too much in the first fragment", packet({part(29, 0)})},
      {"too much in a later one", packet({part(59, 0), part(59, 30)})},
      {"a huge object", packet({part(UINT32_MAX, 0)})},
      {"an empty first sub-payload", packet({compressed(kAudioId, 0, 1, {{}, kA})})},
      {"a sub-payload larger than its payload", packet({payload(kAudioId, 0, {1}, fromHex("01AA 09BB"))})},
      {"opaque data", changed(0, 0x90)},
      {"one byte of error correction", changed(0, 0x81)},
      {"packet length type 1", changed(3, 0x21)},
      {"no offset field", changed(4, 0x51)},
      {"no replicated data length", changed(4, 0x5C)},
      {"a two-byte stream number", changed(4, 0x6D)},
      {"no payloads", changed(11, 0x80)},
      {"payload length type 3", changed(11, 0xC1)},
      {"a payload past the packet", changed(28, 1)},
      {"more padding than packet", padded(fromHex("10 5D FFFF 00000000 0000 01 01 00000000 00"))},
  };
  for (const auto& [name, broken] : cases) {
    // The good packet stands on both sides of the broken one, so two equal samples show that
    // reading recovered and that nothing of the damage came through.
    EXPECT_EQ(samplesOf({.packets = {last, broken, last}}, kAudioId), std::vector(2, at(90, kB))) << name;
  }
}

TEST(AsfSamples, AreWholeFramesOnly) {
  // Half a frame of 60 bytes, alone in its packet.
  const auto part = [](uint32_t size, uint32_t offset) { return packet({fragment(kVideoId, 0, size, offset, kA)}); };
  const std::tuple<const char*, std::vector<Bytes>, bool> cases[] = {
      {"a refused packet between its fragments", {part(60, 0), padded({0x81}), part(60, 30)}, true},
      {"another stream between them", {part(60, 0), packet({unit(kAudioId, 0, kB)}), part(60, 30)}, true},
      {"a lost middle", {part(90, 0), part(90, 60)}, false},
      {"a lost end", {part(90, 0), part(90, 30)}, false},
      {"too much in the last fragment", {part(59, 0), part(59, 30)}, false},
  };
  for (auto [name, packets, isWhole] : cases) {
    // The key frame behind the case must arrive whatever came before it. The fragment at the very
    // end has no second half, so it must not be delivered when the clip ends.
    packets.insert(packets.end(), {packet({unit(kKeyFrame, 90, kB)}), part(60, 0)});
    std::vector expected{at(90, kB)};
    // A frame that was completed comes first, and it is no key frame.
    if (isWhole) expected.insert(expected.begin(), at(0, kA + kA, false));
    EXPECT_EQ(samplesOf({.objects = videoStream() + headerExtension(), .packets = packets}, kVideoId), expected)
        << name;
  }
}

// Frames of five packets, 100 ms apart, with a key frame every 500. The one at 1900 ms has only the first packet of
// the eight that it declares.
File fragmentedVideo() {
  std::vector<Bytes> packets;
  for (uint32_t time = 0; time < 6000; time += 100) {
    const uint8_t stream = time % 500 == 0 ? kKeyFrame : kVideoId;
    const bool isBroken = time == 1900;
    // The broken frame declares 8 * 220 = 1760 bytes and gets 220, so the clip has 59 * 5 + 1 =
    // 296 packets.
    for (uint32_t part = 0; part < (isBroken ? 1 : 5); ++part) {
      packets.push_back(packet({fragment(stream, time, isBroken ? 1760 : 1100, 220 * part, noise(220, time))}));
    }
  }
  return {.objects = videoStream() + headerExtension(), .packets = packets};
}

TEST(AsfSamples, TellTheirGapsAndHowFarTheReadingWent) {
  const File file = fragmentedVideo();
  for (const bool isLocal : {false, true}) {
    Client client;
    ASSERT_TRUE(isLocal ? client.openFile(writeClip("fragmented.wmv", file.bytes())) : client.open(file.bytes()));
    // A frame leaves when a fourth has begun, the one that left before it included. The answer is a packet short.
    for (const auto& [frames, packet] : {std::pair(1, 14), {1, 14}, {1, 19}, {4, 39}}) {
      // The seventh frame, number 6, leaves once frame 8 has begun. That frame starts in packet
      // 40, so the answer is packet 39. The first and second reads share an answer because frame
      // 3, in packet 15, releases both.
      client.readAll(kVideoId, frames);
      bool failed = false;
      EXPECT_EQ(client->GetLastRetrievedSampleOffset(kVideoId, &failed),
                file.header().size() + 50 + packet * kPacketSize);
    }
    EXPECT_EQ(client.read(kVideoId).info.delta, 100'000U);
  }
  Client client;
  // The next unit comes 9 ms later, but the gap told for this audio sample is the 46 ms of its
  // packet.
  ASSERT_TRUE(client.open(File{.packets = {packet({unit(kAudioId, 0, kA), unit(kAudioId, 9, kB)})}}.bytes()));
  EXPECT_EQ(client.read(kAudioId).info.delta, 46'000U) << "the packet's duration";
}

TEST(AsfSamples, ComeFromEveryFormOfPayload) {
  // No error correction; a packet length, a sequence and a padding field; one payload with a two-byte offset.
  const Bytes single = ByteBuilder().hex("4A 59").le16(13 + 13 + 30 + 4).hex("07 04").fill(6).hex("01 01 0000 08");
  const File file{.packets = {packet({compressed(kAudioId, 1000, 40, {kA, kB, kA})}),
                              packet({payload(kAudioId, 0, {}, kB), payload(kAudioId, 0, noise(4), kA)}),
                              padded(single + Bytes(ByteBuilder().le32(31).le32(kPrerollMs - 1)) + noise(31))}};
  // The payloads of the second packet carry no time, one having no replicated data and the other
  // too little. Each is placed 46 ms, the packet's duration, behind the sample before it: 1080,
  // 1126, 1172.
  EXPECT_EQ(samplesOf(file, kAudioId),
            (std::vector{at(1000, kA), at(1040, kB), at(1080, kA), at(1126, kB), at(1172, kA), at(0, noise(31))}));
}

TEST(AsfSamples, NeedAPacketCountAndWholePayloadsOnly) {
  const File file{.packets = {packet({unit(kAudioId, 0, kA), unit(kAudioId, 9, kB)})}};
  EXPECT_EQ(samplesOf(file, kAudioId).size(), 2U);
  EXPECT_EQ(samplesOf({.packets = file.packets, .packetCount = 0}, kAudioId).size(), 0U);
  Client uncounted;
  ASSERT_TRUE(uncounted.open(File{.packets = file.packets, .packetCount = 0}.bytes(), FILE_SOURCE_ASF));
  // Without a packet count the start is still a place to seek to, but a later time is not.
  EXPECT_TRUE(uncounted.seek(0));
  EXPECT_FALSE(uncounted.seek(10));
  Client client;
  // Leaves 80 bytes of the last packet. Its first unit ends at byte 12 + 17 + 30 = 59 and is
  // whole; the second has its header and four bytes of data, and is dropped.
  ASSERT_TRUE(client.open(slice(file.bytes(), 0, file.bytes().size() - kPacketSize + 80), FILE_SOURCE_ASF));
  EXPECT_EQ(client.readAll(kAudioId).samples, std::vector{at(0, kA)});
}

// Whatever follows the last packet of a broadcast, it is not a packet.
TEST(AsfSamples, EndAtTheIndexBehindABroadcast) {
  // The object's 24 bytes and the zeros fill exactly one packet, so the unit behind them lies on
  // the packet grid and would be played if reading went on into the index.
  const Bytes index =
      object("33000890-E5B1-11CF-89F4-00A0C90349CB", Bytes(kPacketSize - 24) + packet({unit(kAudioId, 90, kB)}));
  const File file{.packets = {packet({unit(kAudioId, 0, kA)})}, .packetCount = 0, .flags = 1, .trailer = index};
  EXPECT_EQ(samplesOf(file, kAudioId), std::vector{at(0, kA)});
}

// A bad sector or a lost range of a download: the packets behind a range that is missing lie off the packet size's
// grid, and are found again by their headers. Each packet holds three units 23 ms apart and ends in 13 bytes of
// padding; the units' noise holds bytes that begin a packet's header.
TEST(AsfSamples, PlayOnWherePacketsAreFoundAgainAfterDamage) {
  constexpr size_t kPackets = 12;
  constexpr size_t kUnits = 3;
  // The payloads end at 12 + 3 * (17 + 60) = 243, so this lies two bytes into the padding.
  constexpr size_t kPadding = 245;  // where a packet's payloads have ended
  // Every unit has a seed of its own, so a unit that is lost, repeated or out of place shows in
  // the comparison.
  const auto unitAt = [](size_t packet, size_t index) { return noise(60, uint32_t(kUnits * packet + index + 1)); };
  File file;
  for (size_t number = 0; number < kPackets; ++number) {
    std::vector<Bytes> units;
    for (size_t index = 0; index < kUnits; ++index) {
      units.push_back(unit(kAudioId, uint32_t(23 * (kUnits * number + index)), unitAt(number, index)));
    }
    file.packets.push_back(packet(units));
  }
  // The File was made without packets, so its default count is zero and has to be set now.
  file.packetCount = kPackets;
  file.durationMs = 23 * kUnits * kPackets;
  const Bytes clean = file.bytes();
  const size_t first = file.header().size() + 50;
  const auto start = [&](size_t packet) { return first + packet * kPacketSize; };
  const auto lose = [&](std::vector<std::pair<size_t, size_t>> ranges) {
    Bytes bytes = clean;
    // Ranges are taken out from the back, since erasing an earlier one first would shift those
    // behind it.
    std::ranges::sort(ranges, std::greater());
    for (const auto& [from, to] : ranges) bytes.erase(bytes.begin() + from, bytes.begin() + to);
    return bytes;
  };
  // Overwrites without changing the length, so the packets behind the damage stay on the grid.
  const auto cover = [&](size_t from, const Bytes& with) {
    Bytes bytes = clean;
    std::ranges::copy(with, bytes.begin() + from);
    return bytes;
  };
  // `lost` names the packets whose units cannot come back. The first case removes 11 + 100 = 111
  // bytes, and packet 4, which loses nothing but padding, still plays. The last of the three
  // ranges takes 9 bytes of padding: no unit is lost there, but the packets behind it move.
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<size_t> lost;
  } cases[] = {
      {"a range lost from one packet's padding into the next's payloads",
       lose({{start(4) + kPadding, start(5) + 100}}),
       {5}},
      {"more than a packet lost, a header cut", lose({{start(5) + 3, start(6) + kPadding}}), {5, 6}},
      {"whole packets lost", lose({{start(3), start(5)}}), {3, 4}},
      {"three ranges lost",
       lose({{start(2) + kPadding, start(3) + 50},
             {start(6) + 1, start(6) + 200},
             {start(9) + kPadding, start(9) + kPadding + 9}}),
       {3, 6}},
      {"zeros over a header", cover(start(5), Bytes(12)), {5}},
      {"noise over a header", cover(start(5), noise(12, 99)), {5}},
      {"zeros over two packets", cover(start(4) + kPadding, Bytes(2 * kPacketSize)), {5, 6}},
  };
  for (const auto& [name, bytes, lost] : cases) {
    std::vector<Sample> expected;
    for (size_t packet = 0; packet < kPackets; ++packet) {
      // A packet counts as lost with all its units, even if some of them are still whole in the
      // clip.
      for (size_t index = 0; index < kUnits && std::ranges::count(lost, packet) == 0; ++index) {
        expected.push_back(at(int64_t(23 * (kUnits * packet + index)), unitAt(packet, index)));
      }
    }
    // With five bytes to a read, a packet's header is spread over several reads, and the search
    // for it has to work across them.
    for (const size_t most : {size_t{5}, SIZE_MAX}) {
      MemoryPort port(bytes, {.maxRead = most});
      Client client;
      ASSERT_TRUE(client.open(port, FILE_SOURCE_ASF)) << name;
      const Reading reading = client.readAll(kAudioId);
      EXPECT_EQ(reading.samples, expected) << name << ", reads of " << most;
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END) << name;
    }
    // A seek past the damage finds the packets as reading does, be it the first after the damage or one further on.
    Client client;
    ASSERT_TRUE(client.openFile(writeClip("damaged.wma", bytes), FILE_SOURCE_ASF)) << name;
    EXPECT_EQ(client.readAll(kAudioId).samples, expected) << name << ", from a file";
    // Packet 7 is the first one behind the damage in several cases, and packet 10 lies behind it
    // in all of them. Their times are 7 * 69 = 483 ms and 690 ms.
    for (const size_t packet : {size_t{7}, size_t{10}}) {
      const int64_t time = int64_t(23 * kUnits * packet);
      ASSERT_TRUE(client.seek(time)) << name;
      EXPECT_EQ(client.read(kAudioId), at(time, unitAt(packet, 0))) << name << ", a seek to " << time;
    }
  }
}

TEST(AsfSamples, GetTheVc1StartCodeWhereItIsMissing) {
  const Bytes code = fromHex("0000010D");
  // Begins with a start code of its own, so nothing may be put before it.
  const Bytes sequence = fromHex("0000010F") + kA;
  // The cases are a frame with a start code, one too short to hold any, one in two fragments of 30
  // and 40 bytes, and two in a compressed payload. The code goes in front of a whole frame once,
  // not in front of each fragment.
  const File file{
      .objects = videoStream("WVC1") + headerExtension(),
      .packets = {packet({unit(kKeyFrame, 0, sequence), unit(kVideoId, 40, {0, 0}), fragment(kVideoId, 80, 70, 0, kA)}),
                  packet({fragment(kVideoId, 80, 70, 30, kB)}),
                  packet({compressed(kVideoId, 120, 40, {kA, sequence})})}};
  EXPECT_EQ(samplesOf(file, kVideoId),
            (std::vector{at(0, sequence), at(40, code + Bytes(2), false), at(80, code + kA + kB, false),
                         at(120, code + kA, false), at(160, sequence, false)}));
}

TEST(AsfSamples, MayBeLargerThanThePictureSuggests) {
  const Bytes frame = noise(400'000);
  std::vector<Bytes> packets;
  // 2000 packets of 200 bytes each, for a picture of 64 by 64.
  for (uint32_t offset = 0; offset < frame.size(); offset += 200) {
    packets.push_back(packet({fragment(kKeyFrame, 0, 400'000, offset, slice(frame, offset, 200))}));
  }
  Client client;
  ASSERT_TRUE(client.open(File{.objects = videoStream() + headerExtension(), .packets = packets}.bytes()));
  // The read that fails for want of room must keep the frame. The size advised after it is then
  // enough to get the frame in one piece.
  EXPECT_EQ(client.readOnce(kVideoId, 8).status, FILE_SOURCE_DATA_INSUFFICIENT);
  EXPECT_EQ(client.readOnce(kVideoId, client->GetTrackMaxFrameBufferSize(kVideoId)).data, frame);
}

TEST(AsfSamples, CarryTheirSampleIdsReversed) {
  // The EEEE is the first extension, which has to be skipped. With the size 0xFFFF, 0300 is the
  // length of the three bytes that follow, and these are reversed and filled up to eight with
  // zeros.
  const std::tuple<uint16_t, const char*, const char*> cases[] = {
      {8, "EEEE 0102030405060708", "0807060504030201"},
      {2, "EEEE 0102", "0201"},
      {0xFFFF, "EEEE 0300 010203", "0302010000000000"},
  };
  for (const auto& [size, extensions, iv] : cases) {
    const File file{
        .objects =
            headerExtension(extendedProperties(kAudioId, 0, size)) + audioStream() + object(kPlayReadyHeader, {}),
        .packets = {packet({unit(kAudioId, 0, kA, fromHex(extensions)), compressed(kAudioId, 9, 1, {kB})})}};
    Client client;
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
    // The compressed payload has no room for an ID, so its sample gets zeros of the same length
    // rather than the ID of the sample before it.
    for (const auto& [data, expected] : {std::pair(kA, fromHex(iv)), {kB, Bytes(fromHex(iv).size())}}) {
      const Read read = client.read(kAudioId);
      const FileSourceEncryptionInfo& info = read.info.encryptionInfo;
      EXPECT_EQ(read.data, data);
      EXPECT_EQ(Bytes(info.iv, info.iv + info.ivSize), expected);
    }
  }
}

TEST(AsfSamples, CarryTheSampleIdOfTheirFirstFragment) {
  // The second fragment carries a different ID, which must not replace the first one's. The unit
  // behind it shows that the next frame gets its own.
  const File file{
      .objects = headerExtension(extendedProperties(kVideoId, 0, 8)) + videoStream() + object(kPlayReadyHeader, {}),
      .packets = {packet({fragment(kKeyFrame, 0, 60, 0, kA, fromHex("EEEE 0102030405060708"))}),
                  packet({fragment(kKeyFrame, 0, 60, 30, kA, fromHex("EEEE 1112131415161718"))}),
                  packet({unit(kVideoId, 40, kA, fromHex("EEEE 2122232425262728"))})}};
  for (const bool isLocal : {false, true}) {
    Client client;
    ASSERT_TRUE(isLocal ? client.openFile(writeClip("ids.wmv", file.bytes())) : client.open(file.bytes()));
    for (const char* iv : {"0807060504030201", "2827262524232221"}) {
      const FileSourceEncryptionInfo& info = client.read(kVideoId).info.encryptionInfo;
      EXPECT_EQ(Bytes(info.iv, info.iv + info.ivSize), fromHex(iv)) << (isLocal ? "from a file" : "from a port");
    }
  }
}

TEST(AsfSamples, ChangeDepthOnlyWhereTheModeApplies) {
  constexpr auto kWiden = FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE;
  constexpr auto kNarrow = FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE;
  // Narrowing 24 bits drops the low byte, which comes first: 01 02 03 becomes 02 03. Samples of 8
  // bits are unsigned, so widening 01 gives (1 - 128) * 256, stored as 00 81. A mode that does not
  // fit the depth leaves the bytes alone.
  const std::tuple<uint16_t, FileSourceConfigItemEnum, const char*> cases[] = {
      {24, kWiden, "00010203 00040506"}, {24, kNarrow, "0203 0506"},   {8, kWiden, "0081 0082 0083 0084 0085 0086"},
      {8, kNarrow, "010203040506"},      {16, kWiden, "010203040506"},
  };
  for (const auto& [bits, mode, converted] : cases) {
    const File file{.objects = audioStream(waveFormat(1, bits)) + headerExtension(),
                    .packets = {packet({unit(kAudioId, 0, fromHex("010203040506"))})}};
    Client client;
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF) && client.setMode(kAudioId, mode));
    EXPECT_EQ(client.read(kAudioId, 3).data, fromHex(converted)) << bits << " bits in mode " << mode;
  }
}

// The time in a payload's header that damage has put in place of the key frame of 2500 ms.
using Restamp = std::optional<uint32_t>;

// The damage is the value that the header should hold. The preroll comes off here because
// fragment() adds it again.
uint32_t stamped(uint32_t timeMs, Restamp damage) { return timeMs == 2500 && damage ? *damage - kPrerollMs : timeMs; }

// A frame every 10 ms and a key frame every 500, all with the object number 1. The first frame and those of the last
// second are large, so that no estimate by proportion is right.
File unevenVideo(Restamp damage = std::nullopt) {
  std::vector<Bytes> packets;
  for (uint32_t part = 0; part < 40; ++part) packets.push_back(packet({fragment(kKeyFrame, 0, 1200, 30 * part, kA)}));
  for (uint32_t time = 10; time < 6000;) {
    std::vector<Bytes> frames;
    // The count is settled when a packet begins. The one that begins at 4960 ms therefore still
    // takes nine frames, up to 5040, and from 5050 each frame has a packet to itself.
    for (const size_t count = time < 5000 ? 9 : 1; frames.size() < count; time += 10) {
      frames.push_back(unit(time % 500 == 0 ? kKeyFrame : kVideoId, stamped(time, damage), noise(5, time)));
    }
    packets.push_back(packet(frames));
  }
  return {.objects = videoStream() + headerExtension(), .packets = packets};
}

// A large first frame, and behind it a key frame every 500 ms, alone in its packet.
File sparseVideo(Restamp damage = std::nullopt) {
  std::vector<Bytes> packets;
  for (uint32_t part = 0; part < 40; ++part) packets.push_back(packet({fragment(kKeyFrame, 0, 1200, 30 * part, kA)}));
  for (uint32_t time = 500; time < 6000; time += 500) {
    packets.push_back(packet({unit(kKeyFrame, stamped(time, damage), kB)}));
  }
  return {.objects = videoStream() + headerExtension(), .packets = packets};
}

constexpr size_t kRefused = 0;   // with one byte of error correction
constexpr size_t kDamaged = 28;  // its first payload then runs past it

File breaking(File file, size_t packet, size_t at) {
  // 0x81 at the packet's first byte announces one byte of error correction, and the whole packet
  // is refused. At byte 28 a 1 adds 256 to the length of the first payload.
  file.packets.at(packet).at(at) = at == kRefused ? 0x81 : 1;
  return file;
}

TEST(AsfSeek, TakesTheKeyFrameThatLiesInItsDirection) {
  // The broken packets hold no key frame: one holds nine frames between two, the other a frame's middle.
  for (const File& file : {unevenVideo(), fragmentedVideo(), sparseVideo(), breaking(unevenVideo(), 72, kRefused),
                           breaking(fragmentedVideo(), 108, kDamaged)}) {
    Client client;
    ASSERT_TRUE(client.openFile(writeClip("seek.wmv", file.bytes())));
    for (int64_t target = 250; target < 6000; target += 250) {
      const int64_t before = target / 500 * 500;
      // The last argument is the current time, which sets the direction: from 6000 the target lies
      // behind and the key frame before it is wanted, from 0 the one after it.
      ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, 6000));
      EXPECT_EQ(client.read(kVideoId).timeUs, before * 1000) << "back to " << target;
      ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, 0));
      // A key frame at the target is the one there.
      const int64_t after = target % 500 == 0 ? target : std::min<int64_t>(before + 500, 5500);
      EXPECT_EQ(client.read(kVideoId).timeUs, after * 1000) << "on to " << target;
    }
  }
}

// Damage to a key frame's time: past the end of the clip, or before that of the key frame that precedes it. Reading
// gives the frame as it is stamped, but no seek lands on it.
TEST(AsfSeek, LandsOnNoKeyFrameOfATimeThatCannotBe) {
  // Stamps include the preroll. The second is 6001 ms, just past the clip's 6000, and the last two
  // put the frame at 600 ms and at 0, before the key frame at 2000.
  for (const uint32_t stamp : {0xFFFFFFFFU, kPrerollMs + 6001, kPrerollMs + 600, kPrerollMs}) {
    for (const File& file : {sparseVideo(stamp), unevenVideo(stamp)}) {
      SCOPED_TRACE("stamped " + std::to_string(stamp) + " in " + std::to_string(file.packets.size()) + " packets");
      Client client;
      ASSERT_TRUE(client.openFile(writeClip("restamped.wmv", file.bytes())));
      const std::vector<int64_t> times = client.readAll(kVideoId).timesUs();
      EXPECT_NE(std::ranges::find(times, (int64_t{stamp} - kPrerollMs) * 1000), times.end());
      // The frame at 2500 ms is passed over in both directions: forward from 2250 the landing is
      // 3000, and back from 2750 it is 2000. The last row shows that the key frame behind the
      // damage can still be reached.
      for (const auto& [target, current, landing] :
           {std::tuple{2250, 0, 3000}, {2500, 0, 3000}, {2750, 6000, 2000}, {2250, 6000, 2000}, {3250, 6000, 3000}}) {
        ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, current));
        EXPECT_EQ(client.read(kVideoId).timeUs, landing * 1000) << target << " from " << current;
      }
    }
  }
}

TEST(AsfSeek, GoesForwardOnlyToTheClipsFirstKeyFrame) {
  const File file{.objects = videoStream() + headerExtension(),
                  .packets = {packet({unit(kVideoId, 0, kA)}), packet({unit(kKeyFrame, 900, kB)})}};
  Client client;
  // The target lies behind the current time, but no key frame precedes it, so the seek goes on to
  // 900 ms instead of failing.
  ASSERT_TRUE(client.open(file.bytes()) && client.seek(100, FS_SEEK_DEFAULT, 5000));
  EXPECT_EQ(client.readAll(kVideoId).samples, std::vector{at(900, kB)});
}

TEST(AsfSeek, TakesAudioToItsEndAndBack) {
  const File file{
      .packets = {packet({unit(kAudioId, 0, kA)}), packet({compressed(kAudioId, 1000, 100, {kA, kB, kA})})}};
  Client client;
  ASSERT_TRUE(client.open(file.bytes()));
  // This leaves a sample unread for want of room; the seek that follows must not deliver it.
  EXPECT_EQ(client.readOnce(kAudioId, 1).status, FILE_SOURCE_DATA_INSUFFICIENT);
  ASSERT_TRUE(client.seek(1050));
  // The failed seek leaves the position alone: the samples read next are those that the seek to
  // 1050 chose.
  EXPECT_FALSE(client.seek(6100)) << "beyond the duration";
  EXPECT_EQ(client.readAll(kAudioId).samples, (std::vector{at(1100, kB), at(1200, kA)}));
  // A target within a step of the end is taken back to it, as for video.
  ASSERT_TRUE(client.seek(1050));
  ASSERT_TRUE(client.seek(6001));
  EXPECT_EQ(client.read(kAudioId).status, FILE_SOURCE_DATA_END);

  // No audio begins at or after 3000 ms, so the seek succeeds and lands at the end. The same
  // target fails when 5000 is given as the current time.
  ASSERT_TRUE(client.seek(3000));
  EXPECT_EQ(client.read(kAudioId).status, FILE_SOURCE_DATA_END);
  EXPECT_FALSE(client.seek(3000, FS_SEEK_DEFAULT, 5000));
  // The end that was reached is not final: a seek from there gets the sample that starts exactly
  // at its target.
  ASSERT_TRUE(client.seek(1000, FS_SEEK_DEFAULT, 0));
  EXPECT_EQ(client.read(kAudioId).timeUs, 1'000'000);
}

TEST(AsfSeek, LandsAlikeInPlainAndCompressedAudio) {
  constexpr uint32_t kUnitMs = 46;
  std::vector<Bytes> plain;
  std::vector<Bytes> compact;
  // A packet covers three units, 138 ms. Both clips hold the same units at the same times, and
  // differ just in whether a time is written for each unit or once for the packet.
  for (uint32_t time = 0; time < 3000; time += 3 * kUnitMs) {
    std::vector<Bytes> units;
    for (uint32_t i = 0; i < 3; ++i) units.push_back(noise(20, time + i));
    compact.push_back(packet({compressed(kAudioId, time, kUnitMs, units)}));
    plain.push_back(packet({unit(kAudioId, time, units[0]), unit(kAudioId, time + kUnitMs, units[1]),
                            unit(kAudioId, time + 2 * kUnitMs, units[2])}));
  }
  Client plainClient;
  Client compactClient;
  ASSERT_TRUE(plainClient.open(File{.packets = plain}.bytes()) && compactClient.open(File{.packets = compact}.bytes()));
  for (const int64_t target : {30, 46, 100, 138, 150, 1000, 2000, 2900}) {
    ASSERT_TRUE(plainClient.seek(target) && compactClient.seek(target)) << target;
    const Read landed = compactClient.read(kAudioId);
    // The landing is the first unit at or after the target: 100 gives 145 / 46 = 3, so 138 ms,
    // which begins the second packet.
    EXPECT_EQ(landed.timeUs, (target + kUnitMs - 1) / kUnitMs * kUnitMs * 1000) << target;
    EXPECT_EQ(landed, plainClient.read(kAudioId)) << target;
  }
}

TEST(AsfSeek, FindsKeyFramesAmongCompressedVideo) {
  const Bytes kC = noise(20, 3);
  // The key frames are at 200 and 500 ms. They differ in content from the other frames, so a
  // landing is told by its data as well as by its time.
  const File file{
      .objects = videoStream() + headerExtension(),
      .packets = {packet({compressed(kVideoId, 0, 100, {kA, kB})}), packet({compressed(kKeyFrame, 200, 0, {kC})}),
                  packet({compressed(kVideoId, 300, 100, {kA, kB})}), packet({compressed(kKeyFrame, 500, 0, {kC})}),
                  packet({compressed(kVideoId, 600, 0, {kA})})}};
  const struct {
    int64_t targetMs;
    int64_t currentMs;
    int64_t landsMs;
  } cases[] = {
      {150, 0, 200},                       // the next key frame
      {250, 0, 500},    {450, 5000, 200},  // going back, the one before
      {650, 5000, 500}, {50, 5000, 200},   // and if there is none before, the first
  };
  Client client;
  ASSERT_TRUE(client.open(file.bytes()));
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.targetMs) + " from " + std::to_string(row.currentMs));
    ASSERT_TRUE(client.seek(row.targetMs, FS_SEEK_DEFAULT, row.currentMs));
    EXPECT_EQ(client.read(kVideoId), at(row.landsMs, kC));
  }
}

// The header of `file`, and behind it packets without end, each a millisecond later than the last.
class EndlessPort : public MemoryPort {
 public:
  // A File without packets still gives the start of its Data Object, so `m_head` ends where the
  // first packet begins.
  explicit EndlessPort(const File& file) : MemoryPort({}), m_head(file.bytes()) {}

  // The header's packet count is then the one hint of how long the clip is.
  int32_t GetContentLength(int64_t* /*length*/) override { return kNoContentLength; }
  int32_t GetAvailableOffset(int64_t* offset, bool* endOfData) override {
    *offset = INT64_MAX;
    *endOfData = true;
    return kSuccess;
  }
  int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t /*whence*/, int64_t* bytesRead) override {
    // Negative while the offset lies in the header. The packet number worked out next has no
    // meaning then and goes unused.
    const int64_t inData = offset - std::ssize(m_head);
    const auto number = static_cast<uint32_t>(inData / kPacketSize);
    // A read stops at the end of the header or of one packet, so it may return less than was asked
    // for; the caller learns how much from `bytesRead`. The number of a packet is also its time in
    // milliseconds.
    const Bytes bytes = inData < 0
                            ? slice(m_head, offset, size)
                            : slice(packet({unit(kAudioId, number, noise(9, number))}), inData % kPacketSize, size);
    *bytesRead = std::ranges::copy(bytes, buffer).out - buffer;
    return kSuccess;
  }

 private:
  Bytes m_head;
};

TEST(AsfSeek, ReachesBeyondFourGibibytes) {
  EndlessPort port({.durationMs = 20'000'000, .packetCount = 20'000'000});
  Client client;
  // Packet 19,000,000 lies 19,000,000 * 256 = 4,864,000,000 bytes into the data, more than 32 bits
  // can count.
  ASSERT_TRUE(client.open(port) && client.seek(19'000'000));
  EXPECT_EQ(client.readAll(kAudioId, 1).samples, std::vector{at(19'000'000, noise(9, 19'000'000))});
}

// Twenty seconds, at about the 64 kbit/s that the stream declares.
File steadyAudio() {
  std::vector<Bytes> packets;
  // 500 packets, 25 to a second: packet 100 is the one at 4000 ms.
  for (uint32_t time = 0; time < 20'000; time += 40) packets.push_back(packet({unit(kAudioId, time, kA)}));
  return {.packets = packets, .durationMs = 20'000};
}

// Playback passes over a broken packet, and so do the seeks.
TEST(AsfSeek, PassesOverABrokenPacket) {
  for (const size_t at : {kRefused, kDamaged}) {
    Client client;
    ASSERT_TRUE(client.open(breaking(steadyAudio(), 100, at).bytes()));
    for (int64_t target = 400; target < 20'000; target += 400) {
      ASSERT_TRUE(client.seek(target)) << target;
      // The broken packet holds the sample at 4000 ms, so just that target lands on the next one,
      // 40 ms later.
      EXPECT_EQ(client.read(kAudioId).timeUs, (target == 4000 ? 4040 : target) * 1000) << target;
    }
  }
}

TEST(AsfDownload, OpensOnceFourSecondsMoreHaveArrived) {
  // The stream declares 8000 bytes a second, so four seconds are 32,000 bytes, counted from the
  // 2000 that are there at first.
  MemoryPort port(steadyAudio().bytes(), {.arrived = 2000});
  Client client;
  // The audio track's parser is made only when the first parser has had its four seconds.
  for (const size_t more : {0, 31'999, 1, 31'999}) {
    // The steps stop one byte short of 32,000, complete it, and stop one byte short again for the
    // second parser. Each open takes up where the last one left off, so the client has to be the
    // same throughout.
    port.advance(more);
    ASSERT_FALSE(client.open(port));
    ASSERT_EQ(client.outcome(), OPEN_UNDERRUN);
  }
  port.advance(1);
  EXPECT_TRUE(client.open(port));
}

// A clip whose header does not know its rate still starts once four seconds of its data have arrived for each track.
TEST(AsfDownload, OpensLongBeforeTheEndWhereTheHeaderHasNoRate) {
  std::vector<Bytes> packets;
  for (uint32_t time = 0; time < 20'000; time += 20) {
    // One packet of 256 bytes for every 20 ms makes 12,800 bytes, or 102,400 bits, a second.
    packets.push_back(packet(
        {unit(kAudioId, time, noise(20, time)), unit(time % 500 == 0 ? kKeyFrame : kVideoId, time, noise(40, time))}));
  }
  // 102,400 bits a second, of which the video takes nine tenths of what the audio's 64,000 leave.
  constexpr size_t kFourSeconds = (64'000 + (102'400 - 64'000) * 9 / 10) / 2;
  // Neither value tells the real rate: one is the largest number there is, and the other leaves
  // nothing for the video beside the audio's 64,000.
  for (const uint32_t declared : {UINT32_MAX, 64'000U}) {
    const File file{.objects = videoStream() + audioStream() + headerExtension(),
                    .packets = packets,
                    .durationMs = 20'000,
                    .maxBitRate = declared};
    MemoryPort port(file.bytes(), {.arrived = 2000});
    Client client;
    for (const size_t more : {size_t{0}, kFourSeconds - 1, size_t{1}, kFourSeconds - 1}) {
      port.advance(more);
      ASSERT_FALSE(client.open(port)) << declared;
    }
    port.advance(1);
    ASSERT_TRUE(client.open(port)) << declared;
    // Guards the test itself: the 100,560 bytes needed must be less than half the clip, or opening
    // early would prove little.
    EXPECT_LT(2000 + 2 * kFourSeconds, file.bytes().size() / 2);
  }
}

TEST(AsfDownload, ASeekWaitsForItsPacketOrForTheClose) {
  for (const bool closes : {false, true}) {
    MemoryPort port(steadyAudio().bytes(), {.arrived = 2000});
    Client client;
    // Lets the open get the data it needs. The data for 19 seconds is still missing when the seek
    // begins.
    client.onUnderrun = [&] { return port.advance(32'000); };
    ASSERT_TRUE(client.open(port));
    // Declared after the port and the client, so the thread is joined before either of them is
    // destroyed.
    const std::jthread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Both branches are cast to void because the two calls need a common type in this
      // expression.
      closes ? void(client->CloseFile()) : void(port.advance());
    });
    // The seek succeeds if the data came and fails if the file was closed, and in both cases it
    // has to return.
    ASSERT_EQ(client.seek(19'000), !closes);
    if (!closes) {
      EXPECT_EQ(client.read(kAudioId).timeUs, 19'000'000);
    }
  }
}

TEST(AsfDownload, ASeekFailsOnceItsPacketIsGoneForGood) {
  struct ForgetfulPort : MemoryPort {
    using MemoryPort::MemoryPort;
    // From now on the port holds nothing before byte 50,000. The packet for 1000 ms, number 25,
    // lies about 6400 bytes into the data and is gone; the one for 19,000 ms lies beyond 121,600.
    int32_t GetStartOffset(int64_t* offset) override {
      *offset = 50'000;
      return kSuccess;
    }
  } port(steadyAudio().bytes());
  Client client;
  ASSERT_TRUE(client.open(port) && client.seek(19'000));
  EXPECT_FALSE(client.seek(1000));
  // After the failed seek the reading is still where the seek before it had put it.
  EXPECT_EQ(client.read(kAudioId).timeUs, 19'000'000);
}

// VC-1 in fragments, beside audio in compressed payloads.
ExpectedClip buildVc1() {
  ExpectedTrack video{.type = FILE_SOURCE_MJ_TYPE_VIDEO, .codec = FILE_SOURCE_MN_TYPE_VC1, .formatBlock = noise(22)};
  ExpectedTrack audio{.codec = FILE_SOURCE_MN_TYPE_WMA, .sampleRate = 44100, .channels = 2};
  std::vector<Bytes> packets;
  // Each frame of 200 bytes is split 120 and 80 over two packets, and the second half stands
  // behind an audio payload. A parser therefore has to hold a half-built video frame while it
  // takes audio.
  for (uint32_t time = 0; time < 6000; time += 100) {
    const uint8_t stream = time % 500 == 0 ? kKeyFrame : kVideoId;
    // The first byte is not zero, so the frame does not begin with a start code, and the sample is
    // expected with one in front.
    const Bytes frame = Bytes{0xC0} + noise(199, time + 1);
    const std::vector<Bytes> sounds = {noise(20, time + 2), noise(25, time + 3)};
    packets.push_back(packet({fragment(stream, time, 200, 0, slice(frame, 0, 120))}));
    packets.push_back(
        packet({compressed(kAudioId, time, 50, sounds), fragment(stream, time, 200, 120, slice(frame, 120))}));
    video.samples.push_back(at(time, fromHex("0000010D") + frame, stream == kKeyFrame));
    // The audio's two objects are 50 ms apart, the step given in their compressed payload, so the
    // audio runs evenly at 20 samples a second.
    audio.samples.insert(audio.samples.end(), {at(time, sounds[0]), at(time + 50, sounds[1])});
  }
  // The codec data given to the stream is the same noise that the expected format block holds.
  const File file{.objects = videoStream("WVC1", noise(22)) + audioStream() + headerExtension(), .packets = packets};
  return {.bytes = file.bytes(), .durationUs = 6'000'000, .tracks = {video, audio}};
}

INSTANTIATE_TEST_SUITE_P(BuiltAsf, Playback, Values(Clip{"vc1.wmv", buildVc1}));

}  // namespace
}  // namespace sarn::test::asf
