// What a client needs to decrypt an MP4 clip (common encryption, ISO/IEC 23001-7).
#pragma once

#include <algorithm>

#include "atom.h"
#include "boxrecords.h"
#include "cencatoms.h"
#include "sarnbuffer.h"
#include "sarnparser/filesourcetypes.h"
#include "ztl.h"

namespace sarn {

/// Tracks are named by their stream number, and a track's protection is that of its first 'sinf' box. Samples of a
/// sample entry without one are clear.
class ClipProtection {
 public:
  /// A damaged box is dropped. One that cannot be read now stops the parse, lest its track should look clear.
  PARSER_ERRORTYPE parsePssh(ClipReader& clip, const Atom& atom);
  /// `sampleEntry` counts from 1, and is 0 for a box outside the track's sample entries.
  PARSER_ERRORTYPE parseSinf(ClipReader& clip, const Atom& atom, uint32_t stream, uint32_t sampleEntry);

  // The clip

  bool usesCommonEncryption(uint32_t stream) const { return commonEncryptionIndexOf(stream) != kNotFound; }
  /// `protectedEntrySeen`: the box reader has met an 'encv' or 'enca' entry.
  bool IsDRMProtection(bool protectedEntrySeen) const;
  FileSourceDrmType GetDRMType() const;
  PARSER_ERRORTYPE GetNumberOfDRMSupported(uint32_t* count) const;
  PARSER_ERRORTYPE GetClipPSSHData(uint8_t* buf, uint32_t* size) const;

  // Stream parameters

  /// FS_IndexParamOtherPSSHInfo: `entries` has room for the count that GetNumberOfDRMSupported told last.
  PARSER_ERRORTYPE getPsshInfo(FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE* entries) const;
  /// FS_IndexParamOtherPSSHData: the buffers have room for what the header's last description gave.
  PARSER_ERRORTYPE getPsshData(FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE& request);
  /// FS_IndexParamOtherEncryptionInfo.
  PARSER_ERRORTYPE getEncryptionInfo(uint32_t stream, FileSourceEncryptionInfo& info) const;

  // Common encryption. These do nothing for a track that does not use it, and every sample passes them: a clip
  // without protection is told inline.

  /// Keeps a sample's auxiliary information. It belongs to the sample's read, which must not be consumed when this
  /// fails. `held` is what the caller has in memory from its offset on: mostly it lies in the 'moof'.
  PARSER_ERRORTYPE loadAuxiliaryInfo(ClipReader& clip, uint32_t stream, const video_fmt_sample_info_type& sample,
                                     ByteSpan held) {
    return m_sinfAtoms.empty() ? PARSER_ErrorNone : loadTrackAuxiliaryInfo(clip, stream, sample, held);
  }
  /// Notes where the NAL length fields of the sample last loaded lie, as it is stored: each grows into a start code,
  /// and so lengthens the clear run that holds it.
  void locateLengthFields(uint32_t stream, ByteSpan stored, uint32_t nalLengthSize) {
    if (!m_sinfAtoms.empty()) locateTrackLengthFields(stream, stored, nalLengthSize);
  }
  /// Fills a cleared encryption area from what was last loaded and located; a clear sample leaves it cleared.
  PARSER_ERRORTYPE getAuxiliarySampleInfo(uint32_t stream, const video_fmt_sample_info_type& sample,
                                          FileSourceEncryptionInfo& info) const {
    return m_sinfAtoms.empty() ? PARSER_ErrorNone : getTrackAuxiliarySampleInfo(stream, sample, info);
  }

  // Other schemes, which the client's function decrypts

  static constexpr uint32_t kDecryptedByClient = 1;

  bool RegisterDRMDecryptMethod(FileSourceDecryptMethod method, void* userData);
  /// Whether the track's samples go through decrypt().
  bool decrypts(uint32_t stream) const { return m_decrypt != nullptr && decryptsTrack(stream); }
  /// kDecryptedByClient or 0, for any track and for one.
  uint32_t getEncryptionType() const;
  uint32_t getEncryptionType(uint32_t stream) const;
  /// Replaces the bytes of `sample` by the clear ones.
  PARSER_ERRORTYPE decrypt(uint32_t trackId, MutableByteSpan sample);

 private:
  static constexpr size_t kMostSubsamples = std::size(FileSourceEncryptionInfo{}.subsamples);

  /// Finds the entries of a 'senc' that no 'saiz' and 'saio' point at, and goes on from the last one found.
  class SencWalk {
   public:
    /// Entry `entry`, counted from 1, of the payload `senc` at `offset`: its IV of `ivSize` bytes, and the sub-sample
    /// map where the box's flags say that there is one. Nothing when the box does not hold it.
    std::optional<ByteSpan> find(ByteSpan senc, uint64_t offset, uint32_t entry, size_t ivSize);

   private:
    uint64_t m_offset = 0;
    uint32_t m_entry = 0;
    size_t m_position = 0;  // where that entry begins
  };

  struct TrackProtection {
    /// Of a sample that uses `entry`, which counts from 1. Entries past the mask's end count as protected.
    bool protects(uint32_t entry) const { return entry == 0 || entry > 64 || (protectedEntries >> (entry - 1) & 1); }

    uint64_t boxOffset = 0;
    uint32_t stream = 0;
    CSinfAtom sinf;
    uint64_t protectedEntries = 0;  // a bit for each sample entry that has a 'sinf'
    SARNBuffer auxiliaryInfo;
    bool auxiliaryInfoLost = false;  // the clip places it outside itself
    SencWalk senc;
    /// What a start code adds to each clear run of the sample last loaded.
    std::array<uint32_t, kMostSubsamples> clearGrowth{};
  };

  PARSER_ERRORTYPE loadTrackAuxiliaryInfo(ClipReader& clip, uint32_t stream, const video_fmt_sample_info_type& sample,
                                          ByteSpan held);
  void locateTrackLengthFields(uint32_t stream, ByteSpan stored, uint32_t nalLengthSize);
  PARSER_ERRORTYPE getTrackAuxiliarySampleInfo(uint32_t stream, const video_fmt_sample_info_type& sample,
                                               FileSourceEncryptionInfo& info) const;
  bool decryptsTrack(uint32_t stream) const;

  /// kNotFound for a track without protection.
  size_t indexOf(uint32_t stream) const;
  size_t commonEncryptionIndexOf(uint32_t stream) const;

  /// What the client was last told of the headers. It sizes its array of descriptions by the count, and the
  /// buffers for a header by its description, while fragments read since may bring headers that move the others.
  class Told {
   public:
    void count(uint32_t count) { m_count = count; }
    /// Of the headers known now, how many the client has room to have described.
    size_t room(size_t known) const { return std::min<size_t>(m_count, known); }
    /// Forgets the last descriptions, before the next are noted in order.
    void redescribe() { m_described.clear(); }
    void describe(const CPsshAtom& pssh);
    /// Whether entry `index` was described as this header, so that the client has room for all of it.
    bool holds(size_t index, const CPsshAtom& pssh) const;

   private:
    struct Description {
      uint64_t offset = 0;  // which header it was
      size_t keyIdsSize = 0;
      size_t dataSize = 0;
    };

    uint32_t m_count = 0;
    ZArray<Description> m_described;
  };

  ZArray<CPsshAtom> m_psshAtoms;  // in the order of their offsets
  mutable Told m_told;
  ZArray<TrackProtection> m_sinfAtoms;  // likewise, which is that of their streams
  uint32_t m_selectedPssh = 0;

  FileSourceDecryptMethod m_decrypt = nullptr;
  void* m_decryptUserData = nullptr;
  SARNBuffer m_encryptedSample;
};

}  // namespace sarn
