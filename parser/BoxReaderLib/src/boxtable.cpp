#include "boxtable.h"

namespace sarn {
namespace {

using Descriptor = video_fmt_atom_desc_type;
using Field = Descriptor::Field;
using Record = video_fmt_stream_info_type;
using Protection = video_fmt_protection_type;

// The generic handlers

Step video_fmt_mp4r_process_atom_empty(Reader&, OpenBox&, ByteReader) { return Step::kChildren; }

Step video_fmt_mp4r_parse_atom(Reader& reader, OpenBox& box, ByteReader in) {
  const Descriptor& descriptor = *box.row->descriptor;
  if (in.remaining() < descriptor.size) return Step::kDone;
  if (descriptor.prep != nullptr) descriptor.prep(reader);
  for (const Field& field : descriptor.fields) field.store(reader, ByteReader(in.rest(), field.offset).be(field.size));
  return Step::kDone;
}

Step video_fmt_mp4r_process_container(Reader& reader, OpenBox& box, ByteReader in) {
  static_cast<void>(video_fmt_mp4r_parse_atom(reader, box, in));
  return {Step::kChildren, box.row->descriptor->size};
}

// Where fields go

template <class Member>
void assign(Member& member, uint64_t value) {
  member = static_cast<Member>(value);
}

template <auto kMember>
void toRecord(Reader& reader, uint64_t value) {
  assign(reader.record().*kMember, value);
}

template <auto kMember>
void toProtection(Reader& reader, uint64_t value) {
  if (reader.num_streams == 0) return;
  Record& record = reader.record();
  if (record.type == VIDEO_FMT_STREAM_VIDEO || record.type == VIDEO_FMT_STREAM_AUDIO) {
    assign(record.protection.*kMember, value);
  }
}

void toEntryCount(Reader& reader, uint64_t value) { assign(reader.track().boxes.stsd_entry_count, value); }

void noteProtection(Reader& reader) { reader.protected_entry_seen = true; }

void noteH263(Reader& reader) { setCodec(reader.record(), VIDEO_FMT_STREAM_VIDEO, VIDEO_FMT_VIDEO_H263); }

template <video_fmt_subtype kCodec, uint32_t kSampleRate>
void noteSpeech(Reader& reader) {
  Record& record = reader.record();
  setCodec(record, VIDEO_FMT_STREAM_AUDIO, kCodec);
  record.channels = 1;
  record.sample_rate = kSampleRate;
}

// The descriptors

constexpr Field kEntryCount[] = {{4, 4, toEntryCount}};
constexpr Field kPictureSize[] = {{24, 2, toRecord<&Record::width>}, {26, 2, toRecord<&Record::height>}};
constexpr Field kH263Level[] = {{5, 1, toRecord<&Record::level>}, {6, 1, toRecord<&Record::profile>}};
constexpr Field kFramesPerSample[] = {{5, 1, toRecord<&Record::frames_per_sample>}};
constexpr Field kLayoutTag[] = {{4, 4, toRecord<&Record::channel_layout_tag>}};
constexpr Field kBufferAndRates[] = {
    {0, 4, toRecord<&Record::buffer_size_db>},
    {4, 4, toRecord<&Record::max_bitrate>},
    {8, 4, toRecord<&Record::avg_bitrate>},
};
constexpr Field kRates[] = {{0, 4, toRecord<&Record::avg_bitrate>}, {4, 4, toRecord<&Record::max_bitrate>}};
constexpr Field kOriginalFormat[] = {{0, 4, toProtection<&Protection::original_format>}};
constexpr Field kScheme[] = {
    {4, 4, toProtection<&Protection::scheme_type>},
    {8, 4, toProtection<&Protection::scheme_version>},
};
constexpr Field kOmaHeaders[] = {
    {4, 1, toProtection<&Protection::encryption_method>},
    {5, 1, toProtection<&Protection::padding_scheme>},
    {6, 8, toProtection<&Protection::plaintext_length>},
    {14, 2, toProtection<&Protection::content_id_length>},
    {16, 2, toProtection<&Protection::rights_issuer_url_length>},
    {18, 2, toProtection<&Protection::textual_headers_length>},
};
constexpr Field kOmaFormat[] = {
    {4, 1, toProtection<&Protection::selective_encryption>},
    {5, 1, toProtection<&Protection::key_indicator_length>},
    {6, 1, toProtection<&Protection::iv_length>},
};

constexpr uint32_t kAudioEntrySize = 28;

constexpr Descriptor kFullBox{FullBox::kSize};
constexpr Descriptor kSampleEntry{8};
constexpr Descriptor kAudioEntry{kAudioEntrySize};
constexpr Descriptor kVisualEntry{kVisualEntrySize};
constexpr Descriptor kStsd{8, kEntryCount};
constexpr Descriptor kEnca{kAudioEntrySize, {}, noteProtection};
constexpr Descriptor kEncv{kVisualEntrySize, kPictureSize, noteProtection};
constexpr Descriptor kS263{kVisualEntrySize, kPictureSize, noteH263};
constexpr Descriptor kD263{7, kH263Level};
constexpr Descriptor kDqcp{6, kFramesPerSample, noteSpeech<VIDEO_FMT_AUDIO_QCELP, 8000>};
constexpr Descriptor kDevc{6, kFramesPerSample, noteSpeech<VIDEO_FMT_AUDIO_EVRC, 8000>};
constexpr Descriptor kDecb{6, kFramesPerSample, noteSpeech<VIDEO_FMT_AUDIO_EVRC_B, 8000>};
constexpr Descriptor kDecw{6, kFramesPerSample, noteSpeech<VIDEO_FMT_AUDIO_EVRC_WB, 16000>};
constexpr Descriptor kDawp{5};
constexpr Descriptor kChan{8, kLayoutTag};
constexpr Descriptor kBtrt{12, kBufferAndRates};
constexpr Descriptor kBitr{8, kRates};
constexpr Descriptor kFrma{4, kOriginalFormat};
constexpr Descriptor kSchm{12, kScheme};
constexpr Descriptor kOhdr{20, kOmaHeaders};
constexpr Descriptor kOdaf{7, kOmaFormat};

// The table

/// How a family of box types is read. Unused places of `types` are null.
struct Family {
  std::array<const char*, 8> types;
  BoxRow row;
};

constexpr BoxRow handler(OpenHandler* open, uint32_t held, const char* noTrack = nullptr,
                         CloseHandler* close = nullptr) {
  return {.open = open, .held = held, .noTrack = noTrack, .close = close};
}

constexpr BoxRow leaf(const Descriptor& descriptor, const char* noTrack = nullptr) {
  return {.open = video_fmt_mp4r_parse_atom, .held = descriptor.size, .noTrack = noTrack, .descriptor = &descriptor};
}

constexpr BoxRow container(const Descriptor& descriptor, const char* noTrack = nullptr) {
  return {
      .open = video_fmt_mp4r_process_container, .held = descriptor.size, .noTrack = noTrack, .descriptor = &descriptor};
}

constexpr uint32_t kWhole = BoxRow::kWhole;
constexpr uint32_t kMost = InputBuffer::kSize;
constexpr const char* kNoTrack = "context->num_streams is 0";
constexpr const char* kCheckTrack = "VIDEO_FMT_CHECK(context->num_streams != 0) failed.";
constexpr const char* kCheckTrackP = "VIDEO_FMT_CHECK(pContext->num_streams != 0) failed.";
constexpr const char* kNoTrackForSizes = "process_atom_stsz: too many/few streams!";

constexpr Family kFamilies[] = {
    // The movie and its tracks
    {{"moov", "edts", "tref", "mdia", "minf", "dinf", "udta", "drm "}, handler(video_fmt_mp4r_process_atom_empty, 0)},
    {{"ftyp"}, handler(video_fmt_mp4r_process_atom_ftyp, kMost)},
    {{"mvhd"}, handler(video_fmt_mp4r_process_atom_mvhd, kWhole)},
    {{"trak"}, handler(video_fmt_mp4r_process_atom_trak, 0, nullptr, finish_atom_trak)},
    {{"tkhd"}, handler(video_fmt_mp4r_process_atom_tkhd, kWhole, kNoTrack)},
    {{"elst"}, handler(video_fmt_mp4r_process_atom_elst, 48, kNoTrack)},
    {{"hint", "dpnd", "ipir", "mpod", "sync"}, handler(video_fmt_mp4r_process_atom_tref_child, kWhole, kNoTrack)},
    {{"mdhd"}, handler(video_fmt_mp4r_process_atom_mdhd, kWhole, kNoTrack)},
    {{"hdlr"}, handler(video_fmt_mp4r_process_atom_hdlr, 12, kNoTrack)},
    {{"vinf", "cver", "rand", "rqmt", "midi", "link"}, handler(video_fmt_mp4r_process_atom_udta_child, 8)},

    // Sample tables
    {{"stbl"}, handler(video_fmt_mp4r_process_atom_empty, 0, kNoTrack, finish_atom_stbl)},
    {{"stsd"}, container(kStsd, kNoTrack)},
    {{"stsz", "stz2"}, handler(video_fmt_mp4r_process_atom_stsz, 12, kNoTrackForSizes)},
    {{"ctts"}, handler(video_fmt_mp4r_process_atom_ctts, 8, kNoTrackForSizes)},
    {{"stts", "stss", "stsc", "stco", "co64"}, handler(video_fmt_mp4r_process_atom_table, 8, kNoTrack)},

    // Video
    {{"avc1", "avc2", "avc3", "avc4", "dvav", "dva1"},
     handler(video_fmt_mp4r_process_atom_avc1, kVisualEntrySize, nullptr, finish_atom_avc1)},
    {{"hvc1", "hev1", "dvhe", "dvh1"},
     handler(video_fmt_mp4r_process_atom_hvc1, kVisualEntrySize, kCheckTrackP, finish_atom_hvc1)},
    {{"av01", "dav1"}, handler(video_fmt_mp4r_process_atom_av01, kVisualEntrySize, kCheckTrack, finish_atom_av01)},
    {{"mp4v"}, container(kVisualEntry)},
    {{"s263"}, container(kS263, kNoTrack)},
    {{"H263", "h263"}, leaf(kS263, kNoTrack)},
    {{"avcC"}, handler(video_fmt_mp4r_process_atom_avcC, 0, kNoTrack)},
    {{"mvcC"}, handler(video_fmt_mp4r_process_atom_mvcC, 0, "process_atom_mvcc context->num_streams is 0")},
    {{"vwid"}, handler(video_fmt_mp4r_process_atom_vwid, 7, "process_atom_vwid context->num_streams is 0")},
    {{"hvcC"}, handler(video_fmt_mp4r_process_atom_hvcC, 0, "pContext->num_streams is 0")},
    {{"dvcC", "dvvC"}, handler(video_fmt_mp4r_process_atom_dvcC, 24, kCheckTrackP)},
    {{"av1C"}, handler(video_fmt_mp4r_process_atom_av1C, 4, kCheckTrack)},
    {{"colr"}, handler(video_fmt_mp4r_process_atom_colr, 11, kNoTrack)},
    {{"d263"}, leaf(kD263, kNoTrack)},
    {{"btrt"}, leaf(kBtrt, kNoTrack)},
    {{"bitr"}, leaf(kBitr, kNoTrack)},

    // Audio
    {{"mp4a"}, handler(video_fmt_mp4r_process_atom_mp4a, kLargestAudioEntrySize)},
    {{"wave"}, handler(video_fmt_mp4r_process_atom_empty, 0)},
    {{"esds"}, handler(video_fmt_mp4r_process_atom_esds, kMost, kCheckTrack)},
    {{"samr", "sawb", "sawp"}, handler(video_fmt_mp4r_process_atom_amr, kLargestAudioEntrySize, kCheckTrackP)},
    {{"damr"}, handler(video_fmt_mp4r_process_atom_damr, 9, kNoTrack)},
    {{"dawp"}, leaf(kDawp, kNoTrack)},
    {{"sqcp", "sevc", "evrc", "secb", "secw"}, container(kAudioEntry)},
    {{"dqcp"}, leaf(kDqcp, kNoTrack)},
    {{"devc"}, leaf(kDevc, kNoTrack)},
    {{"decb"}, leaf(kDecb, kNoTrack)},
    {{"decw"}, leaf(kDecw, kNoTrack)},
    {{".mp3", "ms\x00\x55"}, handler(video_fmt_mp4r_process_atom_mp3, 0, kCheckTrack)},
    {{"ac-3", "ec-3"}, handler(video_fmt_mp4r_process_atom_ec3, kLargestAudioEntrySize, kCheckTrackP)},
    {{"dac3"}, handler(video_fmt_mp4r_process_atom_dac3, 3, kNoTrack)},
    {{"dec3"}, handler(video_fmt_mp4r_process_atom_dec3, 8, kNoTrack)},
    {{"dtsc", "dtsh", "dtsl", "dtse", "dts-", "dts+"},
     handler(video_fmt_mp4r_process_atom_dts, kLargestAudioEntrySize, kCheckTrackP)},
    {{"ddts"}, handler(video_fmt_mp4r_process_atom_ddts, 20, kNoTrack)},
    {{"mha1", "mha2", "mhm1", "mhm2"}, handler(video_fmt_mp4r_process_atom_mhas, 0, kCheckTrackP)},
    {{"Opus"}, handler(video_fmt_mp4r_process_atom_opus, kMost, kCheckTrackP)},
    {{"fLaC"}, handler(video_fmt_mp4r_process_atom_flac, kMost, kCheckTrackP)},
    {{"sowt"}, handler(video_fmt_mp4r_process_atom_sowt, kLargestAudioEntrySize, kNoTrack)},
    {{"alac"}, handler(video_fmt_mp4r_process_atom_alac, kLargestAudioEntrySize, kNoTrack, finish_atom_alac)},
    {{"chan"}, leaf(kChan, kNoTrack)},

    // Other streams
    {{"mp4s"}, container(kSampleEntry)},
    {{"tx3g", "stpp"}, handler(video_fmt_mp4r_process_atom_text, 0, "process_atom_tx3g: too many/few streams!")},
    {{"mett"}, handler(video_fmt_mp4r_process_atom_meta, 0, kNoTrack)},

    // Protection. The client reads 'sinf' and 'pssh' itself.
    {{"encv"}, container(kEncv, kNoTrack)},
    {{"enca"}, container(kEnca)},
    {{"frma"}, leaf(kFrma)},
    {{"schm"}, container(kSchm)},
    {{"schi", "mdri"}, handler(video_fmt_mp4r_process_atom_empty, 0)},
    {{"odkm"}, container(kFullBox)},
    {{"ohdr"}, leaf(kOhdr)},
    {{"odaf"}, leaf(kOdaf)},

    // Fragments
    {{"mvex"}, handler(video_fmt_mp4r_process_atom_mvex, 0)},
    {{"mehd"}, handler(video_fmt_mp4r_process_atom_mehd, 12)},
    {{"trex"}, handler(video_fmt_mp4r_process_atom_trex, 24)},
    {{"moof"}, handler(video_fmt_mp4r_process_atom_moof, 0, nullptr, finish_atom_moof)},
    {{"mfhd"}, handler(video_fmt_mp4r_process_atom_mfhd, 8)},
    {{"traf"}, handler(video_fmt_mp4r_process_atom_traf, 0, nullptr, finish_atom_traf)},
    {{"tfhd"}, handler(video_fmt_mp4r_process_atom_tfhd, 32)},
    {{"tfdt"}, handler(video_fmt_mp4r_process_atom_tfdt, 12)},
    {{"trun"}, handler(video_fmt_mp4r_process_atom_trun, 16)},
    {{"saiz"}, handler(video_fmt_mp4r_process_atom_saiz, 17)},
    {{"saio"}, handler(video_fmt_mp4r_process_atom_saio, 16)},
    {{"senc"}, handler(video_fmt_mp4r_process_atom_senc, 0)},
};

constexpr size_t kRowCount = [] {
  size_t count = 0;
  for (const Family& family : kFamilies) {
    for (const char* type : family.types) count += type != nullptr ? 1 : 0;
  }
  return count;
}();

/// One row for each type, sorted.
constexpr auto kRows = [] {
  std::array<BoxRow, kRowCount> rows;
  size_t count = 0;
  for (const Family& family : kFamilies) {
    for (const char* type : family.types) {
      if (type == nullptr) break;
      BoxRow& row = rows[count++] = family.row;
      for (size_t i = 0; i < 4; ++i) row.type = row.type << 8 | static_cast<uint8_t>(type[i]);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const BoxRow& left, const BoxRow& right) { return left.type < right.type; });
  return rows;
}();

static_assert(std::adjacent_find(kRows.begin(), kRows.end(), [](const BoxRow& left, const BoxRow& right) {
                return left.type == right.type;
              }) == kRows.end());

}  // namespace

const BoxRow* findBoxRow(uint32_t type) {
  const auto row = std::partition_point(kRows.begin(), kRows.end(), [type](auto& each) { return each.type < type; });
  return row != kRows.end() && row->type == type ? &*row : nullptr;
}

}  // namespace sarn
