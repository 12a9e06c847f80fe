// Carry-less multiplication, which folds a long message into one block at a time. Only the functions marked
// SARN_CARRYLESS use the instructions, and only once the processor has said that it has them.
#include "crc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace sarn {
namespace {

#if defined(__x86_64__)

#define SARN_CARRYLESS __attribute__((target("pclmul,ssse3")))

using Block = __m128i;

bool hasCarryless() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"); }

// Reversed, the first byte of the message is the most significant.
SARN_CARRYLESS Block reversed(Block block) {
  return _mm_shuffle_epi8(block, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

SARN_CARRYLESS Block load(std::span<const uint8_t, 16> bytes) {
  return reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

SARN_CARRYLESS void store(Block block, CarrylessBlock& bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data()), reversed(block));
}

SARN_CARRYLESS Block halves(uint64_t high, uint64_t low) {
  return _mm_set_epi64x(static_cast<int64_t>(high), static_cast<int64_t>(low));
}

SARN_CARRYLESS Block add(Block a, Block b) { return _mm_xor_si128(a, b); }

SARN_CARRYLESS Block multiplied(Block block, Block keys) {
  return add(_mm_clmulepi64_si128(block, keys, 0x11), _mm_clmulepi64_si128(block, keys, 0x00));
}

#elif defined(__aarch64__)

#if defined(__clang__)
#define SARN_CARRYLESS __attribute__((target("aes")))
#else
#define SARN_CARRYLESS __attribute__((target("+crypto")))
#endif

using Block = poly64x2_t;

bool hasCarryless() { return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0; }

// Reversed, the first byte of the message is the most significant.
SARN_CARRYLESS uint8x16_t reversed(uint8x16_t bytes) {
  constexpr std::array<uint8_t, 16> kBackwards = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  return vqtbl1q_u8(bytes, vld1q_u8(kBackwards.data()));
}

SARN_CARRYLESS Block load(std::span<const uint8_t, 16> bytes) {
  return vreinterpretq_p64_u8(reversed(vld1q_u8(bytes.data())));
}

SARN_CARRYLESS void store(Block block, CarrylessBlock& bytes) {
  vst1q_u8(bytes.data(), reversed(vreinterpretq_u8_p64(block)));
}

SARN_CARRYLESS Block halves(uint64_t high, uint64_t low) { return vcombine_p64(vcreate_p64(low), vcreate_p64(high)); }

SARN_CARRYLESS Block add(Block a, Block b) {
  return vreinterpretq_p64_u8(veorq_u8(vreinterpretq_u8_p64(a), vreinterpretq_u8_p64(b)));
}

SARN_CARRYLESS Block multiplied(Block block, Block keys) {
  const poly128_t high = vmull_high_p64(block, keys);
  const poly128_t low = vmull_p64(vgetq_lane_p64(block, 0), vgetq_lane_p64(keys, 0));
  return add(vreinterpretq_p64_p128(high), vreinterpretq_p64_p128(low));
}

#endif

#ifdef SARN_CARRYLESS

constexpr size_t kLanes = kCarrylessGroup / 16;

// Each lane takes every fourth block, so that four multiplications are under way at once. At the end the lanes are
// folded into one, as blocks that follow each other.
SARN_CARRYLESS void fold(ByteSpan groups, uint64_t head, const CarrylessKeys& keys, CarrylessBlock& folded) {
  Block lanes[kLanes];  // a vector type, whose attributes std::array would drop
#pragma GCC unroll 4
  for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = load(groups.subspan(16 * lane).first<16>());
  lanes[0] = add(lanes[0], halves(head, 0));
  const Block fourBlocks = halves(keys.fourBlocks[0], keys.fourBlocks[1]);
  for (size_t at = kCarrylessGroup; at < groups.size(); at += kCarrylessGroup) {
#pragma GCC unroll 4
    for (size_t lane = 0; lane < kLanes; ++lane) {
      lanes[lane] = add(multiplied(lanes[lane], fourBlocks), load(groups.subspan(at + 16 * lane).first<16>()));
    }
  }
  const Block oneBlock = halves(keys.oneBlock[0], keys.oneBlock[1]);
  Block sum = lanes[0];
#pragma GCC unroll 4
  for (size_t lane = 1; lane < kLanes; ++lane) sum = add(multiplied(sum, oneBlock), lanes[lane]);
  store(sum, folded);
}

#else

bool hasCarryless() { return false; }

void fold(ByteSpan, uint64_t, const CarrylessKeys&, CarrylessBlock&) {}

#endif

}  // namespace

bool canFoldCarryless() {
  static const bool kCan = hasCarryless();
  return kCan;
}

bool foldCarryless(ByteSpan groups, uint64_t head, const CarrylessKeys& keys, CarrylessBlock& folded) {
  if (groups.empty() || groups.size() % kCarrylessGroup != 0 || !canFoldCarryless()) return false;
  fold(groups, head, keys, folded);
  return true;
}

}  // namespace sarn
