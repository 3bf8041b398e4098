#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsOpenForAppending(std::FILE* stream) {
  const int flags = fcntl(fileno(stream), F_GETFL);
  return flags != -1 && (flags & O_APPEND) != 0;
}

bool IsStandardOutput(const std::string& path) {
  struct stat output = {};
  struct stat named = {};
  return fstat(STDOUT_FILENO, &output) == 0 && stat(path.c_str(), &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}
