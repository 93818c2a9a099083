// Class names of vantra-seg: the 80 COCO classes built in, and label files.
#ifndef VANTRA_TOOLS_SEG_LABELS_H
#define VANTRA_TOOLS_SEG_LABELS_H

#include <string>
#include <vector>

namespace seg_tool {

constexpr int kCocoClassCount = 80;

// One of the 80 classes of COCO-trained models: its name and its COCO category id.
struct CocoClass {
  int category_id;  // 1 to 90, with the gaps of the COCO category list
  const char* name;
};

// Class k of an 80-class model is entry k.
const CocoClass& coco_class(int k);

// The 80 names, in class order.
std::vector<std::string> coco_names();

// The lines of a label file: split at '\n', a '\r' ending a line dropped, and empty lines
// at the end (a final blank line) left out. Line k names class k.
std::vector<std::string> parse_label_text(const std::string& text);

// Reads a label file with parse_label_text; false with the reason when it cannot be read.
bool read_label_file(const std::string& path, std::vector<std::string>* names, std::string* why);

// The label of a class: its entry in `names` when there is a non-empty one, else `fallback`
// (the label the library gave the object).
std::string label_for(int class_id, const std::vector<std::string>& names, const std::string& fallback);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_LABELS_H
