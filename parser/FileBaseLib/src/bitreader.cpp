/*
 * Reads bits and Exp-Golomb codes from an RBSP, loading a byte at a time and dropping emulation
 * prevention bytes on the way.
 */
#include "bitreader.h"

namespace sarn {

void cRbspParser::advance() {
  m_byte = m_in.u8();
  // The bytes 00 00 03 01 are read as 00 00 01.
  if (m_zeroBytes >= 2 && m_byte == 3) {
    m_zeroBytes = 0;
    m_byte = m_in.u8();
  }
  m_zeroBytes = m_byte == 0 && m_in.ok() ? m_zeroBytes + 1 : 0;
  m_bitsLeft = 8;
}

uint32_t cRbspParser::bit() {
  if (m_bitsLeft == 0) advance();
  return m_byte >> --m_bitsLeft & 1U;
}

uint32_t cRbspParser::u(uint32_t count) {
  if (count > 32) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value = value << 1 | bit();
  return value;
}

uint32_t cRbspParser::ue() {
  uint32_t zeros = 0;
  while (bit() == 0) {
    // Stops a run of zeros past the end of data and keeps the shift below 32.
    if (++zeros == 32) return 0;
  }
  // The bits 00101 give 3 + 1 = 4.
  return (1U << zeros) - 1 + u(zeros);
}

// Codes 1, 2, 3 and 4 map to 1, -1, 2 and -2.
int32_t cRbspParser::se() {
  const uint32_t code = ue();
  const auto magnitude = static_cast<int32_t>(code / 2 + code % 2);
  return code % 2 != 0 ? magnitude : -magnitude;
}

void cRbspParser::skip(uint32_t count) {
  for (uint32_t i = 0; i < count && ok(); ++i) bit();
}

void cRbspParser::skipCodes(uint32_t count) {
  for (uint32_t i = 0; i < count && ok(); ++i) static_cast<void>(ue());
}

}  // namespace sarn
