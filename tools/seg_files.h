// Whole text files for the tools (label files, COCO ground truth).
#ifndef VANTRA_TOOLS_SEG_FILES_H
#define VANTRA_TOOLS_SEG_FILES_H

#include <string>

namespace seg_tool {

// Reads the whole file into *text; false with the reason in *why when it cannot.
bool read_text_file(const std::string& path, std::string* text, std::string* why);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_FILES_H
