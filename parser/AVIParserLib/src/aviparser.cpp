// The header walk.
#include "aviparser.h"

#include <algorithm>

#include "log.h"

namespace sarn::avi {
namespace {

// The first four bytes of a list's data hold its type, so the children start behind them; the walk
// is bounded by the end of the list, not of the clip.
ChunkWalker childrenOf(ClipReader& clip, const Chunk& list) {
  return {clip, kRiffChunks, list.dataOffset + kFourCCSize, list.end()};
}

// A walk over children has no other sign for "no more", so the end-of-file error counts as its
// normal finish. Other errors, a data underrun among them, pass through unchanged.
PARSER_ERRORTYPE unlessAtEnd(PARSER_ERRORTYPE error) {
  return error == PARSER_ErrorEndOfFile ? PARSER_ErrorNone : error;
}

// VBR audio is timed from dwScale, dwRate and the block size, CBR audio from its bytes per second.
// A zero in a number that the stream's own kind needs fails the parse; zeros in the other kind's
// numbers are let through.
PARSER_ERRORTYPE checkAudioClock(const Stream& audio) {
  if (audio.isVBR() && (audio.header.dwScale == 0 || audio.header.dwRate == 0 || audio.wave.blockAlign == 0)) {
    SARN_LOG(kLogError, "VBR AUDIO:AVI_CORRUPTED_FILE can't get dwScale|dwRate|nBlockAlign");
    return PARSER_ErrorFileCorrupt;
  }
  if (!audio.isVBR() && audio.wave.bytesPerSecond == 0) {
    SARN_LOG(kLogError, "CBR AUDIO:AVI_CORRUPTED_FILE can't get nAvgBytesPerSec");
    return PARSER_ErrorFileCorrupt;
  }
  return PARSER_ErrorNone;
}

void logStreamHeader(const Stream& stream) {
  const bool audio = stream.type == AVI_CHUNK_AUDIO;
  if (audio) SARN_LOG(kLogMedium, "parseAudioSTRH dwInitialFrames %d", stream.header.dwInitialFrames);
  SARN_LOG(kLogMedium, "parse%sSTRH dwStart %d", audio ? "Audio" : "Video", stream.header.dwStart);
  SARN_LOG(kLogMedium, "parse%sSTRH dwLength %d", audio ? "Audio" : "Video", stream.header.dwLength);
}

}  // namespace

// Starts from an empty layout and empties it again on failure, so a call may be repeated, for
// instance after a data underrun, and never builds on half-read headers. The offset is shared with
// walkClip so that the log can tell where the walk stopped.
PARSER_ERRORTYPE aviParser::StartParsing() {
  m_layout = {};
  uint64_t offset = 0;
  if (const PARSER_ERRORTYPE error = walkClip(offset); error != PARSER_ErrorNone) {
    if (error == PARSER_ErrorDataUnderRun) {
      SARN_LOG(kLogHigh, "StartParsing parsing failed.. due to data underrun");
    } else {
      SARN_LOG(kLogError, "StartParsing parsing failed.. nOffset %llu m_nFileSize %llu retError %d", offset,
               m_clip.size(), error);
    }
    m_layout = {};
    return error;
  }
  // Waits until the walk is over, since an "indx" chunk may also stand at the top level, behind
  // the stream that it belongs to. Without a super index the duration has to come from the
  // stream's own header data.
  for (uint32_t id = 0; id < streams().size(); ++id) {
    Stream& track = m_layout.streams[id];
    const SuperIndex* index = superIndexOf(id);
    track.codec = track.identifyCodec();
    if (!track.isAudioOrVideo()) SARN_LOG(kLogMedium, "GetTrackDuration returing 0 for non audio/video track");
    track.duration = track.durationOf(index != nullptr ? std::optional(index->length) : std::nullopt);
  }
  // Has to follow the walk: parseMOVI sets the offset that start() may return, and parseIDX1 may
  // still correct it.
  m_position = start();
  SARN_LOG(kLogHigh, "StartParsing parsing done successfully!!");
  return PARSER_ErrorNone;
}

// The size of the RIFF chunk is not looked at: a writer that could not seek, or was interrupted, leaves it wrong.
PARSER_ERRORTYPE aviParser::walkClip(uint64_t& offset) {
  constexpr uint32_t kRiffHeaderSize = kChunkHeaderSize + kFourCCSize;
  constexpr uint32_t kMaxEmptyChunks = 1000;
  const ClipBytes head = m_clip.view(0, kRiffHeaderSize);
  // Checked before the signature, so that bytes that could not be read yet are not reported as a
  // corrupt file.
  if (isTransient(head.error())) return head.error();
  if (!matchesAt(head.bytes, 0, "RIFF") || !matchesAt(head.bytes, kChunkHeaderSize, "AVI ")) {
    SARN_LOG(kLogError, "StartParsing AVI_CORRUPTED_FILE");
    return PARSER_ErrorFileCorrupt;
  }

  offset = kRiffHeaderSize;
  // parseMOVI sets stillArriving when the clip is incomplete, which ends the walk there; an "idx1"
  // behind "movi" is then not looked for.
  for (uint32_t emptyChunks = 0; !m_layout.stillArriving;) {
    const auto chunk = readChunkHeader(m_clip, kRiffChunks, offset);
    if (!chunk) return unlessAtEnd(chunk.error());
    const PARSER_ERRORTYPE error = parseTopLevelChunk(*chunk);
    // A clip that is cut behind its headers still plays.
    if (error != PARSER_ErrorNone) return hasMovi() ? unlessAtEnd(error) : error;
    // A list is stepped over as a whole, but by no less than its type. A "LIST" at 12 with size 0
    // has its data at 20 and its padded end there too, so the walk goes on at 24 and meets the
    // children as top-level chunks. That is why parseTopLevelChunk also accepts "indx" and
    // parseList accepts "strl".
    offset = std::max(paddedEnd(*chunk), chunk->dataOffset + (chunk->id == fourCC("LIST") ? kFourCCSize : 0));
    emptyChunks = chunk->size == 0 ? emptyChunks + 1 : 0;
    // A run of zeros reads as empty chunk after empty chunk, eight bytes apart. The count starts
    // again at a chunk with a size, and before "movi" is found the walk goes on however long the
    // run is.
    if (emptyChunks >= kMaxEmptyChunks && hasMovi()) {
      SARN_LOG(kLogError, "StartParsing reached max bad chunks, break from parsing");
      break;
    }
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE aviParser::parseTopLevelChunk(const Chunk& chunk) {
  switch (chunk.id) {
    case fourCC("LIST"): return parseList(chunk);
    case fourCC("indx"): return parseINDX(chunk);
    case fourCC("idx1"): {
      const PARSER_ERRORTYPE error = parseIDX1(chunk);
      if (error != PARSER_ErrorNone) SARN_LOG(kLogError, "StartParsing parseIDX1 failed..retError %d", error);
      return error;
    }
    // Just noted here, and its contents are skipped by size. The flag keeps GetSampleInfo from
    // ending at "idx1", as more samples may lie behind it.
    case fourCC("RIFF"): m_layout.hasExtendedRiff = true; return PARSER_ErrorNone;
    case fourCC("JUNK"): return PARSER_ErrorNone;
    default:
      SARN_LOG(kLogHigh, "StartParsing encountered unknown FOURCC %x nsize %d offset %llu", chunk.id,
               static_cast<uint32_t>(chunk.size), chunk.offset);
      return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE aviParser::parseList(const Chunk& list) {
  const auto type = readListType(m_clip, list);
  SARN_TRY(type);
  switch (*type) {
    case fourCC("hdrl"): return parseHDRL(list);
    case fourCC("strl"): return parseSTRL(list);
    case fourCC("INFO"): return parseINFO(list);
    // The first "movi" wins. Parsing another would overwrite moviOffset and the first media
    // offset, to which the index is tied.
    case fourCC("movi"): return hasMovi() ? PARSER_ErrorNone : parseMOVI(list);
    case fourCC("odml"): return PARSER_ErrorNone;
    default: SARN_LOG(kLogHigh, "StartParsing encountered unknown LIST FOURCC %x", *type); return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE aviParser::parseHDRL(const Chunk& list) {
  ChunkWalker children = childrenOf(m_clip, list);
  const auto avih = children.next();
  SARN_TRY(avih);
  if (avih->id != fourCC("avih") || avih->size > list.size) {
    SARN_LOG(kLogError, "parseAVIH AVI_CORRUPTED_FILE");
    return PARSER_ErrorFileCorrupt;
  }
  SARN_TRY(parseAVIH(*avih));
  for (;;) {
    const auto child = children.next();
    if (!child) return unlessAtEnd(child.error());
    if (child->id != fourCC("LIST")) continue;
    // A list too short to hold a type ends the header without an error, and the streams found so
    // far are kept.
    if (child->size < kFourCCSize) return PARSER_ErrorNone;
    const auto type = readListType(m_clip, *child);
    SARN_TRY(type);
    if (*type == fourCC("strl")) SARN_TRY(parseSTRL(*child));
  }
}

PARSER_ERRORTYPE aviParser::parseAVIH(const Chunk& avih) {
  constexpr uint64_t kMaxBytesPerSecAt = 4;
  constexpr uint64_t kWidthAt = 32;
  constexpr uint64_t kUsedSize = 40;
  const ClipBytes fields = m_clip.view(avih.dataOffset, std::min(avih.size, kUsedSize));
  SARN_TRY(fields);
  ByteReader frame(fields.bytes, kWidthAt);
  // Braced initialisers are evaluated from left to right, so the two reads from `frame` take the
  // fields at 32 and then 36. The 40 bytes viewed end just behind them.
  m_layout.mainHeader = {ByteReader(fields.bytes, kMaxBytesPerSecAt).le32(), frame.le32(), frame.le32()};
  return PARSER_ErrorNone;
}

// A stream that is of no known kind, or one too many of its kind, only keeps its number taken.
cType aviParser::admitStream(uint32_t fccType) const {
  constexpr int kMaxAudioStreams = 8;
  constexpr int kMaxVideoStreams = 6;
  // The stream being parsed is not yet in streams(), so this counts earlier ones: with eight audio
  // streams admitted, the ninth becomes AVI_CHUNK_OTHER. Video and subtitles share one limit, so
  // four of the one and two of the other fill it.
  const auto count = [&](cType type) { return std::ranges::count(streams(), type, &Stream::type); };
  if (fccType == fourCC("auds")) {
    if (count(AVI_CHUNK_AUDIO) < kMaxAudioStreams) return AVI_CHUNK_AUDIO;
    SARN_LOG(kLogError, "Not parsing Audio Track as # audio tracks > %d", kMaxAudioStreams);
  } else if (fccType == fourCC("vids")) {
    if (count(AVI_CHUNK_VIDEO) + count(AVI_CHUNK_SUBTITLE) < kMaxVideoStreams) return AVI_CHUNK_VIDEO;
    SARN_LOG(kLogError, "Not parsing Video/Subtitle Track as # video tracks > %d", kMaxVideoStreams);
  } else {
    SARN_LOG(kLogHigh, "parseSTRL encountered non 'auds'/'vids'");
  }
  return AVI_CHUNK_OTHER;
}

// A stream's number is its place in `streams`, and chunk ids refer to it. Streams of no use are
// therefore appended too, or each later stream would answer to the wrong id. Lists beyond
// kMaxStreams are ignored, which shifts no number.
PARSER_ERRORTYPE aviParser::parseSTRL(const Chunk& list) {
  constexpr uint64_t kUsedHeaderSize = 48;
  if (streams().size() == kMaxStreams) return PARSER_ErrorNone;
  ChunkWalker children = childrenOf(m_clip, list);
  const auto strh = children.next();
  SARN_TRY(strh);
  if (strh->id != fourCC("strh") || strh->size > list.size) {
    SARN_LOG(kLogError, "parseSTRL AVI_CORRUPTED_FILE");
    return PARSER_ErrorFileCorrupt;
  }
  const ClipBytes fields = m_clip.view(strh->dataOffset, std::min(strh->size, kUsedHeaderSize));
  SARN_TRY(fields);

  Stream added;
  added.header = parseStreamHeader(fields.bytes);
  added.type = admitStream(added.header.fccType);
  if (added.type != AVI_CHUNK_OTHER) {
    logStreamHeader(added);
    auto child = children.next();
    for (; child; child = children.next()) SARN_TRY(parseStreamChunk(added, *child, list.size));
    SARN_TRY(unlessAtEnd(child.error()));
  }
  // Has to come after the loop over the children, because the wave format is loaded from "strf".
  if (added.type == AVI_CHUNK_AUDIO) SARN_TRY(checkAudioClock(added));
  return m_layout.streams.append(std::move(added)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE aviParser::parseStreamChunk(Stream& stream, const Chunk& chunk, uint64_t listSize) {
  // A child that claims to be larger than the list around it is damaged. For "strf" and "strd"
  // that fails the parse, while an "indx" of that kind is just left out.
  const PARSER_ERRORTYPE fit = chunk.size <= listSize ? PARSER_ErrorNone : PARSER_ErrorFileCorrupt;
  switch (chunk.id) {
    case fourCC("strf"): {
      const PARSER_ERRORTYPE error = fit == PARSER_ErrorNone ? stream.loadFormat(m_clip, chunk) : fit;
      if (error != PARSER_ErrorNone) {
        SARN_LOG(kLogError, "parseSTRL %s STRF Failed..", stream.type == AVI_CHUNK_AUDIO ? "AUDIO" : "VIDEO");
      }
      return error;
    }
    case fourCC("strd"):
      SARN_LOG(kLogHigh, "parseSTRD Offset to start %llu", chunk.offset + kFourCCSize);
      SARN_LOG(kLogError, "DRM clips are not supported, playback will fail");
      m_layout.drmProtected = true;
      if (fit != PARSER_ErrorNone) SARN_LOG(kLogError, "StartParsing parseSTRD failed..retError %d", fit);
      return fit;
    case fourCC("indx"): {
      // Compares the type as it stands when "indx" is met, and passes over the indexes of streams
      // that this parser does not play.
      const bool wanted = stream.type == m_played && stream.isAudioOrVideo() && fit == PARSER_ErrorNone;
      return wanted ? parseINDX(chunk) : PARSER_ErrorNone;
    }
    default: return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE aviParser::parseINDX(const Chunk& indx) {
  auto index = SuperIndex::parseINDX(m_clip, indx);
  if (isTransient(index.error())) SARN_LOG(kLogError, "aviParser::parseINDX parserAVICallbakGetData failed");
  SARN_TRY(index);
  ZArray<SuperIndex>& known = m_layout.superIndexes;
  // The number is held against kMaxStreams and not streams().size(), because an "indx" inside a
  // "strl" is parsed before its stream is appended. A second index for the same stream counts as
  // corruption, so a lookup by number has one answer.
  if (index->streamNumber >= kMaxStreams ||
      std::ranges::count(known, index->streamNumber, &SuperIndex::streamNumber) != 0) {
    return PARSER_ErrorFileCorrupt;
  }
  return known.append(std::move(*index)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE aviParser::parseINFO(const Chunk& list) {
  for (ChunkWalker children = childrenOf(m_clip, list);;) {
    const auto item = children.next();
    if (!item) return unlessAtEnd(item.error());
    if (item->size > m_clip.size()) {
      SARN_LOG(kLogError, "parseINFO::DATA CHUNK SIZE CORRUPTED %u", static_cast<uint32_t>(item->size));
      return PARSER_ErrorFileCorrupt;
    }
    // An item larger than the whole clip has failed the parse above; one that is empty or merely
    // passes the end of its list is skipped, and the walk goes on.
    if (item->size == 0 || item->end() > list.end()) continue;
    const auto* id = std::ranges::find(kInfoIds, item->id);
    if (id == kInfoIds.end()) {
      SARN_LOG(kLogHigh, "updateInfoChunkInfo getInfoChunkHandle return NULL");
      continue;
    }
    auto text = m_clip.load(item->dataOffset, std::min<uint64_t>(item->size, UINT16_MAX));
    SARN_TRY(text);
    // The slot is the id's position in kInfoIds, which getDataFromInfoChunk looks up in the same
    // way. If an id occurs twice, the later text replaces the earlier.
    m_layout.info[static_cast<size_t>(id - kInfoIds.begin())] = std::move(*text);
  }
}

bool aviParser::isMediaChunk(uint32_t chunkId) const {
  const cType type = chunkTypeOf(chunkId);
  // Both the id and the stream must fit: an audio id whose stream was admitted as AVI_CHUNK_OTHER
  // is not media.
  return type != AVI_CHUNK_OTHER && type != AVI_CHUNK_SUBTITLE && stream(ascii_2_short_int(chunkId)).isAudioOrVideo();
}

// Finds the first chunk of audio or video, unless the clip is still arriving.
PARSER_ERRORTYPE aviParser::parseMOVI(const Chunk& list) {
  // A reference, so every step of the scan is stored at once. If the clip ends in mid-scan,
  // walkClip can accept that, and reading starts where the scan stopped.
  uint64_t& offset = m_layout.firstMediaChunkOffset;
  offset = m_layout.moviOffset = list.dataOffset + kFourCCSize;
  m_layout.stillArriving = !m_clip.availability().complete;
  if (m_layout.stillArriving) return PARSER_ErrorNone;
  while (offset < list.end()) {
    const auto chunk = readChunkHeader(m_clip, kRiffChunks, offset);
    SARN_TRY(chunk);
    if (isMediaChunk(chunk->id)) {
      if (m_clip.contains(chunk->dataOffset, chunk->size)) break;
      SARN_LOG(kLogError, "parseMOVI::DATA CHUNK SIZE CORRUPTED %u", static_cast<uint32_t>(chunk->size));
      return PARSER_ErrorFileCorrupt;
    }
    if (chunkTypeOf(chunk->id) != AVI_CHUNK_OTHER && ascii_2_short_int(chunk->id) >= streams().size()) {
      SARN_LOG(kLogError, "parseMOVI::unknown chunk type");
    }
    const auto next = offsetBehindOtherChunk(*chunk);
    SARN_TRY(next);
    // For a list that holds samples the next offset lies inside it, just behind its type, so it
    // differs from the padded end. Nested lists are thus walked as one flat row of chunks.
    if (*next != paddedEnd(*chunk)) {
      SARN_LOG(kLogMedium, "parseMOVI::LIST/REC identified @ offset %llu", offset);
    } else {
      SARN_LOG(kLogMedium, "parseMOVI::Non A/V data encountered @ offset %llu", offset);
    }
    offset = *next;
  }
  return PARSER_ErrorNone;
}

// Reads only as far as the first entry of audio or video.
PARSER_ERRORTYPE aviParser::parseIDX1(const Chunk& chunk) {
  SARN_LOG(kLogMedium, "Entered parseIDX1");
  m_layout.idx1Offset = chunk.offset;
  // Entries can be judged only by known streams and placed only by a known "movi". An index that
  // comes before either has its offset recorded and nothing more.
  if (streams().empty() || !hasMovi()) return PARSER_ErrorNone;
  std::optional<uint32_t> leadingOffset;
  for (uint64_t offset = chunk.dataOffset; fitsWithin(offset, Idx1::kEntrySize, chunk.end());) {
    const ClipBytes bytes = m_clip.view(offset, Idx1::kEntrySize);
    if (!bytes) SARN_LOG(kLogError, "aviParser::parseIDX1 parserAVICallbakGetData failed");
    SARN_TRY(bytes);
    ByteReader in(bytes.bytes);
    const Idx1::Entry entry = Idx1::parseEntry(in);
    if (isMediaChunk(entry.ckid)) {
      SARN_LOG(kLogMedium, "No need to cache IDX1 for FAST_START_UP!!");
      // The index begins at the first media entry; the filler before it is left out, though its
      // offset still serves to find the origin.
      Idx1 idx1{.begin = offset, .end = chunk.end()};
      SARN_TRY(SkipToNextValidMediaChunk(idx1, entry, leadingOffset.value_or(entry.dwChunkOffset)));
      m_layout.idx1 = idx1;
      return PARSER_ErrorNone;
    }
    const bool filler = entry.ckid == fourCC("JUNK") || matchesAt(bytes.bytes, 0, "RES");
    if (filler && !leadingOffset) leadingOffset = entry.dwChunkOffset;
    const bool known = filler || entry.ckid == fourCC("rec ");
    if (!known) SARN_LOG(kLogError, "parseIDX1::unknown chunk type");
    // An id that is not known may mean that the entries are out of step.
    offset += known ? Idx1::kEntrySize : kFourCCSize;
  }
  // Reached when no entry of audio or video was found. A table of 32 bytes is then accepted, with
  // no index set, while one of 30 is corrupt.
  if (chunk.size % kFourCCSize == 0) return PARSER_ErrorNone;
  SARN_LOG(kLogError, "Invalid IDX1 table");
  return PARSER_ErrorFileCorrupt;
}

// Ties the index's offsets to the clip, and lets reading start at its first entry. `leadingOffset` is that of the
// first chunk listed, which is taken to open "movi" unless it is large enough to count from the file's start.
PARSER_ERRORTYPE aviParser::SkipToNextValidMediaChunk(Idx1& idx1, const Idx1::Entry& first, uint32_t leadingOffset) {
  // With moviOffset 2048 and a leading offset of 4, the origin is 2044, and an entry at 516 lies
  // at 2560. If offsets count from the file's start, the leading one is 2048 or more, the origin
  // becomes 0 and entries are taken as they are.
  const uint64_t origin = saturatingSub(m_layout.moviOffset, leadingOffset);
  const auto named = readChunkHeader(m_clip, kRiffChunks, origin + first.dwChunkOffset);
  if (isTransient(named.error())) return named.error();
  uint64_t& position = m_layout.firstMediaChunkOffset;
  SARN_LOG(kLogMedium, "SkipToNextValidMediaChunk nOffsetRet %llu m_nCurrOffset %llu", named->offset, position);
  // The start moves only if the chunk found there bears the id that the entry names; otherwise the
  // position from parseMOVI stands and is paired with the entry's offset below.
  if (named && named->id == first.ckid && named->offset != position) {
    position = named->offset;
    SARN_LOG(kLogHigh, "StartParsing updated m_nCurrOffset based on SkipToNextValidMediaChunk to %llu", position);
  }
  idx1.firstChunkOffset = first.dwChunkOffset;
  idx1.firstChunkPosition = position;
  return PARSER_ErrorNone;
}

// Streams play side by side, so the longest counts. The result is 0 without streams, as before
// StartParsing has succeeded.
uint64_t aviParser::GetClipDurationInMsec() const {
  uint64_t longest = 0;
  for (const Stream& track : streams()) longest = std::max(longest, track.duration);
  return longest;
}

// An id outside kInfoIds gives an empty span. Otherwise the span refers to text held in m_layout,
// which the next StartParsing clears.
ByteSpan aviParser::getDataFromInfoChunk(uint32_t id) const {
  const auto* found = std::ranges::find(kInfoIds, id);
  return found != kInfoIds.end() ? m_layout.info[static_cast<size_t>(found - kInfoIds.begin())].span() : ByteSpan();
}

}  // namespace sarn::avi
