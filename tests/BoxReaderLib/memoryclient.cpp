/*
 * Plays the application around the reader: it hands out memory and bytes of a clip held in memory,
 * and records what the reader reports. Every request ends up in onStatus(), which keeps the latest
 * status and its data in `last` and `info`. Data requests are filled there, but continued only by
 * the loop in pump(), so the reader is never entered again from its own callback. The query
 * methods then turn the final status into a value or nothing. The functions at the end build the
 * boxes of a movie for the tests.
 */
#include "memoryclient.h"

#include "support/files.h"

namespace sarn::test {

MemoryClient::MemoryClient(Bytes bytes, size_t failingAllocation)
    : clip(std::move(bytes)), m_failingAllocation(failingAllocation) {
  m_reader = video_fmt_mp4r_create(client());
  // Creation can fail when an allocation is made to fail, and then no later step may touch the
  // reader.
  if (m_reader == nullptr) return;
  EXPECT_EQ(last, VIDEO_FMT_INIT);
  m_reader->file_size = clip.size();
  // The factory wants a brand, but a second one would move the samples away from their offsets.
  const Bytes brand = matchesAt(clip, 4, "ftyp") ? Bytes() : box("ftyp", ByteBuilder().text("isom").be32(0));
  saveSeed(brand + clip, FILE_SOURCE_MPEG4);
}

MemoryClient::~MemoryClient() {
  if (m_reader == nullptr) return;
  video_fmt_mp4r_end(*m_reader);
  EXPECT_EQ(last, VIDEO_FMT_DONE);
  // Checked after the reader has ended, when every block it was given must have come back.
  EXPECT_TRUE(m_blocks.empty());
}

void MemoryClient::onStatus(video_fmt_status_type status, void* self, video_fmt_status_cb_info_type_t& info) {
  MemoryClient& client = *static_cast<MemoryClient*>(self);
  // Recorded before the switch, so the allocation being served is already counted. Data requests
  // and finished reads are left out.
  if (status != VIDEO_FMT_GET_DATA && status != VIDEO_FMT_IO_DONE) client.m_statuses.insert(status);
  switch (status) {
    case VIDEO_FMT_ALLOC:
      // The count starts at 1 for the first allocation, so a failing allocation of 0 matches none.
      info.alloc.ptr = client.count(status) != client.m_failingAllocation ? malloc(info.alloc.size) : nullptr;
      if (info.alloc.ptr != nullptr) client.m_blocks.insert(info.alloc.ptr);
      break;
    case VIDEO_FMT_FREE:
      // Erasing nothing means that the block was never handed out or was already returned.
      EXPECT_EQ(client.m_blocks.erase(info.alloc.ptr), 1U);
      free(info.alloc.ptr);
      break;
    case VIDEO_FMT_GET_DATA: client.deliver(info.get_data); break;
    case VIDEO_FMT_ATOM: client.boxes.emplace_back(textOf(Bytes(ByteBuilder().be32(info.atom.atom->type)))); break;
    case VIDEO_FMT_TEXT: client.texts.push_back(info.text_data); break;
    case VIDEO_FMT_UUID:
    case VIDEO_FMT_UDTA_ATOM:
    case VIDEO_FMT_CODEC_CONFIG: break;
    // Any status not named above ends an operation, failures included; pump() expects one of them.
    default: ++client.m_endings;
  }
  client.last = status;
  client.info = info;
}

void MemoryClient::deliver(video_fmt_get_data_type& request) {
  // The hole is a stretch of zeros that takes no memory, for clips larger than is practical to
  // hold. With a hole of 50 at 100, offset 120 reads as 0 and offset 160 as byte 110 of the clip.
  const uint64_t size = clip.size() + holeSize;
  const uint64_t end = std::min(size, available);
  // A request at or beyond the end gets 0 bytes; without the comparison, the subtraction would
  // wrap.
  request.size = request.offset < end ? std::min({request.size, end - request.offset, piece}) : 0;
  // Data that is merely not available yet is not the end of the clip.
  request.end_of_data = available >= size && request.offset + request.size >= size;
  const uint8_t* bytes = clip.data();
  for (uint64_t i = 0, at = request.offset; i < request.size; ++i, ++at) {
    request.buffer[i] = at < holeAt ? bytes[at] : at < holeAt + holeSize ? 0 : bytes[at - holeSize];
  }
  bytesDelivered += request.size;
  if (request.aside) bytesAside += request.size;
}

video_fmt_status_type MemoryClient::pump() {
  // The limit turns a reader that asks forever into a failed expectation instead of a test that
  // hangs.
  for (int round = 0; last == VIDEO_FMT_GET_DATA && round < 1'000'000; ++round) {
    info.get_data.continuation(info.get_data.server_data);
  }
  EXPECT_EQ(m_endings, 1U);
  return last;
}

video_fmt_status_type MemoryClient::parse() {
  return drive([&] { video_fmt_mp4r_parse_fragment(*m_reader); });
}

video_fmt_status_type MemoryClient::peek(uint32_t number) {
  return drive([&] { video_fmt_mp4r_peek_fragment_size(*m_reader, number); });
}

video_fmt_status_type MemoryClient::scan(uint32_t number) {
  return drive([&] { video_fmt_mp4r_fragment_size(*m_reader, number); });
}

// The record comes by reference, so it is read only after the query that fills it has run, in
// whatever order the arguments are evaluated. A query that ends with 0 bytes found nothing.
std::optional<SampleRecord> MemoryClient::answer(video_fmt_status_type status, const SampleRecord& record) const {
  if (status != VIDEO_FMT_IO_DONE || info.io_done.bytes == 0) return std::nullopt;
  return record;
}

std::optional<SampleRecord> MemoryClient::sample(uint64_t number, uint32_t stream) {
  SampleRecord found;
  return answer(drive([&] {
                  video_fmt_mp4r_get_sample_info(*m_reader, stream, number, {&found, 1}, client());
                }),
                found);
}

std::optional<SampleRecord> MemoryClient::syncSample(uint64_t number, bool rewind, uint32_t stream) {
  SampleRecord found;
  return answer(drive([&] { video_fmt_mp4r_find_sync_sample(*m_reader, stream, number, rewind, found, client()); }),
                found);
}

std::optional<SampleRecord> MemoryClient::sampleAt(uint64_t time, uint32_t stream) {
  SampleRecord found;
  return answer(drive([&] { video_fmt_mp4r_find_sample_at_timestamp(*m_reader, stream, time, found, client()); }),
                found);
}

std::optional<Bytes> MemoryClient::read(uint64_t from, uint64_t count, uint32_t stream) {
  Bytes bytes(count);
  drive([&] { video_fmt_mp4r_read_stream(*m_reader, stream, VIDEO_FMT_DATA_UNIT_BYTE, from, count, bytes, client()); });
  // Has to come before the byte count is looked at, since `info` holds that only for this status.
  if (last != VIDEO_FMT_IO_DONE) return std::nullopt;
  EXPECT_EQ(info.io_done.bytes, count);
  return bytes;
}

std::optional<uint64_t> MemoryClient::fileOffset(const SampleRecord& record, uint32_t stream) {
  drive([&] { video_fmt_mp4r_abs_file_offset(*m_reader, stream, record.offset, record.size, client()); });
  if (last != VIDEO_FMT_ABS_FILE_OFFSET) return std::nullopt;
  // The status reports the last byte of the sample and the stream's state its first: 4 bytes at
  // 100 give 103 and 100.
  EXPECT_EQ(info.info.file_offset, state(stream).sample_offset + record.size - 1);
  return state(stream).sample_offset;
}

Bytes words(const std::vector<int64_t>& values) {
  ByteBuilder bytes;
  // Keeps the low 32 bits, so -1 becomes FFFFFFFF and -50 the same bits as a signed field.
  for (const int64_t value : values) bytes.be32(value);
  return bytes;
}

Bytes tableBox(std::string_view type, size_t width, const std::vector<int64_t>& values) {
  // The count is one of entries and not of values: three values of width 3 make one entry, and no
  // values make a valid empty table.
  return fullBox(type, ByteBuilder().be32(values.size() / width).bytes(words(values)));
}

Bytes plainTables(uint32_t count, uint32_t size, uint32_t fileOffset, uint32_t delta) {
  // All samples have the same duration and size and lie in a single chunk at `fileOffset`.
  return tableBox("stts", 2, {count, delta}) + tableBox("stsc", 3, {1, count, 1}) +
         fullBox("stsz", words({size, count})) + tableBox("stco", 1, {fileOffset});
}

Bytes trak(const TrakParts& parts) {
  // Times, id and the other fixed fields up to the matrix; the width and height behind it are in
  // 16.16 fixed point.
  const Bytes header = words({0, 0, parts.id, 0, 0, 0, 0, 0, 0}) + words(parts.matrix) + words({320 << 16, 240 << 16});
  const Bytes table = box("stbl", fullBox("stsd", words({1}) + parts.entries) + parts.tables);
  const Bytes media = fullBox("mdhd", words({0, 0, 1000, 777, 0})) +
                      fullBox("hdlr", ByteBuilder().be32(0).text(parts.handler).fill(13)) + box("minf", table);
  return box("trak", fullBox("tkhd", header) + box("mdia", media) + parts.boxes);
}

Bytes moov(const Bytes& children) {
  // 1200 units of 600 per second, so two seconds. The 76 zero bytes stand for the fields between
  // the duration and the next track id.
  return box("moov", fullBox("mvhd", words({0, 0, 600, 1200}) + Bytes(76) + words({9})) + children);
}

}  // namespace sarn::test
