// What the tests of the playback trial share. Format tests include playback.h instead.
#pragma once

#include "support/playback.h"

namespace sarn::test {

/// A listed track, read from start to end by the file's name: what every other way of reading is held against.
struct StraightTrack : Track {
  Reading reading;
  const ExpectedTrack* expected = nullptr;  ///< null for text, images and metadata that nobody described
  bool singleFrames = false;                ///< the parser took that mode
  bool framed = false;                      ///< its samples are cut the same however they are read
};

/// One row, made and read.
class Trial {
 public:
  /// Throws when the clip cannot be made or opened.
  explicit Trial(const Clip& clip);
  Trial(const Trial&) = delete;

  bool has(ClipFlag flag) const { return (row.flags & flag) != 0; }
  bool isMpegSystem() const { return expected.container == "mpeg" || expected.container == "mpegts"; }

  /// Selects the track and sets the row's modes. False when the track is not listed or takes them otherwise than at
  /// first.
  bool prepare(Client& client, const StraightTrack& track) const;
  /// The first track of each media type. Tracks of one type may share a read position, so only these can be read
  /// together.
  std::vector<const StraightTrack*> selectedTracks() const;
  /// The reading in the form of the expected samples.
  Reading comparable(const StraightTrack& track, const Reading& reading) const;

  const Clip& row;
  ExpectedClip expected;
  std::string path;
  std::vector<StraightTrack> tracks;

 private:
  bool applyModes(Client& client, const Track& track) const;
  void matchTracks();
};

testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected);
testing::AssertionResult sameSamples(const Reading& actual, const Reading& expected);
/// The track's bytes and its end; and where the track is framed, its samples' bounds.
testing::AssertionResult sameContent(const Reading& actual, const StraightTrack& track);
testing::AssertionResult isHeadOf(const Bytes& part, const Bytes& whole);
testing::AssertionResult isTailOf(const Bytes& part, const Bytes& whole);

}  // namespace sarn::test
