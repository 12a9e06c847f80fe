// Opening a clip: the box reader's life, and the parse of the movie header.
#include "mpeg4file.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kMovieRegion = 0;
constexpr uint64_t kMostHeldBytes = uint64_t{16} << 20;

/// Goes before each block of the box reader's: the clip's budget has its bytes until it is freed.
struct alignas(std::max_align_t) ReaderBlockHead {
  BudgetCharge charge;
};

void* allocateForReader(ClipBudget* budget, uint64_t size) {
  BudgetCharge charge;
  if (budget != nullptr) {
    charge = budget->charge(size, kMaxAllocation, "the box reader");
    if (!charge) return nullptr;
  }
  void* block = size <= kMaxAllocation ? SARN_malloc(sizeof(ReaderBlockHead) + size, __FILE__, __LINE__) : nullptr;
  if (block == nullptr) return nullptr;
  return new (block) ReaderBlockHead{std::move(charge)} + 1;
}

void freeForReader(void* payload) {
  if (payload == nullptr) return;
  ReaderBlockHead* head = static_cast<ReaderBlockHead*>(payload) - 1;
  head->~ReaderBlockHead();
  SARN_free(head, __FILE__, __LINE__);
}

}  // namespace

PARSER_ERRORTYPE HeldBox::load(ClipReader& clip, uint64_t offset, uint64_t size) {
  if (offset == m_offset && size == m_bytes.size()) return PARSER_ErrorNone;
  m_bytes = {};
  m_offset = offset;
  if (size > kMostHeldBytes || !clip.contains(offset, size)) return PARSER_ErrorNone;
  if (size > m_storage.size()) {
    m_storage = TrackedBytes::allocateForOverwrite(std::max<uint64_t>(size, 2 * m_storage.size()));
  }
  if (size > m_storage.size()) {
    SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus malloc failed for m_pMoovAtomBuf");
    return PARSER_ErrorNone;
  }
  const ClipBytes got = clip.read(offset, m_storage.span().first(size));
  if (!got) return got.status == PARSER_ErrorEndOfFile ? PARSER_ErrorNone : got.status;
  m_bytes = got.bytes;
  SARN_LOG(kLogMedium, "mp4ParseStatus read into cache size %u @ %llu", static_cast<uint32_t>(size), offset);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE HeldBox::holdOnly(ClipReader& clip, uint64_t offset, uint64_t size) {
  const ByteSpan held = slice(from(offset), 0, size);
  if (held.empty() || held.size() < size) {
    *this = {};
    return size != 0 ? load(clip, offset, size) : PARSER_ErrorNone;
  }
  if (auto copy = TrackedBytes::copyOf(held)) {
    m_storage = std::move(copy);
    m_bytes = m_storage;
    m_offset = offset;
  }
  return PARSER_ErrorNone;
}

Mpeg4File::Mpeg4File(const OpenRequest& request)
    : ClipFile(request),
      m_fileFormat(request.info.fileFormat),
      m_playVideo(request.bPlayVideo),
      m_playAudio(request.bPlayAudio),
      m_playText(request.bPlayText),
      m_playMeta(request.bPlayMeta),
      m_arrived(m_clip.availability()) {}

Mpeg4File::~Mpeg4File() { endReader(); }

PARSER_ERRORTYPE Mpeg4File::GetFileFormat(FileSourceFileFormat& format) {
  if (m_fileFormat == FILE_SOURCE_DASH_MP4) {
    format = FILE_SOURCE_DASH_MP4;
  } else if (m_isFragmentedFile) {
    format = m_fileFormat == FILE_SOURCE_MOV ? FILE_SOURCE_MOV : FILE_SOURCE_3G2;
  } else {
    format = FILE_SOURCE_MPEG4;
  }
  return PARSER_ErrorNone;
}

// A port whose header has not arrived counts as opened: parseHTTPStream goes on with it.
void Mpeg4File::parseFirstFragment() {
  _fileErrorCode = PARSER_ErrorReadFail;
  if (!m_clip.isOpen()) {
    SARN_LOG(kLogError, "%s", m_clip.port() != nullptr ? "Failed to create m_parseFilePtr" : "Failed to open file");
    return;
  }
  if (m_clip.size() == 0) {
    SARN_LOG(kLogError, "Invalid file size %llu", m_clip.size());
    return;
  }
  const PARSER_ERRORTYPE error = parseHeaderPatiently();
  if (error != PARSER_ErrorNone && error != PARSER_ErrorDataUnderRun) {
    if (m_parse.report.status == VIDEO_FMT_FAILURE) {
      SARN_LOG(kLogError, "Mpeg4File::initializeVideoFMT m_mp4ParseLastStatus %d", m_parse.report.status);
    }
    if (m_clip.port() == nullptr) SARN_LOG(kLogError, "Mpeg4File::initializeVideoFMT returnStatus is false");
    SARN_LOG(kLogError, "Mpeg4File::parseFirstFragment InitVideofmt failure");
    return;
  }
  _success = true;
  _fileErrorCode = PARSER_ErrorNone;
  if (m_clip.port() == nullptr && getNumTracks() == 0) {
    SARN_LOG(kLogError, "Mpeg4File::parseFirstFragment Zero Tracks in i/p file/buffer");
    _success = false;
    _fileErrorCode = PARSER_ErrorZeroTracks;
  }
}

bool Mpeg4File::parseHTTPStream() {
  const PARSER_ERRORTYPE error = _success ? parseHeaderPatiently() : PARSER_ErrorFileCorrupt;
  if (error == PARSER_ErrorNone) {
    SARN_LOG(kLogHigh, "Mpeg4File::parseHTTPStream Parser State = Common::PARSER_READY");
    return true;
  }
  SARN_LOG(kLogHigh, "Mpeg4File::parseHTTPStream parseMetaData returned false");
  if (error != PARSER_ErrorDataUnderRun) {
    _success = false;
    _fileErrorCode = PARSER_ErrorFileCorrupt;
  }
  return false;
}

// A port may have to fetch again what it has announced, and the source layer waits only for the first instance.
PARSER_ERRORTYPE Mpeg4File::parseHeaderPatiently() {
  while (true) {
    m_awaitsData = false;
    const PARSER_ERRORTYPE error = parseHeader();
    const bool announced = !m_awaitsData && m_arrived.offset != kUnknownSize && m_fileFormat != FILE_SOURCE_DASH_MP4;
    if (error != PARSER_ErrorDataUnderRun || !announced) return error;
    if (!m_clip.waitForData()) return m_clip.aborted() ? PARSER_ErrorReadFail : error;
  }
}

PARSER_ERRORTYPE Mpeg4File::parseHeader() {
  if (m_bHttpHeaderParsed) return PARSER_ErrorNone;
  if (m_reader == nullptr) {
    const PARSER_ERRORTYPE error = parseMovie();
    if (error != PARSER_ErrorNone) {
      endReader();
      return error;
    }
  }
  if (isDashMode()) {
    const PARSER_ERRORTYPE error = ParseStream();
    if (error != PARSER_ErrorNone && error != PARSER_ErrorEndOfFile) return error;
  }
  SARN_LOG(kLogHigh, "Mpeg4File::ParseStream Parser State = PARSER_READY");
  m_bHttpHeaderParsed = true;
  return PARSER_ErrorNone;
}

// Each attempt has a reader of its own, so one that stopped half way leaves nothing behind.
PARSER_ERRORTYPE Mpeg4File::parseMovie() {
  m_reader = video_fmt_mp4r_create({mp4ParseStatusCallback, this});
  if (m_reader == nullptr) return PARSER_ErrorMemAllocFail;
  m_reader->file_size = m_clip.size();
  m_reader->dash_mode = m_fileFormat == FILE_SOURCE_DASH_MP4;

  SARN_TRY(peekMetaDataSize());
  const PARSER_ERRORTYPE error = parseMetaData();
  if (isTransient(error)) return error;
  // A HEIF file has no 'moov', so its parse runs on to the end of the clip.
  if (!m_reader->moov_seen && m_images.imageCount() == 0) {
    SARN_LOG(kLogError, "Mpeg4File::ParseStream moov atom is not present");
    return PARSER_ErrorFileCorrupt;
  }
  if (m_reader->moov_seen) SARN_TRY(error);
  m_isFragmentedFile = m_parse.report.status == VIDEO_FMT_FRAGMENT;
  SARN_LOG(kLogHigh, "Mpeg4File::parseMetaData Parser State = Common::PARSER_RESUME");
  SARN_TRY(process_video_fmt_info());
  // Common encryption is served in fragmented clips, the form in which packagers deliver it, and the README tells
  // clients that a clip without fragments is refused.
  const bool unfragmentedEncryption = !m_isFragmentedFile && std::ranges::any_of(m_tracks, [this](const Track& track) {
    return stateOf(track).listed && m_protection.usesCommonEncryption(track.stream_num);
  });
  if (unfragmentedEncryption) {
    SARN_LOG(kLogError, "Mpeg4File::parseMetaData common encryption in a clip without fragments");
    return PARSER_ErrorUnsupported;
  }
  return holdPlayedTables();
}

// Finds the 'moov', if there is one. A port may not give it twice, so it is taken whole once it has arrived.
PARSER_ERRORTYPE Mpeg4File::peekMetaDataSize() {
  m_parse = {};
  video_fmt_mp4r_peek_fragment_size(*m_reader, kMovieRegion);
  finishParse();
  if (m_parse.report.status == VIDEO_FMT_INFO) return PARSER_ErrorNone;
  if (m_parse.report.status != VIDEO_FMT_FRAGMENT_PEEK) {
    const PARSER_ERRORTYPE error = m_parse.report.error();
    if (error == PARSER_ErrorDataUnderRun) {
      SARN_LOG(kLogHigh, "Mpeg4File::peekMetaDataSize underrun ");
    } else {
      SARN_LOG(kLogError, "Mpeg4File::peekMetaDataSize fragment_size_peek_cb failed ");
    }
    SARN_LOG(kLogHigh, "Mpeg4File::ParseStream peekMetaDataSize failed");
    return error;
  }
  const uint64_t offset = m_reader->fragment_offset;
  const uint64_t size = m_reader->fragment_size;
  SARN_LOG(kLogHigh, "Mpeg4File::peekMetaDataSize m_minOffsetRequired = %llu", saturatingAdd(offset, size));
  if (!hasArrived(offset, size)) {
    SARN_LOG(kLogHigh, "Mpeg4File::ParseStream Parser State = PARSER_RESUME,                  m_wBufferOffset %llu",
             m_arrived.offset);
    return PARSER_ErrorDataUnderRun;
  }
  return m_clip.port() != nullptr ? m_moov.load(m_clip, offset, size) : PARSER_ErrorNone;
}

// Each media type has an instance of its own, and between them they keep the tables once. A file gives its tables
// again whenever a table window needs them, so only a port's are kept, and a file's heap stays flat at any length.
PARSER_ERRORTYPE Mpeg4File::holdPlayedTables() {
  if (m_clip.port() == nullptr) return PARSER_ErrorNone;
  uint64_t start = UINT64_MAX;
  uint64_t end = 0;
  for (const Track& track : m_tracks) {
    if (!isPlayed(track)) continue;
    const Atom& tables = stateOf(track).sampleTables;
    start = std::min(start, tables.payloadOffset);
    end = std::max(end, saturatingAdd(tables.payloadOffset, tables.payloadSize));
  }
  return m_moov.holdOnly(m_clip, start, saturatingSub(end, start));
}

PARSER_ERRORTYPE Mpeg4File::parseMetaData() {
  m_parse = {};
  m_reader->file_size = m_clip.size();
  video_fmt_mp4r_parse_fragment(*m_reader);
  finishParse();

  const ReaderReport& report = m_parse.report;
  if (m_parse.boxError != PARSER_ErrorNone) {
    SARN_LOG(kLogFatal, "Mpeg4File::parseMetaData _fileErrorCode != PARSER_ErrorNone");
    return m_parse.boxError;
  }
  // The reader goes on without a configuration for which it got no memory.
  if (report.cause == PARSER_ErrorMemAllocFail) return report.cause;
  if (report.status == VIDEO_FMT_INFO || report.status == VIDEO_FMT_FRAGMENT) return PARSER_ErrorNone;
  SARN_LOG(kLogHigh, "Mpeg4File::parseMetaData: parse_fragment_cb is failed");
  if (report.status != VIDEO_FMT_DATA_INCOMPLETE || report.cause != PARSER_ErrorNone) return report.error();
  // It got all that it asked for, and takes a first picture of zeros for one that is still to be written.
  return hasArrived(0, kUnknownSize) ? PARSER_ErrorReadFail : PARSER_ErrorDataUnderRun;
}

void Mpeg4File::finishParse() {
  while (m_parse.report.awaitsContinuation()) m_parse.report.resume();
}

void Mpeg4File::endReader() {
  m_tracks = {};
  if (m_reader != nullptr) video_fmt_mp4r_end(*std::exchange(m_reader, nullptr));
}

void Mpeg4File::mp4ParseStatusCallback(video_fmt_status_type status, void* file,
                                       video_fmt_status_cb_info_type_t& info) {
  static_cast<Mpeg4File*>(file)->mp4ParseStatus(status, info);
}

void Mpeg4File::mp4ParseStatus(video_fmt_status_type status, video_fmt_status_cb_info_type_t& info) {
  m_parse.report.status = status;
  const bool takesBoxes = m_parse.boxError == PARSER_ErrorNone;
  switch (status) {
    case VIDEO_FMT_ALLOC:
      info.alloc.ptr = allocateForReader(m_clip.budget(), info.alloc.size);
      if (info.alloc.ptr != nullptr) break;
      SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus failed to allocate memory");
      m_parse.report.cause = PARSER_ErrorMemAllocFail;
      break;
    case VIDEO_FMT_FREE: freeForReader(info.alloc.ptr); break;
    case VIDEO_FMT_GET_DATA: answerDataRequest(info.get_data, kWhatIsThere, m_parse.report); break;
    case VIDEO_FMT_ATOM:
      if (takesBoxes) m_parse.boxError = onBox(info.atom);
      break;
    case VIDEO_FMT_CODEC_CONFIG:
      if (takesBoxes) m_parse.boxError = onCodecConfig(info.atom);
      break;
    case VIDEO_FMT_TEXT:
      if (takesBoxes) m_parse.boxError = onTextEntry(info.text_data);
      break;
    case VIDEO_FMT_FAILURE: SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus VIDEO_FMT_FAILURE"); break;
    case VIDEO_FMT_DATA_INCOMPLETE:
      SARN_LOG(kLogHigh, "Mpeg4File::mp4ParseStatus underrun occurred in MOOV/MOOF");
      break;
    default: break;
  }
}

}  // namespace sarn
