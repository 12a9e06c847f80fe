// The boxes that the box reader leaves to its client, and who takes each.
#include "boxcursor.h"
#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

Atom atomOf(const video_fmt_mp4r_atom_entry_type& entry) { return {entry.type, entry.offset, entry.size}; }

// Skips the version and flags that open the payload, so `esds_data` starts at the descriptor
// itself. A payload too short to hold them is a read failure.
PARSER_ERRORTYPE copyEsds(ClipReader& clip, const Atom& esds, const Mpeg4File::Track& track) {
  if (esds.payloadSize < FullBox::kSize) return PARSER_ErrorReadFail;
  return clip.read(saturatingAdd(esds.payloadOffset, FullBox::kSize), track.esds_data).status;
}

}  // namespace

// An error returned here is kept by mp4ParseStatus in `m_parse.boxError`. From then on that parse
// hands over no more boxes, and parseMetaData reports the error once the reader has finished.
PARSER_ERRORTYPE Mpeg4File::onBox(const video_fmt_atom_type& box) {
  if (box.atom->is_uuid) return PARSER_ErrorNone;
  const Atom atom = atomOf(*box.atom);
  // Decides who takes a 'meta' box: one at file level describes images, and one further down
  // belongs to the clip's metadata. A 'moof' counts only at file level.
  const bool atFileLevel = box.atom->parent_offset == 0;
  switch (atom.type) {
    case fourCC("moof"): return atFileLevel ? onFragmentBox(*box.atom) : PARSER_ErrorNone;
    case fourCC("pssh"): return m_protection.parsePssh(m_clip, atom);
    case fourCC("sinf"):
      if (box.stream == nullptr) return PARSER_ErrorNone;
      return m_protection.parseSinf(m_clip, atom, box.stream->stream_num, box.sample_entry);
    case fourCC("stbl"):
      // Only the place of the tables is noted here. holdPlayedTables later works out from it which
      // bytes of the 'moov' to keep for a port.
      if (box.stream != nullptr) stateOf(*box.stream).sampleTables = atom;
      return PARSER_ErrorNone;
    case fourCC("subs"): return m_descriptions.parseSubs(m_clip, atom);
    case fourCC("meta"):
      return atFileLevel ? m_images.ProcessMetaAtom(m_clip, atom) : m_metaData.parseAtom(m_clip, atom);
    case fourCC("udta"): SARN_LOG(kLogMedium, "3GPP Udta atom present.."); return PARSER_ErrorNone;
    default: return m_metaData.parseAtom(m_clip, atom);
  }
}

PARSER_ERRORTYPE Mpeg4File::onFragmentBox(const video_fmt_mp4r_atom_entry_type& moof) {
  // Noted before the arrival check, so that it is there even when this returns an underrun.
  // getTimestampedSampleInfo reads it to choose between its two underrun errors.
  m_parse.moofOffset = moof.start();
  if (!hasArrived(moof.offset, moof.size)) return PARSER_ErrorDataUnderRun;
  // A fragment that is cut off ends the clip, whatever the reader would make of its remains.
  if (m_arrived.complete && moof.end() > m_clip.availability().offset) return PARSER_ErrorEndOfFile;
  SARN_TRY(m_moof.load(m_clip, moof.offset, moof.size));
  // It is the 'mfhd' that tells the reader of a new fragment.
  ByteReader first(m_moof.from(moof.offset));
  // Having no bytes to look at is no error: the load succeeds without holding anything when the
  // box is larger than it will keep.
  return first.atEnd() || readBoxHeader(first).type == fourCC("mfhd") ? PARSER_ErrorNone : PARSER_ErrorReadFail;
}

PARSER_ERRORTYPE Mpeg4File::onCodecConfig(const video_fmt_atom_type& box) {
  if (box.stream == nullptr) return PARSER_ErrorNone;
  Track& track = *box.stream;
  const Atom atom = atomOf(*box.atom);
  switch (atom.type) {
    case fourCC("esds"): return copyEsds(m_clip, atom, track);
    case fourCC("mett"): return m_descriptions.ParseMetaDataAtom(m_clip, atom, track.stream_num);
    case fourCC("mha1"):
    case fourCC("mha2"):
    case fourCC("mhm1"):
    case fourCC("mhm2"):
      SARN_TRY(m_mpegh.parse(m_clip, atom, track.stream_num));
      // A rate of 0 means that the configuration gave none, and the track keeps the rate it had.
      if (const uint32_t rate = m_mpegh.samplingFrequency(track.stream_num); rate != 0) track.sample_rate = rate;
      return PARSER_ErrorNone;
    default: return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE Mpeg4File::onTextEntry(const video_fmt_text_data_type& entry) {
  const uint32_t type = entry.kind == VIDEO_FMT_TEXT_TX3G ? fourCC("tx3g") : fourCC("stpp");
  return m_descriptions.ParseTimedTextAtom(m_clip, {type, entry.offset, entry.size}, entry.stream_num);
}

}  // namespace sarn
