// What sample entries and their configurations make of a track's record.
#include <functional>

#include "memoryclient.h"
#include "support/files.h"

namespace sarn::test {
namespace {

/// "audio 9, 44100 Hz, 2" or "video 4, 160x120"
std::string summary(const Record& record) {
  const std::string codec = " " + std::to_string(record.subtype) + ", ";
  if (record.type == VIDEO_FMT_STREAM_AUDIO) {
    return "audio" + codec + std::to_string(record.sample_rate) + " Hz, " + std::to_string(record.channels);
  }
  // Tracks that are neither audio nor video show only their type number. The cases use it for an
  // 'mp4s' entry, which gives "type 4", and for entries whose configuration is too short, which
  // give "type 0".
  if (record.type != VIDEO_FMT_STREAM_VIDEO) return "type " + std::to_string(record.type);
  return "video" + codec + std::to_string(record.width) + "x" + std::to_string(record.height);
}

// Copies the bytes that decSpecificInfo() spans, which can be fewer than config_size: a
// configuration of 3000 bytes is expected to give 276 here.
Bytes config(const Record& record) { return {record.decSpecificInfo().begin(), record.decSpecificInfo().end()}; }

// One row of a table. Source is a string of ffmpeg options in one test and the bytes of the sample
// entries in the other. A row without a third member gets a check that does nothing, so the loops
// can call `more` without testing it.
template <class Source>
struct Case {
  Source source;
  const char* summary;
  std::function<void(const Record&)> more = [](const Record&) {};
};

// Variadic, so that a condition with a comma outside parentheses would still arrive whole. The
// lambda captures nothing and sees the record only as `r`. A failure is not fatal, so the rows
// after it still run.
#define ALSO(...) [](const Record& r) { EXPECT_TRUE(__VA_ARGS__); }

TEST(BoxReaderEntries, OfFfmpeg) {
  // Some expected numbers are derived. A channel configuration of 0 means that the AAC stream
  // describes its own layout, so the 4 must come from there. The Opus delay is 312 samples of
  // 20833 ns, which is 10^9 / 48000 rounded down: 6499896. FLAC's 42 bytes are the marker (4), a
  // block header (4) and STREAMINFO (34). PCM has 44100 samples of 2 channels and 2 bytes. The
  // display width is 16.16 fixed point: 160 pixels stretched by 2 give 320 << 16.
  const Case<std::string> kCases[] = {
      {"$TONE -c:a aac -ac 8", "audio 9, 44100 Hz, 8", ALSO(r.audio_object_type == 2 && !r.sbr_present)},
      {"$TONE -c:a aac -channel_layout quad -ac 4", "audio 9, 44100 Hz, 4", ALSO(r.channel_configuration == 0)},
      {"$TONE -c:a aac -ar 96000 -f mov", "audio 9, 96000 Hz, 2", ALSO(!r.esds_data.empty())},
      {"$TONE -c:a libmp3lame -ar 22050 -ac 1 -f mov", "audio 6, 22050 Hz, 1"},
      {"$TONE -c:a ac3 -ac 6 -b:a 384k -f mov", "audio 15, 44100 Hz, 6", ALSO(r.ac3.data_rate == 384)},
      {"$TONE -c:a eac3 -b:a 96k", "audio 16, 44100 Hz, 2",
       ALSO(r.ac3.substream.bsid == 16 && r.ac3.data_rate / 2 >= 47)},
      {"$TONE -c:a dca -strict -2", "audio 18, 44100 Hz, 2", ALSO(r.object_type == 0xFF)},
      {"$TONE -c:a libopus", "audio 28, 48000 Hz, 2",
       ALSO(config(r) == Bytes(ByteBuilder().text("OpusHead").hex("01 02").le16(312).le32(48000).fill(3)) &&
            r.codec_delay == 6499896)},
      {"$TONE -c:a flac -ar 96000 -strict -2", "audio 29, 96000 Hz, 2", ALSO(config(r).size() == 42)},
      {"$TONE -c:a alac -sample_fmt s16p", "audio 25, 44100 Hz, 2",
       ALSO(slice(config(r), 20) == Bytes(ByteBuilder().le32(44100)) && r.bits_per_sample == 16 && r.largest_valid)},
      {"$TONE -c:a pcm_s16le -f mov", "audio 24, 44100 Hz, 2", ALSO(r.bits_per_sample == 16 && r.bytes == 44100 * 4)},
      {"$PICTURE $H264", "video 4, 160x120", ALSO(r.avcc->num_sps == 1 && r.avcc->length_size_minus_one == 3)},
      {"$PICTURE $HEVC -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range pc",
       "video 5, 160x120",
       ALSO(r.profile == 1 && r.colour_primaries == 9 && r.transfer_characteristics == 16 && r.full_range_flag == 1)},
      {"$PICTURE -c:v mpeg4 -vf setsar=2", "video 2, 160x120", ALSO(r.display_width == 320 << 16)},
      {"$PICTURE -c:v h263 -s 176x144 -f 3gp", "video 3, 176x144", ALSO(r.level == 10)},
  };
  for (const auto& [options, expected, more] : kCases) {
    SCOPED_TRACE(options);
    MemoryClient client(clipBytes("entry.mp4", "ffmpeg " + options + " $OUT", 1));
    // At most 13 bytes answer a request, so the parser has to collect boxes over many deliveries.
    client.piece = 13;
    // The assertions end the whole test at the first row that fails, because the record means
    // nothing without a finished parse.
    ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
    ASSERT_EQ(summary(client.track()), expected);
    more(client.track());
  }
}

// Writes the size in two bytes of seven bits, the first with its high bit set to say that another
// follows. A body of 3000 bytes gives 0x97 0x38, as 23 * 128 + 56 = 3000. Two bytes reach up to
// 16383, and a larger body would spoil the first one.
Bytes descriptor(uint8_t tag, const Bytes& body) {
  return ByteBuilder().u8(tag).u8(0x80 | body.size() >> 7).u8(body.size() & 0x7F).bytes(body);
}

// Nests the decoder's descriptor (4) in the stream's (3), with the decoder specific info (5)
// innermost. An empty `info` leaves descriptor 5 out altogether instead of writing one of size 0.
Bytes esds(uint8_t streamType, uint8_t objectType, const Bytes& info = {}) {
  // The stream type takes the upper six bits, and the lowest bit is reserved as 1. Behind it come
  // the buffer size 1, the maximum bitrate 2 and the average bitrate 3, the last of which a case
  // looks for in the record.
  const Bytes decoder = ByteBuilder().u8(objectType).u8(streamType << 2 | 1).be24(1).be32(2).be32(3);
  // Flags of 0xE0 announce all three optional fields: a stream depended on, a URL with its length,
  // and a clock reference stream. A parser that fails to step over each of them misses descriptor
  // 4.
  const Bytes optionalFields = ByteBuilder().be16(1).u8(0xE0).be16(2).u8(3).text("url").be16(4);
  return fullBox("esds",
                 descriptor(3, optionalFields + descriptor(4, decoder + (info.empty() ? info : descriptor(5, info)))));
}

Bytes aac(const Bytes& info) { return audioEntry("mp4a", esds(5, 64, info)); }

// `incrementBits` has to be the width that `resolution` implies, enough for the values 0 to
// resolution - 1 and at least one bit: 1 for 1, 5 for 32, 6 for 33. The width and height follow
// this field directly, so a parser that is off by one bit reads a wrong picture size.
Bytes videoObjectLayer(uint32_t resolution, unsigned incrementBits) {
  // The FF in front keeps the start codes from lying at the very first byte. The last three bits,
  // all zero, say that there are no control parameters and that the shape is rectangular, so no
  // further fields come before the resolution.
  BitBuilder layer = BitBuilder().bytes(fromHex("FF 00000100 00000120")).bits(9, 1).bits(1, 0).bits(4, 1).bits(3, 0);
  layer.flag(true).bits(16, resolution).flag(true).flag(true).bits(incrementBits, 0);
  return visualEntry("mp4v", esds(4, 32, layer.flag(true).bits(13, 176).flag(true).bits(13, 144).flag(true)));
}

/// With `channels` in both its fields and its 'dOps'.
Bytes opusEntry(uint8_t channels, uint16_t rate) {
  const Bytes dOps = box("dOps", ByteBuilder().u8(0).u8(channels).be16(312).be32(rate).fill(3));
  // The rate is the integer half of a 16.16 field, hence the zero be16 behind it. 'dOps' repeats
  // channels and rate, so two such entries in one track can be told apart by the summary as well
  // as by the configuration.
  return sampleEntry("Opus", ByteBuilder().fill(8).be16(channels).be16(16).be32(0).be16(rate).be16(0).bytes(dOps));
}

TEST(BoxReaderEntries, BuiltByHand) {
  // 0x22 sets the tier bit next to profile 2, and 5D is level 93. The second array starts with a
  // unit of length 0, so the walk has to go on past an empty unit to reach the one of 3 bytes.
  const Bytes hvcC = box(
      "hvcC",
      fromHex("01 22 60000000 900000000001 5D F000FCFDF8F8 0019 0F 02  A0 0001 0002 4001  A1 0002 0000 0003 420101"));
  // Vendor, decoder version and 10 frames per sample. The case that cuts off the first byte leaves
  // five, too few for these fields, and expects no usable track.
  const Bytes speech = fromHex("00000000 00 0A");
  // The AAC rows are read bit by bit. 2B92 holds object type 5, rate index 7 and 2 channels, then
  // index 4 for the extension; the record keeps the core's 22050 Hz and not the 44100. Type 31 is
  // an escape, so 32 + 10 makes 42, and index 15 announces a rate of 24 bits, 12345. A channel
  // configuration of 0 or the reserved rate index 13 leaves the value of the entry in place.
  const Case<Bytes> kCases[] = {
      {aac(fromHex("2B 92 08 00")), "audio 9, 22050 Hz, 2",
       ALSO(r.audio_object_type == 5 && r.sbr_present && !r.ps_present)},
      {aac(BitBuilder().bits(16, 0x1308).bits(11, 0x2B7).bits(5, 5).flag(true).bits(4, 3).bits(11, 0x548).flag(true)),
       "audio 9, 24000 Hz, 1", ALSO(r.sbr_present && r.ps_present)},
      {aac(BitBuilder().bits(5, 31).bits(6, 10).bits(4, 15).bits(24, 12345).bits(4, 0)), "audio 9, 12345 Hz, 2",
       ALSO(r.audio_object_type == 42)},
      {aac(BitBuilder().bits(5, 23).bits(4, 13).bits(4, 1).bits(3, 1).bits(3, 5).flag(false).bits(2, 1)),
       "audio 9, 48000 Hz, 1",
       ALSO(r.aac_section_data_resilience_flag && !r.aac_scalefactor_data_resilience_flag && r.ep_config == 1)},
      {audioEntry("mp4a", esds(5, 221, noise(3000))), "audio 27, 48000 Hz, 2",
       ALSO(r.config_size == 3000 && config(r) == slice(noise(3000), 0, 276) && r.avg_bitrate == 3)},
      {audioEntry("mp4a", esds(5, 225)), "audio 1, 8000 Hz, 1"},
      {audioEntry("enca", aacEsds() + box("frma", fromHex("6D703461")) +
                              box("odkm", Bytes(4) + fullBox("ohdr", ByteBuilder().hex("0102").be64(1000).fill(6)))),
       "audio 9, 48000 Hz, 2",
       ALSO(r.protection.original_format == fourCC("mp4a") && r.protection.plaintext_length == 1000)},
      {audioEntry("enca", aacEsds() + fullBox("schm", ByteBuilder().text("odkm").be32(0x200)) +
                              box("schi", fullBox("odaf", fromHex("80 01 10")))),
       "audio 9, 48000 Hz, 2",
       ALSO(r.protection.scheme_type == fourCC("odkm") && r.protection.scheme_version == 0x200 &&
            r.protection.selective_encryption == 0x80 && r.protection.iv_length == 16)},
      {audioEntry("samr", box("damr", fromHex("00000000 00 81FF 00 05"))), "audio 5, 8000 Hz, 1",
       ALSO(r.amr_mode_set == 0x81FF && r.frames_per_sample == 5)},
      {audioEntry("sawb"), "audio 11, 16000 Hz, 1"},
      {audioEntry("sawp", box("dawp", Bytes(5))), "audio 12, 48000 Hz, 2"},
      {audioEntry("sevc", box("devc", speech)), "audio 3, 8000 Hz, 1"},
      {audioEntry("secb", box("decb", speech)), "audio 13, 8000 Hz, 1"},
      {audioEntry("sqcp", box("dqcp", speech)), "audio 10, 8000 Hz, 1"},
      {audioEntry("secw", box("decw", speech)), "audio 14, 16000 Hz, 1", ALSO(r.frames_per_sample == 10)},
      {audioEntry("sqcp", box("dqcp", slice(speech, 1))), "type 0"},
      {audioEntry("ec-3", box("dec3", fromHex("1800 200F02 02 01 10"))), "audio 17, 48000 Hz, 2",
       ALSO(r.ac3.data_rate == 768 && r.ac3.substream.channels == 8 && r.ac3.complexity_index_type_a == 16)},
      {audioEntry("dtsh", box("ddts", words({96000, 1, 2}) + fromHex("18 40000000 000F 00"))), "audio 19, 48000 Hz, 6",
       ALSO(r.dts.sampling_frequency == 96000 && r.dts.frame_duration == 1 && r.bits_per_sample == 24)},
      {audioEntry("alac", fullBox("alac", words({4096, 0x00180000, 0x00060000, 9, 8, 88200})) +
                              fullBox("chan", words({0x7C0006}))),
       "audio 25, 88200 Hz, 6", ALSO(slice(config(r), 24) == fromHex("007C0006"))},
      {audioEntry("mhm1"), "audio 26, 1000 Hz, 0"},
      {sampleEntry("mp4a", Bytes(10)), "type 0"},
      {audioEntry("sowt"), "audio 24, 48000 Hz, 2", ALSO(r.bits_per_sample == 16)},
      // The samples that come first use the first entry, and only the protection of a later one counts.
      {opusEntry(1, 24000) + opusEntry(2, 48000), "audio 28, 24000 Hz, 1",
       ALSO(config(r) == Bytes(ByteBuilder().text("OpusHead").hex("01 01").le16(312).le32(24000).fill(3)))},
      {aac(fromHex("1188")) + audioEntry("enca", aacEsds() + box("frma", fromHex("6D703461"))), "audio 9, 48000 Hz, 1",
       ALSO(r.protection.original_format == fourCC("mp4a"))},
      {videoObjectLayer(1, 1), "video 2, 176x144"},
      {videoObjectLayer(32, 5), "video 2, 176x144"},
      {videoObjectLayer(33, 6), "video 2, 176x144"},
      {visualEntry("mp4v", esds(4, 32, fromHex("00000120 00844007A82C209080"))), "video 2, 320x240"},
      {visualEntry("mp4v", esds(4, 108, fromHex("0000 0040 0030"))), "video 6, 64x48"},
      {visualEntry("s263", box("bitr", words({64000, 128000}))), "video 3, 160x120",
       ALSO(r.avg_bitrate == 64000 && r.max_bitrate == 128000)},
      {visualEntry("H263", box("d263", fromHex("00000000 00 2D 03"))), "video 3, 160x120", ALSO(r.level == 0)},
      {visualEntry("dvh1", hvcC + box("dvvC", fromHex("0201") + Bytes(22))), "video 5, 160x120",
       ALSO(r.dolby_vision && r.hvcc->total_size == 13 && r.hvcc->general_tier_flag == 1 && r.level == 93)},
      {visualEntry("avc1", avcC(2) + box("colr", ByteBuilder().text("prof").fill(3000)) + box("btrt", words({1, 2}))) +
           visualEntry("avc1", avcC(1)) + visualEntry("encv", avcC(4) + box("btrt", words({1, 2, 3}))),
       "video 4, 160x120", ALSO(r.avcc->length_size_minus_one == 1 && !r.colour_present && r.avg_bitrate == 3)},
      {visualEntry("encv", avcC(1)) + visualEntry("avc1", box("avcC", fromHex("01 42 C0 0B FF E2 0001 67"))),
       "video 4, 160x120", ALSO(r.avcc->length_size_minus_one == 3 && r.avcc->num_sps == 1 && r.avcc->num_pps == 0)},
      {visualEntry("avc2", box("mvcC", fromHex("01 80 00 28 BF 01 0001 6F 00")) + fullBox("vwid", fromHex("0A 0002"))),
       "video 4, 160x120", ALSO(r.mvcc->complete_representation && r.mvcc->profile == 128 && r.vwid->num_views == 2)},
      {visualEntry("av01", box("av1C", fromHex("81 25 4C 13 0A0B"))), "video 9, 160x120",
       ALSO(r.config_size == 6 && r.av1c.seq_profile == 1 && r.av1c.initial_presentation_delay == 4)},
      {visualEntry("av01", box("av1C", fromHex("81 25 4C 05 0A"))), "type 0"},
      {sampleEntry("mp4s", esds(3, 1)), "type 4"},
      {sampleEntry("mett", {}), "type 5"},
  };
  // Several rows count what the data holds and not what it announces: E2 promises two parameter
  // sets, but one is there, so num_sps is 1. In 'dec3', 1800 carries the data rate in its upper 13
  // bits, 0x1800 >> 3 = 768. In 'av1C', the low four bits of 13 hold the delay less one, 3, hence
  // 4.
  for (const auto& [entries, expected, more] : kCases) {
    SCOPED_TRACE(expected);
    MemoryClient client(moov(trak({.entries = entries})));
    ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
    ASSERT_EQ(summary(client.track()), expected);
    more(client.track());
  }
}

TEST(BoxReaderEntries, TextEntriesAreHandedToTheClient) {
  const Bytes entry = sampleEntry("tx3g", noise(30));
  MemoryClient client(moov(trak() + trak({.entries = entry + entry})));
  ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
  ASSERT_EQ(client.texts.size(), 2U);
  // The second entry of the second track; both stream and index count from 0.
  const video_fmt_text_data_type& text = client.texts[1];
  EXPECT_EQ(std::tuple(text.kind, text.stream_num, text.index), std::tuple(1U, 1U, 1U));
  // Offset and size cover the entry without the 8 bytes of its box header.
  EXPECT_EQ(slice(client.clip, text.offset, text.size), slice(entry, 8));
  EXPECT_EQ(client.count(VIDEO_FMT_CODEC_CONFIG), 1U);
}

// 'mdat' comes first, so the sample lies at offset 8 however long the movie box gets. An empty
// sample gets no tables either, which leaves the track without any sample to look into.
Bytes withFirstSample(const Bytes& entry, const Bytes& sample) {
  const Bytes tables = sample.empty() ? Bytes() : plainTables(1, uint32_t(sample.size()), 8);
  return box("mdat", sample) + moov(trak({.entries = entry, .tables = tables}));
}

TEST(BoxReaderEntries, TheFirstSampleFillsWhatTheEntryLeavesOpen) {
  const Bytes h263 = sampleEntry("s263", Bytes(70));
  // The rate is the fifth word, in 16.16 fixed point, and the channel count before it stays 0, so
  // neither entry nor stream supplies one when the sample is noise.
  const Bytes noChannels = sampleEntry("mp4a", words({0, 0, 0, 0, 32000LL << 16}) + esds(5, 107));
  // An H.263 header with its own picture size. Format 7 leads to the extended type, whose format 6
  // means custom. The width is stored as a quarter less one, (49 + 1) * 4 = 200, and the height as
  // a quarter, 25 * 4 = 100.
  const Bytes custom =
      BitBuilder().bits(38, 7).bits(3, 1).bits(3, 6).bits(24, 0).bits(5, 0).bits(9, 49).flag(true).bits(9, 25).bits(4,
                                                                                                                    0);
  // A null summary means that the parse must fail. In the plain H.263 headers, byte 4 holds the
  // format: 0C gives 3, which is 352x288, and 18 gives 6, which has no size in this place. The
  // type with a NUL inside needs its explicit length of 4, or it would end after "ms".
  const std::tuple<Bytes, Bytes, const char*> kCases[] = {
      {h263, fromHex("00008002 0C000000 00000000"), "video 3, 352x288"},
      {h263, custom, "video 3, 200x100"},
      {h263, {}, "video 3, 0x0"},
      {h263, fromHex("00008002 18000000 00000000"), nullptr},
      {audioEntry({"ms\0U", 4}), fromHex("FFFB9064"), "audio 6, 44100 Hz, 2"},
      {audioEntry(".mp3"), fromHex("FFE31864"), nullptr},
      {audioEntry(".mp3"), {}, nullptr},
      // ISO files leave the entry's channel count at 2 whatever the stream holds.
      {audioEntry("mp4a", esds(5, 107)), fromHex("FFFB90C4"), "audio 6, 44100 Hz, 1"},
      {audioEntry("mp4a", esds(5, 107)), noise(9), "audio 6, 48000 Hz, 2"},
      {noChannels, noise(9), "audio 6, 32000 Hz, 0"},
  };
  for (const auto& [entry, sample, expected] : kCases) {
    MemoryClient client(withFirstSample(entry, sample));
    // Smaller than an MP3 header of four bytes, so even that comes in parts.
    client.piece = 3;
    ASSERT_EQ(client.parse(), expected != nullptr ? VIDEO_FMT_INFO : VIDEO_FMT_FAILURE);
    if (expected == nullptr) continue;
    EXPECT_EQ(summary(client.track()), expected);
  }

  // Until the first sample arrives, the parse waits for it, wherever the data stops.
  for (const size_t row : {0, 4}) {
    const auto& [entry, sample, expected] = kCases[row];
    // The bindings are captured by initializers, since C++17 lambdas cannot capture a structured
    // binding by its name.
    const auto movieWith = [&entry = entry, &sample = sample](uint32_t offset) {
      return moov(trak({.entries = entry, .tables = plainTables(1, uint32_t(sample.size()), offset)}));
    };
    // The first build only measures. Its offset of 0 takes the same four bytes as the real one, so
    // the size holds for both, and 8 more bytes pass the header of 'mdat'.
    const uint32_t sampleOffset = uint32_t(movieWith(0).size() + 8);
    MemoryClient client(movieWith(sampleOffset) + box("mdat", sample));
    // Starts with none of the sample and grows by one byte up to one short of the end, on the same
    // client, so each parse resumes the one before.
    for (client.available = sampleOffset; client.available < client.clip.size(); ++client.available) {
      ASSERT_EQ(client.parse(), VIDEO_FMT_DATA_INCOMPLETE);
      EXPECT_FALSE(client->last_end_of_data);
    }
    ASSERT_EQ(client.parse(), VIDEO_FMT_INFO);
    EXPECT_EQ(summary(client.track()), expected);
  }

  MemoryClient client(withFirstSample(h263, Bytes(12)));
  EXPECT_EQ(client.parse(), VIDEO_FMT_DATA_INCOMPLETE);
  // Byte 4 of the sample, behind the 8 of the box header. It turns format 0 into 1, which is
  // 128x96. The next parse has to read the sample anew, and must not add the track a second time.
  client.clip[12] = 0x04;
  EXPECT_EQ(client.parse(), VIDEO_FMT_INFO);
  EXPECT_EQ(client->num_streams, 1U);
  EXPECT_EQ(summary(client.track()), "video 3, 128x96");
}

}  // namespace
}  // namespace sarn::test
