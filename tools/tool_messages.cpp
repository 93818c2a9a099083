// The version line and the refused-model hint of the vantra tools.
#include "tools/tool_messages.h"

#include <cstdio>
#include <cstring>

#ifndef VANTRA_TOOLS_VERSION
#error "VANTRA_TOOLS_VERSION (the project version) must be defined by the build"
#endif

namespace seg_tool {

// Joins the program name to the version macro, and picks a refusal hint by build: empty without
// the host NPU runtime, otherwise worded by whether the model file starts with the replay magic.
std::string version_line(const char* program) { return std::string(program) + " " + VANTRA_TOOLS_VERSION; }

std::string model_refused_hint(const std::string& model_path) {
#if VANTRA_TOOLS_HOST_NPU
  // The first bytes of every replay model file.
  static const char kMagic[] = "VNPUMDL1";
  // sizeof kMagic is 9 with the terminating null, so head holds just the 8 magic bytes.
  char head[sizeof kMagic - 1] = {};
  bool replay = false;
  // A file that cannot be opened, or is shorter than 8 bytes, leaves replay false and gets the
  // longer hint.
  if (FILE* f = std::fopen(model_path.c_str(), "rb")) {
    replay = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0;
    std::fclose(f);
  }
  if (replay) {
    return "; it is a replay model, but not a valid one for the host NPU runtime of this build";
  }
  return "; this build runs on the host NPU runtime, which loads only replay models (files that start "
         "with VNPUMDL1), not compiled models: write the demo ones with 'vantra-demo-gen DIR', or record "
         "one on the board with VANTRA_NPU_RECORD=FILE set while a host runs the model";
#else
  (void)model_path;
  return "";
#endif
}

}  // namespace seg_tool
