#include "wmfdecode.h"

#include <algorithm>

#include "log.h"

namespace sarn::asf {
namespace {

constexpr uint32_t kMaxObjectSize = uint32_t{64} << 20;
// With this much held, a unit leaves without waiting for others: the queue could not hold four of the largest.
constexpr size_t kMostBytesAhead = size_t{16} << 20;
constexpr size_t kAudioUnitsAhead = 3;
constexpr size_t kVideoFramesAhead = 4;
// What a key frame after a seek may ask of the clip at once: a window of the shared pool.
constexpr uint64_t kMostBytesAtOnce = WindowPool::kWindowSize;
// SMPTE 421M, Annex E. ASF leaves it out of advanced-profile frames.
constexpr std::array<uint8_t, 4> kVc1FrameStartCode = {0, 0, 1, 0x0D};

// The preroll's worth of the stream and a fifth more, but at least three seconds of the whole clip.
uint64_t declaredBufferSize(const WMCDecoderContext& context, const StreamInfo& stream) {
  const HeaderInfo& info = context.tHeaderInfo;
  const uint32_t bitRate =
      context.recordedBitRate(stream).value_or(stream.extended ? stream.extended->dwDataBitrate : info.dwMaxBitrate);
  const uint64_t buffered = saturatingMul(bitRate / 8, std::min(info.playDuration(), info.msPreroll));
  const uint64_t size =
      std::max(rescale(buffered, 12, 10 * kMillisecondsPerSecond), uint64_t{info.dwMaxBitrate} / 8 * 3);
  if (stream.isVideo()) return size;
  const uint64_t audioSize = std::max(size, 2 * uint64_t{info.cbPacketSize});
  SARN_LOG(kLogError, "WMCDecSetDecodePatternForStreams pDecoder->tAudioStreamInfo[j]->dwAudioBufSize %u",
           saturate<uint32_t>(audioSize));
  return audioSize;
}

}  // namespace

Demultiplexer::Demultiplexer(ClipReader& clip, const WMCDecoderContext& context, const StreamInfo& stream)
    : m_clip(clip),
      m_context(context),
      m_stream(stream),
      m_packets(clip, context),
      m_bufferSize(declaredBufferSize(context, stream)) {}

// Fewer bytes than a packet's are the end of a clip that is cut short.
[[gnu::always_inline]] inline PARSER_ERRORTYPE Demultiplexer::viewPacket(uint64_t packet, ByteSpan& bytes) {
  const HeaderInfo& info = m_context.tHeaderInfo;
  if (!info.isBroadcast() && packet >= info.dwPacketCount) return PARSER_ErrorEndOfFile;
  const ClipBytes held = m_packets.view(packet);
  bytes = held.bytes;
  if (held.status == PARSER_ErrorReadFail && m_clip.port() == nullptr) SARN_LOG(kLogError, "Failed to readFile");
  if (held.status != PARSER_ErrorEndOfFile || bytes.empty()) SARN_TRY(held.status);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Demultiplexer::readUntil(auto isEnough) {
  while (!isEnough()) {
    const PARSER_ERRORTYPE error = readPacket();
    if (error == PARSER_ErrorEndOfFile && m_units.completeUnits() != 0) break;
    SARN_TRY(error);
  }
  return PARSER_ErrorNone;
}

Result<Unit> Demultiplexer::WMCDecDecodeData() {
  SARN_TRY(readUntil([&] { return readsFramesDirectly() ? m_units.completeUnits() != 0 : isReady(); }));
  return m_units.front();
}

void Demultiplexer::consumeUnit() {
  m_units.pop();
  ++m_assembly.handedOut;
}

Result<UnitHeader> Demultiplexer::WMCDecGetVideoOutput(MutableByteSpan out, bool keyFramesOnly) {
  const auto isWanted = [&](const UnitHeader& frame) { return frame.bKeyFrame || !keyFramesOnly; };
  if (readsFramesDirectly()) {
    SARN_TRY(readUntil([&] { return m_units.bytesHeld() != 0; }));
    const bool afterMove = std::exchange(m_afterMove, false);
    if (m_units.completeUnits() == 0) {
      const UnitHeader begun = m_units.openUnit();
      if (isWanted(begun) && finishFrameInto(out, afterMove)) return begun;
    }
  }
  auto frame = WMCDecDecodeData();
  for (; frame && !isWanted(*frame); frame = WMCDecDecodeData()) consumeUnit();
  SARN_TRY(frame);
  const UnitHeader header = *frame;
  if (header.size <= out.size()) {
    copyBytes(frame->data, out);
    consumeUnit();
  }
  return header;
}

// Takes the rest of the open frame from its packets straight to the client, and consumes it. At anything irregular
// it gives up, having changed nothing, and leaves the frame to the queue.
bool Demultiplexer::finishFrameInto(MutableByteSpan out, bool afterMove) {
  const Unit begun = m_units.openUnit();
  if (begun.size > out.size()) return false;
  MutableByteSpan rest = out.first(begun.size).subspan(copyBytes(begun.data, out));
  if (afterMove) readFrameAhead(m_next.packet, rest.size());
  for (DataPosition at = m_next;; at = {.packet = at.packet + 1}) {
    ByteSpan bytes;
    if (viewPacket(at.packet, bytes) != PARSER_ErrorNone) return false;
    PacketReader packet(bytes, m_context.tHeaderInfo.cbPacketSize);
    Payload payload;
    for (uint32_t index = 0; packet.WMCDecParsePayloadHeader(payload); ++index) {
      if (payload.streamNumber != m_stream.wStreamNumber || index < at.payload) continue;
      if (payload.objectOffset != m_assembly.cbObjectSize - rest.size() || payload.data.size() > rest.size()) {
        return false;
      }
      rest = rest.subspan(copyBytes(payload.data, rest));
      if (!rest.empty()) continue;
      m_units.dropOpenUnit();
      m_next = {at.packet, index + 1};
      m_currentPacket = at.packet;
      ++m_assembly.handedOut;
      growBufferSize(begun.size);
      return true;
    }
    if (packet.refused() || packet.damaged()) return false;
  }
}

// After a jump the clip's read-ahead starts small and doubles at each window, which would take a key frame of many
// packets in several reads. Its length is known from its first payload, so the packets that must hold the rest come
// in one. Errors are left to the reads of the packets themselves.
void Demultiplexer::readFrameAhead(uint64_t packet, uint64_t missing) {
  const HeaderInfo& info = m_context.tHeaderInfo;
  if (info.isBroadcast() || packet >= info.dwPacketCount) return;
  // Each packet carries less than its size of the frame, and the other streams share it: one more.
  const uint64_t packets = std::min<uint64_t>(missing / info.cbPacketSize + 2, info.dwPacketCount - packet);
  const uint64_t bytes = std::min<uint64_t>(packets * info.cbPacketSize, kMostBytesAtOnce);
  if (bytes > info.cbPacketSize) static_cast<void>(m_clip.viewAtLeast(m_packets.offsetOf(packet), bytes));
}

uint64_t Demultiplexer::currentPacket() {
  // Frames that are read directly put off the reading ahead until someone asks how far it went.
  if (readsFramesDirectly() && m_assembly.handedOut != 0) {
    while (!isReady(2) && readPacket() == PARSER_ErrorNone) continue;
  }
  return m_currentPacket;
}

void Demultiplexer::moveTo(const DataPosition& position) {
  m_afterMove = true;
  m_next = position;
  m_currentPacket = position.packet;
  m_assembly = {};
  m_units.clear();
}

// The unit that left last still counts, and so does a frame that is not complete.
bool Demultiplexer::isReady(uint64_t goneButCounted) const {
  if (m_units.completeUnits() == 0) return false;
  if (m_units.bytesHeld() > kMostBytesAhead) return true;
  const uint64_t held = m_units.completeUnits() + std::min(m_assembly.handedOut, goneButCounted);
  return m_stream.isVideo() ? held + (m_units.isOpen() ? 1 : 0) >= kVideoFramesAhead : held >= kAudioUnitsAhead;
}

PARSER_ERRORTYPE Demultiplexer::readPacket() {
  const uint32_t packetSize = m_context.tHeaderInfo.cbPacketSize;
  ByteSpan bytes;
  SARN_TRY(viewPacket(m_next.packet, bytes));
  m_currentPacket = m_next.packet;
  PacketReader packet(bytes, packetSize);
  if (packet.refused()) SARN_LOG(kLogError, "WMCDecParsePacketHeader: WMCDec_BadPacketHeader :%u", packet.sequence());
  if (packet.hasPayloads()) m_packetDuration = packet.duration();

  Payload payload;
  for (uint32_t index = 0; packet.WMCDecParsePayloadHeader(payload); ++index) {
    if (payload.streamNumber != m_stream.wStreamNumber || index < m_next.payload) continue;
    SARN_TRY(WMCDecStorePayload(payload));
    m_next.payload = index + 1;
    m_next.subPayload = 0;
  }
  if (packet.damaged()) SARN_LOG(kLogHigh, "WMCDecParsePayloadHeader failed..");
  if (bytes.size() < packetSize) {
    SARN_LOG(kLogFatal, "cbActual = %llu , cbWanted = %u WMCDec_BufferTooSmall", bytes.size(), packetSize);
    return PARSER_ErrorEndOfFile;
  }
  m_next = {.packet = m_next.packet + 1};
  return PARSER_ErrorNone;
}

// Fails for want of memory only, and then changes nothing. A payload that is of no use is dropped.
PARSER_ERRORTYPE Demultiplexer::WMCDecStorePayload(const Payload& payload) {
  if (payload.isCompressed()) return storeCompressed(payload);
  SARN_TRY(reserve(1, kVc1FrameStartCode.size() + payload.data.size()));
  if (payload.objectOffset == 0) {
    beginObject(payload);
  } else {
    continueObject(payload);
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Demultiplexer::reserve(size_t units, size_t bytes) {
  if (!m_units.reserve(units, bytes)) return PARSER_ErrorMemAllocFail;
  growBufferSize(m_units.bytesHeld() + bytes);
  return PARSER_ErrorNone;
}

void Demultiplexer::growBufferSize(size_t needed) {
  while (m_bufferSize < needed) {
    m_bufferSize = m_bufferSize != 0 ? 2 * m_bufferSize : needed;
    SARN_LOG(kLogHigh, "wmfdecode: re-allocating %u", saturate<uint32_t>(m_bufferSize));
  }
}

void Demultiplexer::beginObject(const Payload& payload) {
  dropIncompleteObject();
  if (!readSampleId(payload)) {
    SARN_LOG(kLogHigh, "WMCDecParsePayloadHeader failed..");
    return;
  }
  if (m_stream.isVideo() && !m_assembly.bFirst) {
    SARN_LOG(kLogMedium, "pDecoder->tVideoStreamInfo[i]->bFirst is FALSE...");
    SARN_LOG(kLogMedium, "pDecoder->tHeaderInfo.payload.bIsKeyFrame %d", payload.bIsKeyFrame);
  }
  const uint32_t size = payload.isTimed() ? payload.objectSize : static_cast<uint32_t>(payload.data.size());
  m_assembly.bFirst = true;
  m_assembly.msLastPres = timeOf(payload);
  m_assembly.cbObjectSize = size;
  m_assembly.cbObjectRecvd = payload.data.size();
  if (size > kMaxObjectSize || size < payload.data.size()) {
    if (m_stream.isVideo()) SARN_LOG(kLogError, "WMCDecStorePayload failed ..:%d", payload.objectNumber);
    return;
  }
  if (payload.data.empty()) return;

  const ByteSpan startCode = startCodeFor(payload.data);
  m_units.begin({.time = m_assembly.msLastPres,
                 .qwSampleId = m_assembly.qwSampleId,
                 .size = size + static_cast<uint32_t>(startCode.size()),
                 .bKeyFrame = payload.bIsKeyFrame});
  m_units.add(startCode);
  m_units.add(payload.data);
}

void Demultiplexer::continueObject(const Payload& payload) {
  if (!m_units.isOpen()) return;
  if (payload.objectOffset != m_assembly.cbObjectRecvd || payload.data.size() > m_units.missing()) {
    return dropIncompleteObject();
  }
  if (m_stream.isAudio()) m_assembly.msLastPres = timeOf(payload);
  m_assembly.cbObjectRecvd += payload.data.size();
  m_units.add(payload.data);
}

PARSER_ERRORTYPE Demultiplexer::storeCompressed(const Payload& payload) {
  const bool isVideo = m_stream.isVideo();
  if (isVideo && !m_assembly.bFirst && !payload.bIsKeyFrame) return PARSER_ErrorNone;
  size_t count = 0;
  payload.forEachSubPayload(isVideo, [&](auto... /*object*/) { ++count; });
  SARN_TRY(reserve(count, count * kVc1FrameStartCode.size() + payload.data.size()));
  m_assembly.bFirst = true;
  dropIncompleteObject();
  payload.forEachSubPayload(isVideo, [&](uint32_t index, uint64_t time, ByteSpan bytes) {
    if (index < m_next.subPayload) return;
    const ByteSpan startCode = startCodeFor(bytes);
    m_assembly.msLastPres = time;
    m_units.begin({.time = time,
                   .size = static_cast<uint32_t>(startCode.size() + bytes.size()),
                   .bKeyFrame = payload.bIsKeyFrame});
    m_units.add(startCode);
    m_units.add(bytes);
  });
  return PARSER_ErrorNone;
}

void Demultiplexer::dropIncompleteObject() {
  if (m_units.isOpen() && m_stream.isVideo()) {
    SARN_LOG(kLogHigh, "Partial Video Frame TS to be rejected is %llu",
             m_context.tHeaderInfo.withoutPreroll(m_assembly.msLastPres));
  }
  m_units.dropOpenUnit();
}

uint64_t Demultiplexer::timeOf(const Payload& payload) const {
  if (payload.isTimed()) return payload.msObjectPres;
  if (m_stream.isVideo()) {
    SARN_LOG(kLogFatal, "VIDEO pPayload->msObjectPres is Garbage, using previous frame TS, ObjectId %d",
             payload.objectNumber);
    SARN_LOG(kLogFatal, "streamId=%d,New TS=%u", payload.streamNumber, saturate<uint32_t>(m_assembly.msLastPres));
    return m_assembly.msLastPres;
  }
  const uint64_t time = m_assembly.msLastPres + m_packetDuration;
  SARN_LOG(kLogFatal, "AUDIO pPayload->msObjectPres is Garbage, estimating based on Packet Duration ObjectId %d",
           payload.objectNumber);
  SARN_LOG(kLogFatal, "streamId=%d,packet duration=%d,New TS=%u", payload.streamNumber, m_packetDuration,
           saturate<uint32_t>(time));
  return time;
}

// False when the replicated data is too short for the ID that it should hold.
bool Demultiplexer::readSampleId(const Payload& payload) {
  const SampleIdField field = m_stream.sampleIdField();
  if (!m_context.isPlayReady() || field.wSampleIdSize == 0 || !payload.isTimed()) return true;
  ByteReader in(payload.replicated, field.dwSampleIdOffset);
  const size_t size = field.wSampleIdSize == SampleIdField::kVariableSize ? in.le16() : field.wSampleIdSize;
  if (size > sizeof(uint64_t)) SARN_LOG(kLogFatal, " bad payload extension data, reading 8 bytes");
  m_assembly.qwSampleId = in.be(std::min(size, sizeof(uint64_t)));
  return in.ok();
}

// The frame start code that an advanced-profile VC-1 frame lacks, if it does.
ByteSpan Demultiplexer::startCodeFor(ByteSpan frame) const {
  const uint32_t codec = m_stream.bitmap.compression;
  if (codec != fourCC("WVC1") && codec != fourCC("WMVA")) return {};
  if (ByteReader(frame).be24() != 1) return kVc1FrameStartCode;
  SARN_LOG(kLogHigh, "Not inserting frame start code ");
  return {};
}

}  // namespace sarn::asf
