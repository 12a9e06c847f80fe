// The samples of a movie: against ffprobe, and against a model of tables that no muxer writes.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "boxcursor.h"
#include "memoryclient.h"
#include "support/files.h"

namespace sarn::test {
namespace {

/// Composition time, decode time, size, file offset and sync flag.
using Packet = std::tuple<int64_t, uint64_t, uint64_t, uint64_t, bool>;

constexpr const char* kListPackets =
    "ffprobe -v fatal -ignore_editlist 1 -of csv=p=0 -show_entries packet=stream_index,pts,dts,size,pos,flags ";

std::vector<std::vector<Packet>> readListing(const std::string& path) {
  std::ifstream listing(path);
  std::vector<std::vector<Packet>> tracks(2);
  for (std::string line; std::getline(listing, line);) {
    if (line.empty()) continue;
    std::ranges::replace(line, ',', ' ');
    size_t stream = 0;
    std::string flags;
    Packet packet;
    auto& [time, dts, size, offset, sync] = packet;
    std::istringstream(line) >> stream >> time >> dts >> size >> offset >> flags;
    sync = flags.starts_with('K');
    tracks.at(stream).push_back(packet);
  }
  return tracks;
}

/// Of a clip that makeClip keeps.
std::vector<std::vector<Packet>> probePackets(const std::string& path) {
  return readListing(makeClip("packets.csv", kListPackets + path + " > $OUT"));
}

/// The records of every sample of two tracks, as the parse brings them, with their bytes checked against the clip.
std::vector<std::vector<Packet>> readPackets(MemoryClient& client) {
  std::vector<std::vector<Packet>> found(2);
  while (client.parse() == VIDEO_FMT_INFO || client.last == VIDEO_FMT_FRAGMENT) {
    for (uint32_t stream = 0; stream < 2; ++stream) {
      while (const auto sample = client.sample(found[stream].size(), stream)) {
        const std::optional<Bytes> bytes = client.read(sample->offset, sample->size, stream);
        const uint64_t offset = client.state(stream).sample_offset;
        const uint64_t hole = offset >= client.holeAt + client.holeSize ? client.holeSize : 0;
        EXPECT_EQ(bytes, slice(client.clip, offset - hole, sample->size));
        found[stream].emplace_back(sample->time, sample->dts, sample->size, offset, sample->sync);
      }
    }
  }
  EXPECT_EQ(client.last, VIDEO_FMT_DATA_INCOMPLETE);
  EXPECT_TRUE(client->last_end_of_data);
  return found;
}

// Forty seconds fill more than one window of every table.
std::string longClip() { return makeClip("long.mp4", "ffmpeg $PICTURE $TONE $H264 -c:a aac -b:a 24k $OUT", 40); }

class Muxed : public testing::TestWithParam<const char*> {};

TEST_P(Muxed, SamplesAreThePacketsOfFfprobe) {
  const std::string path = makeClip("muxed.mp4", "ffmpeg -i " + longClip() + " -c copy " + GetParam() + " $OUT");
  const std::vector<std::vector<Packet>> expected = probePackets(path);
  ASSERT_GT(expected[0].size(), 800U);

  for (const size_t piece : {SIZE_MAX, size_t{61}}) {
    MemoryClient client(readFile(path));
    client.piece = piece;
    EXPECT_EQ(readPackets(client), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(BoxReader, Muxed,
                         testing::Values("", "-movflags faststart -f mov", "-movflags frag_keyframe",
                                         "-movflags empty_moov -frag_duration 39000000",
                                         "-movflags frag_keyframe+empty_moov+omit_tfhd_offset",
                                         "-movflags frag_keyframe+separate_moof+dash"));

/// The boxes again, with each 'stco' turned into a 'co64' whose offsets lie `shift` further on.
Bytes widenChunkOffsets(const Bytes& boxes, uint64_t shift) {
  constexpr std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
  ByteBuilder out;
  BoxCursor cursor(boxes);
  while (const std::optional<Box> child = cursor.next()) {
    const std::string type(textOf(Bytes(ByteBuilder().be32(child->type))));
    if (std::ranges::find(kContainers, type) != std::end(kContainers)) {
      out.bytes(box(type, widenChunkOffsets(slice(boxes, child->offset, child->payload.size()), shift)));
    } else if (child->type == fourCC("stco")) {
      ByteReader in(child->payload);
      in.skip(4);
      ByteBuilder table = ByteBuilder().be32(in.be32());
      while (in.remaining() >= 4) table.be64(in.be32() + shift);
      out.bytes(fullBox("co64", table));
    } else {
      out.bytes(slice(boxes, child->start(), child->size()));
    }
  }
  return out;
}

TEST(BoxReader, SamplesPast4GiBAreThePacketsOfFfprobe) {
  constexpr uint64_t kHole = uint64_t{4} << 30;
  const Bytes source = readFile(longClip());
  const Box brands = BoxCursor(source).find(fourCC("ftyp")).value();
  const Box media = BoxCursor(source).find(fourCC("mdat")).value();
  const Box movie = BoxCursor(source).find(fourCC("moov")).value();
  const Bytes brandBox = slice(source, brands.start(), brands.size());
  const Bytes movieBox = slice(source, movie.start(), movie.size());
  constexpr uint64_t kLargeHeader = 16;
  const uint64_t mediaStart = brandBox.size() + widenChunkOffsets(movieBox, 0).size() + kLargeHeader + kHole;
  const Bytes front = brandBox + widenChunkOffsets(movieBox, mediaStart - media.offset) +
                      ByteBuilder().be32(1).text("mdat").be64(kLargeHeader + kHole + media.payload.size());

  // Only ffprobe sees the hole as a file, which is sparse and lasts no longer than its reading.
  const std::string path = testing::TempDir() + "past4GiB-" + std::to_string(getpid()) + ".mp4";
  {
    std::ofstream out(path, std::ios::binary);
    out << textOf(front);
    out.seekp(static_cast<std::streamoff>(mediaStart)) << textOf(media.payload) << std::flush;
    ASSERT_TRUE(out.good());
  }
  const int probed = std::system((kListPackets + path + " > " + path + ".csv").c_str());
  const std::vector<std::vector<Packet>> expected = readListing(path + ".csv");
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".csv");
  ASSERT_TRUE(probed == 0 && !expected[1].empty());
  ASSERT_GT(std::get<3>(expected[1].front()), kHole);

  MemoryClient client(front + Bytes(media.payload.begin(), media.payload.end()));
  client.holeAt = front.size();
  client.holeSize = kHole;
  client->file_size += kHole;
  client.piece = 61;
  EXPECT_EQ(readPackets(client), expected);
}

struct Shape {
  unsigned sizeBits;  // 0 for a constant size
  bool beyond4GiB;
  size_t piece;
};

void PrintTo(const Shape& shape, std::ostream* out) {
  *out << shape.sizeBits << "bits" << (shape.beyond4GiB ? "-co64" : "");
}

/// A track of 3000 samples whose tables are drawn by lot, with entries that count nothing.
struct Model {
  static constexpr size_t kCount = 3000;
  static constexpr uint64_t kHole = uint64_t{5} << 30;

  explicit Model(const Shape& shape) : samples(kCount), fileOffsets(kCount) {
    // Each draw builds on the last, and the operands of a sum have no order.
    Bytes tables = drawTimes();
    tables = tables + drawSizes(shape.sizeBits);
    tables = tables + drawChunks(shape.beyond4GiB);
    const size_t hole = shape.beyond4GiB ? kHole : 0;
    clip = ByteBuilder()
               .be32(1)
               .text("mdat")
               .be64(16 + hole + media.size())
               .bytes(media)
               .bytes(moov(trak({.tables = tables})));
  }

  size_t draw(size_t below) { return lots() % below; }

  Bytes drawTimes() {
    std::vector<int64_t> deltas, offsets, syncs;
    for (size_t i = 0, dts = 0; i < kCount;) {
      const size_t count = draw(4), delta = draw(30);
      deltas.insert(deltas.end(), {int64_t(count), int64_t(delta)});
      for (size_t n = 0; n < count && i < kCount; ++n, ++i, dts += delta) {
        samples[i] = {.sample = i,
                      .time = int64_t(dts),
                      .dts = dts,
                      .delta = delta,
                      .sync = i > 5 && i < kCount - 5 && draw(3) == 0};
        if (samples[i].sync != 0) syncs.push_back(int64_t(i + 1));
      }
    }
    for (size_t i = 0; i < kCount - 100;) {  // the last samples have no offset
      const int64_t count = int64_t(draw(5)), offset = int64_t(draw(120)) - 40;
      offsets.insert(offsets.end(), {count, offset});
      for (int64_t n = 0; n < count; ++n, ++i) samples[i].time = std::max<int64_t>(samples[i].time + offset, 0);
    }
    return tableBox("stts", 2, deltas) + tableBox("ctts", 2, offsets) + tableBox("stss", 1, syncs);
  }

  Bytes drawSizes(unsigned bits) {
    BitBuilder sizes;
    for (SampleRecord& sample : samples) {
      sample.size = bits == 0 ? 7 : uint32_t(draw(bits == 4 ? 16 : bits == 8 ? 40 : 300));
      sample.offset = data.size();
      const Bytes payload = noise(sample.size, uint32_t(sample.sample + 1));
      data.insert(data.end(), payload.begin(), payload.end());
      sizes.bits(bits, sample.size);
    }
    const bool compact = bits != 0 && bits != 32;
    return fullBox(compact ? "stz2" : "stsz", words({compact ? bits : bits == 0 ? 7 : 0, kCount}) + sizes);
  }

  Bytes drawChunks(bool wide) {
    std::vector<int64_t> runs;
    ByteBuilder offsets;
    size_t chunks = 0;
    for (size_t i = 0; i < kCount;) {
      const size_t perChunk = 1 + draw(3), description = 1 + draw(2);
      runs.insert(runs.end(), {int64_t(chunks + 1), int64_t(perChunk), int64_t(description)});
      if (draw(50) == 0) runs.insert(runs.end(), {int64_t(chunks + 1), 99, 9});  // a duplicate
      for (size_t repeat = 1 + draw(2); repeat > 0 && i < kCount; --repeat, ++chunks) {
        media.resize(media.size() + 3);
        const uint64_t base = 16 + (wide ? kHole : 0);
        offsets.be(wide ? 8 : 4, base + media.size());
        for (size_t n = 0; n < perChunk && i < kCount; ++n, ++i) {
          samples[i].sample_description_index = uint32_t(description);
          fileOffsets[i] = base + media.size();
          const Bytes payload = slice(data, samples[i].offset, samples[i].size);
          media.insert(media.end(), payload.begin(), payload.end());
        }
      }
    }
    return tableBox("stsc", 3, runs) + fullBox(wide ? "co64" : "stco", words({int64_t(chunks)}) + offsets);
  }

  std::optional<size_t> syncFrom(size_t sample, bool rewind) const {
    for (; sample < kCount; rewind ? --sample : ++sample) {
      if (samples[sample].sync != 0) return sample;
    }
    return std::nullopt;
  }

  size_t walkToTime(size_t sample, int64_t time) const {
    while (samples[sample].time > time) {
      if (sample == 0) return 0;
      --sample;
    }
    while (samples[sample].time < time && sample + 1 < kCount) ++sample;
    return sample;
  }

  std::mt19937 lots;
  std::vector<SampleRecord> samples;
  std::vector<uint64_t> fileOffsets;
  Bytes data, media, clip;
};

auto fields(const SampleRecord& r) {
  return std::tuple(r.sample, r.size, r.offset, r.time, r.dts, r.delta, r.sync, r.sample_description_index);
}

/// The model's clip, parsed, in the shape's pieces.
class Drawn : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    client.piece = GetParam().piece;
    client.holeAt = 16;
    client.holeSize = GetParam().beyond4GiB ? Model::kHole : 0;
    client->file_size += client.holeSize;
    ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  }

  Model model{GetParam()};
  MemoryClient client{model.clip};
};

TEST_P(Drawn, RequestsInAnyOrderAgreeWithTheTables) {
  client.available = 0;
  video_fmt_mp4r_largest_frame_size(*client, 0);
  EXPECT_EQ(client.track().largest_valid, GetParam().sizeBits == 0);
  client.available = UINT64_MAX;

  const auto check = [&](size_t number) {
    const SampleRecord& expected = model.samples[number];
    ASSERT_EQ(fields(client.sample(number).value()), fields(expected));
    ASSERT_EQ(client.read(expected.offset, expected.size), slice(model.data, expected.offset, expected.size));
    if (expected.size == 0) return;
    ASSERT_EQ(client.fileOffset(expected), model.fileOffsets[number]);
  };
  for (int round = 0; round < 300 && !HasFatalFailure(); ++round) {
    const size_t number = round % 10 != 0   ? model.draw(Model::kCount)
                          : round % 20 == 0 ? model.draw(9)
                                            : Model::kCount - 1 - model.draw(9);
    check(number);
    const int64_t time = round % 3 == 0   ? model.samples[model.draw(Model::kCount)].time
                         : round % 7 == 0 ? 0
                                          : int64_t(model.draw(46000));
    ASSERT_EQ(fields(client.sampleAt(time).value()),
              fields(model.samples[model.walkToTime(std::min(number + 1, Model::kCount - 1), time)]));
    for (const bool rewind : {false, true}) {
      const std::optional<SampleRecord> found = client.syncSample(number, rewind);
      ASSERT_EQ(client.last, VIDEO_FMT_IO_DONE);
      ASSERT_EQ(found ? std::optional(found->sample) : std::nullopt, model.syncFrom(number, rewind));
    }
  }
  for (size_t number = 1700; number > 700 && !HasFatalFailure(); --number) check(number);
  for (size_t number = 0; number < Model::kCount && !HasFatalFailure(); ++number) check(number);
  EXPECT_FALSE(client.sample(Model::kCount));
  EXPECT_EQ(client.read(5, model.data.size() - 5), slice(model.data, 5));

  Bytes tail(1 << 16);
  const SampleRecord& first = model.samples[Model::kCount - 10];
  const uint64_t from = GetParam().sizeBits == 0 ? first.offset : first.sample;
  client.drive(
      [&] { video_fmt_mp4r_read_stream(*client, 0, VIDEO_FMT_DATA_UNIT_FRAME, from, 1536, tail, client.client()); });
  EXPECT_EQ(slice(tail, 0, client.info.io_done.bytes), slice(model.data, first.offset));

  video_fmt_mp4r_largest_frame_size(*client, 0);
  EXPECT_EQ(client.track().largest, std::ranges::max(model.samples, {}, &SampleRecord::size).size);
  EXPECT_EQ(client.track().bytes, model.data.size());
}

// A player reads on from the sample before, and the reader mostly holds all that the next one needs. Where it does not,
// the request that follows must find the reader as though nothing had been tried.
TEST_P(Drawn, AnswersAtHandAgreeWithTheRequests) {
  size_t answered = 0, requested = 0;
  const auto play = [&](size_t number) {
    const SampleRecord& expected = model.samples[number];
    const uint64_t delivered = client.bytesDelivered;
    SampleRecord found;
    const bool described = video_fmt_mp4r_sample_at_hand(*client, 0, number, found);
    const bool located = video_fmt_mp4r_data_at_hand(*client, 0, expected.offset, expected.size);
    ASSERT_EQ(client.bytesDelivered, delivered);
    (described ? answered : requested) += 1;
    ASSERT_EQ(fields(described ? found : client.sample(number).value()), fields(expected));
    if (expected.size == 0) {
      EXPECT_FALSE(located);
      return;
    }
    if (!located) {
      ASSERT_EQ(client.read(expected.offset, expected.size), slice(model.data, expected.offset, expected.size));
    }
    ASSERT_EQ(client.state().sample_offset, model.fileOffsets[number]);
  };
  for (size_t number = 0; number < Model::kCount && !HasFatalFailure(); ++number) play(number);
  for (int round = 0; round < 300 && !HasFatalFailure(); ++round) {
    const size_t number = model.draw(Model::kCount);
    play(number);
    // A search by time sets out from the sample after the one described last.
    const int64_t time = model.samples[model.draw(Model::kCount)].time;
    ASSERT_EQ(fields(client.sampleAt(time).value()),
              fields(model.samples[model.walkToTime(std::min(number + 1, Model::kCount - 1), time)]));
  }
  EXPECT_GT(answered, Model::kCount);
  EXPECT_GT(requested, 0U);

  SampleRecord found;
  EXPECT_FALSE(video_fmt_mp4r_sample_at_hand(*client, 0, Model::kCount, found));
  EXPECT_FALSE(video_fmt_mp4r_data_at_hand(*client, 0, 0, model.data.size()));
  const SampleRecord& sample = *std::ranges::find_if(model.samples, [](const auto& s) { return s.size > 1; });
  ASSERT_TRUE(client.read(sample.offset, sample.size));
  ASSERT_TRUE(video_fmt_mp4r_data_at_hand(*client, 0, sample.offset, sample.size));
  client.state().data_limit = model.fileOffsets[sample.sample] + sample.size - 1;
  EXPECT_FALSE(video_fmt_mp4r_data_at_hand(*client, 0, sample.offset, sample.size));
  EXPECT_FALSE(client.read(sample.offset, sample.size));
  EXPECT_EQ(client.last, VIDEO_FMT_DATA_INCOMPLETE);
}

INSTANTIATE_TEST_SUITE_P(BoxReader, Drawn,
                         testing::Values(Shape{32, false, SIZE_MAX}, Shape{32, true, 501}, Shape{16, false, SIZE_MAX},
                                         Shape{8, true, SIZE_MAX}, Shape{4, false, 33}, Shape{0, false, SIZE_MAX}));

TEST(BoxReader, SeeksCostEntriesNotSamples) {
  // Walked one by one, these samples would take minutes. Samples of one size need no table, so their count may pass
  // that of a listed table: two hours of 48 kHz sound count one a frame.
  for (const uint32_t count : {0xFFFFFFFU, 48'000U * 7200, 0xFFFFFFFFU}) {
    SCOPED_TRACE(count);
    MemoryClient alike(moov(
        trak({.tables = plainTables(count, 4) + tableBox("ctts", 2, {1, 2'000'000'000, int64_t{count} - 1, 20})})));
    ASSERT_EQ(alike.parse(), VIDEO_FMT_INFO);
    for (int64_t round = 0; round < 200; ++round) {
      const int64_t sample = round % 2 == 0 ? int64_t{count} - 1 - round : 1 + round;
      ASSERT_TRUE(alike.sample(count / 2));
      ASSERT_EQ(alike.sampleAt(sample * 10 + 20).value().offset, uint64_t(sample * 4));
    }
  }

  constexpr int64_t kListed = 100'000;
  const Bytes sizes = fullBox("stsz", words({0, kListed}) + words(std::vector<int64_t>(kListed, 3)));
  MemoryClient listed(moov(trak({.tables = plainTables(kListed, 1) + sizes})));
  ASSERT_EQ(listed.parse(), VIDEO_FMT_INFO);
  ASSERT_TRUE(listed.sample(kListed - 1));
  for (const uint64_t sample : {50'000, 99'000, 1'234}) {
    listed.bytesDelivered = 0;
    EXPECT_EQ(listed.sample(sample).value().offset, sample * 3);
    EXPECT_LT(listed.bytesDelivered, 10'000U);
  }
}

// A client reads tables where they lie and samples as they come, so it has to know which is which.
TEST(BoxReader, AsksForTableEntriesAsideFromSampleData) {
  constexpr int64_t kCount = 3000;
  constexpr int64_t kSize = 3;
  const Bytes sizes = fullBox("stsz", words({0, kCount}) + words(std::vector<int64_t>(kCount, kSize)));
  MemoryClient client(moov(trak({.tables = plainTables(kCount, 1) + sizes})));
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  client.bytesDelivered = client.bytesAside = 0;
  for (int64_t sample = 0; sample < kCount; ++sample) ASSERT_TRUE(client.sample(sample));
  EXPECT_GE(client.bytesAside, uint64_t{4 * kCount});
  EXPECT_EQ(client.bytesDelivered, client.bytesAside);

  client.bytesDelivered = client.bytesAside = 0;
  ASSERT_TRUE(client.read(0, kCount * kSize));
  EXPECT_EQ(client.bytesDelivered - client.bytesAside, uint64_t{kCount * kSize});
}

TEST(BoxReader, AWindowThatCameInPartIsAskedForAnew) {
  std::vector<int64_t> sizes(2000, 3);
  sizes[0] = 50;
  MemoryClient client(moov(trak({.tables = plainTables(2000, 1) + fullBox("stsz", words({0, 2000}) + words(sizes))})));
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  client.available = client.clip.size() - 4 * 1900;
  video_fmt_mp4r_largest_frame_size(*client, 0);
  ASSERT_FALSE(client.track().largest_valid);

  client.available = UINT64_MAX;
  ASSERT_TRUE(client.sample(1999));
  video_fmt_mp4r_largest_frame_size(*client, 0);
  EXPECT_EQ(client.track().largest, 50U);
}

TEST(BoxReader, EditShiftsTimesAndSearches) {
  MemoryClient client(moov(trak({.tables = plainTables(10, 1)})));
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  EXPECT_EQ(client.track().media_duration, 100U);  // a single 'stts' entry holds over the 'mdhd'
  client.state().edit_media_time = 25;
  EXPECT_EQ(client.sample(0).value().time, -25);
  EXPECT_EQ(client.sampleAt(0).value().time, 5);
  client.state().edit_start_delay = 1000;
  EXPECT_EQ(client.sampleAt(1015).value().sample, 4U);
  EXPECT_EQ(client.sampleAt(UINT64_MAX).value().sample, 9U);
}

TEST(BoxReader, RequestsThatCannotBeServedSayWhy) {
  const Bytes data = noise(40);
  MemoryClient client(moov(trak({.tables = plainTables(5, 10, 1000)})));
  EXPECT_FALSE(client.sample(0));
  EXPECT_EQ(client.last, VIDEO_FMT_BUSY);
  client.clip.resize(1000);
  client.clip = client.clip + data;
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  const auto status = [&](auto) { return client.last; };

  EXPECT_EQ(status(client.sample(0, 1)), VIDEO_FMT_FAILURE);
  EXPECT_EQ(status(client.read(40, 10)), VIDEO_FMT_FAILURE);  // beyond the clip
  EXPECT_EQ(status(client.read(50, 1)), VIDEO_FMT_FAILURE);   // beyond the track
  client.state().data_limit = 1019;
  EXPECT_EQ(status(client.read(10, 10)), VIDEO_FMT_DATA_INCOMPLETE);
  client.state().data_limit = 1020;
  client.available = 1015;
  EXPECT_EQ(status(client.read(10, 10)), VIDEO_FMT_DATA_INCOMPLETE);
  client.available = UINT64_MAX;

  Bytes buffer(10);
  const auto read = [&](uint64_t count) {
    video_fmt_mp4r_read_stream(*client, 0, VIDEO_FMT_DATA_UNIT_BYTE, 10, count, buffer, client.client());
  };
  EXPECT_EQ(client.drive([&] { read(11); }), VIDEO_FMT_FAILURE);
  client.piece = 4;
  read(10);
  const video_fmt_get_data_type waiting = client.info.get_data;
  EXPECT_EQ(status(client.sample(0)), VIDEO_FMT_BUSY);
  EXPECT_EQ(client.drive([&] { waiting.continuation(waiting.server_data); }), VIDEO_FMT_IO_DONE);
  EXPECT_EQ(buffer, slice(data, 10, 10));

  video_fmt_tfra_entry_type entry;
  EXPECT_EQ(client.drive([&] { video_fmt_mp4r_find_access_point(*client, 0, 0, 1, false, entry, client.client()); }),
            VIDEO_FMT_IO_DONE);
  EXPECT_EQ(client.info.io_done.bytes, 0U);
}

}  // namespace
}  // namespace sarn::test
