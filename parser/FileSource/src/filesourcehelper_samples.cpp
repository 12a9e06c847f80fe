// The sample road.
#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

FileSourceMediaStatus mapFailure(PARSER_ERRORTYPE error) {
  switch (error) {
    case PARSER_ErrorNone:
    // A skipped sample counts as a success, so the client simply goes on to the next one.
    case PARSER_ErrorSampleSkipped: return FILE_SOURCE_DATA_OK;
    case PARSER_ErrorDefault:
    case PARSER_ErrorInvalidParam:
    case PARSER_ErrorInvalidTrackID: return FILE_SOURCE_DATA_INVALID;
    case PARSER_ErrorMemAllocFail: return FILE_SOURCE_DATA_MALLOC_FAILED;
    case PARSER_ErrorInsufficientBufSize: return FILE_SOURCE_DATA_INSUFFICIENT;
    case PARSER_ErrorDataUnderRun: return FILE_SOURCE_DATA_UNDERRUN;
    case PARSER_ErrorReadFail:
    case PARSER_ErrorStreamCorrupt:
    case PARSER_ErrorFileCorrupt:
    case PARSER_ErrorDecryptFail: return FILE_SOURCE_DATA_ERROR;
    case PARSER_ErrorUnsupported:
    case PARSER_ErrorInvalidFrame:
    case PARSER_ErrorNotSupported:
    case PARSER_ErrorUnknownFormat: return FILE_SOURCE_DATA_NOT_SUPPORTED;
    case PARSER_ErrorCodecInfoChanged: return FILE_SOURCE_DATA_CODEC_INFO;
    case PARSER_ErrorFragmentBoundary: return FILE_SOURCE_DATA_FRAGMENT;
    case PARSER_ErrorEndOfFile: SARN_LOG(kLogHigh, "End of the Trak"); return FILE_SOURCE_DATA_END;
    // An error not listed above ends the track for the client, and the loops below treat it like a
    // real end: they cut what they still hold before they report it.
    default: SARN_LOG(kLogHigh, "FileSource Error: %d", error); return FILE_SOURCE_DATA_END;
  }
}

// Every sample passes here, so a success costs no call.
FileSourceMediaStatus MapParserError2FileSourceStatus(PARSER_ERRORTYPE error) {
  return error == PARSER_ErrorNone ? FILE_SOURCE_DATA_OK : mapFailure(error);
}

// `*size` goes in as the room in `buf`. The callers take it back as the bytes read or, with
// FILE_SOURCE_DATA_INSUFFICIENT, as the bytes needed.
FileSourceMediaStatus readFromParser(FileBase& instance, uint32_t trackId, uint8_t* buf, uint32_t* size) {
  uint32_t extra = 0;
  return MapParserError2FileSourceStatus(instance.getNextMediaSample(trackId, buf, size, extra));
}

// Such an EVRC track has no rate byte in its frames, and the first byte of the buffer is left for the client's.
FileSourceMediaStatus readBehindRateByte(FileBase& instance, uint32_t trackId, uint8_t* buf, uint32_t* size) {
  // Without this check the decrement would wrap round and offer the parser almost 4 GB of room.
  if (*size == 0) return FILE_SOURCE_DATA_INVALID;
  // The parser writes from `buf + 1`, so it may be told of one byte less: a buffer of 24 bytes
  // offers it 23.
  --*size;
  const FileSourceMediaStatus status = readFromParser(instance, trackId, buf + 1, size);
  // The client must also find room for the first byte, so a parser that needs 30 bytes makes it
  // 31. The sum is taken in 64 bits and held at the 32-bit limit, as a wrapped one would ask for
  // 0.
  if (status == FILE_SOURCE_DATA_INSUFFICIENT) *size = saturate<uint32_t>(uint64_t{*size} + 1);
  return status;
}

FileSourceMediaStatus GetNextAudioSample(FileBase& instance, const TrackKind& track, uint8_t* buf, uint32_t* size) {
  constexpr uint8_t kEvrcWithoutRateByte = 4;
  // Refused before the parser is called, so the track does not move on and `*size` stays as it
  // was.
  if (track.minorType == FILE_SOURCE_MN_TYPE_G721 || track.minorType == FILE_SOURCE_MN_TYPE_G723) {
    SARN_LOG(kLogError, "Audio codec(%d) not supported in GetNextAudioSample", track.minorType);
    return FILE_SOURCE_DATA_INVALID;
  }
  if (track.minorType == FILE_SOURCE_MN_TYPE_EVRC && instance.getTrackAudioFormat(track.id) == kEvrcWithoutRateByte) {
    return readBehindRateByte(instance, track.id, buf, size);
  }
  return readFromParser(instance, track.id, buf, size);
}

// Reads a sample straight into the buffer that is to cut it, for which `room(size)` makes room. `size` gets the bytes
// that came, which with FILE_SOURCE_DATA_CODEC_INFO need not be none.
template <class Room>
FileSourceMediaStatus readIntoRoom(MediaSlot& slot, uint32_t trackId, Room room, uint32_t& size) {
  // A reference into the slot, so a size that one sample has forced up is where the next call
  // starts, which spares it the refusal.
  uint32_t& readSize = slot.reassembly.readSize;
  // After a refusal `size` holds what the parser needs, and a quarter is added for larger samples
  // to come: a need of 80,000 bytes makes the next round ask for 100,000.
  for (uint32_t wanted = readSize;; wanted = saturate<uint32_t>(uint64_t{size} + size / 4)) {
    const MutableByteSpan spare = room(wanted);
    size = static_cast<uint32_t>(spare.size());
    if (spare.empty()) return FILE_SOURCE_DATA_MALLOC_FAILED;
    // Remembered only once the room is there, so a size that memory could not meet is not asked
    // for again by the next call.
    readSize = wanted;
    const FileSourceMediaStatus status = readFromParser(*slot.instance, trackId, spare.data(), &size);
    // Only a need beyond the room just offered is worth another round. Retrying a refusal that
    // names no larger size could go on without end.
    if (status == FILE_SOURCE_DATA_INSUFFICIENT && size > spare.size()) continue;
    // Bytes left by a failed read, or by one that met the end, are not counted, so the callers
    // never queue them.
    if (status != FILE_SOURCE_DATA_OK && status != FILE_SOURCE_DATA_CODEC_INFO) size = 0;
    return status;
  }
}

// Cuts one frame for each call. The cutter is asked first and a sample is read only when it runs
// short, so a sample of several frames is read once and serves several calls.
FileSourceMediaStatus GetNextAudioFrame(MediaSlot& slot, uint32_t trackId, MutableByteSpan out, uint32_t& size) {
  AudioFrameCutter& cutter = slot.reassembly.audioFrames;
  for (bool atEnd = false;;) {
    const PARSER_ERRORTYPE cut = cutter.GetNextAudioFrame(out, size, atEnd);
    if (cut != PARSER_ErrorDataUnderRun) return MapParserError2FileSourceStatus(cut);
    uint32_t count = 0;
    const FileSourceMediaStatus status = readIntoRoom(
        slot, trackId, [&](size_t n) { return cutter.room(n); }, count);
    // Taken before the status is looked at, because bytes may come with
    // FILE_SOURCE_DATA_CODEC_INFO. That status is returned below, and the next call cuts the
    // bytes.
    cutter.take(count);
    // A read without bytes brings no new start, so the time the cutter already has must stand.
    if (count != 0) cutter.startAt(currentTimeOf(*slot.instance, trackId));
    if (status == FILE_SOURCE_DATA_MALLOC_FAILED) {
      SARN_LOG(kLogHigh, "GetNextAudioFrame FILE_SOURCE_DATA_MALLOC_FAILED");
    }
    // The end is not returned at once, as the cutter may still hold frames. It is asked again with
    // `atEnd` set, and its answer then becomes the result.
    if (status != FILE_SOURCE_DATA_OK && status != FILE_SOURCE_DATA_END) {
      SARN_LOG(kLogHigh, "GetNextAudioFrame returning status %d", status);
      return status;
    }
    // A track that has left the stream gives empty samples for ever.
    atEnd = status == FILE_SOURCE_DATA_END || (count == 0 && slot.instance->getTrackOTIType(trackId) != cutter.codec());
  }
}

// Null when there is no memory.
FrameParser* frameParserOf(Reassembly& held, const TrackKind& track) {
  for (const Reassembly::UnitTrack& known : held.unitTracks) {
    if (known.kind.id == track.id) return known.parser.get();
  }
  Tracked<FrameParser> parser = CreateFrameParser(track.minorType);
  // The list owns the parser, and the pointer handed out is only borrowed. If either the creation
  // or the append fails, the result is null and nothing is kept, so a later call tries afresh.
  return parser && held.unitTracks.append({track, std::move(parser)}) ? held.unitTracks.back().parser.get() : nullptr;
}

}  // namespace

// Every sample passes here, and takes the steps of this file inline.
[[gnu::flatten]] FileSourceMediaStatus FileSourceHelper::GetNextMediaSample(uint32_t trackId, uint8_t* buf,
                                                                            uint32_t* size,
                                                                            FileSourceSampleInfo& info) {
  const TrackKind track = readyTrack(trackId);
  SARN_LOG(kLogMedium, "GetNextMediaSample request for trackID %u, type %d", trackId, track.majorType);
  // Held until the return, since the slot and the parser used below are reached through it.
  const HeldInstance instance = hold(track.majorType);
  if (!instance) return FILE_SOURCE_DATA_ERROR;
  // The same missing argument gives FILE_SOURCE_DATA_ERROR for audio and FILE_SOURCE_DATA_INVALID
  // for the other types.
  if (buf == nullptr || size == nullptr) {
    if (track.majorType != kAudio) return FILE_SOURCE_DATA_INVALID;
    SARN_LOG(kLogHigh, "FileSourceHelper::GetNextAudioFrame FILE_SOURCE_DATA_ERROR");
    return FILE_SOURCE_DATA_ERROR;
  }
  MediaSlot& slot = instance.slot();
  // Units are assembled only if the slot asks for it and the codec has a frame parser; otherwise
  // samples go out as they are read or, for some audio, frame by frame. The span takes the
  // client's room by value, so it keeps the full capacity while `*size` is overwritten with
  // results.
  const FileSourceMediaStatus status = slot.reassembly.assemblesUnits && hasFrameParser(track.minorType)
                                           ? GetNextAccessUnit(slot, track, {buf, *size}, *size, info)
                                           : GetNextMediaSampleInternal(slot, track, buf, size, info);
  // To a parser a close looks like the end of the clip, which may have cut this sample short.
  if (status != FILE_SOURCE_DATA_OK || !m_bClosePending) return status;
  *size = 0;
  return FILE_SOURCE_DATA_END;
}

// Works like GetNextAudioFrame, with a frame parser in place of the cutter: ask for a unit, and
// while there is too little data, read one more sample and queue it with its description.
FileSourceMediaStatus FileSourceHelper::GetNextAccessUnit(MediaSlot& slot, const TrackKind& track, MutableByteSpan out,
                                                          uint32_t& size, FileSourceSampleInfo& info) {
  FrameParser* parser = frameParserOf(slot.reassembly, track);
  if (parser == nullptr) return FILE_SOURCE_DATA_MALLOC_FAILED;
  for (;;) {
    const PARSER_ERRORTYPE cut = parser->getAccessUnit(out, size, info);
    if (cut != PARSER_ErrorDataUnderRun) return MapParserError2FileSourceStatus(cut);
    uint32_t count = 0;
    const FileSourceMediaStatus status = readIntoRoom(
        slot, track.id, [&](size_t n) { return parser->ensureBufferCapacity(n); }, count);
    // Must come between the read and queueData: it describes the sample just read, and the bytes
    // are queued with that description.
    GetCurrentSampleInfo(slot, track, info);
    const bool refused = count != 0 && !parser->queueData(count, info);
    if (status == FILE_SOURCE_DATA_CODEC_INFO) fillTracks(track.majorType);
    // With a codec change the bytes are queued already, so the client hears of the change first
    // and its next call goes on from them. A refusal by the parser is reported only after this.
    if (status != FILE_SOURCE_DATA_OK && status != FILE_SOURCE_DATA_END) return status;
    if (refused) return FILE_SOURCE_DATA_ERROR;
    // readIntoRoom gives a count of 0 with FILE_SOURCE_DATA_END, so the end of a track always
    // comes through here. The parser is then asked once more, for what it still holds.
    if (count == 0) parser->setEOS();
  }
}

// Reads first and describes afterwards, since the parser describes the sample it read last. Audio
// is cut into frames if the cutter says so for this track; other audio and all other types go
// straight into the client's buffer.
FileSourceMediaStatus FileSourceHelper::GetNextMediaSampleInternal(MediaSlot& slot, const TrackKind& track,
                                                                   uint8_t* buf, uint32_t* size,
                                                                   FileSourceSampleInfo& info) {
  FileBase& instance = *slot.instance;
  AudioFrameCutter& cutter = slot.reassembly.audioFrames;
  const bool audio = track.majorType == kAudio;
  const bool byFrame = audio && cutter.IsFrameBoundaryEnabled(instance, track.id);
  const FileSourceMediaStatus read = byFrame ? GetNextAudioFrame(slot, track.id, {buf, *size}, *size)
                                     : audio ? GetNextAudioSample(instance, track, buf, size)
                                             : readFromParser(instance, track.id, buf, size);
  const FileSourceMediaStatus described = GetCurrentSampleInfo(slot, track, info);
  // The description so far is that of the whole sample, and GetCurrentSampleInfo has stored its
  // time. The cutter puts in what belongs to the frame, and the stored time must follow.
  if (byFrame) {
    cutter.describe(info);
    m_nLastSampleInfoTime.store(info.startTime, std::memory_order_relaxed);
  }
  // The rows of this type are listed again before the client learns of the change, so that it
  // finds the new ones when it looks.
  if (read == FILE_SOURCE_DATA_CODEC_INFO) fillTracks(track.majorType);
  SARN_LOG(kLogMedium, "%s:GetNextMediaSample TS %llu, size %u", kMediaTypeNames[track.majorType].upper, info.startTime,
           *size);
  // A failed read outweighs a failed description, but a good read without a description is still a
  // failure.
  const FileSourceMediaStatus status = read != FILE_SOURCE_DATA_OK ? read : described;
  if (status != FILE_SOURCE_DATA_OK) {
    SARN_LOG(kLogLow, "GetNextMediaSample for id %u return status %d", track.id, status);
  }
  return status;
}

FileSourceMediaStatus FileSourceHelper::GetCurrentSampleInfo(MediaSlot& slot, const TrackKind& track,
                                                             FileSourceSampleInfo& info) {
  FileBase& instance = *slot.instance;
  // Refers to the record that describeCurrentSample fills below, so it may be read only after that
  // call has succeeded.
  const file_sample_info_type& sample = slot.sample;
  clearInUse(info);
  uint32_t timescale = 0;
  uint64_t time = 0;
  if (const PARSER_ERRORTYPE error = instance.describeCurrentSample(track.id, slot.sample, timescale, time);
      error != PARSER_ErrorNone) {
    const FileSourceMediaStatus status = MapParserError2FileSourceStatus(error);
    SARN_LOG(kLogError, "GetCurrentSampleInfo for id %u return status %d", track.id, status);
    return status;
  }

  // Tracks of one type share the slot and may differ in timescale, so it is compared for each
  // sample and the converter is rebuilt only on a change.
  if (slot.timescale.ticksPerSecond() != timescale) slot.timescale = Timescale(timescale);
  // A time before zero may come in two's complement, and gives 0.
  info.startTime = time <= INT64_MAX ? slot.timescale.microseconds(time) : 0;
  // At a timescale of 48,000, a sample at 96,000 with a delta of 960 starts at 2,000,000
  // microseconds, lasts 20,000 and ends at 2,020,000.
  info.delta = slot.timescale.microseconds(sample.delta);
  // A plain sum could wrap and put the end before the start.
  info.endTime = saturatingAdd(info.startTime, info.delta);
  // Every audio sample is marked as a sync point, whatever the parser says of it.
  info.sync = track.majorType == kAudio ? 1 : static_cast<int32_t>(sample.sync);
  info.timeValid = sample.timeValid;
  info.formatSpecificWord = sample.formatSpecificWord;
  info.formatSpecificValues[0] = sample.formatSpecificValues[0];
  info.formatSpecificValues[1] = sample.formatSpecificValues[1];
  info.sampleDescriptionIndex = sample.sampleDescriptionIndex;

  // A stream can turn out to be protected as it plays.
  slot.isProtected.store(instance.IsDRMProtection(), std::memory_order_relaxed);
  // Comes after the store above, so the very sample that reveals the protection gets its
  // encryption info. Protection of either slot is enough, for a track of any type.
  if (m_slots[kVideo].isProtected || m_slots[kAudio].isProtected) copyInUse(sample.encryptionInfo, info.encryptionInfo);
  if (track.majorType == kText) copyInUse(sample.textSampleModifiers, info.textSampleModifiers);
  if (track.minorType == FILE_SOURCE_MN_TYPE_AC4) info.extraInfoPresent = 1;
  // For VP9 the parser is asked at each sample, while AC4 has the mark on every one.
  if (track.minorType == FILE_SOURCE_MN_TYPE_VP9) info.extraInfoPresent = instance.isExtraMetaPresent(track.id) ? 1 : 0;
  // Relaxed order is enough for a lone number that announces no other data.
  m_nLastSampleInfoTime.store(info.startTime, std::memory_order_relaxed);
  return FILE_SOURCE_DATA_OK;
}

}  // namespace sarn
