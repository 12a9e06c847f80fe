// Failures of the moment that a thread has met: memory that ran out, and reads of a port that failed or found their
// data not yet there. A step that went on without something can tell from them whether it was the clip's doing.
#pragma once

#include <cstdint>

namespace sarn {

struct MomentaryFaults {
  uint64_t failures = 0;   ///< allocations and reads that failed
  uint64_t underruns = 0;  ///< reads whose data had not arrived

  /// Those met since `before` was taken on the same thread.
  MomentaryFaults since(const MomentaryFaults& before) const {
    return {failures - before.failures, underruns - before.underruns};
  }
};

/// Those met on the calling thread so far.
MomentaryFaults faultsOnThisThread();
void noteFailure();
void noteUnderrun();

}  // namespace sarn
