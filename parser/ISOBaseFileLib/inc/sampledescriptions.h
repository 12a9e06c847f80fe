// The sample entries of timed-text and timed-metadata tracks.
#pragma once

#include "atom.h"
#include "sarnbuffer.h"
#include "sarnparser/filesourcetypes.h"
#include "ztl.h"

namespace sarn {

/// Tracks are named by their stream number. `descriptionIndex` is a sample's: it counts the track's own entries from
/// 1, and 0 stands for the first too.
class SampleDescriptions {
 public:
  /// A 'tx3g' or 'stpp' entry, and a 'mett' entry. A damaged one makes its track unreadable.
  PARSER_ERRORTYPE ParseTimedTextAtom(ClipReader& clip, const Atom& atom, uint32_t stream);
  PARSER_ERRORTYPE ParseMetaDataAtom(ClipReader& clip, const Atom& atom, uint32_t stream);
  /// A 'subs' box, in place of the one before. Subtitles are wrong without it, so one that cannot be read now
  /// stops the parse.
  PARSER_ERRORTYPE parseSubs(ClipReader& clip, const Atom& atom);

  /// The format block of a text track: as much of its entry as fits. A `size` of 0 asks for the size.
  void getTextConfig(uint32_t stream, uint32_t descriptionIndex, uint8_t* buf, uint32_t& size) const;
  /// The format block of a 'mett' track: its MIME format, terminated. `size` becomes its size, copied or not.
  void getMetaDataConfig(uint32_t stream, uint32_t descriptionIndex, uint8_t* buf, uint32_t& size) const;

  /// Fill the cleared text area of a sample: for 'tx3g' when its entry has changed, and for 'stpp' always.
  void describeTextSample(uint32_t stream, uint32_t descriptionIndex, FileSourceTextSampleModifiers& area) const;
  void describeSubtitleSample(FileSourceTextSampleModifiers& area) const;
  /// None of the track's entries is damaged.
  bool isReadable(uint32_t stream) const;

 private:
  struct Entry {
    uint64_t payloadOffset = 0;
    uint32_t stream = 0;
    TrackedBytes formatBlock;
    bool damaged = false;
  };

  bool isKept(const Atom& atom) const;
  PARSER_ERRORTYPE keep(const Atom& atom, uint32_t stream, Result<TrackedBytes> block);
  ByteSpan formatBlock(uint32_t stream, uint32_t descriptionIndex) const;

  ZArray<Entry> m_entries;  // in the order of their offsets, which is that of their streams
  SARNBuffer m_subs;
};

}  // namespace sarn
