// From data packets to the units of one stream.
#pragma once

#include "asfpacket.h"
#include "clipreader.h"
#include "packetgrid.h"
#include "unitqueue.h"

namespace sarn::asf {

/// Assembles one audio or video stream and passes over all others. After any error the call can be repeated.
class Demultiplexer {
 public:
  Demultiplexer(ClipReader& clip, const WMCDecoderContext& context, const StreamInfo& stream);

  const StreamInfo& stream() const { return m_stream; }
  /// Shared with the searches, which find what damage moved as reading does.
  PacketGrid& packets() { return m_packets; }

  /// Reads on until a unit can be handed out. It remains the next one until consumeUnit().
  Result<Unit> WMCDecDecodeData();
  void consumeUnit();

  /// Reads the next frame into `out` and consumes it, unless it is the larger of the two.
  Result<UnitHeader> WMCDecGetVideoOutput(MutableByteSpan out, bool keyFramesOnly);

  /// Forgets what is held, and goes on from there.
  void moveTo(const DataPosition& position);

  /// These two are of the packet read last, which lies a few units ahead of the one handed out.
  uint64_t currentPacket();
  uint16_t packetDuration() const { return m_packetDuration; }
  /// Of the object begun last.
  uint32_t objectSize() const { return m_assembly.cbObjectSize; }
  /// What the declared bit rates call for, or more once the units have outgrown that.
  uint64_t bufferSize() const { return m_bufferSize; }

 private:
  struct Assembly {
    uint32_t cbObjectSize = 0;
    uint64_t cbObjectRecvd = 0;
    uint64_t msLastPres = 0;
    uint64_t qwSampleId = 0;
    bool bFirst = false;  // an object has begun
    uint64_t handedOut = 0;
  };

  /// A port's frames wait in the queue, since it may let go of their packets or be late with the next.
  bool readsFramesDirectly() const { return m_stream.isVideo() && m_clip.port() == nullptr; }
  bool isReady(uint64_t goneButCounted = 1) const;
  PARSER_ERRORTYPE readUntil(auto isEnough);
  bool finishFrameInto(MutableByteSpan out, bool afterMove);
  void readFrameAhead(uint64_t packet, uint64_t missing);
  PARSER_ERRORTYPE viewPacket(uint64_t packet, ByteSpan& bytes);
  PARSER_ERRORTYPE readPacket();
  PARSER_ERRORTYPE WMCDecStorePayload(const Payload& payload);
  PARSER_ERRORTYPE reserve(size_t units, size_t bytes);
  void growBufferSize(size_t needed);
  void beginObject(const Payload& payload);
  void continueObject(const Payload& payload);
  PARSER_ERRORTYPE storeCompressed(const Payload& payload);
  void dropIncompleteObject();
  uint64_t timeOf(const Payload& payload) const;
  bool readSampleId(const Payload& payload);
  ByteSpan startCodeFor(ByteSpan frame) const;

  ClipReader& m_clip;
  const WMCDecoderContext& m_context;
  const StreamInfo& m_stream;
  PacketGrid m_packets;

  DataPosition m_next;
  uint64_t m_currentPacket = 0;
  uint16_t m_packetDuration = 0;
  Assembly m_assembly;
  UnitQueue m_units;
  uint64_t m_bufferSize;
  bool m_afterMove = false;  // no frame has been read since moveTo()
};

}  // namespace sarn::asf
