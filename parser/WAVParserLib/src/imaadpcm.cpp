#include "imaadpcm.h"

#include <algorithm>
#include <array>

namespace sarn {
namespace {

constexpr std::array<int16_t, 89> kStepSizes = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int8_t, 8> kIndexChanges = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kLastStepIndex = kStepSizes.size() - 1;

struct Channel {
  int predictor = 0;
  int stepIndex = 0;

  void decode(uint32_t nibble) {
    const int magnitude = static_cast<int>(nibble & 7);
    const int difference = (2 * magnitude + 1) * kStepSizes[stepIndex] / 8;
    predictor = std::clamp(predictor + ((nibble & 8) != 0 ? -difference : difference), INT16_MIN, INT16_MAX);
    stepIndex = std::clamp(stepIndex + kIndexChanges[magnitude], 0, kLastStepIndex);
  }
};

}  // namespace

uint32_t decodeImaBlock(ByteSpan block, uint32_t channels, MutableByteSpan out) {
  std::array<Channel, kImaMostChannels> state;
  ByteReader in(block);
  ByteWriter writer(out);
  bool sound = true;
  for (uint32_t c = 0; c < channels; ++c) {
    state[c] = {.predictor = static_cast<int16_t>(in.le16()), .stepIndex = in.u8()};
    in.skip(1);
    sound = sound && state[c].stepIndex <= kLastStepIndex;
    writer.le(static_cast<uint16_t>(state[c].predictor), 2);
  }
  while (sound && in.remaining() >= size_t{channels} * kImaWordSize) {
    const std::array<uint32_t, kImaMostChannels> words = {in.le32(), channels > 1 ? in.le32() : 0};
    for (uint32_t sample = 0; sample < kImaSamplesPerWord; ++sample) {
      for (uint32_t c = 0; c < channels; ++c) {
        state[c].decode(words[c] >> (4 * sample));
        writer.le(static_cast<uint16_t>(state[c].predictor), 2);
      }
    }
  }
  return static_cast<uint32_t>(writer.size());
}

}  // namespace sarn
