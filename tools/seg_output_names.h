// The files a vantra-seg run reads and writes, compared before anything runs: an output
// must not name an input (it would replace it) nor another output (one would be lost).
#ifndef VANTRA_TOOLS_SEG_OUTPUT_NAMES_H
#define VANTRA_TOOLS_SEG_OUTPUT_NAMES_H

#include <string>
#include <vector>

namespace seg_tool {

struct NamedFile {
  std::string path;
  std::string role;     // as the message names it: "image", "model", "--json", ...
  bool output = false;
  bool in_out_dir = false;  // an output --out-dir named after an input
};

// The identity of a file: its device and inode when it exists (through links), else its
// name with the folder resolved (links followed), so that "out/../r.json" and "r.json"
// agree. Empty for devices, pipes and sockets, which writing does not replace.
std::string file_identity(const std::string& path);

// The first output that names an input or an earlier output, as the line to print; empty
// when every output has a file of its own.
std::string find_output_clash(const std::vector<NamedFile>& files);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_OUTPUT_NAMES_H
