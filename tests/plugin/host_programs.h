#pragma once

// The plugin's tests run real hosts and livefx-render as programs, on sound files in a scratch
// directory, and compare the samples that come back to the bit.

#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_support.h"
#include "tests/tools/render_test_support.h"

struct ProgramResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a shell command line; its output is collected, its exit status returned.
inline ProgramResult RunProgram(const std::string& command) {
  ProgramResult result;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a short literal + std::string.
inline std::string Quoted(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += text;
  quoted += '\'';
  return quoted;
}

// livefx-render on `input` with no tail: the output has the input's frames.
inline ProgramResult RenderFile(const std::string& input, const std::string& output, int32_t effect,
                                const std::vector<EffectSwitch>& switches = {}) {
  std::string command = Quoted(LIVEFX_RENDER_PATH);
  command += " --tail 0 --effect ";
  command += RenderName(effect);
  for (const EffectSwitch& change : switches) {
    command += " --switch ";
    command += std::to_string(change.frame);
    command += ':';
    command += RenderName(change.effect);
  }
  command += ' ';
  command += Quoted(input);
  command += ' ';
  command += Quoted(output);
  return RunProgram(command);
}

// The frames of a stereo file as read back, or a failure saying what is wrong with the file.
inline ::testing::AssertionResult StereoFramesOf(const std::string& path,
                                                 std::vector<StereoFrame>& frames) {
  const SoundData data = ReadSound(path);
  if (data.info.channels != 2) {
    return ::testing::AssertionFailure()
           << path << " has " << data.info.channels << " channels, not 2";
  }
  frames = FramesOf(data.samples, 2);
  return ::testing::AssertionSuccess();
}
