// The tags of an MP4 clip: 3GPP user data, iTunes-style items and ID3.
#pragma once

#include <array>

#include "atom.h"
#include "sarnparser/filesourceenums.h"
#include "udtaatoms.h"

namespace sarn {

class ClipMetaData {
 public:
  /// Keeps a 3GPP user-data box, a location text or a 'meta' box, and ignores any other type. A 'meta' at file level
  /// is HEIFParser's. Only an under-run stops the parse.
  PARSER_ERRORTYPE parseAtom(ClipReader& clip, const Atom& atom);

  /// `creationTime` is the movie header's, in seconds since 1904.
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type, uint64_t creationTime);
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() const { return m_metaDataEncoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) const;
  /// 0 when the clip does not tell it.
  float captureFrameRate() const;

 private:
  PARSER_ERRORTYPE parseGeoTag(ClipReader& clip, const Atom& atom);

  PARSER_ERRORTYPE answerWithText(ByteSpan text, uint64_t needed, wchar_t* buf, uint32_t* size);
  PARSER_ERRORTYPE readManufacturer(ByteSpan name, wchar_t* buf, uint32_t* size);
  /// `position` is terminated.
  PARSER_ERRORTYPE readGeoTag(ByteSpan position, wchar_t* buf, uint32_t* size);
  PARSER_ERRORTYPE readCreationDate(uint64_t creationTime, wchar_t* buf, uint32_t* size);
  PARSER_ERRORTYPE ReadMetaDataFromiLst(FileSourceMetaDataType type, const _Itunes_meta_data_& item, wchar_t* buf,
                                        uint32_t* size);
  PARSER_ERRORTYPE IsMetaDataPresentinID3(const ID3Tags& tags, FileSourceMetaDataType type, wchar_t* buf,
                                          uint32_t* size);
  PARSER_ERRORTYPE ReadMetaDataFromUDTA(DataT item, wchar_t* buf, uint32_t* size);

  std::array<UdtaStringAtom, kUserDataKinds> m_userData;  // by DataT
  std::optional<UdtaMetaAtom> m_meta;
  TrackedBytes m_geoTag;  // ends in '/' and a zero
  FS_TEXT_ENCODING_TYPE m_metaDataEncoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
