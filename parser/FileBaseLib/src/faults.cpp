/*
 * Counts failures and underruns separately for each thread, so the counters need no lock.
 */
#include "faults.h"

namespace sarn {
namespace {

thread_local MomentaryFaults t_faults;

}  // namespace

MomentaryFaults faultsOnThisThread() { return t_faults; }

void noteFailure() { ++t_faults.failures; }

void noteUnderrun() { ++t_faults.underruns; }

}  // namespace sarn
