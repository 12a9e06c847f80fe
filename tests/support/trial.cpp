/*
 * Turns a row into a Trial: makes the clip, writes it to a file, reads every listed track from a
 * fresh open and pairs the tracks with the expected ones. These straight readings are the
 * yardstick for later ones, which prepare() sets up with the same modes and the comparison
 * functions hold against them. comparable() brings a reading into the form of the expected
 * samples, and matchTracks() needs it before the pairing is settled.
 */
#include "support/trial.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sarn::test {
namespace {

using testing::AssertionFailure;
using testing::AssertionResult;
using testing::AssertionSuccess;

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Unless asked for single frames, these hand out runs of frames.
bool givesRunsByDefault(const std::string& container) {
  return isOneOf(container, {"matroska", "mp3", "aac", "loas", "amr", "ac3", "eac3"});
}

// Whether the samples are exactly the expected ones. Those of a builder, which names no container, are.
bool keepsPackets(const std::string& container, FileSourceMjMediaType type) {
  return isOneOf(container,
                 {"", "mov", "matroska", "avi", "flv", "asf", "ogg", "flac", "mp3", "aac", "amr", "ac3", "eac3"}) ||
         (container == "mpegts" && type == FILE_SOURCE_MJ_TYPE_VIDEO);
}

// Stops at the end of the shorter one, so if one side begins the other, the answer is the length
// of that side.
size_t commonHead(const Bytes& left, const Bytes& right) {
  return std::mismatch(left.begin(), left.end(), right.begin(), right.end()).first - left.begin();
}

}  // namespace

// `build` stays empty here, which is how Trial tells a recipe from a builder.
Clip::Clip(std::string fileName, std::string shellRecipe, uint32_t clipFlags)
    : name(std::move(fileName)), recipe(std::move(shellRecipe)), flags(clipFlags) {}

Clip::Clip(std::string fileName, Builder builder, uint32_t clipFlags)
    : name(std::move(fileName)), build(std::move(builder)), flags(clipFlags) {}

// Like the setters below, this returns a reference to the clip itself, so a row made from a
// temporary must be copied within the same expression.
Clip& Clip::hint(FileSourceFileFormat format) {
  options.hint = format;
  return *this;
}

Clip& Clip::format(FileSourceFileFormat reported) {
  options.format = reported;
  return *this;
}

Clip& Clip::codecs(std::vector<FileSourceMnMediaType> types) {
  options.codecs = std::move(types);
  return *this;
}

// Calls add up, and applyModes() sets the modes in the order of the calls.
Clip& Clip::mode(FileSourceConfigItemEnum item) {
  options.modes.push_back(item);
  return *this;
}

// A slack of 0 counts as set and replaces the container's usual one.
Clip& Clip::timeSlackMs(int64_t slack) {
  options.timeSlackUs = slack * 1000;
  return *this;
}

Clip& Clip::timeShiftMs(int64_t shift) {
  options.timeShiftUs = shift * 1000;
  return *this;
}

Clip& Clip::seekSlackMs(int64_t slack) {
  options.seekSlackUs = slack * 1000;
  return *this;
}

Clip& Clip::adjust(std::function<void(ExpectedClip&)> change) {
  options.adjust = std::move(change);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.name; }

// `row` is a reference, so the clip must outlive the trial.
Trial::Trial(const Clip& clip)
    : row(clip), expected(row.build ? row.build() : probeClip(makeClip(row.name, row.recipe))) {
  // The change comes first, so a hint or codecs given by the row win over what it sets, and bytes
  // that it changes are the ones written to the file.
  if (row.options.adjust) row.options.adjust(expected);
  expected.hint = row.options.hint.value_or(expected.hint);
  // at() throws when the row names more codecs than there are expected tracks.
  for (size_t n = 0; n < row.options.codecs.size(); ++n) expected.tracks.at(n).codec = row.options.codecs[n];
  for (ExpectedTrack& track : expected.tracks) {
    // comparable() drops empty samples too. Both sides must do so, or their counts and offsets
    // would not line up.
    std::erase_if(track.samples, [](const Sample& sample) { return sample.data.empty(); });
  }
  path = writeClip(row.name, expected.bytes);

  Client client;
  if (!client.openFile(path, expected.hint)) throw std::runtime_error("the library refuses " + path);
  for (const Track& listed : client.tracks()) {
    // Opening anew puts every track at its start, since reading one may have moved the position of
    // others.
    client.openFile(path, expected.hint);
    StraightTrack track{listed};
    track.singleFrames = applyModes(client, listed);
    track.reading = client.readAll(listed.id);
    tracks.push_back(std::move(track));
  }
  // This waits until all tracks are in, as it compares the candidates with each other. It stores
  // pointers into expected.tracks, which must not be resized from here on.
  matchTracks();
}

// The library need not list tracks in the expected order, so each expected one takes the likest of its type.
void Trial::matchTracks() {
  for (const ExpectedTrack& wanted : expected.tracks) {
    const Bytes bytes = Reading{wanted.samples}.joined();
    StraightTrack* best = nullptr;
    size_t bestLikeness = 0;
    for (StraightTrack& track : tracks) {
      // A listed track serves one expected track only, and the expected ones choose in their
      // order.
      if (track.type != wanted.type || track.expected != nullptr) continue;
      // comparable() looks at `expected` to know what to strip, so the candidate bears it for the
      // length of the call.
      track.expected = &wanted;
      // The 1 lets a track of the right type win even when no byte agrees. Heads of 0 and 400
      // equal bytes score 1 and 401, and in a tie the first listed stays.
      const size_t likeness = 1 + commonHead(comparable(track, track.reading).joined(), bytes);
      track.expected = nullptr;
      if (likeness > bestLikeness) std::tie(best, bestLikeness) = std::pair(&track, likeness);
    }
    if (best == nullptr) throw std::runtime_error("no track is listed for '" + wanted.codecName + "' in " + path);
    best->expected = &wanted;
    const bool inRuns = wanted.byteRate != 0 || (has(kByteStream) && wanted.type == FILE_SOURCE_MJ_TYPE_AUDIO);
    // Only framed tracks have the bounds of their samples compared; for the others the joined
    // bytes must do.
    best->framed = !inRuns && !has(kJoined) && keepsPackets(expected.container, wanted.type);
  }
}

bool Trial::applyModes(Client& client, const Track& track) const {
  client->SetSelectedTrackID(track.id);
  const bool wanted = has(kSingleFrames) || (givesRunsByDefault(expected.container) && !has(kByteStream));
  // The answer is true only if the library took the mode. What it says to the row's own modes is
  // not looked at.
  const bool singleFrames = wanted && track.type == FILE_SOURCE_MJ_TYPE_AUDIO &&
                            client.setMode(track.id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME);
  for (const FileSourceConfigItemEnum mode : row.options.modes) client.setMode(track.id, mode);
  return singleFrames;
}

bool Trial::prepare(Client& client, const StraightTrack& track) const {
  const std::vector<Track> listed = client.tracks();
  const auto isSame = [&](const Track& other) { return other.id == track.id && other.type == track.type; };
  // A mode taken differently from the first time would cut the samples differently, so the
  // readings could not be compared.
  return std::any_of(listed.begin(), listed.end(), isSame) && applyModes(client, track) == track.singleFrames;
}

std::vector<const StraightTrack*> Trial::selectedTracks() const {
  std::vector<const StraightTrack*> selected;
  for (const StraightTrack& track : tracks) {
    const auto sameType = [&](const StraightTrack* other) { return other->type == track.type; };
    // The pointers lead into `tracks` and hold as long as the trial does.
    if (std::none_of(selected.begin(), selected.end(), sameType)) selected.push_back(&track);
  }
  return selected;
}

Reading Trial::comparable(const StraightTrack& track, const Reading& reading) const {
  Reading result{.end = reading.end};
  for (const Sample& sample : reading.samples) {
    Bytes data = track.expected != nullptr ? comparablePart(expected, *track.expected, sample.data) : sample.data;
    // Dropping emptied samples means that a sample's number here can be lower than in the raw
    // reading.
    if (!data.empty()) result.samples.push_back({std::move(data), sample.timeUs, sample.sync});
  }
  return result;
}

AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return AssertionSuccess();
  return AssertionFailure() << actual.size() << " bytes for " << expected.size() << ", first unlike at "
                            << commonHead(actual, expected);
}

AssertionResult sameSamples(const Reading& actual, const Reading& expected) {
  // The common samples come first, so a failure names the first one that differs before it speaks
  // of counts or status.
  for (size_t n = 0; n < std::min(actual.samples.size(), expected.samples.size()); ++n) {
    if (actual.samples[n] == expected.samples[n]) continue;
    return AssertionFailure() << "sample " << n << " is " << actual.samples[n] << ", unlike " << expected.samples[n];
  }
  if (actual.samples.size() == expected.samples.size() && actual.end == expected.end) return AssertionSuccess();
  return AssertionFailure() << actual.samples.size() << " samples and status " << actual.end << " for "
                            << expected.samples.size() << " and status " << expected.end;
}

AssertionResult sameContent(const Reading& actual, const StraightTrack& track) {
  if (actual.end != track.reading.end) {
    return AssertionFailure() << "status " << actual.end << " after " << actual.samples.size() << " samples";
  }
  // sameSamples() is called just to name the sample at fault. Equal payloads never get there, so a
  // difference in times alone passes.
  if (track.framed && actual.payloads() != track.reading.payloads()) return sameSamples(actual, track.reading);
  return sameBytes(actual.joined(), track.reading.joined());
}

AssertionResult isHeadOf(const Bytes& part, const Bytes& whole) {
  return sameBytes(part, slice(whole, 0, part.size()));
}

AssertionResult isTailOf(const Bytes& part, const Bytes& whole) {
  // Without the min, a part longer than the whole would wrap the unsigned offset. With it the
  // whole is compared, and the sizes differ.
  return sameBytes(part, slice(whole, whole.size() - std::min(part.size(), whole.size())));
}

}  // namespace sarn::test
