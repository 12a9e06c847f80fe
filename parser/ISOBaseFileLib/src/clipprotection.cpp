/*
 * Collects what a clip says about its encryption and tells it to the client. The 'pssh' headers
 * and the tracks' 'sinf' boxes go into two arrays ordered by file offset, which lookups search by
 * halving. A client asks for the count of headers, then their descriptions, then the contents of
 * one, and each step relies on the one before. For a sample, its auxiliary information is loaded
 * first, then its length fields are located, and then its clear and encrypted runs can be
 * described. Tracks under another scheme than common encryption are decrypted through a method
 * that the client registers.
 */
#include "clipprotection.h"

#include <algorithm>

#include "answers.h"
#include "log.h"

namespace sarn {
namespace {

void logLoadFailure(const char* boxClass, PARSER_ERRORTYPE error) {
  if (error == PARSER_ErrorMemAllocFail) {
    SARN_LOG(kLogError, "%s::%s Memory allocation failed.", boxClass, boxClass);
  } else if (error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "%s::%s Read is failed ", boxClass, boxClass);
  }
}

// The IV is left alone, because its source differs: getEncryptionInfo takes it from the 'tenc'
// box, getTrackAuxiliarySampleInfo from the sample.
void describeDefaults(const CTencAtom& tenc, FileSourceEncryptionInfo& info) {
  info.isEncrypted = tenc.isProtected;
  info.cryptByteBlock = tenc.cryptByteBlock;
  info.skipByteBlock = tenc.skipByteBlock;
  info.perSampleIvSize = tenc.perSampleIvSize;
  info.keyIdSize = sizeof(KeyId);
  copyBytes(tenc.defaultKID, info.keyId);
}

// A start code takes four bytes, so a sample grows wherever one replaces a shorter length field.
constexpr size_t kStartCodeSize = 4;

/// The sub-sample records of auxiliary information, behind its IV.
class SubsampleMap {
 public:
  // The count is cut to the records that are really there and to what the caller has room for: 5
  // announced records with 20 bytes left give 3, as each takes 2 + 4 bytes. next() may be called
  // count() times.
  SubsampleMap(ByteSpan info, size_t ivSize, size_t most) : m_in(info, ivSize) {
    constexpr size_t kRecordSize = 6;
    const size_t announced = m_in.be16();
    m_count = std::min({announced, m_in.remaining() / kRecordSize, most});
  }

  size_t count() const { return m_count; }
  /// Clear and encrypted bytes.
  std::pair<uint32_t, uint32_t> next() {
    const uint32_t clear = m_in.be16();
    return {clear, m_in.be32()};
  }

 private:
  ByteReader m_in;
  size_t m_count = 0;
};

}  // namespace

// Finds the bytes of one sample in a 'senc' box, where entries vary in length and have to be
// passed one by one. The walk remembers where it stands, so samples asked for in order cost one
// step each. Entries count from 1, and m_position is where entry m_entry begins.
std::optional<ByteSpan> ClipProtection::SencWalk::find(ByteSpan senc, uint64_t offset, uint32_t entry, size_t ivSize) {
  constexpr uint32_t kHasSubsamples = 0x2;
  constexpr size_t kRecordSize = 6;
  ByteReader head(senc);
  const bool hasSubsamples = (readFullBox(head).flags & kHasSubsamples) != 0;
  const uint32_t count = head.be32();
  if (!head.ok() || entry == 0 || entry > count) return std::nullopt;
  // The walk begins anew for another box, on first use, and when an earlier entry is asked for,
  // since it cannot step back.
  if (m_offset != offset || m_entry == 0 || m_entry > entry) {
    m_offset = offset;
    m_entry = 1;
    m_position = head.position();
  }

  ByteReader in(senc, m_position);
  // Steps over one entry. With an IV of 8 bytes and two sub-samples that is 8 + 2 + 2 * 6 = 22
  // bytes.
  const auto pass = [&] {
    in.skip(ivSize);
    if (hasSubsamples) in.skip(size_t{in.be16()} * kRecordSize);
    return in.ok();
  };
  // The position moves on together with the entry number, after an entry has been passed in full.
  // If one is cut short the walk is forgotten, and the next call starts from the head.
  for (; m_entry < entry; ++m_entry, m_position = in.position()) {
    if (!pass()) {
      *this = SencWalk();
      return std::nullopt;
    }
  }
  // A failure here keeps the walk, which still stands at the start of this entry.
  if (!pass()) return std::nullopt;
  return senc.subspan(m_position, in.position() - m_position);
}

// A header goes in at the place of its file offset, so one that is met again is found without
// loading it. A damaged header is logged and left out, and parsing of the clip goes on.
PARSER_ERRORTYPE ClipProtection::parsePssh(ClipReader& clip, const Atom& atom) {
  const CPsshAtom* place = std::ranges::lower_bound(m_psshAtoms, atom.payloadOffset, {}, &CPsshAtom::offset);
  if (place != m_psshAtoms.end() && place->offset == atom.payloadOffset) return PARSER_ErrorNone;

  if (atom.payloadSize == 0) SARN_LOG(kLogError, "CPsshAtom::CPsshAtom _success is false before PSSH atom");
  auto box = loadWholeAtom(clip, atom);
  logLoadFailure("CPsshAtom", box.error());
  // Nothing has been kept yet, so the same box can be parsed again after a transient error.
  if (isTransient(box.error())) return box.error();
  auto pssh = CPsshAtom::parse(std::move(*box), atom.payloadOffset);
  if (!pssh) {
    SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus PSSH atom parsing failed");
    return PARSER_ErrorNone;
  }
  // Packagers repeat the movie's headers in every fragment: a repeat is the same system.
  if (std::ranges::any_of(m_psshAtoms, [&](const CPsshAtom& known) { return known.isSameSystem(*pssh); })) {
    return PARSER_ErrorNone;
  }
  const auto index = static_cast<size_t>(place - m_psshAtoms.begin());
  // Inserting before other headers shifts their indexes. Told::holds notices this by comparing
  // offsets.
  return m_psshAtoms.insert(index, std::move(*pssh)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// Boxes are appended in file order, so one at or before the last known offset has been handled
// already. indexOf needs the stream numbers to ascend in that same order.
PARSER_ERRORTYPE ClipProtection::parseSinf(ClipReader& clip, const Atom& atom, uint32_t stream, uint32_t sampleEntry) {
  if (!m_sinfAtoms.empty() && atom.payloadOffset <= m_sinfAtoms.back().boxOffset) return PARSER_ErrorNone;

  if (atom.payloadSize == 0) SARN_LOG(kLogError, "CSinfAtom::CSinfAtom _success is false before SINF atom");
  const auto payload = clip.load(atom.payloadOffset, atom.payloadSize);
  logLoadFailure("CSinfAtom", payload.error());
  if (isTransient(payload.error())) return payload.error();
  if (payload->empty()) {
    SARN_LOG(kLogError, "Mpeg4File::mp4ParseStatus SINF atom parsing failed");
    return PARSER_ErrorNone;
  }
  const bool kept =
      m_sinfAtoms.append({.boxOffset = atom.payloadOffset, .stream = stream, .sinf = CSinfAtom::parse(*payload)});
  if (!kept) return PARSER_ErrorMemAllocFail;
  // The track's first 'sinf' keeps the list of its protected entries.
  const bool listable = sampleEntry != 0 && sampleEntry <= 64;
  // Bit n - 1 stands for sample entry n: entry 3 sets 0x4. An entry number of zero or above 64 has
  // no bit, and then all are set, so that the whole track counts as protected.
  m_sinfAtoms[indexOf(stream)].protectedEntries |= listable ? uint64_t{1} << (sampleEntry - 1) : ~uint64_t{0};
  return PARSER_ErrorNone;
}

size_t ClipProtection::indexOf(uint32_t stream) const {
  // The search lands on the first 'sinf' of the stream, which is the one that carries the track's
  // state, or on the place where it would be.
  const TrackProtection* first = std::ranges::lower_bound(m_sinfAtoms, stream, {}, &TrackProtection::stream);
  if (first == m_sinfAtoms.end() || first->stream != stream) return kNotFound;
  return static_cast<size_t>(first - m_sinfAtoms.begin());
}

size_t ClipProtection::commonEncryptionIndexOf(uint32_t stream) const {
  const size_t index = indexOf(stream);
  return index != kNotFound && m_sinfAtoms[index].sinf.isCommonEncryption() ? index : kNotFound;
}

// One sign of protection is enough here, whereas GetDRMType wants both a header and a 'sinf'. A
// clip can therefore be protected and still have no DRM type.
bool ClipProtection::IsDRMProtection(bool protectedEntrySeen) const {
  const bool isProtected = protectedEntrySeen || !m_psshAtoms.empty() || !m_sinfAtoms.empty();
  if (isProtected) SARN_LOG(kLogMedium, "Mpeg4File::IsDRMProtection TRUE");
  return isProtected;
}

FileSourceDrmType ClipProtection::GetDRMType() const {
  SARN_LOG(kLogHigh, "Mpeg4File::GetDRMType");
  if (m_psshAtoms.empty() || m_sinfAtoms.empty()) return FILE_SOURCE_NO_DRM;
  // The header that getPsshData chose last also picks the 'sinf'. With three headers and one
  // 'sinf', choosing header 2 falls back to index 0.
  const size_t index = m_selectedPssh < m_sinfAtoms.size() ? m_selectedPssh : 0;
  if (!m_sinfAtoms[index].sinf.isCommonEncryption()) return FILE_SOURCE_NO_DRM;
  SARN_LOG(kLogHigh, "Mpeg4File::GetDRMType FILE_SOURCE_CENC_DRM");
  return FILE_SOURCE_CENC_DRM;
}

PARSER_ERRORTYPE ClipProtection::GetNumberOfDRMSupported(uint32_t* count) const {
  if (count == nullptr) return static_cast<PARSER_ERRORTYPE>(FILE_SOURCE_FAIL);
  *count = saturate<uint32_t>(m_psshAtoms.size());
  // The count is remembered because it bounds how many entries getPsshInfo will write.
  m_told.count(*count);
  return PARSER_ErrorNone;
}

// The answer is, for each header, its system id, a 32-bit size in the machine's byte order and the
// data. writeAll runs on an empty span first just to add up the size, so both passes share one
// layout.
PARSER_ERRORTYPE ClipProtection::GetClipPSSHData(uint8_t* buf, uint32_t* size) const {
  if (size == nullptr) return PARSER_ErrorDefault;
  const auto writeAll = [this](MutableByteSpan bytes) {
    ByteWriter out(bytes);
    for (const CPsshAtom& pssh : m_psshAtoms) {
      out.bytes(pssh.systemId);
      out.bytes(bytesOfRecord(saturate<uint32_t>(pssh.data.size())));
      out.bytes(pssh.data);
    }
    return out.size();
  };
  zeroBytes(clientBytes(buf, *size));
  return answerWith(writeAll({}), buf, size, writeAll);
}

// The client's array comes without a size, so GetNumberOfDRMSupported has to be called before
// this.
PARSER_ERRORTYPE ClipProtection::getPsshInfo(FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE* entries) const {
  // Fragments read since the count was told may have brought more systems, for which the client has no room.
  const auto room = static_cast<uint32_t>(m_told.room(m_psshAtoms.size()));
  // Descriptions are looked up by header index, so they have to be noted afresh from index 0.
  m_told.redescribe();
  for (uint32_t i = 0; i < room; ++i) {
    const CPsshAtom& pssh = m_psshAtoms[i];
    m_told.describe(pssh);
    // The header and the 'sinf' at the same index are taken as a pair. The scheme found there
    // decides the type when the header's system id is not a known one.
    const std::optional<CSchmAtom> scheme = i < m_sinfAtoms.size() ? m_sinfAtoms[i].sinf.schm : std::nullopt;
    const FileSourceDrmType schemeType = scheme ? scheme->protectionType() : FILE_SOURCE_DRM_UNKNOWN;
    entries[i] = {
        .drmType = pssh.knownSystem() != FILE_SOURCE_NO_DRM ? pssh.knownSystem() : schemeType,
        .index = i,
        // Only version 1 lists key ids, and clients are given their count for the version.
        .psshVersion = saturate<uint32_t>(pssh.keyIds.size() / sizeof(KeyId)),
        .kidDataSize = saturate<uint32_t>(pssh.keyIds.size()),
        .dataSize = saturate<uint32_t>(pssh.initializationData().size()),
    };
    copyBytes(pssh.systemId, entries[i].systemId);
  }
  return PARSER_ErrorNone;
}

void ClipProtection::Told::describe(const CPsshAtom& pssh) {
  // Without room for the note the header counts as not described, and its contents are refused.
  static_cast<void>(m_described.append(
      {.offset = pssh.offset, .keyIdsSize = pssh.keyIds.size(), .dataSize = pssh.initializationData().size()}));
}

bool ClipProtection::Told::holds(size_t index, const CPsshAtom& pssh) const {
  if (index >= m_described.size()) return false;
  const Description& told = m_described[index];
  // The same offset means the same header. Contents may be smaller than was told, but not larger,
  // because the client sized its buffers by these numbers.
  return told.offset == pssh.offset && pssh.keyIds.size() <= told.keyIdsSize &&
         pssh.initializationData().size() <= told.dataSize;
}

PARSER_ERRORTYPE ClipProtection::getPsshData(FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE& request) {
  if (request.index >= m_psshAtoms.size()) return PARSER_ErrorInvalidParam;
  // The client sized its buffers by the header's last description: another header at that place, or none described,
  // is refused until the client has been told of it.
  if (!m_told.holds(request.index, m_psshAtoms[request.index])) {
    SARN_LOG(kLogError, "Mpeg4File::GetStreamParameter PSSH %u has not been described", request.index);
    return PARSER_ErrorInvalidParam;
  }
  // GetDRMType answers for this choice from now on.
  m_selectedPssh = request.index;
  if (request.index < m_sinfAtoms.size()) {
    if (const auto& tenc = m_sinfAtoms[request.index].sinf.tenc) copyBytes(tenc->defaultKID, request.defaultKID);
  }
  const CPsshAtom& pssh = m_psshAtoms[request.index];
  // Both sizes are set from the header before the copies, so the client's own values set no limit.
  // The check of m_told above is what ties the copies to the sizes that were described.
  request.dataSize = saturate<uint32_t>(pssh.initializationData().size());
  copyBytes(pssh.initializationData(), clientBytes(request.dataBuffer, request.dataSize));
  request.kidDataSize = saturate<uint32_t>(pssh.keyIds.size());
  copyBytes(pssh.keyIds, clientBytes(request.kidBuffer, request.kidDataSize));
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ClipProtection::getEncryptionInfo(uint32_t stream, FileSourceEncryptionInfo& info) const {
  const size_t index = indexOf(stream);
  if (index == kNotFound) return PARSER_ErrorDefault;
  const CSinfAtom& sinf = m_sinfAtoms[index].sinf;
  if (sinf.isCommonEncryption()) info.cipherMode = sinf.cipherMode();
  // Without a 'tenc' box this is still a success, and the key fields stay as the caller set them.
  if (!sinf.tenc) return PARSER_ErrorNone;

  describeDefaults(*sinf.tenc, info);
  // A per-sample IV size of zero means that one constant IV serves all samples, so it can be given
  // here.
  if (sinf.tenc->perSampleIvSize == 0) {
    info.ivSize = sinf.tenc->constantIvSize;
    copyBytes(std::span(sinf.tenc->constantIv).first(info.ivSize), info.iv);
  }
  return PARSER_ErrorNone;
}

// Held bytes are used when they cover the whole size, and otherwise the clip is read. A lasting
// read failure is not returned but noted, and getTrackAuxiliarySampleInfo reports it for the
// sample.
PARSER_ERRORTYPE ClipProtection::loadTrackAuxiliaryInfo(ClipReader& clip, uint32_t stream,
                                                        const video_fmt_sample_info_type& sample, ByteSpan held) {
  const size_t index = commonEncryptionIndexOf(stream);
  if (index == kNotFound) return PARSER_ErrorNone;

  const uint64_t offset = sample.aux_info_offset;
  const uint32_t size = sample.aux_info_size;
  const ClipBytes stored = held.size() >= size ? ClipBytes{held.first(size)} : clip.view(offset, size);
  if (!stored) {
    SARN_LOG(kLogError, "getAuxSampleInfo read failed for sample num %llu at offset %llu", sample.sample, offset);
  }
  // This comes before the track is changed, so the call can be repeated once the data is there.
  if (isTransient(stored.status)) return stored.status;

  TrackProtection& track = m_sinfAtoms[index];
  std::optional<ByteSpan> info = stored.bytes;
  // A nonzero entry number says that the bytes are a whole 'senc' box, in which the sample's part
  // has to be found. Otherwise they are the sample's own.
  if (sample.senc_entry != 0 && stored) {
    const size_t ivSize = track.sinf.tenc ? track.sinf.tenc->perSampleIvSize : 0;
    info = track.senc.find(stored.bytes, offset, sample.senc_entry, ivSize);
  }
  // Lost and empty have to be told apart: a sample that has no information follows its 'tenc', but
  // one whose information could not be read is an error.
  track.auxiliaryInfoLost = !stored || !info;
  track.auxiliaryInfo.clear();
  if (info && !info->empty() && !track.auxiliaryInfo.append(*info)) {
    SARN_LOG(kLogFatal, "Failed to allocate memory for m_pSampleInfoBuffer, size %u", size);
    return PARSER_ErrorMemAllocFail;
  }
  return PARSER_ErrorNone;
}

// Notes by how much each clear run grows when its length fields become start codes. With 2-byte
// lengths, a run of 40 clear and 100 encrypted bytes and units of 10 and 126 bytes, the fields are
// at 0 and 12; both are clear, so the run grows by 2 * 2 = 4.
void ClipProtection::locateTrackLengthFields(uint32_t stream, ByteSpan stored, uint32_t nalLengthSize) {
  const size_t index = commonEncryptionIndexOf(stream);
  if (index == kNotFound) return;
  TrackProtection& track = m_sinfAtoms[index];
  // This comes before the early return, or the growth of the previous sample would be added to
  // this one.
  track.clearGrowth.fill(0);
  const auto& tenc = track.sinf.tenc;
  // A length field of four bytes is as long as a start code, so nothing grows.
  if (nalLengthSize == 0 || nalLengthSize >= kStartCodeSize || !tenc) return;

  // Packagers leave several units in one clear run, such as parameter sets before a slice's header.
  SubsampleMap map(track.auxiliaryInfo.bytes(), tenc->perSampleIvSize, kMostSubsamples);
  uint64_t field = 0;
  uint64_t runStart = 0;
  for (size_t run = 0; run < map.count(); ++run) {
    const auto [clear, encrypted] = map.next();
    const uint64_t clearEnd = runStart + clear;
    // Each step passes a length field and the unit behind it. field is kept from run to run,
    // because a unit usually reaches beyond the clear bytes it begins in.
    for (; field < clearEnd && field + nalLengthSize <= stored.size();
         field += nalLengthSize + ByteReader(stored, field).be(nalLengthSize)) {
      // A field before runStart lies in the encrypted part of the run before. It is stepped over
      // but belongs to no clear run.
      if (field >= runStart) track.clearGrowth[run] += static_cast<uint32_t>(kStartCodeSize - nalLengthSize);
    }
    runStart = clearEnd + encrypted;
  }
}

PARSER_ERRORTYPE ClipProtection::getTrackAuxiliarySampleInfo(uint32_t stream, const video_fmt_sample_info_type& sample,
                                                             FileSourceEncryptionInfo& info) const {
  const size_t index = commonEncryptionIndexOf(stream);
  if (index == kNotFound) return PARSER_ErrorNone;
  const TrackProtection& track = m_sinfAtoms[index];
  // A clear lead names an entry without protection. A sample without auxiliary information is as its 'tenc' says:
  // a player told "clear" would hand ciphertext to its decoder.
  if (!track.protects(sample.sample_description_index)) return PARSER_ErrorNone;
  if (const auto& tenc = track.sinf.tenc) {
    // A larger IV would not fit the client's field, so this is checked before the size is used.
    if (tenc->perSampleIvSize > sizeof info.iv) return PARSER_ErrorReadFail;
    describeDefaults(*tenc, info);
    copyBytes(tenc->defaultKID, info.sampleKeyId);
    info.ivSize = tenc->perSampleIvSize;
    info.cipherMode = track.sinf.cipherMode();
  }
  // The defaults have been filled in by now, so even a failed call tells of the track's
  // protection.
  if (track.auxiliaryInfoLost) return PARSER_ErrorReadFail;
  if (track.auxiliaryInfo.empty()) return PARSER_ErrorNone;

  const ByteSpan stored = track.auxiliaryInfo.bytes();
  if (stored.size() < info.ivSize) return PARSER_ErrorReadFail;
  copyBytes(stored.first(info.ivSize), info.iv);
  // The client is told the size of the whole iv field, while the stored length is kept to find the
  // records: behind an IV of 8 bytes the map begins at byte 8.
  const size_t ivSize = std::exchange(info.ivSize, sizeof info.iv);
  // An IV with nothing behind it means that the whole sample is encrypted, which is told as one
  // run without clear bytes.
  if (stored.size() == ivSize) {
    info.numSubsamples = 1;
    info.subsamples[0] = {.encryptedBytes = sample.size};
    return PARSER_ErrorNone;
  }
  SubsampleMap map(stored, ivSize, kMostSubsamples);
  uint64_t offset = 0;
  for (size_t i = 0; i < map.count(); ++i) {
    const auto [clear, encrypted] = map.next();
    FileSourceSubsample& run = info.subsamples[i];
    // Offsets count in the grown sample. Runs of 5 clear bytes grown by 2 and 16 encrypted, then 3
    // clear and 32 encrypted, give clear offsets 0 and 23 and encrypted offsets 7 and 26.
    run = {.clearBytes = clear + track.clearGrowth[i],
           .clearOffset = saturate<uint32_t>(offset),
           .encryptedBytes = encrypted};
    offset += run.clearBytes;
    // A run without encrypted bytes keeps an encrypted offset of zero.
    if (run.encryptedBytes != 0) run.encryptedOffset = saturate<uint32_t>(offset);
    offset += run.encryptedBytes;
  }
  info.numSubsamples = static_cast<uint16_t>(map.count());
  return PARSER_ErrorNone;
}

bool ClipProtection::RegisterDRMDecryptMethod(FileSourceDecryptMethod method, void* userData) {
  SARN_LOG(kLogMedium, "Mpeg4File::RegisterDRMDecryptMethod");
  m_decrypt = method;
  m_decryptUserData = userData;
  return true;
}

bool ClipProtection::decryptsTrack(uint32_t stream) const {
  // These tracks have a 'sinf' of another scheme. Under common encryption the client gets the
  // sample encrypted, along with the information to decrypt it.
  return indexOf(stream) != kNotFound && commonEncryptionIndexOf(stream) == kNotFound;
}

uint32_t ClipProtection::getEncryptionType() const {
  SARN_LOG(kLogMedium, "Mpeg4File::getEncryptionType");
  const bool any = std::ranges::any_of(m_sinfAtoms, [this](const auto& track) { return decrypts(track.stream); });
  return any ? kDecryptedByClient : 0;
}

uint32_t ClipProtection::getEncryptionType(uint32_t stream) const {
  SARN_LOG(kLogMedium, "Mpeg4File::getEncryptionType");
  return decrypts(stream) ? kDecryptedByClient : 0;
}

// Decrypts in place: the ciphertext is copied aside, and the client's method writes its result
// over the sample. A method must have been registered, since the pointer is called without a
// check. After a failure the sample may already be partly overwritten.
PARSER_ERRORTYPE ClipProtection::decrypt(uint32_t trackId, MutableByteSpan sample) {
  m_encryptedSample.clear();
  if (!m_encryptedSample.append(sample)) {
    SARN_LOG(kLogFatal, "Failed to allocate memory for m_pEncryptedDataBuffer");
    return PARSER_ErrorMemAllocFail;
  }
  const auto size = static_cast<uint32_t>(sample.size());
  uint32_t clearSize = size;
  // The method returns zero for failure.
  if (m_decrypt(trackId, m_encryptedSample.bytes().data(), sample.data(), size, &clearSize, m_decryptUserData) == 0) {
    SARN_LOG(kLogError, "Failed to Decrypt the sample");
    return PARSER_ErrorDecryptFail;
  }
  // The sample keeps its length, so a method that reports another size counts as failed.
  if (clearSize != size) {
    SARN_LOG(kLogError, "decrypting failed. encrypt size %u, decrypt size %u", size, clearSize);
    return PARSER_ErrorDecryptFail;
  }
  SARN_LOG(kLogLow, "decrypting successful. encrypt size %u, decrypt size %u", size, clearSize);
  return PARSER_ErrorNone;
}

}  // namespace sarn
