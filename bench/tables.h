// The results as Markdown.
#pragma once

#include <span>

#include "measure.h"

namespace bench {

/// Prints the times, and then the ratios with their geometric means. A missing figure counts in no mean.
void printTables(std::span<const Result> results, int clipSeconds, int rounds);

}  // namespace bench
