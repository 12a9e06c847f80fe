#include "formatfactory.h"

#include <algorithm>
#include <array>

#include "aacfile.h"
#include "ac3file.h"
#include "aiffparser.h"
#include "amrfile.h"
#include "apeparser.h"
#include "asffile.h"
#include "avifile.h"
#include "dsdiffparser.h"
#include "dsfparser.h"
#include "dtsfile.h"
#include "flacfile.h"
#include "flvfile.h"
#include "log.h"
#include "mhasfile.h"
#include "mkavfile.h"
#include "mp2packets.h"
#include "mp2stream.h"
#include "mp3file.h"
#include "mp4fragmentfile.h"
#include "oggstream.h"
#include "qcpfile.h"
#include "signatures.h"
#include "wavfile.h"

namespace sarn {
namespace {

using Create = OpenedFile (*)(const OpenRequest&);

// The clip was opened to be recognised, so a parser that cannot open it again has run out of memory or of handles.
template <class Parser>
Result<Tracked<Parser>> construct(const OpenRequest& request) {
  Tracked<Parser> parser = makeTracked<Parser>(Here(), request);
  if (!parser) return PARSER_ErrorMemAllocFail;
  if (!parser->hasClip()) return PARSER_ErrorReadFail;
  return parser;
}

template <class Parser>
OpenedFile create(const OpenRequest& request) {
  auto parser = construct<Parser>(request);
  SARN_TRY(parser);
  return Tracked<FileBase>(std::move(*parser));
}

// Keeps the parser only if `accepts`, one of its operations, says that the clip is its own.
template <class Parser, auto accepts>
OpenedFile probe(const OpenRequest& request) {
  auto constructed = construct<Parser>(request);
  SARN_TRY(constructed);
  Tracked<Parser>& parser = *constructed;
  if (((*parser).*accepts)()) return Tracked<FileBase>(std::move(parser));
  return isTransient(parser->headerError()) ? parser->headerError() : PARSER_ErrorUnknownFormat;
}

// An MP4 that waits for its header counts as a success, so one that has none is of no further use.
OpenedFile createMp4(const OpenRequest& request) {
  OpenedFile opened = create<Mp4FragmentFile>(request);
  if (opened && !(*opened)->_success) return (*opened)->_fileErrorCode;
  return opened;
}

struct ParserClass {
  FileSourceFileFormat format;
  Create create;
};

constexpr auto kParserClasses = std::to_array<ParserClass>({
    {FILE_SOURCE_AAC, create<AACFile>},
    {FILE_SOURCE_ASF, create<ASFFile>},
    {FILE_SOURCE_FLAC, create<flacfile>},
    {FILE_SOURCE_AC3, create<AC3File>},
    {FILE_SOURCE_AMR_NB, create<AMRFile>},
    {FILE_SOURCE_AMR_WB, create<AMRWBFile>},
    {FILE_SOURCE_DTS, create<cDTSFile>},
    {FILE_SOURCE_MHAS, create<MHASFile>},
    {FILE_SOURCE_QCP, create<QCPFile>},
    {FILE_SOURCE_MP3, create<MP3File>},
    {FILE_SOURCE_MPEG4, createMp4},
    {FILE_SOURCE_3G2, createMp4},
    {FILE_SOURCE_MOV, createMp4},
    {FILE_SOURCE_DASH_MP4, createMp4},
    {FILE_SOURCE_MKV, create<MKAVFile>},
    {FILE_SOURCE_AVI, create<AVIFile>},
    {FILE_SOURCE_FLV, create<FLVFile>},
    {FILE_SOURCE_MP2PS, create<MP2Stream>},
    {FILE_SOURCE_MP2TS, create<MP2Stream>},
    {FILE_SOURCE_MP2TS_WFD, create<MP2Stream>},
    {FILE_SOURCE_MP2TS_LIVE, create<MP2Stream>},
    {FILE_SOURCE_OGG, create<OGGStream>},
    {FILE_SOURCE_WAV, create<WAVFile>},
    {FILE_SOURCE_AIFF, create<CAiffParser>},
    {FILE_SOURCE_APE, create<CAPEParser>},
    {FILE_SOURCE_DSF, create<CDSFParser>},
    {FILE_SOURCE_DSDIFF, create<CDSDIffParser>},
});

OpenedFile CreateMHASParser(const OpenRequest& request) { return probe<MHASFile, &MHASFile::isMHASFile>(request); }

// A program stream cut inside a pack shows what it is only at the next pack, which may lie beyond the head. The
// search comes before the raw audio streams', since a pack may carry frames that they would take for their own, and
// it looks only at what a download has brought, which they may need no more of.
OpenedFile probeProgramStreamCutInAPack(const OpenRequest& request) {
  ClipReader clip(request.source);
  const Availability held = clip.availability();
  const uint64_t size = held.complete ? mp2::kFirstPackSearchSize : std::min(held.offset, mp2::kFirstPackSearchSize);
  if (size == 0) return PARSER_ErrorUnknownFormat;
  const ClipBytes head = clip.viewUpTo(0, size);
  if (isTransient(head.error())) return head.error();
  if (!head || mp2::findProgramStreamStart(head.bytes) == kNotFound) return PARSER_ErrorUnknownFormat;
  OpenedFile opened = create<MP2Stream>(request);
  // A pack header that happens to stand in another stream leads to nothing, and the other probes have their turn.
  if (opened && !(*opened)->parseHTTPStream() && (*opened)->_fileErrorCode == PARSER_ErrorFileCorrupt) {
    return PARSER_ErrorUnknownFormat;
  }
  return opened;
}

// Tried in this order on a clip without a signature.
constexpr std::initializer_list<Create> kProbes = {
    probeProgramStreamCutInAPack,
    probe<AC3File, &AC3File::isAC3File>,
    probe<AACFile, &AACFile::CheckAacFormat>,
    probe<MP3File, &MP3File::CheckMP3Format>,
    CreateMHASParser,
};

OpenedFile createForFormat(FileSourceFileFormat format, const OpenRequest& request) {
  const auto* known = std::ranges::find(kParserClasses, format, &ParserClass::format);
  return known != kParserClasses.end() ? known->create(request) : PARSER_ErrorUnknownFormat;
}

OpenedFile initFormatParser(const OpenRequest& request) {
  SARN_LOG(kLogMedium, "initFormatParser called for format %d, bPlayAudio %d, bPlayVideo %d", request.info.fileFormat,
           request.bPlayAudio, request.bPlayVideo);
  return createForFormat(request.info.fileFormat, request);
}

using SniffBuffer = std::array<uint8_t, kSniffSize>;

PARSER_ERRORTYPE readHead(ClipReader& clip, uint64_t offset, SniffBuffer& head) {
  constexpr size_t kLeastSniffSize = 64;
  head = {};
  const ClipBytes got = clip.read(offset, head);
  if (isTransient(got.error())) return got.error();
  return got.bytes.size() >= kLeastSniffSize ? PARSER_ErrorNone : PARSER_ErrorUnknownFormat;
}

// Fills `head` from behind the clip's leading ID3v2 tags. Tags that reach past the first window are left in it: only
// the raw audio streams may have such, and their probes skip tags themselves.
PARSER_ERRORTYPE FindId3SyncMarker(ClipReader& clip, SniffBuffer& head) {
  constexpr size_t kId3HeaderSize = 10;
  SARN_TRY(readHead(clip, 0, head));
  size_t position = 0;
  while (position + kId3HeaderSize < head.size() && matchesAt(head, position, "ID3")) {
    size_t tagSize = 0;
    for (const uint8_t byte : slice(ByteSpan(head), position + 6, 4)) tagSize = tagSize << 7 | (byte & 0x7F);
    position += kId3HeaderSize + tagSize;
  }
  if (position == 0 || position + kId3HeaderSize >= head.size()) return PARSER_ErrorNone;
  return readHead(clip, position, head);
}

Result<FileSourceFileFormat> sniffClip(const ClipSource& source) {
  ClipReader clip(source);
  if (!clip.isOpen()) {
    SARN_LOG(kLogError, "Unable to open media file!!");
    return PARSER_ErrorReadFail;
  }
  SniffBuffer head;
  const PARSER_ERRORTYPE error = FindId3SyncMarker(clip, head);
  if (error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "Unable to find sync-marker!!");
    return error;
  }
  const FileSourceFileFormat format = sniffFormat(head);
  // A container that no signature took is left to a format hint rather than to the probes of raw audio streams.
  if (format == FILE_SOURCE_UNKNOWN && isContainer(head)) return PARSER_ErrorUnknownFormat;
  return format;
}

}  // namespace

OpenedFile openMediaFile(const OpenRequest& request) {
  if (request.info.fileFormat != FILE_SOURCE_UNKNOWN) return initFormatParser(request);
  const auto format = sniffClip(request.source);
  SARN_TRY(format);
  if (*format != FILE_SOURCE_UNKNOWN) return createForFormat(*format, request);
  for (const Create tryParser : kProbes) {
    OpenedFile opened = tryParser(request);
    // A probe that could not look has not declined, and a later one might take the clip for its own.
    if (opened || isTransient(opened.error())) return opened;
  }
  return PARSER_ErrorUnknownFormat;
}

}  // namespace sarn
