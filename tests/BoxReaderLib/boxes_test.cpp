// The walk over the boxes, the movie's headers, and boxes that lie.
#include "boxcursor.h"
#include "memoryclient.h"

namespace sarn::test {
namespace {

// Only the size word changes and the contents keep their length, so the box lies about itself. A
// size of 0 means that it reaches to the end of what holds it.
Bytes claiming(uint32_t size, Bytes someBox) { return words({size}) + slice(someBox, 4); }

/// The same box with a 64-bit size.
Bytes widened(const Bytes& someBox) {
  // A 32-bit size of 1 announces a 64-bit one behind the type. Those 8 bytes belong to the box, so
  // the new size counts them too.
  return ByteBuilder().be32(1).bytes(slice(someBox, 4, 4)).be64(someBox.size() + 8).bytes(slice(someBox, 8));
}

Bytes nested(size_t levels) { return levels == 0 ? Bytes() : box("udta", nested(levels - 1)); }

TEST(BoxCursor, StopsAtABoxThatDoesNotFit) {
  // The long header takes 16 bytes, so a size of 18 leaves a payload of 2.
  const Bytes large = ByteBuilder().be32(1).text("wide").be64(18).be16(7);
  const Bytes two = box("free", noise(3)) + large;
  // Seven bytes are too few for a header and are passed over without a fault. Sizes of 7, below
  // the header's own 8, and of 9, for a box of 8 bytes, are faults, and so is a 64-bit size that
  // is cut off.
  for (const auto& [tail, count, ok] : {std::tuple(Bytes(7), 2, true),
                                        {claiming(0, box("rest", noise(5))), 3, true},
                                        {claiming(7, box("runt")), 2, false},
                                        {claiming(9, box("long")), 2, false},
                                        {slice(large, 0, 12), 2, false}}) {
    const Bytes bytes = two + tail;
    BoxCursor cursor(bytes, 100);
    const Box wide = cursor.find(fourCC("wide")).value();
    // Positions count from the base of 100 given to the cursor: 'free' takes 11 bytes, so 'wide'
    // starts at 111 and its payload at 111 + 16 = 127.
    EXPECT_EQ(std::tuple(wide.start(), wide.offset, wide.payload.size()), std::tuple(111U, 127U, 2U));
    // find() has left the cursor behind 'wide', so this step meets the tail. It must come before
    // ok(), which can report the fault only once the cursor has reached it.
    EXPECT_EQ(cursor.next() ? 3 : 2, count);
    EXPECT_EQ(cursor.ok(), ok);
  }
}

TEST(BoxReader, ReadsTheHeadersOfMovieAndTracks) {
  const Bytes brands = box("ftyp", ByteBuilder().text("isom").be32(0).text("isomdash"));
  // The first edit has a media time of -1, an empty edit that delays the track by 300; the second
  // starts at media time 7. The 'sync' reference names seven tracks, one more than a record keeps.
  const Bytes delayed =
      box("edts", tableBox("elst", 3, {300, -1, 0, 900, 7, 0})) +
      box("tref", box("sync", words({1, 2, 3, 4, 5, 6, 7}))) +
      box("udta", box("rand", fromHex("01000000 00000000")) + box("vinf", fromHex("00000000 19000102")));
  // Version 1 of the list has 64-bit fields, and 2^33 would not survive being cut to 32 bits.
  const Bytes trimmed = box("edts", fullBox("elst", ByteBuilder().be32(1).be64(900).be64(1LL << 33).be32(0), 1));
  const Bytes ignored = box("edts", tableBox("elst", 3, {1, 1, 0, 2, 2, 0, 3, 3, 0}));
  // Seven tracks go in and six streams come out: the last, with the id 99, finds no room.
  MemoryClient client(brands + box("udta", box("rqmt", fromHex("00000000 00000102"))) +
                      moov(trak({.id = 7, .boxes = delayed, .matrix = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0}}) +
                           trak({.boxes = trimmed}) + trak({.boxes = ignored}) + trak({.handler = "text"}) + trak() +
                           trak() + trak({.id = 99}) + box("udta", box("rand", Bytes(8, 1)))));
  client->track_type_mask = VIDEO_FMT_TAKE_AUDIO;
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);

  const video_fmt_file_info_type& movie = client.info.info.file_info;
  EXPECT_EQ(std::tuple(movie.timescale, movie.duration, movie.next_track_id), std::tuple(600U, 1200U, 9U));
  EXPECT_EQ(std::tuple(movie.rand, movie.rqmt[0], movie.rqmt[1]), std::tuple(0, 2, 1));
  EXPECT_EQ(client.count(VIDEO_FMT_UDTA_ATOM), 1U);
  // The brands include 'dash', but that does not switch the mode on here.
  EXPECT_FALSE(client->dash_mode);
  EXPECT_EQ(client.info.info.num_streams, 6U);

  const Record& first = client.track(0);
  // The matrix holds 16.16 fixed-point numbers, so 0x10000 is 1.0 and the four set a turn of 90
  // degrees.
  EXPECT_EQ(std::tuple(first.track_id, first.rotation, first.tref_count, first.tref_track_ids[5]),
            std::tuple(7U, 90U, 6U, 6U));
  EXPECT_EQ(std::tuple(first.track_rand, first.frame_rate, first.vinf_word), std::tuple(1, 25.F, 0x102));
  const auto edit = [&](uint32_t stream) {
    const Record& track = client.track(stream);
    return std::array{track.edit_start_delay, track.edit_media_time, track.edit_duration};
  };
  using Edit = std::array<uint64_t, 3>;
  // Behind a delay the second edit's duration of 900 is not kept, while a single edit keeps its
  // own.
  EXPECT_EQ(edit(0), (Edit{300, 7, 0}));
  EXPECT_EQ(edit(1), (Edit{0, 1LL << 33, 900}));
  // Three edits fit neither pattern, so none of them is applied.
  EXPECT_EQ(edit(2), Edit{});
  EXPECT_EQ(std::tuple(client.track(3).type, client.track(3).valid), std::tuple(VIDEO_FMT_STREAM_UNKNOWN, false));
  EXPECT_TRUE(client.track(4).valid);
}

TEST(BoxReader, BoxesThatLieFailOnceOrAreSkipped) {
  // An invalid track still lets the parse succeed; an unreadable one passes the parse as valid and
  // fails when its sample is fetched.
  enum Outcome { kPlays, kInvalidTrack, kUnreadable, kFails };
  const Bytes tables = plainTables(2, 4);
  // The extra box follows a full set of good tables. Where it repeats one of them, the later box
  // counts, which is how an empty 'stsc' can spoil a track that would play.
  const auto withTable = [&](const Bytes& more) { return moov(trak({.tables = tables + more})); };
  const auto withEntry = [&](const Bytes& entry) { return moov(trak({.entries = entry, .tables = tables})); };
  const Bytes good = trak({.tables = tables});
  // Many cases sit right at a limit: 19 levels play and 20 fail, and 'tkhd' and 'trex' are one
  // byte short. The 'mdat' of 2^64 - 4 bytes starts at 8, so its end would wrap round to 4. A
  // child that passes its parent's end is tolerated, but not one that claims more than the whole
  // parent.
  const std::tuple<const char*, Bytes, Outcome> kCases[] = {
      {"19 levels", nested(19) + moov(good), kPlays},
      {"20 levels", nested(20) + moov(good), kFails},
      {"to the end of the clip", claiming(0, moov(good)), kPlays},
      {"zeros between boxes", moov(Bytes(8) + good + Bytes(6)) + Bytes(9), kPlays},
      {"child beyond its parent's end", moov(good + claiming(100, box("free"))), kPlays},
      {"child larger than its parent", moov(good + claiming(10000, box("free"))), kFails},
      {"mdat beyond 2^64", box("free") + ByteBuilder().be32(1).text("mdat").be64(-4), kFails},
      {"short uuid", moov(box("uuid", Bytes(15)) + good), kPlays},
      {"moov and free with 64-bit sizes", widened(box("free")) + widened(moov(widened(good))), kPlays},
      {"ftyp of many brands", box("ftyp", ByteBuilder().text("isom").be32(0).fill(2000)) + moov(good), kPlays},
      {"short elst", moov(good + box("edts", fullBox("elst", words({2, 1, 1, 0})))), kPlays},
      {"short trex", moov(good + box("mvex", fullBox("trex", Bytes(19)))), kFails},
      {"short tkhd", moov(box("trak", fullBox("tkhd", Bytes(79)))), kFails},
      {"table without a track", moov(tables), kFails},
      {"short stco", withTable(fullBox("stco")), kFails},
      {"stsz without fields", withTable(box("stsz")), kFails},
      {"stsz count", withTable(fullBox("stsz", words({0, 3, 1, 1}))), kFails},
      {"stz2 field size", withTable(fullBox("stz2", words({12, 0}))), kFails},
      {"ctts count", withTable(fullBox("ctts", words({2, 1, 1}))), kFails},
      {"saiz and saio in stbl", withTable(fullBox("saiz", Bytes(5)) + fullBox("saio", Bytes(4))), kPlays},
      {"short saiz in stbl", withTable(fullBox("saiz", Bytes(3))), kFails},
      {"stts count", withTable(fullBox("stts", words({2, 1, 1}))), kInvalidTrack},
      {"stss count", withTable(fullBox("stss", words({-1, 1}))), kInvalidTrack},
      {"stsc count", withTable(fullBox("stsc", words({1, 1, 1}))), kInvalidTrack},
      {"co64 count", withTable(fullBox("co64", words({2, 0, 0}))), kInvalidTrack},
      {"no chunks", withTable(tableBox("stco", 1, {})), kInvalidTrack},
      {"empty stss", withTable(tableBox("stss", 1, {})), kPlays},
      {"too few chunks", withTable(tableBox("stsc", 3, {1, 1, 1})), kUnreadable},
      {"chunks of no samples", withTable(tableBox("stsc", 3, {1, 0, 1})), kUnreadable},
      {"empty stsc", withTable(tableBox("stsc", 3, {})), kUnreadable},
      {"set beyond the avcC", withEntry(visualEntry("avc1", box("avcC", fromHex("01 42 C0 0B FF E1 0009 67")))),
       kFails},
      {"short av1C", withEntry(visualEntry("av01", box("av1C", fromHex("810000")))), kFails},
      {"av1C without OBUs", withEntry(visualEntry("av01", box("av1C", fromHex("81000000")))), kPlays},
      {"descriptor beyond the esds", withEntry(audioEntry("mp4a", fullBox("esds", fromHex("03 7F 0000")))), kFails},
      {"esds out of place", withEntry(visualEntry("avc1", avcC() + aacEsds())), kPlays},
  };
  for (const auto& [name, clip, expected] : kCases) {
    MemoryClient client(clip);
    Outcome outcome = kFails;
    if (client.parse() == VIDEO_FMT_INFO && !client.track().valid) {
      // Reached also when the parse gave its information and the track is valid, so tables that
      // only look sound are put to use here.
      outcome = kInvalidTrack;
    } else if (client.last == VIDEO_FMT_INFO) {
      outcome = client.sample(1).value().sync != 0 && client.read(4, 4) ? kPlays : kUnreadable;
    }
    EXPECT_EQ(outcome, expected) << name;
    // A failure must be reported exactly once, whether the parse or the later read meets it; an
    // invalid track is no failure.
    EXPECT_EQ(client.count(VIDEO_FMT_FAILURE), expected == kFails || expected == kUnreadable ? 1U : 0U) << name;
  }
}

Mp4Movie twoTracks(size_t samplesPerFragment) {
  // Three samples at two per fragment make one fragment of two and one of a single sample, so both
  // full and partly filled fragments occur.
  const std::vector<Bytes> samples = {noise(5), noise(6), noise(7)};
  return {.tracks = {{.handler = "vide",
                      .entries = {visualEntry("avc1", avcC())},
                      .samples = samples,
                      .auxiliaryInfo = samples,
                      .tableBoxes = tableBox("ctts", 2, {1, 5}) + tableBox("stss", 1, {2})},
                     aacTrack(samples)},
          .samplesPerFragment = samplesPerFragment};
}

// The sanitizers and the client's own checks are the judges.
TEST(BoxReader, NoWordOfAClipIsTrusted) {
  // The same movie is tried with its samples described in one place and again in fragments, which
  // go through other boxes.
  for (const Bytes& clip : {Bytes(twoTracks(0)), Bytes(twoTracks(2))}) {
    // Steps of two bytes also hit 16-bit fields and words that straddle two fields.
    for (size_t at = 0; at + 4 <= clip.size(); at += 2) {
      // As 32-bit words these are nothing, a size one byte past a bare header, and the largest
      // value, 2^32 - 1.
      for (const int64_t lie : {0, 9, -1}) {
        MemoryClient client(slice(clip, 0, at) + words({lie}) + slice(clip, at + 4));
        // A lie that gets through one parse may do its harm in a later one, so up to three are
        // made, with lookups and reads after each.
        for (uint32_t round = 0; round < 3 && client.parse() != VIDEO_FMT_FAILURE; ++round) {
          client.peek(round);
          for (const Record& track : client->streams()) {
            if (const auto sample = client.syncSample(UINT64_MAX, true, track.stream_num)) {
              // Eight bytes are more than any of the samples, which have 5 to 7, so the read also
              // runs over a sample's end.
              client.read(sample->offset, 8, track.stream_num);
            }
            // The result does not matter, since a damaged clip may give any time; the lookup only
            // has to stay within its memory.
            client.sampleAt(150, track.stream_num);
          }
        }
        // Checked after every lie, so that the message names the word and the value that broke
        // something.
        ASSERT_FALSE(HasFailure()) << lie << " at " << at;
      }
    }
  }
}

TEST(BoxReader, SurvivesEachAllocationFailing) {
  std::vector<int> outcomes;
  // Each run makes the allocation of that number fail. The movie needs five, so the sixth run has
  // none left to fail and shows the normal outcome.
  for (size_t failing = 1; failing <= 6; ++failing) {
    MemoryClient client(twoTracks(0), failing);
    // If the first allocation fails there is no reader to parse with, and -1 stands for that.
    outcomes.push_back(client.created() ? int(client.parse()) : -1);
  }
  // The reader, a track, its 'avcC', a track, and the copy of the 'esds', which the parse can do without.
  EXPECT_EQ(outcomes, (std::vector<int>{-1, VIDEO_FMT_FAILURE, VIDEO_FMT_FAILURE, VIDEO_FMT_FAILURE, VIDEO_FMT_INFO,
                                        VIDEO_FMT_INFO}));
}

}  // namespace
}  // namespace sarn::test
