// The codecs that ASF clips are played with.
#pragma once

#include "codecbyte.h"
#include "wmfparse.h"

namespace sarn::asf {

constexpr CodecByte videoCodec(const BitmapInfo& bitmap) {
  switch (bitmap.compression) {
    case fourCC("AVC1"):
    case fourCC("H264"): return kCodecH264;
    case fourCC("WVC1"):
    case fourCC("WMVA"): return kCodecVC1;
    case fourCC("WMV1"): return kCodecWMV1;
    case fourCC("WMV2"): return kCodecWMV2;
    case fourCC("WMV3"): return kCodecWMV3;
    default: return kCodecNone;
  }
}

inline CodecByte audioCodec(const WaveFormat& wave) {
  switch (wave.tag) {
    case kWavePcm: return kCodecPCM;
    // Muxers use this tag for float samples and for AC-3 of more than two channels too.
    case kWaveExtensible: return wave.subFormat() == kWavePcm || wave.subFormat() == 0 ? kCodecPCM : kCodecNone;
    case kWaveAlaw: return kCodecG711Alaw;
    case kWaveMulaw: return kCodecG711Mulaw;
    case kWaveWmaVoice: return kCodecWMAVoice;
    case kWaveWma2: return kCodecWMA;
    case kWaveWmaPro: return kCodecWMAPro;
    case kWaveWmaLossless: return kCodecWMALossless;
    default: return kCodecNone;
  }
}

}  // namespace sarn::asf
