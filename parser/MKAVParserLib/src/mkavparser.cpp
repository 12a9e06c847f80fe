// The open, and the walk over the children of the Segment.
#include "mkavparser.h"

#include <algorithm>

#include "log.h"

namespace sarn::mkav {
namespace {

enum : uint32_t {
  kDocType = 0x4282,
  kSeek = 0x4DBB,
  kSeekId = 0x53AB,
  kSeekPosition = 0x53AC,
  kTimecodeScale = 0x2AD7B1,
  kDuration = 0x4489,
  kDateUtc = 0x4461,
  kMuxingApp = 0x4D80,
  kWritingApp = 0x5741,
  kTrackEntry = 0xAE,
};

// A header child outside this list makes ParseEBMLDocHeader reject the clip.
constexpr uint32_t kEbmlHeaderChildren[] = {
    0x4286,  // EBMLVersion
    0x42F7,  // EBMLReadVersion
    0x42F2,  // EBMLMaxIDLength
    0x42F3,  // EBMLMaxSizeLength
    0x4287,  // DocTypeVersion
    0x4285,  // DocTypeReadVersion
    kDocType, kVoid, kCrc32,
};

constexpr struct {
  uint32_t id;
  // The names serve the log only.
  const char* name;
} kInfoChildren[] = {
    {kDateUtc, "EBML_DATE_UTC_ID"},      {kDuration, "EBML_DURATION_ID"},          {kMuxingApp, "EBML_MUX_APP_ID"},
    {kWritingApp, "EBML_WRITER_APP_ID"}, {0x7384, "EBML_SEGFILENAME_ID"},          {0x73A4, "EBML_SEGMENTUID_ID"},
    {0x7BA9, "EBML_TITLE_ID"},           {kTimecodeScale, "EBML_TIMECODESCLE_ID"}, {0x3C83AB, "EBML_PRVFILENAME_ID"},
    {0x3CB923, "EBML_PRVUID_ID"},        {0x3E83BB, "EBML_NXTFILENAME_ID"},        {0x3EB923, "EBML_NEXTUID_ID"},
};

constexpr uint64_t kMaxDocTypeSize = 255;
// Entries beyond this number are passed over without an error.
constexpr size_t kMaxTracks = 255;

struct _seek_info_t {
  uint64_t ullSeekID = 0;
  uint64_t ullSeekPosition = 0;
};

Result<_seek_info_t> parseSeek(ClipReader& clip, const Element& element) {
  _seek_info_t seek;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    if (child->id != kSeekId && child->id != kSeekPosition) continue;
    // An ID or position too long for a number yields an empty entry. Its ID of 0 matches nothing
    // that ParseSeekHeadElement looks for, so the other entries still count.
    if (child->size > kMaxNumberSize) return _seek_info_t();
    SARN_TRY(readUnsigned(clip, *child, child->id == kSeekId ? seek.ullSeekID : seek.ullSeekPosition));
  }
  if (children.overran()) {
    SARN_LOG(kLogHigh, "ParseSeekHeadElement failed at offset %llu, size %llu", children.offset(),
             children.refused().size);
  }
  // An invalid header ends the entry but keeps what was read before it.
  if (!children.metInvalidHeader()) SARN_TRY(children.status());
  return seek;
}

}  // namespace

MKAVParser::MKAVParser(ClipReader& clip) : m_clip(clip) {
  SARN_LOG(kLogHigh, "MKAVParser");
  SARN_LOG(kLogHigh, "InitData");
}

MKAVParser::~MKAVParser() { SARN_LOG(kLogHigh, "~MKAVParser"); }

// Can be called again after an under-run: m_segment and m_walkOffset tell how far the last call
// came, so the work goes on from there. The order matters, since codec details need the tracks,
// and the reading position is set only when the headers are complete.
PARSER_ERRORTYPE MKAVParser::StartParsing() {
  if (m_clip.port() != nullptr) {
    SARN_LOG(kLogHigh, "ParseByteStream @offset %llu", m_walkOffset);
  } else {
    SARN_LOG(kLogHigh, "StartParsing");
  }
  if (!m_segment.valid()) SARN_TRY(findSegment());
  SARN_TRY(ParseSegmentElement());
  if (m_tracks.empty()) return PARSER_ErrorZeroTracks;
  if (!m_segmentInfo) SARN_LOG(kLogHigh, "UpdateCodecDetails failed to update nTimeCodeScale");
  for (Track& track : m_tracks) SARN_TRY(UpdateCodecDetails(track));
  // The walk has moved through the clip, so reading is put back to the start before the parser
  // counts as ready.
  moveTo(walkerAtStart());
  // From here on, a further Info is ignored, and Cues are taken only while the table is empty.
  m_ready = true;
  SARN_LOG(kLogHigh, "%s MKAVPARSER_READY..", m_clip.port() != nullptr ? "ParseByteStream" : "StartParsing");
  return PARSER_ErrorNone;
}

// The first track with the number wins, and null means that there is none. The pointer leads into
// the parser's own list.
Track* MKAVParser::findTrack(uint64_t trackNumber) {
  const auto found = std::ranges::find(tracks(), trackNumber, &Track::ullTrackNumber);
  return found != tracks().end() ? &*found : nullptr;
}

PARSER_ERRORTYPE MKAVParser::findSegment() {
  const Result<Element> header = readElement(m_clip, 0);
  SARN_TRY(header);
  if (header->id != kEbmlHeader) {
    SARN_LOG(kLogFatal, "ParseByteStream failed can't locate EBML DOC header..");
    return PARSER_ErrorFileCorrupt;
  }
  // A Segment has to follow, so a header that fills the whole clip cannot be right.
  if (header->size >= m_clip.size()) {
    SARN_LOG(kLogError, "MKVPARSER atom size %llu should be less than fileSize %llu", header->size, m_clip.size());
    return PARSER_ErrorFileCorrupt;
  }
  if (const PARSER_ERRORTYPE error = ParseEBMLDocHeader(*header); error != PARSER_ErrorNone) {
    if (error == PARSER_ErrorDataUnderRun) return error;
    SARN_LOG(kLogFatal, "%sParseEBMLDocHeader failed..", m_clip.port() != nullptr ? "ParseByteStream " : "");
    return error;
  }

  // The Segment is expected directly behind the header; nothing is searched for.
  Result<Element> segment = readElement(m_clip, header->end());
  SARN_TRY(segment);
  if (segment->id != kSegment) {
    SARN_LOG(kLogFatal, "Could not move into Known state,corrupt file....");
    return PARSER_ErrorFileCorrupt;
  }
  // A Segment that runs past the end of the file is one cut short, as by a download that stopped: the walk ends with
  // the file. The clip's size is no bound for one of unknown size: it grows while the clip is being recorded.
  if (!segment->unknownSize && segment->end() > m_clip.size()) {
    SARN_LOG(kLogHigh, "ParseByteStream Segment of %llu bytes @ %llu passes the end of the clip", segment->size,
             segment->offset);
  }
  // An unknown size becomes the largest that keeps the end within a signed 64-bit offset, so sums
  // with it do not overflow. The flag stays set for the checks that need the difference.
  if (segment->unknownSize) segment->size = saturatingSub(INT64_MAX, segment->dataOffset);
  // Stored only after all checks, because StartParsing takes a valid m_segment as a sign that this
  // step is done.
  m_segment = *segment;
  m_walkOffset = m_segment.dataOffset;
  // m_walkLast is the start of the last element walked over, and the place from which the search
  // for a cluster begins after damage.
  m_walkLast = m_segment.dataOffset;
  SARN_LOG(kLogMedium, "m_nSegmentPosn %llu", m_segment.dataOffset);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::ParseEBMLDocHeader(const Element& header) {
  SARN_LOG(kLogMedium, "ParseEBMLDocHeader %llu", header.dataOffset);
  ElementWalker children(m_clip, header);
  while (const Element* child = children.next()) {
    // The whole header is refused for one unknown child, while Void and CRC-32 elements are let
    // through.
    if (std::ranges::count(kEbmlHeaderChildren, child->id) == 0) return PARSER_ErrorFileCorrupt;
    if (child->id != kDocType) continue;
    const Result<std::string_view> docType = viewString(m_clip, *child, kMaxDocTypeSize);
    SARN_TRY(docType);
    // Any other document type is accepted too, and the clip is then reported as Matroska.
    m_bIsWebm = *docType == "webm";
  }
  if (children.overran()) SARN_LOG(kLogError, "MKAVParser atom size wrong");
  return children.status();
}

PARSER_ERRORTYPE MKAVParser::ParseSegmentElement() {
  SARN_LOG(kLogHigh, "Entered ParseSegmentElement %llu", m_walkOffset);
  while (!IsMetaDataParsingDone() && !m_walkEnded) {
    // Info and Tracks usually come before the clusters. Once a cluster has been met without them,
    // the SeekHead is used to jump to them, which spares a walk over all the clusters. Where it
    // has no entry, or its entry was of no use, the walk simply goes on.
    if (m_seekHead && !m_clusters.empty()) {
      if (!m_segmentInfo) SARN_TRY(followSeekEntry(m_seekHead->info, kInfo));
      if (m_tracks.empty()) SARN_TRY(followSeekEntry(m_seekHead->tracks, kTracks));
    }
    // The jumps may have supplied what was missing, in which case no further step is taken.
    if (!IsMetaDataParsingDone()) SARN_TRY(stepWalk());
  }
  if (m_walkOffset == m_clip.size()) {
    SARN_LOG(kLogHigh, "IsMetaDataParsingDone reporting true (m_nCurrOffset == m_nFileSize)%llu", m_walkOffset);
  } else {
    SARN_LOG(kLogHigh, "IsMetaDataParsingDone reporting true @offset %llu", m_walkOffset);
  }
  // A later Info may know the duration. Behind clusters of unknown size, finding it would take reading the whole clip.
  const bool looksFurther = clipDuration() == 0 && !m_clusters.empty() && !m_clusters[0].element.unknownSize;
  // A clip that stays without a duration is no error here.
  return looksFurther ? finishWalk() : PARSER_ErrorNone;
}

// Tells data that is still to come from data that never will. An element that ends at 5000 when
// 3000 bytes have arrived is an under-run while the download goes on, and corrupt once it is
// complete. One that passes the end of the Segment or the clip is corrupt at once.
PARSER_ERRORTYPE MKAVParser::EnsureDataCanBeRead(const Element& element) const {
  // There is no end to check against, so the reads inside have to find out for themselves.
  if (element.unknownSize) return PARSER_ErrorNone;
  if (element.end() > std::min(m_segment.end(), m_clip.size())) return PARSER_ErrorFileCorrupt;
  const Availability arrived = m_clip.availability();
  if (element.end() <= arrived.offset) return PARSER_ErrorNone;
  SARN_LOG(kLogHigh, "EnsureDataCanBeRead reports UNDER RUN @offset %llu size %llu, bend %d", element.dataOffset,
           element.size, arrived.complete);
  return arrived.complete ? PARSER_ErrorFileCorrupt : PARSER_ErrorDataUnderRun;
}

PARSER_ERRORTYPE MKAVParser::followSeekEntry(std::optional<uint64_t>& entry, uint32_t id) {
  if (!entry) return PARSER_ErrorNone;
  // The position is only a claim of the file, so the ID found there is compared with the one
  // wanted, and another element is passed over.
  const Result<Element> element = readSegmentChild(m_clip, m_segment, *entry);
  const PARSER_ERRORTYPE error = element->id == id ? parseSegmentChild(*element) : element.error();
  // A transient error keeps the entry for the next call. After any other result it is reset, so a
  // bad entry is tried once and cannot hold up the walk.
  if (isTransient(error)) return error;
  entry.reset();
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::stepWalk() {
  // Handles one element and then moves m_walkOffset behind it. On an error the offset stays where
  // it is, so a call after an under-run reads the same element again.
  const Result<Element> child = readSegmentChild(m_clip, m_segment, m_walkOffset);
  // The walk steps into a cluster of unknown size, and over its children.
  if (child && headersParsed() && !m_walkInUnknownSize) {
    // A wrong size can lead the walk into the middle of other data, where bytes may look like an
    // element. What cannot be a child of the Segment sends the walk to the next cluster.
    const Result<bool> belongs = isSegmentChild(m_clip, m_segment, *child);
    SARN_TRY(belongs);
    if (!*belongs) return walkOnBehind(m_walkLast);
  }
  const PARSER_ERRORTYPE error = child ? parseSegmentChild(*child) : child.error();
  // Behind the headers, damage costs no more than the clusters that it hit, the first one too.
  const bool damaged =
      headersParsed() && error == PARSER_ErrorEndOfFile && isDamagedAt(m_clip, m_segment, m_walkOffset);
  // Running out of elements has two meanings: damage, where a later cluster may still be found,
  // and the true end, which finishes the walk without an error.
  if (error == PARSER_ErrorEndOfFile) return damaged ? walkOnBehind(m_walkLast) : endWalk();
  // Damage behind the headers and the first cluster costs no more than the element that has it.
  if (isTransient(error) || !IsMetaDataParsingDone()) SARN_TRY(error);
  // A cluster that claims more than there is has a damaged size, or the clip was cut inside it.
  if (child->id == kCluster && !child->unknownSize && child->end() > std::min(m_segment.end(), m_clip.size())) {
    // The search starts inside the cluster itself, since its size cannot be used to step over it.
    return walkOnBehind(child->offset);
  }
  m_walkLast = child->offset;
  m_walkOffset = offsetBehind(*child);
  // Children of a cluster leave the flag alone. It therefore holds from a cluster of unknown size
  // until the next top-level element, and turns off the check above that those children would
  // fail.
  if (isTopLevel(child->id)) m_walkInUnknownSize = child->unknownSize;
  return PARSER_ErrorNone;
}

// Where bytes were lost, the size of the element before the damage takes the walk past the start of the next cluster,
// so the search begins at that element.
PARSER_ERRORTYPE MKAVParser::walkOnBehind(uint64_t from) {
  // The 1 keeps the search from finding the element at from again, which would leave the walk in
  // place.
  const Result<uint64_t> next = findNextCluster(m_clip, m_segment, from + 1);
  if (isTransient(next.error())) return next.error();
  // No further cluster means that the clip is over, not that the walk failed.
  if (!next) return endWalk();
  m_walkOffset = *next;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::endWalk() {
  // This stops the loops in ParseSegmentElement and finishWalk, and is the only thing that does
  // when the metadata never becomes complete.
  m_walkEnded = true;
  return PARSER_ErrorNone;
}

// A stream or a download is not walked ahead of its reader.
PARSER_ERRORTYPE MKAVParser::finishWalk() {
  // Only a clip that is complete and not streamed is walked to its end, as each step could
  // otherwise wait for data.
  if (m_walkEnded || m_clip.isStreaming() || !m_clip.availability().complete) return PARSER_ErrorNone;
  while (!m_walkEnded) SARN_TRY(stepWalk());
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::parseSegmentChild(const Element& child) {
  switch (child.id) {
    case kSeekHead: return ParseSeekHeadElement(child);
    // The timecode scale and the duration must not change once the clip is open.
    case kInfo: return m_ready ? PARSER_ErrorNone : ParseSegmentInfo(child);
    // The first Tracks element that gives a usable track wins, and repeated ones are ignored.
    case kTracks: return m_tracks.empty() ? ParseTracksElement(child) : PARSER_ErrorNone;
    case kTags: return ParseTagsElement(child);
    case kCues: return ParseCuesElement(child);
    case kCluster: {
      const Result<_cluster_info_t> cluster = ParseClusterElement(m_clip, child);
      SARN_TRY(cluster);
      // One step back in time clears the flag for good; equal timecodes do not.
      if (!m_clusters.empty() && cluster->ullTimecode < m_clusters.back().ullTimecode) m_clustersSorted = false;
      return m_clusters.append(*cluster) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
    }
    default: return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE MKAVParser::ParseSeekHeadElement(const Element& element) {
  // Checked first, so that the list is not read halfway and then abandoned for want of data.
  SARN_TRY(EnsureDataCanBeRead(element));
  SeekHead head;
  bool hasEntries = false;
  ElementWalker children(m_clip, element);
  while (const Element* child = children.next()) {
    if (child->id != kSeek) continue;
    const Result<_seek_info_t> seek = parseSeek(m_clip, *child);
    SARN_TRY(seek);
    hasEntries = true;
    // Positions count from the start of the Segment's data: with the data at 48, a stored 4000
    // means offset 4048.
    const uint64_t position = saturatingAdd(m_segment.dataOffset, seek->ullSeekPosition);
    // Of several entries for the same element, the first one counts.
    if (seek->ullSeekID == kInfo && !head.info) head.info = position;
    if (seek->ullSeekID == kTracks && !head.tracks) head.tracks = position;
    if (seek->ullSeekID == kCues && !head.cues) head.cues = position;
  }
  // An invalid header is forgiven when at least one entry came before it.
  if (!children.metInvalidHeader() || !hasEntries) SARN_TRY(children.status());
  // A second SeekHead is read but does not replace the first.
  if (!m_seekHead) m_seekHead = head;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::ParseSegmentInfo(const Element& element) {
  SARN_LOG(kLogMedium, "Entered ParseSegmentInfo %llu", element.dataOffset);
  // A further Info is read only as long as no duration is known, and then replaces the earlier one
  // as a whole.
  if (clipDuration() != 0) {
    SARN_LOG(kLogHigh, "ParseSegmentInfo m_pSegmentInfo->duration available!!");
    return PARSER_ErrorNone;
  }
  SARN_TRY(EnsureDataCanBeRead(element));
  if (m_segmentInfo) SARN_LOG(kLogHigh, "ParseSegmentInfo m_pSegmentInfo != NULL");

  _seg_info_t info;
  double ticks = 0;
  ElementWalker children(m_clip, element);
  while (const Element* child = children.next()) {
    if (const auto* row = findRow(kInfoChildren, child->id)) SARN_LOG(kLogLow, "%s %llu", row->name, child->offset);
    // The date is not read, but one of impossible length shows that the element is corrupt.
    if (child->id == kDateUtc && child->size > kMaxNumberSize) return PARSER_ErrorStreamCorrupt;
    if (child->id == kTimecodeScale) SARN_TRY(readNumber(m_clip, *child, info.ullTimecodeScale));
    if (child->id == kMuxingApp) SARN_TRY(readText(m_clip, *child, info.muxingApp, "MuxingApp"));
    if (child->id == kWritingApp) SARN_TRY(readText(m_clip, *child, info.writingApp, "WritingApp"));
    if (child->id == kDuration) {
      // EBML floats of 4 and 8 bytes are accepted here, and a Duration of any other length fails
      // the whole Info.
      if (child->size != sizeof(float) && child->size != sizeof(double)) return PARSER_ErrorStreamCorrupt;
      SARN_TRY(readFloat(m_clip, *child, ticks));
    }
  }
  SARN_TRY(children.status());

  // A duration that cannot be right is unknown, and the clip plays as a live one does.
  const double nanoseconds = ticks * static_cast<double>(info.ullTimecodeScale);
  // NaN fails both comparisons and so counts as unusable. The upper limit leaves room in 64 bits
  // for the rounding that follows.
  const bool usable = nanoseconds >= 0 && nanoseconds <= 0x1p63;
  if (!usable) SARN_LOG(kLogError, "Invalid duration!!");
  info.duration =
      usable ? (saturate<uint64_t>(nanoseconds) + kNanosecondsPerMicrosecond / 2) / kNanosecondsPerMicrosecond : 0;
  SARN_LOG(kLogHigh, "file duration value is %llu", info.duration);
  // Replaced only after the whole element was read, so a failure leaves the earlier Info in place.
  m_segmentInfo = std::move(info);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVParser::ParseTracksElement(const Element& element) {
  SARN_LOG(kLogMedium, "ParseTracksElement %llu", element.dataOffset);
  SARN_TRY(EnsureDataCanBeRead(element));
  // Tracks are gathered here first. If data runs out, m_tracks stays empty and the next call reads
  // the element afresh, without duplicates.
  ZArray<Track> kept;
  bool hasEntries = false;
  ElementWalker children(m_clip, element);
  while (const Element* child = children.next()) {
    if (child->id != kTrackEntry || kept.size() == kMaxTracks) continue;
    hasEntries = true;
    Result<Track> track = ParseTrackEntryElement(m_clip, *child);
    if (isTransient(track.error())) return track.error();
    // A damaged entry costs only its own track.
    if (!track) {
      SARN_LOG(kLogMedium, "ParserTracksElement ParseTrackEntryElement failed at offset %llu", child->offset);
      continue;
    }
    if (!kept.append(std::move(*track))) return PARSER_ErrorMemAllocFail;
    SARN_LOG(kLogHigh, "ParseTrackEntryElement m_nTrackEntry %u", saturate<uint32_t>(kept.size()));
    SARN_LOG(kLogHigh, "ParseTrackEntryElement %sAllocating m_pTrackEntry m_nstreams %llu", kept.size() > 1 ? "Re" : "",
             kept.size());
  }
  // A list that breaks off is accepted if it gave at least one track, unless the error is one that
  // a later call can get past.
  if (kept.empty() || isTransient(children.status())) SARN_TRY(children.status());
  m_tracks = std::move(kept);
  // With entries but no usable track this succeeds and leaves m_tracks empty, so a later Tracks
  // element may still serve. If none does, StartParsing reports zero tracks.
  return hasEntries ? PARSER_ErrorNone : PARSER_ErrorStreamCorrupt;
}

PARSER_ERRORTYPE MKAVParser::ParseCuesElement(const Element& element) {
  // Cue times mean nothing without the timecode scale.
  if (element.size == 0 || !m_segmentInfo || m_cuesOffset == element.offset) return PARSER_ErrorNone;
  // A seek may take the walk further while it goes through the table.
  if (m_ready && !m_cues.empty()) return PARSER_ErrorNone;
  SARN_TRY(EnsureDataCanBeRead(element));
  SARN_TRY(m_cues.parse(m_clip, element, m_segment.dataOffset));
  // Noted only after success, so an under-run leads to another try. A table that CueTable::parse
  // dropped as damaged counts as read and is not parsed again when the walk comes back to it.
  m_cuesOffset = element.offset;
  return PARSER_ErrorNone;
}

}  // namespace sarn::mkav
