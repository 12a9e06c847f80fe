/*
 * Reads the protection boxes of an MP4 clip from bytes already in memory. A 'sinf' payload is
 * walked child by child, and its 'schm' and 'tenc' go to local parsers that return plain values. A
 * 'pssh' box is parsed separately and keeps its own bytes. Damage does not stop a 'sinf', which
 * keeps what was read before it, but a cut-off 'pssh' gives no result.
 */
#include "cencatoms.h"

#include "atom.h"
#include "log.h"

namespace sarn {
namespace {

constexpr SystemId kMarlin = {0x69, 0xF9, 0x08, 0xAF, 0x48, 0x16, 0x46, 0xEA,
                              0x91, 0x0C, 0xCD, 0x5D, 0xCC, 0xCB, 0x0A, 0x3A};
constexpr SystemId kPlayReady = {0x9A, 0x04, 0xF0, 0x79, 0x98, 0x40, 0x42, 0x86,
                                 0xAB, 0x92, 0xE6, 0x5B, 0xE0, 0x88, 0x5F, 0x95};

// An end before the scheme type is only logged, and the switch still runs. The two schemes of a
// pair differ in pattern encryption, which is read from 'tenc' instead.
CSchmAtom parseSchm(ByteSpan payload) {
  ByteReader in(payload);
  in.skip(FullBox::kSize);
  if (!in.ok()) {
    SARN_LOG(kLogError, "CSchmAtom::CSchmAtom _success is false before SCHM atom");
  } else if (in.atEnd()) {
    SARN_LOG(kLogError, "CSchmAtom::CSchmAtom m_ulSchmDataSize is ZERO");
  }
  switch (in.be32()) {
    case fourCC("cenc"):
    case fourCC("cens"): return {CSchmAtom::kCounter};
    case fourCC("cbc1"):
    case fourCC("cbcs"): return {CSchmAtom::kBlockChaining};
    default: return {};
  }
}

CTencAtom parseTenc(ByteSpan payload) {
  ByteReader in(payload);
  const uint8_t version = readFullBox(in).version;
  in.skip(1);
  const uint8_t pattern = in.u8();
  // Braced initializers run from left to right, so the protection flag is read before the IV size.
  CTencAtom tenc{.isProtected = in.u8() != 0, .perSampleIvSize = in.u8()};
  const ByteSpan keyId = in.bytes(sizeof(KeyId));
  // Returns defaults rather than fields read in part.
  if (!in.ok()) return {};

  if (version == 1) {
    // No pattern means that every block is encrypted.
    tenc.cryptByteBlock = pattern == 0 ? 1 : pattern >> 4;
    // A pattern byte of 0x19 gives 1 encrypted block, then 9 clear ones.
    tenc.skipByteBlock = pattern & 0x0F;
  }
  if (tenc.isProtected != 0 || tenc.perSampleIvSize == 0) copyBytes(keyId, tenc.defaultKID);
  // Samples without IVs of their own share this one, which is present only in this case.
  if (tenc.isProtected != 0 && tenc.perSampleIvSize == 0) {
    const ByteSpan iv = in.bytes(in.u8());
    if (iv.size() <= tenc.constantIv.size()) tenc.constantIvSize = static_cast<uint8_t>(iv.size());
    if (iv.size() == 8 || iv.size() == 16) copyBytes(iv, tenc.constantIv);
  }
  return tenc;
}

void logEmptyChild(uint32_t type) {
  if (type != fourCC("frma") && type != fourCC("schm") && type != fourCC("schi") && type != fourCC("tenc")) return;
  SARN_LOG(kLogError, "Atom: _success is false due to size < DEFAULT_ATOM_SIZE");
  if (type == fourCC("frma")) SARN_LOG(kLogError, "CFrmaAtom::CFrmaAtom _success is false before FRMA atom");
  if (type == fourCC("schi")) SARN_LOG(kLogError, "CSchiAtom::CSchiAtom m_ulSchiDataSize value is ZERO");
}

}  // namespace

std::optional<CPsshAtom> CPsshAtom::parse(TrackedBytes box, uint64_t offset) {
  // The box moves in before the reader starts, since the key IDs and data are taken from the bytes
  // that the result owns.
  CPsshAtom pssh{.offset = offset, .box = std::move(box)};
  ByteReader in(pssh.box, BoxHeader::kLeastSize);
  const uint8_t version = readFullBox(in).version;
  if (in.ok() && in.atEnd()) return pssh;
  copyBytes(in.bytes(sizeof(SystemId)), pssh.systemId);
  // The count is widened first: 0x10000000 key IDs of 16 bytes would wrap to 0 in 32 bits.
  if (version == 1) pssh.keyIds = in.bytes(uint64_t{in.be32()} * sizeof(KeyId));
  pssh.data = in.bytes(in.be32());
  if (!in.ok()) return std::nullopt;
  return pssh;
}

FileSourceDrmType CPsshAtom::knownSystem() const {
  if (systemId == kMarlin) return FILE_SOURCE_MARLIN_DRM;
  return systemId == kPlayReady ? FILE_SOURCE_PLAYREADY_DRM : FILE_SOURCE_NO_DRM;
}

CSinfAtom CSinfAtom::parse(ByteSpan payload) {
  CSinfAtom sinf;
  for (ByteSpan rest = payload; rest.size() >= BoxHeader::kLeastSize;) {
    auto children = BoxCursor::exact(rest);
    const auto child = children.next();
    if (!child || child->type == 0) {
      SARN_LOG(kLogError, "CSinfAtom::Parse() Invalid child atom!! size= %u type=%u ", ByteReader(rest).be32(),
               ByteReader(rest, 4).be32());
      break;
    }
    if (child->payload.empty()) logEmptyChild(child->type);
    if (child->type == fourCC("schm")) sinf.schm = parseSchm(child->payload);
    if (child->type == fourCC("tenc")) sinf.tenc = parseTenc(child->payload);
    // The walk goes on inside 'schi', where 'tenc' lies.
    const size_t entered = child->type == fourCC("schi") ? child->payload.size() : 0;
    // With 40 payload bytes in 'schi' and 20 bytes after it, the last 60 remain, so its children
    // come next and then its siblings.
    rest = rest.last(children.rest().size() + entered);
  }
  return sinf;
}

}  // namespace sarn
