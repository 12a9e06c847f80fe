/*
 * Feeds program streams, put together from packs, packets and raw hex, to a Client and checks the
 * tracks, codecs, samples and times that come out. Frames are numbered, as in ac3(1) and ac3(2),
 * so that a lost, repeated or misplaced one shows up in the comparison. Timestamps go in as
 * milliseconds and come out as microseconds. Some tests name the format with kPs, while others
 * leave the parser to recognise it from the bytes. The walk test goes beneath the Client and
 * compares two ways of stepping through the same clip.
 */
#include "mp2packets.h"
#include "streams.h"

namespace sarn::test {
namespace {

using Payloads = std::vector<Bytes>;

// The header is the part that DVDs put in front of the data in private stream 1. It begins with
// the substream number, so "81 01 0001" belongs to substream 0x81.
Bytes privatePack(std::optional<uint64_t> ticks, const char* header, const Bytes& data) {
  return pack() + pes(0xBD, ticks, fromHex(header) + data);
}

TEST(Program, DeliversOneSubstreamOfPrivateStream1) {
  // Five substreams' worth of packets share id 0xBD, and 0x81 is the one delivered, though 0x80
  // has the lower number. The packet without a timestamp continues the sample before it, so ac3(3)
  // joins ac3(1) at 0 and ac3(2) stays out. The earlier packet at -500 belongs to substream 0x20
  // and must shift neither the times nor the duration, which runs from 0 to 64 ms.
  const Bytes clip = firstPack(3, 0) + privatePack(pts(-500), "20", filler(30)) +
                     privatePack(pts(0), "A1 01 0004 00 81 80", filler(12)) +
                     privatePack(pts(0), "81 01 0001", ac3(1)) + privatePack(pts(0), "80 01 0001", ac3(2)) +
                     privatePack(std::nullopt, "81 01 0001", ac3(3)) + privatePack(pts(64), "81 01 0001", ac3(4));
  Client client;
  ASSERT_TRUE(client.open(clip));
  ASSERT_EQ(client.tracks().size(), 1U);
  EXPECT_EQ(client->GetClipDuration(), 64'000U);
  EXPECT_EQ(client.readAll(0xBD).samples, (std::vector<Sample>{{ac3(1) + ac3(3), 0}, {ac3(4), 64'000}}));
}

TEST(Program, DeliversDvdLpcmWithoutItsHeaders) {
  Client client;
  // In the sixth header byte, 0x11, the two top bits 00 mean 16-bit samples, the next bits 01 mean
  // 96 kHz, and the low three bits 001 mean two channels. DVD samples are big-endian and come out
  // little-endian, so 0102 0304 is read as 0201 0403.
  ASSERT_TRUE(client.open(firstPack(1, 0) + privatePack(pts(0), "A0 01 0004 00 11 80", fromHex("0102 0304")), kPs));
  EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 96000U);
  EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, 2U);
  EXPECT_EQ(client.read(0xBD).data, fromHex("0201 0403"));
}

TEST(Program, ReadsOnPastStrayBytesPaddingAndEndCodes) {
  // The first 0xC0 packet has neither a timestamp nor a frame and must yield nothing. The filler
  // in 0xC1 must not become a second track. An end code followed by another pack does not end the
  // clip: the frame at 42 ms is still read before the end of data is reported.
  const Bytes clip = firstPack(2, 0) + pes(0xC0, std::nullopt, filler(9)) +
                     pes(0xC0, pts(0), adts(300, 1) + adts(300, 2)) + fromHex("47 00 00 47") +
                     pes(0xC1, pts(0), filler(400)) + fromHex("000001B9") + pack() + pes(0xC0, pts(42), adts(300, 3)) +
                     startCoded(0xBE, Bytes(20, 0xFF)) + fromHex("000001B9");
  Client client;
  ASSERT_TRUE(client.open(clip));
  ASSERT_EQ(client.tracks().size(), 1U);
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_AAC_ADTS);
  const Reading audio = client.readAll(0xC0);
  EXPECT_EQ(audio.payloads(), (Payloads{adts(300, 1) + adts(300, 2), adts(300, 3)}));
  EXPECT_EQ(audio.end, FILE_SOURCE_DATA_END);
}

TEST(Program, ReadsMpeg1HeadersButDoesNotListTheVideo) {
  // The MPEG-1 pack header takes 12 bytes, and slice() drops the 14-byte MPEG-2 one from
  // firstPack() to keep the system header behind it. In the first sound packet FFFF is stuffing
  // and 4020 the buffer size, both in front of the timestamp. In the second, 0F says that there is
  // no timestamp, so mp3(2) joins the sample of mp3(1).
  const Bytes clip = fromHex("000001BA 2100010001 800001") + slice(firstPack(1, 1), 14) +
                     startCoded(0xE0, timeStamp(pts(0)) + picture(true)) +
                     startCoded(0xC0, fromHex("FFFF 4020") + timeStamp(pts(0)) + mp3(1)) +
                     startCoded(0xC0, fromHex("FF 0F") + mp3(2));
  Client client;
  ASSERT_TRUE(client.open(clip, kPs));
  ASSERT_EQ(client.tracks().size(), 1U);
  EXPECT_EQ(client.read(0xC0).data, mp3(1) + mp3(2));
}

TEST(Program, TakesItsStreamsFromItsMap) {
  // After two bytes of descriptors the map lists nine bytes of streams: five for type 02 on 0xE2,
  // with one byte of descriptors, and four for type 03 on 0xC3. Video on 0xE0 comes first in the
  // clip but is not in the map, so 0xE2 must win.
  const Bytes map = startCoded(0xBC, fromHex("E0FF 0002 0000 0009 02E2 0001 00 03C3 0000 00000000"));
  Client client;
  ASSERT_TRUE(client.open(firstPack(1, 1) + map + pes(0xE0, pts(0), picture(true)) + pes(0xC3, pts(0), mp3()) +
                          pes(0xE2, pts(0), filler(3) + picture(true))));
  EXPECT_EQ(client.video().id, 0xE2U);
  EXPECT_EQ(client.video().info.videoTrackInfo.frameRate, 25.0F);
  EXPECT_EQ(client.audio().id, 0xC3U);
}

// A clip cut anywhere begins in the middle of a picture.
TEST(Program, ListsVideoWhoseFirstPacketBeginsWithoutAHeader) {
  // The rows guard against taking one codec for another. Read as H.264, the HEVC picture header
  // 2801 would be a picture parameter set, since 0x28 & 0x1F is 8. The MPEG-4 start code 00000100
  // begins a picture in MPEG-2. In the third row, slices that are no IDR pictures come before the
  // parameter sets and must not hide them.
  const struct {
    const char* name;
    Bytes payload;
    FileSourceMnMediaType codec;
  } rows[] = {
      {"MPEG-2", filler(30) + picture(true), FILE_SOURCE_MN_TYPE_MPEG2},
      {"H.264", filler(30) + fromHex("00000001 09F0 00000001 6742001EDA0507E4 00000001 68CE 00000001 658880"),
       FILE_SOURCE_MN_TYPE_H264},
      {"H.264 behind the pictures before it",
       filler(30) + fromHex("00000001 419A20 000001 419A40 00000001 6742001EDA0507E4 00000001 68CE 00000001 658880"),
       FILE_SOURCE_MN_TYPE_H264},
      {"HEVC, whose start code is H.264's",
       fromHex("00000001 40010C01FFFF01600000030090000003000003001E959809"
               "00000001 42010101600000030090000003000003001EA020810596566924CAF0168080000003008000000C84"
               "00000001 4401C172B42240 00000001 2801AF1D80BCD7C38D"),
       FILE_SOURCE_MN_TYPE_HEVC},
      {"HEVC behind the tail of a picture",
       filler(30) + fromHex("00000001 40010C01FFFF01600000030090000003000003001E959809"
                            "00000001 42010101600000030090000003000003001EA020810596566924CAF0168080000003008000000C84"
                            "00000001 4401C172B42240 00000001 2801AF1D80BCD7C38D"),
       FILE_SOURCE_MN_TYPE_HEVC},
      {"MPEG-4", filler(30) + fromHex("00000100 00000120 00C48D8800CD0A041E1463 000001B6 10AA"),
       FILE_SOURCE_MN_TYPE_MPEG4},
      {"MPEG-4 sequence",
       filler(30) + fromHex("000001B0 01 000001B5 09 00000100 00000120 00C48D8800CD0A041E1463 000001B6 10AA"),
       FILE_SOURCE_MN_TYPE_MPEG4},
  };
  for (const auto& row : rows) {
    Client client;
    ASSERT_TRUE(client.open(firstPack(1, 1) + pes(0xE0, pts(0), row.payload) + pes(0xC0, pts(0), mp3(1)) + pack() +
                            pes(0xC0, pts(24), mp3(2))));
    EXPECT_EQ(client.video().codec, row.codec) << row.name;
  }
}

// A clip cut anywhere also begins in the middle of an audio frame, whose tail may hold twelve set bits.
TEST(Program, ListsMpegAudioWhoseFirstPacketBeginsInsideAFrame) {
  // The last row is the hardest: its 24 bytes are a whole ADTS frame, so a step by the frame's
  // length lands exactly on mp3(1), which starts with set bits too. A check that only looks for
  // another sync word there would settle on AAC.
  const struct {
    const char* name;
    Bytes tail;
  } rows[] = {
      {"plain tail", filler(20)},
      {"tail like an ADTS frame longer than the packet", slice(adts(1500, 7), 0, 20)},
      {"tail like an ADTS frame further in", filler(5) + slice(adts(1500, 7), 0, 20)},
      {"tail like an ADTS frame that MPEG audio follows", slice(adts(24, 7), 0, 24)},
  };
  for (const auto& row : rows) {
    Client client;
    ASSERT_TRUE(client.open(
        firstPack(1, 0) + pes(0xC0, pts(0), row.tail + mp3(1) + mp3(2)) + pack() + pes(0xC0, pts(48), mp3(3)), kPs))
        << row.name;
    EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_MP3) << row.name;
    EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 48000U) << row.name;
  }
}

// A clip cut from a longer one begins inside a pack. DVDs repeat the system header at the start of each unit.
TEST(Program, OpensWhenCutInsideAPack) {
  Bytes whole;
  for (int n = 0; n < 6; ++n)
    whole = whole + (n % 3 == 0 ? firstPack(1, 0) : pack()) + pes(0xC0, pts(100 * n), adts(300, n));
  // The size of the first pack together with its sound packet, from which the cuts around the
  // second pack are measured.
  const size_t firstPackSize = firstPack(1, 0).size() + pes(0xC0, pts(0), adts(300, 0)).size();
  const struct {
    size_t cut;
    // A cut costs a frame only when it reaches into that frame's packet. At firstPackSize + 1 only
    // the second pack header is damaged, so frame 1 survives. At firstPackSize + 20 the cut lies
    // six bytes behind that 14-byte header, inside the packet, and frame 2 comes first.
    int first;  // the first frame that comes out
  } rows[] = {
      {1, 0}, {4, 0}, {14, 0}, {30, 1}, {firstPackSize - 1, 1}, {firstPackSize + 1, 1}, {firstPackSize + 20, 2}};
  for (const auto& row : rows) {
    for (const FileSourceFileFormat hint : {FILE_SOURCE_UNKNOWN, kPs}) {
      SCOPED_TRACE("cut at " + std::to_string(row.cut) + (hint == kPs ? ", named" : ", by its packs"));
      Client client;
      ASSERT_TRUE(client.open(slice(whole, row.cut), hint));
      Payloads frames;
      std::vector<int64_t> times;
      for (int n = row.first; n < 6; ++n) {
        frames.push_back(adts(300, n));
        // Times count from the first frame delivered, not from the start of the uncut stream: with
        // first = 2, frame 2 is at 0 and frame 5 at 300'000.
        times.push_back(100'000 * (n - row.first));
      }
      const Reading audio = client.readAll(0xC0);
      EXPECT_EQ(audio.payloads(), frames);
      EXPECT_EQ(audio.timesUs(), times);
      // Seeks count from the same zero, in milliseconds, so 200 lands two frames behind the first
      // one delivered.
      ASSERT_TRUE(client.seek(200));
      EXPECT_EQ(client.read(0xC0).data, adts(300, row.first + 2));
    }
  }
}

// Cut at a frame of its sound, a program stream begins as a raw audio stream would.
TEST(Program, OpensAsItselfWhenCutAtAFrameOfItsSound) {
  Bytes whole = firstPack(1, 0) + privatePack(pts(0), "80 01 0001", ac3(1) + ac3(2) + ac3(3));
  // Taken before the loop appends more packs, so that the slice starts exactly at ac3(2). The clip
  // then opens with two bare AC-3 frames, which belong to no whole packet and must not come out;
  // the first frame expected is 4.
  const size_t cut = whole.size() - 2 * ac3().size();
  Payloads frames;
  for (int n = 4; n < 9; ++n) {
    whole = whole + (n == 6 ? firstPack(1, 0) : pack()) + privatePack(pts(32 * n), "80 01 0001", ac3(n));
    frames.push_back(ac3(n));
  }
  Client client;
  ASSERT_TRUE(client.open(slice(whole, cut)));
  EXPECT_EQ(client.readAll(0xBD).payloads(), frames);
}

// A pack header alone, or one that the item behind it belies, is no program stream; nor is another stream in which a
// pack header happens to stand.
TEST(Program, TakesNoClipForOneByAStrayPack) {
  // In the third clip a proper sound packet follows, but the pack header itself is wrong: its rate
  // field ends in C0, whose two low marker bits are clear, where a valid header has them set, as
  // in C3.
  for (const Bytes& clip :
       {filler(100) + pack() + filler(3000), filler(100) + pack() + startCoded(0xC0, filler(50)) + filler(3000),
        filler(100) + fromHex("000001BA 44000400 0401 0189C0 F8") + pes(0xC0, pts(0), filler(300))}) {
    Client client;
    EXPECT_FALSE(client.open(clip));
  }
  // Here both packs are well formed and a packet follows the first, but twenty ADTS frames stand
  // in front, and they decide the format.
  Bytes frames;
  for (int n = 0; n < 20; ++n) frames = frames + adts(300, n);
  Client client;
  ASSERT_TRUE(client.open(frames + pack() + pes(0xC0, pts(0), filler(30)) + pack() + frames));
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_AAC_ADTS);
}

// An MPEG-1 system stream opens only when the client names it. By its name it is refused, rather than taken for the
// MP3 inside it, whose frames would then hand out the headers of its packs and packets too.
TEST(Program, LeavesAnMpeg1SystemStreamOfSoundToItsName) {
  const Bytes clip = clipBytes("mpeg1-system.mpg", "ffmpeg $TONE -c:a libmp3lame -b:a 64k -f mpeg $OUT", 2);
  // Byte 4 is the first behind the start code. An MPEG-1 pack has the bits 0010 there, as in 0x21,
  // while an MPEG-2 pack begins with 01, as in 0x44. Without this check, a clip of the other kind
  // would make the refusal below fail for a misleading reason.
  ASSERT_EQ(clip.at(4) >> 4, 2) << "ffmpeg wrote no MPEG-1 pack";
  Client byName;
  EXPECT_FALSE(byName.open(clip));
  Client named;
  ASSERT_TRUE(named.open(clip, kPs));
  EXPECT_EQ(named.audio().codec, FILE_SOURCE_MN_TYPE_MP3);
}

TEST(Program, ListsH264WhoseParameterSetsAreProtected) {
  Client client;
  // Only the access unit delimiter, 09F0, is readable. No parameter set can be found behind it,
  // yet the track must be listed, with its samples marked as encrypted.
  ASSERT_TRUE(client.open(firstPack(0, 1) + pes(0xE0, pts(0), fromHex("00000001 09F0") + filler(40), noise(16))));
  EXPECT_EQ(client.video().codec, FILE_SOURCE_MN_TYPE_H264);
  EXPECT_TRUE(client.read(0xE0).info.encryptionInfo.isEncrypted);
}

TEST(Program, CutsAdtsThatComesInTransportPacketsIntoFrames) {
  // The first unit ends 100 bytes into frame 4, and the second carries the other 100 and then
  // frame 5. A timestamp belongs to the first frame that starts in its packet, so 200 ms goes to
  // frame 5 and not to the rest of frame 4. Frames in between advance by 1024 samples at 48 kHz,
  // or 21.333 ms, which puts frame 4 at 142'666.
  const Bytes frames = adts(200, 2) + adts(200, 3) + adts(200, 4);
  TransportWriter ts;
  ts.unit(0xC0, pes(0xC0, pts(100), slice(frames, 0, 500)))
      .unit(0xC0, pes(0xC0, pts(200), slice(frames, 500) + adts(200, 5)));
  Client client;
  ASSERT_TRUE(client.open(firstPack(1, 0) + pes(0xC0, pts(0), adts(200, 1)) + ts));
  EXPECT_EQ(client.readAll(0xC0).samples, (std::vector<Sample>{{adts(200, 1), 0},
                                                               {adts(200, 2), 100'000},
                                                               {adts(200, 3), 121'333},
                                                               {adts(200, 4), 142'666},
                                                               {adts(200, 5), 200'000}}));
}

// A track's walk passes over the other streams' items in one go where the window holds them; it must come to the same
// place, pack and item as findProgramItem() one item after the other, wherever the window ends.
TEST(Program, PassesOverOtherStreamsAsTheWalkOfEachItemWould) {
  // The clip mixes what the walk has to tell apart: MPEG-2 packs around an MPEG-1 one, a pack
  // header with two stuffing bytes (FA FFFF), padding, private stream 2 (0xBF), and stray bytes
  // that count as no item. firstPack() gives two of the 13 items, its pack header and its system
  // header.
  const Bytes clip = firstPack(2, 1) + pes(0xC0, pts(0), filler(50)) + pack() + startCoded(0xBE, Bytes(20, 0xFF)) +
                     pes(0xE0, pts(0), picture(true)) + fromHex("000001BA 2100010001 800001") +
                     pes(0xBD, pts(0), fromHex("80 01 0001") + ac3()) +
                     fromHex("000001BA 44000400 0401 0189C3 FA FFFF") + startCoded(0xBF, filler(30)) +
                     pes(0xC1, pts(10), filler(20)) + fromHex("47 00 00 47") + pack() + pes(0xC0, pts(24), filler(9));
  MemoryPort port(clip);
  ClipReader reader({.port = &port});
  std::vector<uint64_t> starts;
  for (mp2::WalkPosition at; auto item = mp2::findProgramItem(reader, at);) {
    starts.push_back(item->offset);
    at = item->behind();
  }
  ASSERT_EQ(starts.size(), 13U);
  // 0x1E0 does not fit in a one-byte stream id, so it tries a track whose number must not be
  // confused with 0xE0.
  for (const uint32_t id : {0xC0U, 0xE0U, 0xBDU, 0x1E0U}) {
    for (const uint64_t start : starts) {
      // Starts with an empty window and grows it byte by byte, so that it ends at every place
      // inside a header or payload.
      for (size_t end = start; end <= clip.size(); ++end) {
        SCOPED_TRACE(testing::Message() << "stream " << id << " from " << start << " in a window to " << end);
        mp2::WalkPosition passedTo{.offset = start};
        const mp2::ItemsPassed passed =
            mp2::passOverOtherStreams(ByteSpan(clip).subspan(start, end - start), passedTo, id);
        mp2::WalkPosition walked{.offset = start};
        std::optional<uint64_t> lastPack;
        // Repeats the pass one item at a time. An item of the track itself, or of private stream
        // 2, must never be among those passed over.
        while (walked.offset < passedTo.offset) {
          const auto item = mp2::findProgramItem(reader, walked);
          ASSERT_TRUE(item);
          ASSERT_NE(item->id, id);
          ASSERT_NE(item->id, mp2::kPrivateStream2);
          if (item->id == mp2::kPackHeader) lastPack = item->offset;
          walked = item->behind();
        }
        // The loop stops at or behind passedTo, so equality also proves that the pass ended on an
        // item's boundary and not inside one.
        EXPECT_EQ(walked.offset, passedTo.offset);
        EXPECT_EQ(passed.lastPack, lastPack);
        // A size of zero means that the window showed no item to stop at, which leaves nothing
        // more to compare.
        if (passed.next.size == 0) continue;
        const auto next = mp2::findProgramItem(reader, walked);
        ASSERT_TRUE(next);
        EXPECT_EQ(std::tie(next->offset, next->size, next->id, next->mpeg1Pack),
                  std::tie(passed.next.offset, passed.next.size, passed.next.id, passed.next.mpeg1Pack));
        EXPECT_TRUE(next->id == id || next->id == mp2::kPrivateStream2);
      }
    }
  }
}

TEST(Program, EstimatesTheDurationOfADownloadFromItsRate) {
  Bytes clip = firstPack(1, 0);
  for (int n = 0; n < 100; ++n) clip = clip + pack() + pes(0xC0, pts(24 * n), mp3(n));
  // Only the first 2000 bytes have arrived, so the last timestamps cannot be read yet.
  MemoryPort port(clip, {.arrived = 2000});
  Client client;
  ASSERT_TRUE(client.open(port));
  // The estimate covers the whole size, not just the bytes at hand. Twenty microseconds a byte are
  // 50'000 bytes a second, so a clip of 30'000 bytes would last 600'000 microseconds.
  EXPECT_EQ(client->GetClipDuration(), clip.size() * 20);
}

}  // namespace
}  // namespace sarn::test
