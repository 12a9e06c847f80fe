// The enumerations of the public interface. Their values are part of it.
#pragma once

#include <cstdint>

/// The result of a control call or a query.
enum FileSourceStatus : uint32_t {
  FILE_SOURCE_SUCCESS = 0,
  FILE_SOURCE_FAIL = 1,
  FILE_SOURCE_NOTAVAILABLE = 2,
  FILE_SOURCE_DATA_NOTAVAILABLE = 3,
  FILE_SOURCE_INVALID = 5,
};

/// The outcome of an open or a seek.
enum SourceCallbackStatus : uint32_t {
  OPEN_COMPLETE = 100,
  OPEN_FAIL = 101,
  OPEN_UNDERRUN = 102,  ///< synchronous sources only: call OpenFile with the port again when more has arrived
  FILE_SOURCE_SEEK_COMPLETE = 103,
  FILE_SOURCE_SEEK_UNDERRUN = 104,  ///< the target of some track has not arrived yet: repeat the seek when more has
  FILE_SOURCE_SEEK_FAIL = 105,
  FILE_SOURCE_OPEN_REJECTED = 106,  ///< returned by OpenFile, never passed to the callback
  FILE_SOURCE_SEEK_FRAGMENT = 107,  ///< the target lies in a movie fragment that has not arrived yet
};

/// The result of a sample read.
enum FileSourceMediaStatus : uint32_t {
  FILE_SOURCE_DATA_OK = 0,
  FILE_SOURCE_DATA_END = 1,    ///< every complete sample has been delivered
  FILE_SOURCE_DATA_ERROR = 3,  ///< the source failed, or the clip is damaged here
  FILE_SOURCE_DATA_MALLOC_FAILED = 4,
  FILE_SOURCE_DATA_FRAGMENT = 6,      ///< the current movie fragment has ended
  FILE_SOURCE_DATA_INSUFFICIENT = 7,  ///< the buffer is too small; the size says what the sample needs
  FILE_SOURCE_DATA_CODEC_INFO = 8,    ///< the codec configuration has changed: query the track again
  FILE_SOURCE_DATA_UNDERRUN = 9,      ///< the sample has not arrived yet: repeat the call later
  FILE_SOURCE_DATA_NOT_SUPPORTED = 10,
  FILE_SOURCE_DATA_INVALID = 11,
};

/// The last error of the clip's parser.
enum FileSourceParserError : uint32_t {
  FILE_SOURCE_PARSER_OK = 0,
  FILE_SOURCE_PARSER_UNKNOWN_ERROR = 1,
  FILE_SOURCE_PARSER_NO_TRACKS = 2,
  FILE_SOURCE_PARSER_ERROR = 3,
  FILE_SOURCE_PARSER_RESERVED_4 = 4,
  FILE_SOURCE_PARSER_RESERVED_5 = 5,
  FILE_SOURCE_PARSER_RESERVED_6 = 6,
  FILE_SOURCE_PARSER_RESERVED_7 = 7,
  FILE_SOURCE_PARSER_DECRYPT_FAIL = 8,
};

/// A container format. As the hint of OpenFile, FILE_SOURCE_UNKNOWN lets the library recognise the clip.
enum FileSourceFileFormat : uint32_t {
  FILE_SOURCE_UNKNOWN = 0,
  FILE_SOURCE_AC3 = 1,
  FILE_SOURCE_AAC = 2,
  FILE_SOURCE_AMR_NB = 3,
  FILE_SOURCE_AMR_WB = 4,
  FILE_SOURCE_ASF = 5,
  FILE_SOURCE_AVI = 6,
  FILE_SOURCE_EVRCB = 7,    ///< recognised by CheckFileFormat only
  FILE_SOURCE_EVRC_WB = 8,  ///< recognised by CheckFileFormat only
  FILE_SOURCE_FLAC = 9,
  FILE_SOURCE_MPEG4 = 10,
  FILE_SOURCE_3G2 = 11,  ///< also what a fragmented MP4 reports
  FILE_SOURCE_MP2PS = 12,
  FILE_SOURCE_MP2TS = 13,
  FILE_SOURCE_MKV = 14,
  FILE_SOURCE_MP3 = 15,
  FILE_SOURCE_OGG = 16,
  FILE_SOURCE_QCP = 17,
  FILE_SOURCE_WAV = 18,
  FILE_SOURCE_CLIENT_VIDEO = 19,
  FILE_SOURCE_DTS = 20,
  FILE_SOURCE_DASH_MP4 = 21,  ///< a hint only
  FILE_SOURCE_AIFF = 22,
  FILE_SOURCE_FLV = 23,
  FILE_SOURCE_APE = 24,
  FILE_SOURCE_DSF = 25,
  FILE_SOURCE_DSDIFF = 26,
  FILE_SOURCE_WEBM = 27,       ///< reported only: the hint for WebM is FILE_SOURCE_MKV
  FILE_SOURCE_MP2TS_WFD = 28,  ///< a Wi-Fi Display transport stream
  FILE_SOURCE_MP2TS_LIVE = 29,
  FILE_SOURCE_MOV = 31,
  FILE_SOURCE_MHAS = 32,
  FILE_SOURCE_CLIENT_AUDIO = 33,
};

/// A track's media type.
enum FileSourceMjMediaType : uint32_t {
  FILE_SOURCE_MJ_TYPE_UNKNOWN = 0,
  FILE_SOURCE_MJ_TYPE_AUDIO = 1,
  FILE_SOURCE_MJ_TYPE_VIDEO = 2,
  FILE_SOURCE_MJ_TYPE_TEXT = 3,
  FILE_SOURCE_MJ_TYPE_IMAGE = 4,
  FILE_SOURCE_MJ_TYPE_META = 5,  ///< timed metadata
};

/// A track's codec. The CODE_ values carry the number by which the parsers know the codec.
enum FileSourceMnMediaType : uint32_t {
  FILE_SOURCE_MN_TYPE_UNKNOWN = 0,
  FILE_SOURCE_MN_TYPE_EVRC = 1,
  FILE_SOURCE_MN_TYPE_QCELP = 2,
  FILE_SOURCE_MN_TYPE_AAC = 3,
  FILE_SOURCE_MN_TYPE_AAC_ADTS = 4,
  FILE_SOURCE_MN_TYPE_AAC_ADIF = 5,
  FILE_SOURCE_MN_TYPE_AAC_LOAS = 6,
  FILE_SOURCE_MN_TYPE_GSM_AMR = 7,
  FILE_SOURCE_MN_TYPE_MPEG4 = 8,
  FILE_SOURCE_MN_TYPE_MPEG4_MS = 9,
  FILE_SOURCE_MN_TYPE_H263 = 10,
  FILE_SOURCE_MN_TYPE_H264 = 11,
  FILE_SOURCE_MN_TYPE_HEVC = 12,
  FILE_SOURCE_MN_TYPE_H264_MVC = 13,
  FILE_SOURCE_MN_TYPE_VP6 = 14,
  FILE_SOURCE_MN_TYPE_CODE_254 = 15,
  FILE_SOURCE_MN_TYPE_TIMED_TEXT_3GPP = 16,
  FILE_SOURCE_MN_TYPE_AVI_SUBTITLE_7 = 17,
  FILE_SOURCE_MN_TYPE_AVI_SUBTITLE_6 = 18,
  FILE_SOURCE_MN_TYPE_TTML = 19,
  FILE_SOURCE_MN_TYPE_CODE_242 = 20,
  FILE_SOURCE_MN_TYPE_CODE_241 = 21,
  FILE_SOURCE_MN_TYPE_CODE_239 = 22,
  FILE_SOURCE_MN_TYPE_CODE_240 = 23,
  FILE_SOURCE_MN_TYPE_CODE_238 = 24,
  FILE_SOURCE_MN_TYPE_CODE_243 = 25,
  FILE_SOURCE_MN_TYPE_CODE_244 = 26,
  FILE_SOURCE_MN_TYPE_CODE_249 = 27,
  FILE_SOURCE_MN_TYPE_CODE_248 = 28,
  FILE_SOURCE_MN_TYPE_MP3 = 29,
  FILE_SOURCE_MN_TYPE_MP2 = 30,
  FILE_SOURCE_MN_TYPE_WMA = 32,
  FILE_SOURCE_MN_TYPE_WMA_VOICE = 33,
  FILE_SOURCE_MN_TYPE_WMA_PRO = 34,
  FILE_SOURCE_MN_TYPE_WMA_LOSSLESS = 35,
  FILE_SOURCE_MN_TYPE_WMV1 = 36,
  FILE_SOURCE_MN_TYPE_WMV2 = 37,
  FILE_SOURCE_MN_TYPE_VC1 = 38,
  FILE_SOURCE_MN_TYPE_WMV3 = 39,
  FILE_SOURCE_MN_TYPE_AMR_WB = 46,
  FILE_SOURCE_MN_TYPE_AMR_WB_PLUS = 47,
  FILE_SOURCE_MN_TYPE_EVRC_WB = 48,
  FILE_SOURCE_MN_TYPE_CODE_216 = 49,
  FILE_SOURCE_MN_TYPE_CODE_114 = 51,
  FILE_SOURCE_MN_TYPE_CODE_113 = 52,
  FILE_SOURCE_MN_TYPE_CODE_121 = 53,
  FILE_SOURCE_MN_TYPE_CODE_128 = 54,
  FILE_SOURCE_MN_TYPE_BSAC = 59,
  FILE_SOURCE_MN_TYPE_DTS = 60,
  FILE_SOURCE_MN_TYPE_AC3 = 61,
  FILE_SOURCE_MN_TYPE_EAC3 = 62,
  FILE_SOURCE_MN_TYPE_EAC3_JOC = 63,
  FILE_SOURCE_MN_TYPE_PCM_BIG_ENDIAN = 64,
  FILE_SOURCE_MN_TYPE_PCM = 65,
  FILE_SOURCE_MN_TYPE_G711_ALAW = 66,
  FILE_SOURCE_MN_TYPE_G711_MULAW = 67,
  FILE_SOURCE_MN_TYPE_GSM_FR = 68,
  FILE_SOURCE_MN_TYPE_G721 = 69,
  FILE_SOURCE_MN_TYPE_G723 = 70,
  FILE_SOURCE_MN_TYPE_MPEG2 = 72,
  FILE_SOURCE_MN_TYPE_VORBIS = 73,
  FILE_SOURCE_MN_TYPE_FLAC = 74,
  FILE_SOURCE_MN_TYPE_ALAC = 75,
  FILE_SOURCE_MN_TYPE_PCM_LE_MP4 = 76,
  FILE_SOURCE_MN_TYPE_CODE_201 = 77,
  FILE_SOURCE_MN_TYPE_SORENSON_SPARK = 78,
  FILE_SOURCE_MN_TYPE_VP8 = 79,
  FILE_SOURCE_MN_TYPE_VP9 = 80,
  FILE_SOURCE_MN_TYPE_CODE_233 = 81,
  FILE_SOURCE_MN_TYPE_MJPEG = 82,
  FILE_SOURCE_MN_TYPE_OPUS = 84,
  FILE_SOURCE_MN_TYPE_APE = 85,
  FILE_SOURCE_MN_TYPE_DSD = 86,
  FILE_SOURCE_MN_TYPE_TIMED_METADATA = 87,
  FILE_SOURCE_MN_TYPE_CODE_251 = 88,
  FILE_SOURCE_MN_TYPE_MPEGH_AUDIO = 89,
  FILE_SOURCE_MN_TYPE_AV1 = 90,
  FILE_SOURCE_MN_TYPE_AC4 = 91,
  FILE_SOURCE_MN_TYPE_CODE_1 = 92,
};

/// An item of a clip's metadata.
enum FileSourceMetaDataType : uint32_t {
  FILE_SOURCE_MD_TITLE = 1,
  FILE_SOURCE_MD_AUTHOR = 2,
  FILE_SOURCE_MD_DESCRIPTION = 3,
  FILE_SOURCE_MD_RATING = 4,
  FILE_SOURCE_MD_COPYRIGHT = 5,
  FILE_SOURCE_MD_VERSION = 6,
  FILE_SOURCE_MD_CREATION_DATE = 7,
  FILE_SOURCE_MD_PERFORMANCE = 8,
  FILE_SOURCE_MD_GENRE = 9,
  FILE_SOURCE_MD_CLASSIFICATION = 10,
  FILE_SOURCE_MD_KEYWORD = 11,
  FILE_SOURCE_MD_LOCATION = 12,
  FILE_SOURCE_MD_GEOTAG = 13,
  FILE_SOURCE_MD_ARTIST = 14,
  FILE_SOURCE_MD_ALBUM = 15,
  FILE_SOURCE_MD_COMMENT = 16,
  FILE_SOURCE_MD_YEAR = 17,
  FILE_SOURCE_MD_COMPOSER = 18,
  FILE_SOURCE_MD_TRACK_NUM = 19,
  FILE_SOURCE_MD_ALBUM_ART = 20,  ///< a FileSourceAlbumArtInfo and the image
  FILE_SOURCE_MD_ENCODER = 21,
  FILE_SOURCE_MD_ALBUM_ARTIST = 22,
  FILE_SOURCE_MD_DISK_NUM = 23,
  FILE_SOURCE_MD_COMPILATION = 24,
  FILE_SOURCE_MD_WRITER = 25,
  FILE_SOURCE_MD_ENC_DELAY = 27,      ///< samples as 8 bytes of hexadecimal text
  FILE_SOURCE_MD_PADDING_DELAY = 28,  ///< likewise
  FILE_SOURCE_MD_MUXING_APP = 30,
  FILE_SOURCE_MD_WRITING_APP = 31,
  FILE_SOURCE_MD_MKV_VIDEO_TRACK_STRING = 32,
  FILE_SOURCE_MD_ANDROID_LOOP = 33,
  FILE_SOURCE_MD_ANDROID_HAPTIC = 34,
  FILE_SOURCE_MD_MANUFACTURER = 35,
};

/// How the bytes of a metadata text are to be read.
enum FS_TEXT_ENCODING_TYPE : uint32_t {
  FS_ENCODING_TYPE_UNKNOWN = 0,
  FS_ENCODING_TYPE_ISO8859_1 = 1,
  FS_ENCODING_TYPE_UTF8 = 2,
  FS_ENCODING_TYPE_UTF16 = 3,  ///< with a byte-order mark
  FS_ENCODING_TYPE_UTF16_BE = 4,
  FS_ENCODING_TYPE_WCHAR = 5,  ///< 4-byte wide characters
};

/// A protection scheme.
enum FileSourceDrmType : uint32_t {
  FILE_SOURCE_NO_DRM = 0,
  FILE_SOURCE_DRM_UNKNOWN = 1,  ///< protected by a scheme that is not reported
  FILE_SOURCE_JANUS_DRM = 2,    ///< ASF extended content encryption
  FILE_SOURCE_PLAYREADY_DRM = 3,
  FILE_SOURCE_CENC_DRM = 4,  ///< ISO common encryption
  FILE_SOURCE_MARLIN_DRM = 5,
  FILE_SOURCE_HDCP_DRM = 6,
};

/// Where a seek lands. MP4 and Matroska honour every mode; most other containers have one way to seek.
enum FS_SEEK_MODE : uint32_t {
  FS_SEEK_DEFAULT = 0,
  FS_SEEK_NEXT_SYNC = 1,
  FS_SEEK_PREVIOUS_SYNC = 2,
  FS_SEEK_CLOSEST = 3,
  FS_SEEK_PREVIOUS_SYNC_TARGET_TIME = 4,
  FS_SEEK_ACCURATE = 5,  ///< MP4: the target is a sample number
};

/// Which block of codec configuration GetFormatBlock returns.
enum FS_FORMAT_DATA_TYPE : uint32_t {
  FS_FORMAT_DATA_RAW = 0,             ///< the decoder-specific information
  FS_FORMAT_DATA_ES_DESCRIPTOR = 1,   ///< MP4: the payload of the 'esds' box
  FS_FORMAT_DATA_DOLBY_VISION = 2,    ///< MP4: the 24-byte configuration record
  FS_FORMAT_DATA_IMAGE_HVCC = 3,      ///< HEIF: the 'hvcC' record of the image or of its tiles
  FS_FORMAT_DATA_THUMBNAIL_HVCC = 4,  ///< HEIF: that of its thumbnail
  FS_FORMAT_DATA_IMAGE_ICC = 5,       ///< HEIF: the colour profile
  FS_FORMAT_DATA_MPEGH_CONFIG = 6,
  FS_FORMAT_DATA_MPEGH_SCENE_INFO = 7,
  FS_FORMAT_DATA_VORBIS_SETUP = 8,
  FS_FORMAT_DATA_VORBIS_COMMENT = 9,
  FS_FORMAT_DATA_VORBIS_IDENT = 10,
};

/// An item of GetConfiguration and SetConfiguration.
enum FileSourceConfigItemEnum : uint32_t {
  FILE_SOURCE_MEDIA_BASETIME = 0,                     ///< get and set: microseconds
  FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME = 1,    ///< get and set: one frame per sample
  FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM = 2,          ///< set: runs of frames
  FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER = 3,           ///< get and set: frames without their headers
  FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER = 4,          ///< set
  FILE_SOURCE_MEDIA_VIDEO_PROFILE = 5,                ///< get: the H.264 profile
  FILE_SOURCE_MEDIA_AUDIO_CODEC_INFO = 6,             ///< get: into the AC-3 or DTS record at `nresult`
  FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS = 7,              ///< get
  FILE_SOURCE_MEDIA_OUTPUT_FRAME = 8,                 ///< set: whole video frames
  FILE_SOURCE_MEDIA_OUTPUT_NAL = 9,                   ///< set: NAL units
  FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE = 10,  ///< set: WAV and ASF narrow 24 bits to 16
  FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE = 11,   ///< set: widen 8 bits to 16 and 24 to 32
};

/// The ids of GetStreamParameter and SetStreamParameter, each with the record that it takes.
enum FS_INDEXTYPE : uint32_t {
  FS_IndexParamAudioAAC = 0x1000001,             ///< aac_codec_data
  FS_IndexParamAudioFLAC = 0x1000002,            ///< flac_format_data
  FS_IndexParamAudioWMA = 0x1000004,             ///< wma_codec_data
  FS_IndexParamAudioAC3 = 0x1000005,             ///< FileSourceAC3Params
  FS_IndexParamAudioDTS = 0x1000006,             ///< FileSourceDTSParams
  FS_IndexParamAudioMP3 = 0x1000007,             ///< FileSourceMP3Params
  FS_IndexParamAudioOpus = 0x1000008,            ///< FileSourceOpusParams
  FS_IndexParamVideoH264 = 0x2000001,            ///< FileSourceH264Params
  FS_IndexParamVideoWFDTime = 0x2000002,         ///< FileSourceWFDTime
  FS_IndexParamVideoColorInfo = 0x2000003,       ///< FileSourceColorInfo
  FS_IndexParamVideoHDRStatic = 0x2000004,       ///< FileSourceHDRStaticInfo
  FS_IndexParamOtherPSSHInfo = 0x3000001,        ///< FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE[]
  FS_IndexParamOtherPSSHData = 0x3000002,        ///< FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE
  FS_IndexParamOtherTrackInfo = 0x3000003,       ///< FileSourceTrackParams
  FS_IndexParamOtherSeekPosition = 0x3000004,    ///< uint64_t
  FS_IndexParamOtherEncryptionInfo = 0x3000005,  ///< FileSourceEncryptionInfo
  FS_IndexParamOtherBasePTS = 0x3000006,         ///< FileSourceBasePTS
  FS_IndexParamCodecData = 0x4000001,            ///< FileSourceCodecDataBuffer
  FS_IndexParamVideoExtraData = 0x4000002,       ///< FileSourceExtraDataBuffer
};
