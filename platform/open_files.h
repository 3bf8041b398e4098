#pragma once

// What the renderer asks of the files it is given open (standard output) beyond the C
// runtime's streams. POSIX; the renderer is built where the layer of platform/posix/ is. Main
// thread.

#include <cstdio>
#include <string>

// Whether writes to `stream` go to the end of its file wherever its position is (opened for
// appending, as by the shell's >>): a header written at the start cannot be filled in later.
bool IsOpenForAppending(std::FILE* stream);

// Whether `path` names the file that is open as standard output (/dev/stdout, /dev/fd/1, a
// link to it, or the file that the shell redirected it to). False when standard output is
// closed or `path` names nothing.
bool IsStandardOutput(const std::string& path);

// Whether `directory`'s sticky bit keeps this process from replacing its entry `file` (an
// existing file) by a rename: in a sticky directory (/tmp) only the file's owner, the
// directory's owner or a privileged process may. False when either cannot be looked at.
bool StickyDirectoryForbidsReplacing(const std::string& directory, const std::string& file);
