// The engine behind MP2Stream: one read position in a transport or program stream.
#pragma once

#include <bitset>

#include "filebase.h"
#include "mp2programtables.h"
#include "mp2timeline.h"
#include "nalunits.h"
#include "outputmodes.h"

namespace sarn::mp2 {

class MP2StreamParser {
 public:
  /// A PES packet with a time stamp: where it begins, and its time.
  struct Landmark {
    uint64_t offset = 0;
    uint64_t timeUs = 0;
    // Where in its sample a key picture begins that is not the one that the time stamp belongs to; `timeUs` is then
    // the key picture's own.
    std::optional<size_t> keyOffset;
  };

  struct Modes {
    AudioOutputModes audio;
    FileSourceConfigItemEnum video = FILE_SOURCE_MEDIA_OUTPUT_FRAME;
  };

  MP2StreamParser(ClipReader& clip, const OpenRequest& request);

  /// Finds the streams, their parameters and the duration. After PARSER_ErrorDataUnderRun it goes on where it stopped.
  PARSER_ERRORTYPE StartParsing();
  /// As FileBase::getNextMediaSample. The track's entry describes the sample.
  PARSER_ERRORTYPE GetCurrentSample(uint32_t trackId, MutableByteSpan out, uint32_t& size);
  /// Returns the time reached in microseconds, or fails and moves nothing.
  Result<uint64_t> seek(StreamInfo& track, uint64_t targetUs);

  FileSourceFileFormat format() const { return m_eFileFormat; }
  bool isVideoInstance() const { return m_instanceType == TrackType::kVideo; }
  StreamTable& streams() { return m_streams; }
  Timeline& timeline() { return m_timeline; }
  Modes& modes() { return m_modes; }
  uint64_t durationUs() const;
  /// A download that was opened before its end had come has only a guess for its duration. Once the end is there,
  /// its time stamps replace the guess.
  void readEndTimesOnceArrived();
  /// Whether times count from the first time stamps, rather than being the sender's own.
  bool needsBaseTime() const { return m_eFileFormat != FILE_SOURCE_MP2TS_WFD; }
  /// Of H.264 and HEVC, with start codes; empty unless this instance plays them.
  ByteSpan parameterSets() const { return m_codecConfig.data.bytes(); }
  bool IsMPeg1Video() const { return m_program.mpeg1; }
  /// Whether the last sample was protected. Any thread may ask.
  bool IsDRMProtection() const { return m_protected; }
  uint64_t GetLastRetrievedSampleOffset() const { return m_position.at.offset; }

  /// The last time stamp that was read or sought. Audio starts its own seek from that of the video.
  Landmark lastPes() const { return m_lastPes; }
  void setVideoSeekInfo(const Landmark& video) { m_videoSeek = video; }

 private:
  // A stream that a new map lists and that has not begun within this much of the clip is taken to be off the air, as
  // DVB services often are.
  static constexpr uint64_t kSilentStreamWindow = uint64_t{4} << 20;

  enum class Stage { kDetecting, kFindingTables, kDescribing, kPlaying };
  /// What a packet means for the sample that is being put together.
  enum class Step { kGoOn, kEndsBefore, kEndsAfter };

  /// The beginning of a PES packet of a listed stream.
  struct PesStart {
    uint64_t offset = 0;
    StreamInfo* track = nullptr;
    PesPacket pes;
  };

  /// The first bytes of a video PES packet, collected until they show whether it has parameter sets.
  struct VideoPesHead {
    std::optional<uint64_t> offset;  // nothing while no packet is being collected
    SARNBuffer bytes;
    size_t scanned = 0;
  };

  struct ProgramState {
    std::optional<SystemHeader> system;
    bool hasMap = false;
    bool mpeg1 = false;
    std::bitset<256> audioMet;  // by stream_id or substream, whose numbers do not overlap
    bool endUnread = false;
    bool endAwaited = false;  // the end had not come when its time stamps were looked for
    Vobu nextVobu;
    std::optional<Vobu> firstVobu;
    std::optional<Vobu> currentVobu;
    uint32_t vobEndPts = 0;  // the latest end of a VOB that its neighbours confirmed
    std::optional<uint32_t> confirmedEnd;
    std::optional<uint32_t> pendingEnd;
  };

  /// A sample that is being put together. Its size goes on counting where the buffer has ended.
  struct Assembly {
    bool started = false;
    bool sync = false;
    bool discontinuous = false;
    bool fromTransportPackets = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t lost = 0;
    uint32_t announcedSize = 0;
    std::optional<uint64_t> pts;
    std::optional<HdcpCounters> counters;

    void begin(uint64_t packetOffset, const PesPacket& pes);
    void append(ByteSpan payload, MutableByteSpan out);
  };

  /// All that a read changes. It works on a copy, so that a read that fails has consumed nothing.
  struct ReadPosition {
    WalkPosition at;
    uint32_t trackId = UINT32_MAX;
    std::optional<uint8_t> counter;  // of the track's last packet with a payload
    uint64_t lastPacket = 0;         // the offset of that packet
    uint64_t pcrUs = 0;
    bool discontinuity = false;  // announced on the PCR's PID, and not yet corrected
    Assembly sample;

    /// Counts what went missing before a packet of the track, which becomes the last.
    void checkContinuity(const TransportPacket& packet);
    /// Gives what follows the PES header in `payload`. A header that is refused leaves the sample unstarted.
    ByteSpan beginTransportSample(const TransportPacket& packet, ByteSpan payload);
  };

  /// ADTS frames that came in transport packets inside a program stream, and leave one at a time.
  struct PartialFrames {
    SARNBuffer bytes;
    size_t oldBytes = 0;  // those that came before the latest PES packet
    std::optional<uint64_t> pesTimeUs;
    double timeUs = 0;
  };

  bool isProgramStream() const { return m_eFileFormat == FILE_SOURCE_MP2PS; }
  WalkPosition positionNear(uint64_t offset) const;
  Result<PesStart> nextTimedPes(WalkPosition& at, uint64_t limit, const StreamInfo* only);

  // mp2streamparser_open.cpp
  PARSER_ERRORTYPE detectContainer();
  PARSER_ERRORTYPE findFirstPacket();
  PARSER_ERRORTYPE findFirstProgramItem();
  PARSER_ERRORTYPE findProgramMap();
  PARSER_ERRORTYPE findSystemHeader();
  PARSER_ERRORTYPE describeStreams();
  PARSER_ERRORTYPE describeFromTransportPacket(uint64_t limit);
  PARSER_ERRORTYPE describeFromProgramItem(uint64_t limit);
  PARSER_ERRORTYPE parseProgStreamMap(ByteSpan item);
  PARSER_ERRORTYPE describeProgramAudio(uint8_t id, const PesPacket& pes);
  PARSER_ERRORTYPE describeProgramVideo(uint8_t id, const PesPacket& pes, uint64_t offset);
  PARSER_ERRORTYPE ParseVideoPESPacket(ByteSpan more, bool last);
  PARSER_ERRORTYPE beginVideoPes(uint64_t offset, const PesPacket& pes);
  StreamInfo* videoAwaitingParameterSets();
  bool isResolved(const StreamInfo& entry) const;
  bool isInitialParsingDone(bool givenUp);
  void giveUpUnresolvedStreams();
  void dropNalVideoWithoutParameterSets();
  void scanEndTimes();
  PARSER_ERRORTYPE collectEndTimes(uint64_t start);

  // mp2streamparser_samples.cpp
  PARSER_ERRORTYPE readPesSample(MutableByteSpan out, ReadPosition& position);
  PARSER_ERRORTYPE GetAssembledPESPacket(ReadPosition& position, MutableByteSpan out);
  PARSER_ERRORTYPE GetSampleAtFrameBoundary(ReadPosition& position, MutableByteSpan out);
  bool concernsPlayback(TransportHeader header) const;
  void takePlainPayloads(ReadPosition& position, uint64_t limit, MutableByteSpan out);
  Result<Step> MakeAccessUnit(const TransportPacket& packet, ReadPosition& position, MutableByteSpan out);
  Result<Step> takeProgramItem(const ProgramItem& item, const StreamInfo& track, ReadPosition& position,
                               MutableByteSpan out);
  Result<bool> repeatsLastPacket(ByteSpan payload, const ReadPosition& position);
  PARSER_ERRORTYPE followTables(const TransportPacket& packet, TrackType played);
  void describeNewStreams(uint64_t from, TrackType played);
  PARSER_ERRORTYPE followNavigation(const ProgramItem& item);
  void noteVobEnd(uint32_t endPts);
  PARSER_ERRORTYPE confirmVobEnd();
  void backupInUnderrunBuffer(const ReadPosition& position, ByteSpan out);
  uint64_t timeOfSample(const StreamInfo& track);
  void correctTSDiscontinuity(const StreamInfo& track, uint64_t pts);
  void describeSample(StreamInfo& track, uint32_t size, uint64_t timeUs);
  size_t convertLpcm(const StreamInfo& track, MutableByteSpan sample) const;
  static size_t dropPaddingChannel(MutableByteSpan samples, size_t frameSize, size_t width);
  PARSER_ERRORTYPE takeAdtsFrame(StreamInfo& track, MutableByteSpan out, uint32_t& size);

  // mp2streamparser_seek.cpp
  Result<Landmark> seekTransportStream(const StreamInfo& track, uint64_t targetUs);
  Result<Landmark> seekProgramStream(const StreamInfo& track, uint64_t targetUs);
  Result<Landmark> seekNearTheEnd(const StreamInfo& track);
  Result<Landmark> seekByNavigation(const StreamInfo& track, uint64_t targetUs);
  Result<Vobu> readVobu(uint64_t packOffset);
  uint64_t estimateOffset(const StreamInfo& track, uint64_t targetUs) const;
  Result<Landmark> searchFrom(const StreamInfo& track, uint64_t estimate, uint64_t targetUs);
  Result<Landmark> probe(const StreamInfo& track, uint64_t offset, uint64_t limit);
  Result<uint64_t> narrow(const StreamInfo& track, Landmark before, Landmark after, uint64_t goalUs);
  Result<Landmark> latestEntryPoint(const StreamInfo& track, Landmark first, WalkPosition at, uint64_t targetUs);
  Result<Landmark> nextEntryPoint(const StreamInfo& track, WalkPosition& at, uint64_t limit, uint64_t earliestUs,
                                  uint64_t latestUs = UINT64_MAX);
  Result<Landmark> lastEntryPoint(const StreamInfo& track);
  Result<bool> packetsBeginKeyFrame(const PesStart& start, WalkPosition behind);
  Result<bool> sampleIsKeyFrame(const PesStart& start, WalkPosition& behind);
  Result<bool> landOnKeyPicture(const PesStart& start, WalkPosition& behind, uint64_t earliestUs, Landmark& place);
  Result<bool> landOnNalKeyPicture(const PesStart& start, WalkPosition& behind, uint64_t earliestUs, Landmark& place);
  Result<ByteSpan> readWholeSample(const PesStart& start, WalkPosition& behind);
  uint64_t keyFrameLeadUs(const StreamInfo& track) const;
  uint64_t searchEnd() const;
  void moveTo(uint64_t offset);

  ClipReader& m_clip;
  PacketGrid m_grid;
  FileSourceFileFormat m_eFileFormat;
  TrackType m_instanceType;
  Stage m_stage = Stage::kDetecting;
  Modes m_modes;

  StreamTable m_streams;
  Timeline m_timeline;
  CODEC_CONFIG_INFO_TYPE m_codecConfig;
  VideoPesHead m_videoHead;
  uint64_t m_nStartOffset = 0;

  ProgramTables m_tables;
  uint64_t m_tablesReadTo = 0;          // a read that is repeated does not feed them twice
  std::optional<uint64_t> m_newPmtEnd;  // where the map changed, until the client has heard of it
  ProgramState m_program;

  ReadPosition m_position;
  SARNBuffer m_underrunBuffer;  // the bytes of m_position.sample
  PartialFrames m_partialFrames;
  std::atomic<bool> m_protected = false;
  Landmark m_lastPes;
  uint64_t m_ptsDeltaUs = 0;

  std::optional<Landmark> m_videoSeek;
  std::optional<Landmark> m_seekCut;  // where a seek landed inside the next sample of the track
  TrackedBytes m_keyFrameBuffer;
};

}  // namespace sarn::mp2
