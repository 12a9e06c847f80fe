// The queries that a player makes of an open clip.
#pragma once

#include "report.h"
#include "sarnparser/filesource.h"

/// Adds the format, the duration, the protection, the tags, the album art and the tracks.
void describeClip(FileSource& source, Report& report);
