// From a clip to its parser. This module alone names the parser classes.
#pragma once

#include "filebase.h"

namespace sarn {

/// A parser, whose header parse may yet have failed or be waiting for data. Without one, PARSER_ErrorDataUnderRun
/// says that too little has arrived to tell the format.
using OpenedFile = Result<Tracked<FileBase>>;

/// Takes the format that the request names, or else recognises the clip.
OpenedFile openMediaFile(const OpenRequest& request);

}  // namespace sarn
