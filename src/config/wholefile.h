// Files that are replaced whole: the new text is written to a temporary file
// beside the old one, flushed to the disk and renamed over the old one, so
// that a reader, a crash or a power cut finds either the old file or the new
// one, never a part. wholefile_posix.cpp uses fsync and rename,
// wholefile_win32.cpp FlushFileBuffers and MoveFileEx.
#pragma once

#include <string>
#include <string_view>

// Replaces the file name (a path, or a name in the current folder) with text. False, with the
// system's reason in error, when a step failed; the old file then stays and
// the temporary file is removed.
bool replacefilewhole(const std::string& name, std::string_view text, std::string& error);
