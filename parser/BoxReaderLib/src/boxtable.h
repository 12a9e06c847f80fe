// The boxes that the reader knows. Any other is skipped.
#pragma once

#include "bitreader.h"
#include "reader.h"

namespace sarn {

/// A box whose fields lie at fixed places, and only have to be stored.
struct video_fmt_atom_desc_type {
  struct Field {
    uint32_t offset;
    uint32_t size;
    void (*store)(Reader&, uint64_t value);
  };

  uint32_t size = 0;  // of the fixed part. A shorter box is skipped.
  std::span<const Field> fields;
  void (*prep)(Reader&) = nullptr;  // what the box says just by being there
};

struct BoxRow {
  /// A value of `held`: the whole payload, and the parse fails if the input buffer is too small for it.
  static constexpr uint32_t kWhole = UINT32_MAX;

  uint32_t type = 0;
  OpenHandler* open = nullptr;
  uint32_t held = 0;  // how much of the payload `open` gets, if there is that much
  /// For a box that belongs to a track, the message when there is none.
  const char* noTrack = nullptr;
  CloseHandler* close = nullptr;
  const video_fmt_atom_desc_type* descriptor = nullptr;
};

/// Null for a box that is skipped.
const BoxRow* findBoxRow(uint32_t type);

// movieboxes.cpp
OpenHandler video_fmt_mp4r_process_atom_ftyp, video_fmt_mp4r_process_atom_mvhd, video_fmt_mp4r_process_atom_trak,
    video_fmt_mp4r_process_atom_tkhd, video_fmt_mp4r_process_atom_elst, video_fmt_mp4r_process_atom_tref_child,
    video_fmt_mp4r_process_atom_mdhd, video_fmt_mp4r_process_atom_hdlr, video_fmt_mp4r_process_atom_udta_child;
// tableboxes.cpp
OpenHandler video_fmt_mp4r_process_atom_stsz, video_fmt_mp4r_process_atom_ctts, video_fmt_mp4r_process_atom_table;
CloseHandler finish_atom_stbl, finish_atom_trak;
// visualentries.cpp
OpenHandler video_fmt_mp4r_process_atom_avc1, video_fmt_mp4r_process_atom_hvc1, video_fmt_mp4r_process_atom_av01,
    video_fmt_mp4r_process_atom_avcC, video_fmt_mp4r_process_atom_mvcC, video_fmt_mp4r_process_atom_vwid,
    video_fmt_mp4r_process_atom_hvcC, video_fmt_mp4r_process_atom_dvcC, video_fmt_mp4r_process_atom_av1C,
    video_fmt_mp4r_process_atom_colr;
CloseHandler finish_atom_avc1, finish_atom_hvc1, finish_atom_av01;
// audioentries.cpp
OpenHandler video_fmt_mp4r_process_atom_mp4a, video_fmt_mp4r_process_atom_amr, video_fmt_mp4r_process_atom_mp3,
    video_fmt_mp4r_process_atom_ec3, video_fmt_mp4r_process_atom_dac3, video_fmt_mp4r_process_atom_dec3,
    video_fmt_mp4r_process_atom_dts, video_fmt_mp4r_process_atom_ddts, video_fmt_mp4r_process_atom_mhas,
    video_fmt_mp4r_process_atom_opus, video_fmt_mp4r_process_atom_flac, video_fmt_mp4r_process_atom_sowt,
    video_fmt_mp4r_process_atom_alac, video_fmt_mp4r_process_atom_damr;
CloseHandler finish_atom_alac;
/// A later sample entry of an audio track: its fields are left unread, and of its children only the protection.
Step passOtherAudioEntry(OpenBox& box, ByteReader in);
// esds.cpp
OpenHandler video_fmt_mp4r_process_atom_esds;
// textentries.cpp
OpenHandler video_fmt_mp4r_process_atom_text, video_fmt_mp4r_process_atom_meta;
// fragmentboxes.cpp
OpenHandler video_fmt_mp4r_process_atom_mvex, video_fmt_mp4r_process_atom_mehd, video_fmt_mp4r_process_atom_trex,
    video_fmt_mp4r_process_atom_moof, video_fmt_mp4r_process_atom_mfhd, video_fmt_mp4r_process_atom_traf,
    video_fmt_mp4r_process_atom_tfhd, video_fmt_mp4r_process_atom_tfdt, video_fmt_mp4r_process_atom_trun,
    video_fmt_mp4r_process_atom_saiz, video_fmt_mp4r_process_atom_saio, video_fmt_mp4r_process_atom_senc;
CloseHandler finish_atom_moof, finish_atom_traf;

/// The fixed part of a VisualSampleEntry, and the largest of an AudioSampleEntry.
constexpr uint32_t kVisualEntrySize = 78;
constexpr uint32_t kLargestAudioEntrySize = 64;

inline uint8_t bitsOf(BitReader& in, uint32_t count) { return static_cast<uint8_t>(in.ReadBits(count)); }

inline Step outsideStsd() {
  SARN_LOG(kLogFatal, "VIDEO_FMT_CHECK_ANCESTOR(STSD_TYPE) failed.");
  return Step::kFail;
}

inline void setCodec(video_fmt_stream_info_type& record, video_fmt_stream_type type, video_fmt_subtype subtype) {
  record.type = type;
  record.subtype = subtype;
}

}  // namespace sarn
