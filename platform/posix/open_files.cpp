/*
 * Answers three questions about files from descriptor flags and stat data, changing nothing; a
 * failed look-up reads as false.
 */
#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsOpenForAppending(std::FILE* stream) {
  const int flags = fcntl(fileno(stream), F_GETFL);
  // -1 has every bit set, so without the first test a failed fcntl would read as appending.
  return flags != -1 && (flags & O_APPEND) != 0;
}

bool IsStandardOutput(const std::string& path) {
  struct stat output = {};
  struct stat named = {};
  // Device and inode together identify a file, so a symlink to the output matches too.
  return fstat(STDOUT_FILENO, &output) == 0 && stat(path.c_str(), &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

bool StickyDirectoryForbidsReplacing(const std::string& directory, const std::string& file) {
  struct stat folder = {};
  struct stat entry = {};
  // lstat, because replacing a name acts on a symlink itself, not on its target.
  if (stat(directory.c_str(), &folder) != 0 || lstat(file.c_str(), &entry) != 0) return false;
  const uid_t self = geteuid();
  // In a root-owned sticky directory, user 1000 cannot replace user 1001's file: true.
  return (folder.st_mode & S_ISVTX) != 0 && self != 0 && folder.st_uid != self &&
         entry.st_uid != self;
}
