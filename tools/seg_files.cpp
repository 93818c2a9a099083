// Whole text files for the tools.
#include "tools/seg_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace seg_tool {

// Reads the file as raw bytes through a string stream; *text is assigned only on the path that
// returns true, so a false return leaves it as it was.
bool read_text_file(const std::string& path, std::string* text, std::string* why) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *why = "read error";
    return false;
  }
  *text = content.str();
  return true;
}

}  // namespace seg_tool
