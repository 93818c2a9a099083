// Texts that every vantra tool prints the same way: its version, and what to do about a
// model the runtime refused.
#ifndef VANTRA_TOOLS_TOOL_MESSAGES_H
#define VANTRA_TOOLS_TOOL_MESSAGES_H

#include <string>

namespace seg_tool {

// "<program> <project version>", for --version.
std::string version_line(const char* program);

// What follows "the runtime did not accept model X" on this build: with the host NPU
// runtime (a PC), that it loads only replay models, how to make one, and whether this file
// is one; with the board's runtime, nothing.
std::string model_refused_hint(const std::string& model_path);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_TOOL_MESSAGES_H
