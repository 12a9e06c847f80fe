// Movie fragments built by hand, the scans that find them, and the way back to them.
#include "memoryclient.h"

namespace sarn::test {
namespace {

// The flag in a sample's flags that says it is not a sync sample; flags of 0 therefore mean sync.
constexpr int64_t kNonSync = 0x10000;
constexpr uint32_t kMoof = 0x20000;  // default-base-is-moof

/// Two tracks without samples. By 'trex' those of the first last 10, have 4 bytes and are not sync.
Bytes movie() {
  // Track 2 has no 'trex', so its fragments have to bring their own sizes.
  return moov(trak({.id = 1}) + trak({.id = 2}) + box("mvex", fullBox("trex", words({1, 1, 10, 4, kNonSync}))));
}

// The fields are written in the order given and not checked against `flags`. A caller has to list
// just what the flags announce, unless the mismatch is the point, as in the damaged cases.
Bytes tfhd(uint32_t flags, const std::vector<int64_t>& fields) { return fullBox("tfhd", words(fields), 0, flags); }
Bytes trun(uint32_t flags, const std::vector<int64_t>& fields) { return fullBox("trun", words(fields), 0, flags); }
// Version 1 is what makes the time 64 bits wide.
Bytes tfdt(uint64_t time) { return fullBox("tfdt", ByteBuilder().be64(time), 1); }
Bytes traf(const Bytes& children) { return box("traf", children); }
Bytes moof(uint32_t number, const Bytes& children) { return box("moof", fullBox("mfhd", words({number})) + children); }
// By default, two samples of track 1 that say nothing of themselves and so take duration, size and
// flags from 'trex'. This comes to 92 bytes: 64 for the 'moof' and 28 for the 'mdat'.
Bytes fragment(uint32_t number, const Bytes& children = traf(tfhd(kMoof, {1}) + trun(0, {2}))) {
  return moof(number, children) + box("mdat", noise(20));
}

/// Offset from the 'moof', size, time and sync flag.
using Placed = std::tuple<int64_t, uint32_t, int64_t, bool>;

TEST(BoxReaderFragments, RunsPlaceAndTimeTheirSamples) {
  // Two rows need some arithmetic. The traf without a base starts where the data of the one before
  // ended: 100 + 2 * 30 = 160. With a tfdt of 3 and composition offsets of -5, the first sample
  // would be at -2, which is reported as 0; the second is at 3 + 7 - 5 = 5.
  const struct {
    const char* name;
    Bytes trafs;
    std::vector<Placed> samples;
  } kCases[] = {
      {"zeros yield to trex, but not flags of zero",
       traf(tfhd(kMoof | 0x38, {1, 0, 0, 0}) + trun(1, {2, 100})),
       {{100, 4, 0, true}, {104, 4, 10, true}}},
      {"a run without an offset follows the last",
       traf(tfhd(kMoof, {1}) + trun(0x201, {1, 100, 7}) + trun(0, {0}) + trun(0, {1})),
       {{100, 7, 0, false}, {107, 4, 10, false}}},
      {"a negative offset", traf(tfhd(kMoof, {1}) + trun(1, {1, -50})), {{-50, 4, 0, false}}},
      {"a traf without a base follows the last",
       traf(tfhd(0x10, {2, 30}) + trun(1, {2, 100})) + traf(tfhd(0, {1}) + trun(0, {1})),
       {{160, 4, 0, false}}},
      {"an unknown track is skipped whole",
       traf(tfhd(kMoof, {1}) + trun(1, {1, 100})) + traf(tfhd(kMoof, {9}) + tfdt(5) + trun(1, {3, 200})),
       {{100, 4, 0, false}}},
      {"first-sample flags silence the others",
       traf(tfhd(kMoof, {1}) + trun(0x405, {2, 100, 0x2000000, 0, 0})),
       {{100, 4, 0, true}, {104, 4, 10, false}}},
      {"first-sample flags leave the others to the defaults",  // as where ffmpeg cuts fragments by size
       traf(tfhd(kMoof | 0x20, {1, 0x2000000}) + trun(5, {2, 100, 0x1010000})),
       {{100, 4, 0, false}, {104, 4, 10, true}}},
      {"each traf has its tfdt, and offsets are signed",
       traf(tfhd(kMoof, {1}) + tfdt(3) + trun(0xF01, {2, 100, 7, 1, 0, -5, 9, 2, kNonSync, -5})) +
           traf(tfhd(kMoof, {1}) + tfdt(1LL << 40) + trun(1, {1, 200})),
       {{100, 1, 0, true}, {101, 2, 5, false}, {200, 4, 1LL << 40, false}}},
  };
  for (const auto& [name, trafs, samples] : kCases) {
    SCOPED_TRACE(name);
    MemoryClient client(movie() + fragment(1, trafs));
    // The first call ends with the movie box and the second with the fragment; both report the
    // same status.
    ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
    ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
    ASSERT_EQ(client.track().frames, samples.size());
    // Goes backwards, so that no lookup can lean on having just found the sample before it.
    for (size_t i = samples.size(); i-- > 0;) {
      const SampleRecord sample = client.sample(i).value();
      // The fragment begins where the movie ends. The subtraction is unsigned and wraps for data
      // in front of the 'moof'; the cast turns it back into -50.
      const int64_t offset = int64_t(client.fileOffset(sample).value() - movie().size());
      EXPECT_EQ(Placed(offset, sample.size, sample.time, sample.sync), samples[i]);
    }
  }
}

TEST(BoxReaderFragments, DurationsOfNoSampleLeaveATrackToItsFragments) {
  // So ffmpeg writes the tables of PCM in a fragmented movie.
  const Bytes tables = tableBox("stts", 2, {0, 1}) + tableBox("stsc", 3, {}) + fullBox("stsz", words({0, 0}));
  const Bytes track = trak({.id = 1, .tables = tables + tableBox("stco", 1, {})});
  MemoryClient client(moov(track + box("mvex", fullBox("trex", words({1, 1, 10, 4, 0})))) + fragment(1));
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  EXPECT_TRUE(client.track().valid);
  EXPECT_EQ(client.track().frames, 2U);
  EXPECT_EQ(client.sample(1).value().time, 10);
}

TEST(BoxReaderFragments, ATrackFragmentHoldsAsManyRunsAsItHas) {
  // ffmpeg's interleaving gives each few samples a run of their own.
  Bytes runs = tfhd(kMoof, {1}) + trun(1, {1, 100});
  // Each run has one sample and no offset, so its place follows from all the runs before it:
  // sample 299 lies at 100 + 4 * 299 = 1296 and starts at 2990.
  for (int i = 1; i < 300; ++i) runs = runs + trun(0, {1});
  MemoryClient client(movie() + fragment(1, traf(runs)));
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  ASSERT_EQ(client.track().frames, 300U);
  // Jumps to the end, back to the start and into the middle, then takes a single step forward.
  for (const uint64_t i : {299, 0, 150, 151}) {
    const SampleRecord sample = client.sample(i).value();
    EXPECT_EQ(client.fileOffset(sample).value() - movie().size(), 100 + 4 * i);
    EXPECT_EQ(sample.time, int64_t(10 * i));
  }
}

TEST(BoxReaderFragments, DamageFailsTheParseAndAddsNoSample) {
  // A sound run precedes the damage in most of the cases. Its sample must not be added when the
  // rest of the fragment fails.
  const Bytes good = tfhd(kMoof, {1}) + trun(0, {1});
  // The short boxes lack a field that their flags or version call for, such as the 64-bit base of
  // a tfhd with flag 1. In the last row, the second traf would start where the data of the first
  // ended, but that one belongs to an unknown track and was skipped, so its end is not known.
  const std::pair<const char*, Bytes> kCases[] = {
      {"entries beyond the trun", traf(good + trun(0x200, {3, 1, 1}))},
      {"endless run", traf(good + trun(0, {-1}))},
      {"offset before the clip", traf(good + trun(1, {1, -100000}))},
      {"short tfhd", traf(tfhd(1, {1, 0}))},
      {"short tfdt", traf(good + fullBox("tfdt", words({0}), 1))},
      {"short trun", traf(good + trun(5, {1, 0}))},
      {"sizes beyond the saiz", traf(good + fullBox("saiz", ByteBuilder().u8(0).be32(2).u8(8)))},
      {"offsets beyond the saio", traf(good + fullBox("saio", words({1, 0}), 1))},
      {"base behind a skipped traf", traf(tfhd(0, {9})) + traf(tfhd(0, {1}))},
  };
  for (const auto& [name, trafs] : kCases) {
    SCOPED_TRACE(name);
    MemoryClient client(movie() + fragment(1) + fragment(2, trafs));
    client.parse();
    ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
    EXPECT_EQ(client.parse(), VIDEO_FMT_FAILURE);
    // The failure stays: parsing again does not step over the damaged fragment.
    EXPECT_EQ(client.parse(), VIDEO_FMT_FAILURE);
    // Only the two samples of the first fragment are counted.
    EXPECT_EQ(client.track().frames, 2U);
    // Seeking clears the failure. Without totals the numbers start again from 0, so sample 1 is
    // the second of the fragment sought.
    video_fmt_mp4r_seek_fragment(*client, movie().size(), {});
    EXPECT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
    EXPECT_TRUE(client.sample(1));
  }
}

TEST(BoxReaderFragments, SyncSearchCrossesRunsButNotFragments) {
  // With the lone sample of fragment 1 as number 0 and the first run here as 1, these runs hold
  // 2-4, 5-7, 8-10 and 11-12. The sync samples are 2, by the first-sample flags, and 9, by its
  // own.
  const Bytes runs = trun(4, {3, 0}) + trun(0, {3}) + trun(0x400, {3, kNonSync, 0, kNonSync}) + trun(0, {2});
  MemoryClient client(movie() + fragment(1, traf(tfhd(kMoof | 0x20, {1, 0}) + trun(0, {1}))) +
                      fragment(2, traf(tfhd(kMoof, {1}) + trun(0, {1}) + runs)));
  for (int i = 0; i < 3; ++i) client.parse();
  const auto found = [&](uint64_t sample, bool rewind) {
    // 99 stands for no answer, as no sample has that number.
    return client.syncSample(sample, rewind).value_or(SampleRecord{.sample = 99}).sample;
  };
  EXPECT_EQ(found(0, false), 2U);
  EXPECT_EQ(found(3, false), 9U);
  EXPECT_EQ(found(10, false), 99U);
  // A number beyond the end searches back from the last sample.
  EXPECT_EQ(found(500, true), 9U);
  EXPECT_EQ(found(8, true), 2U);
  // Sample 0 is a sync sample, but it belongs to the fragment before and is out of reach.
  EXPECT_EQ(found(1, true), 99U);
  // A number before the current fragment gives the first sample of it, whereas a time before it
  // fails.
  EXPECT_EQ(client.sample(0).value().sample, 1U);
  EXPECT_FALSE(client.sampleAt(0));
  EXPECT_EQ(client.last, VIDEO_FMT_FAILURE);
}

TEST(BoxReaderFragments, SyncSearchLooksBehindAFirstSampleOfItsOwn) {
  // The first sample is not sync by its own flags, while the defaults make the two behind it sync.
  // A search that judged the run by its first sample would miss them.
  MemoryClient client(movie() + fragment(1, traf(tfhd(kMoof | 0x20, {1, 0x2000000}) + trun(5, {3, 100, 0x1010000}))));
  client.parse();
  client.parse();
  const auto found = [&](uint64_t sample, bool rewind) {
    return client.syncSample(sample, rewind).value_or(SampleRecord{.sample = 99}).sample;
  };
  EXPECT_EQ(found(0, false), 1U);
  EXPECT_EQ(found(2, true), 2U);
  EXPECT_EQ(found(0, true), 99U);
}

TEST(BoxReaderFragments, AuxiliaryInfoBelongsToItsFragment) {
  const Bytes runs = tfhd(kMoof, {1}) + trun(0, {2}) + trun(0, {2000});
  // 'saiz' lists 2002 sizes: 8, 16 and 24, then 1999 times 2. They differ so that a wrong sum
  // shows up in the offsets.
  ByteBuilder listed = ByteBuilder().text("cenc").be32(0).u8(0).be32(2002).hex("08 10 18").fill(1999, 2);
  // The first fragment has a single offset for both runs, so the info of the second run continues
  // that of the first. The second fragment has a size of 16 for all and one offset per run, the
  // latter beyond 32 bits.
  const Bytes fragments[] = {
      fragment(1, traf(runs + fullBox("saiz", listed, 0, 1) + tableBox("saio", 1, {300}))),
      fragment(2,
               traf(fullBox("tfhd", words({1})) + fullBox("saiz", ByteBuilder().u8(16).be32(4)) +
                    fullBox("saio", ByteBuilder().be32(2).be64(300).be64(1LL << 33), 1) + trun(0, {2}) + trun(0, {2}))),
      fragment(3)};
  MemoryClient client(movie() + fragments[0] + fragments[1] + fragments[2]);
  // The list of 2002 sizes does not fit one delivery.
  client.piece = 100;
  const auto aux = [&](uint64_t number) {
    const SampleRecord sample = client.sample(number).value();
    return std::pair<int64_t, int64_t>(sample.aux_info_size, sample.aux_info_offset - client.track().moof_offset);
  };
  using Pair = std::pair<int64_t, int64_t>;
  client.parse();
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  // The sizes of the 2001 samples before it add up: the three listed ones and 1998 of the rest.
  EXPECT_EQ(aux(2001), Pair(2, 300 + 8 + 16 + 24 + 1998 * 2));
  EXPECT_EQ(aux(2), Pair(24, 324));
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  EXPECT_EQ(aux(2003), Pair(16, 316));
  // The second sample of the second run, counted from that run's own offset.
  EXPECT_EQ(aux(2005), Pair(16, (1LL << 33) + 16));
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  EXPECT_EQ(aux(2006).first, 0);
}

TEST(BoxReaderFragments, KeptTotalsLeadBackToAFragment) {
  const Bytes first = fragment(1, traf(tfhd(kMoof, {1}) + tfdt(500) + trun(0, {2})));
  MemoryClient client(movie() + first + fragment(2) + fragment(3));
  client.parse();
  client.parse();
  // Taken after the first fragment, so they hold what the track amounts to just before the second.
  const video_fmt_track_totals_type totals = video_fmt_mp4r_totals(*client, 0);
  client.parse();
  client.parse();
  EXPECT_EQ(client.sample(5).value().dts, 550U);

  video_fmt_mp4r_seek_fragment(*client, movie().size() + first.size(), {&totals, 1});
  // The seek only moves; there are no samples to ask for until the next parse.
  EXPECT_FALSE(client.sample(2));
  ASSERT_EQ(client.parse(), VIDEO_FMT_FRAGMENT);
  const SampleRecord sample = client.sample(3).value();
  // The time goes on from the first fragment: 500 + 3 * 10 = 530. The offset counts the track's
  // own bytes, 3 * 4 = 12, and the duration is that of four samples without the 500 at the start.
  EXPECT_EQ(std::tuple(sample.dts, sample.offset, client.track().media_duration), std::tuple(530U, 12U, 40U));
}

TEST(BoxReaderFragments, ParseResumesWhereverTheDataStops) {
  // A size of 1 says that the real one follows in 64 bits: 16 bytes of header and 4 of content.
  const Bytes large = ByteBuilder().be32(1).text("mdat").be64(20).be32(0);
  const Bytes clip =
      large + Mp4Movie{.tracks = {{"vide", {visualEntry("avc1", avcC())}, {noise(9), noise(8), noise(7)}}},
                       .samplesPerFragment = 2,
                       .fragmentBoxes = box("uuid", noise(20))};
  MemoryClient whole(clip);
  while (whole.parse() == VIDEO_FMT_FRAGMENT) continue;

  MemoryClient client(clip);
  // One more byte each round, for one and the same client. The parse takes all it can get before
  // it has to stop for lack of data.
  for (client.available = 0; client.available < clip.size(); ++client.available) {
    while (client.parse() == VIDEO_FMT_FRAGMENT) continue;
    ASSERT_EQ(client.last, VIDEO_FMT_DATA_INCOMPLETE);
    ASSERT_FALSE(client->last_end_of_data);
    // A scan between two parses must not disturb the place where the parse resumes.
    client.peek(2);
  }
  // The same boxes in the same order as in one go, so none was lost or reported twice.
  EXPECT_EQ(client.boxes, whole.boxes);
  EXPECT_EQ(client.count(VIDEO_FMT_FRAGMENT), 3U);
  EXPECT_EQ(client.count(VIDEO_FMT_UUID), 2U);
  EXPECT_EQ(client.track().avcc.value().num_pps, 1);
  EXPECT_EQ(client.read(17, 7), noise(7));
}

TEST(BoxReaderFragments, ScansMeasureTheMovieAndFragments) {
  const Bytes brand = box("ftyp", ByteBuilder().text("isom").be32(0));
  const size_t movieEnd = brand.size() + movie().size();
  const size_t size = fragment(1).size();
  MemoryClient client(brand + movie() + fragment(5) + fragment(6) + fragment(9) + box("mfra", box("mfro")));
  const auto answer = [&] {
    return std::tuple<size_t, size_t, size_t>(client->fragment_found, client->fragment_offset, client->fragment_size);
  };
  client.piece = 5;

  ASSERT_EQ(client.peek(0), VIDEO_FMT_FRAGMENT_PEEK);
  // 0 asks for the movie itself, here behind the brand.
  EXPECT_EQ(answer(), std::tuple(0, brand.size(), movie().size()));
  ASSERT_EQ(client.peek(7), VIDEO_FMT_FRAGMENT_PEEK);
  // No fragment is numbered 7, so the next higher one, 9, is found. The offset points behind the
  // header of its 'moof', but the size is that of the whole box, the fragment less the 28 bytes of
  // 'mdat'.
  EXPECT_EQ(answer(), std::tuple(9, movieEnd + 2 * size + 8, size - 28));
  ASSERT_EQ(client.peek(1), VIDEO_FMT_FRAGMENT_PEEK);
  EXPECT_EQ(answer(), std::tuple(5, movieEnd + 8, size - 28));
  EXPECT_EQ(client.peek(10), VIDEO_FMT_INFO);
  ASSERT_EQ(client.scan(6), VIDEO_FMT_FRAGMENT_SIZE);
  EXPECT_EQ(client->fragment_size, size);
  EXPECT_EQ(client.scan(10), VIDEO_FMT_DATA_INCOMPLETE);
  EXPECT_EQ(client.scan(0), VIDEO_FMT_FAILURE);  // a fragment comes before any 'mdat'

  client->dash_mode = true;
  // In this mode the peek starts at the given position, so asking for 1 finds 6, the first
  // fragment from there on.
  client->abs_size_retrieve_pos = movieEnd + size;
  ASSERT_EQ(client.peek(1), VIDEO_FMT_FRAGMENT_PEEK);
  EXPECT_EQ(client->fragment_found, 6U);

  MemoryClient plain(brand + movie() + box("mdat") + box("moof", box("mfhd")));
  ASSERT_EQ(plain.scan(0), VIDEO_FMT_FRAGMENT_SIZE);
  // The size reaches from the start of the clip to the 'mdat', brand included.
  EXPECT_EQ(plain->fragment_size, movieEnd);
  EXPECT_EQ(plain.peek(1), VIDEO_FMT_FAILURE);
}

TEST(BoxReaderFragments, PeeksGoOnFromTheLastFragment) {
  ByteBuilder clip = ByteBuilder().bytes(movie());
  for (uint32_t number = 1; number <= 300; ++number) clip.bytes(fragment(number));
  MemoryClient client(clip);
  client.parse();
  // Measures a peek by the bytes the client had to hand out for it.
  const auto costOfPeek = [&](uint32_t number) {
    client.bytesDelivered = 0;
    EXPECT_EQ(client.peek(number), VIDEO_FMT_FRAGMENT_PEEK);
    EXPECT_EQ(client->fragment_found, number);
    return client.bytesDelivered;
  };
  costOfPeek(280);
  // 1024 bytes are about 11 fragments of 92 bytes, far less than walking past the 280 before it.
  EXPECT_LE(costOfPeek(281), 1024U);
  // Fragment 200, behind 199 others. Parsing it gives the next peek a new place to start from,
  // although the last one had got as far as 281.
  video_fmt_mp4r_seek_fragment(*client, movie().size() + 199 * fragment(1).size(), {});
  client.parse();
  EXPECT_LE(costOfPeek(201), 1024U);
}

}  // namespace
}  // namespace sarn::test
