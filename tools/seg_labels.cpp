// The built-in COCO classes and label files.
#include "tools/seg_labels.h"

#include "tools/seg_files.h"

namespace seg_tool {
namespace {

// Maps class numbers to names, either from a fixed table of the COCO classes or from the lines of
// a label file. The position in the table is the class number and category_id is COCO's own
// number, which runs ahead because of gaps: entry 0 is category 1, but entry 11 is category 13 and
// entry 79 is 90. Reordering entries would therefore relabel the detections. label_for makes the
// final choice between a name list and the caller's fallback.
const CocoClass kCocoClasses[kCocoClassCount] = {
    {1, "person"},         {2, "bicycle"},       {3, "car"},           {4, "motorcycle"},
    {5, "airplane"},       {6, "bus"},           {7, "train"},         {8, "truck"},
    {9, "boat"},           {10, "traffic light"}, {11, "fire hydrant"}, {13, "stop sign"},
    {14, "parking meter"}, {15, "bench"},        {16, "bird"},         {17, "cat"},
    {18, "dog"},           {19, "horse"},        {20, "sheep"},        {21, "cow"},
    {22, "elephant"},      {23, "bear"},         {24, "zebra"},        {25, "giraffe"},
    {27, "backpack"},      {28, "umbrella"},     {31, "handbag"},      {32, "tie"},
    {33, "suitcase"},      {34, "frisbee"},      {35, "skis"},         {36, "snowboard"},
    {37, "sports ball"},   {38, "kite"},         {39, "baseball bat"}, {40, "baseball glove"},
    {41, "skateboard"},    {42, "surfboard"},    {43, "tennis racket"}, {44, "bottle"},
    {46, "wine glass"},    {47, "cup"},          {48, "fork"},         {49, "knife"},
    {50, "spoon"},         {51, "bowl"},         {52, "banana"},       {53, "apple"},
    {54, "sandwich"},      {55, "orange"},       {56, "broccoli"},     {57, "carrot"},
    {58, "hot dog"},       {59, "pizza"},        {60, "donut"},        {61, "cake"},
    {62, "chair"},         {63, "couch"},        {64, "potted plant"}, {65, "bed"},
    {67, "dining table"},  {70, "toilet"},       {72, "tv"},           {73, "laptop"},
    {74, "mouse"},         {75, "remote"},       {76, "keyboard"},     {77, "cell phone"},
    {78, "microwave"},     {79, "oven"},         {80, "toaster"},      {81, "sink"},
    {82, "refrigerator"},  {84, "book"},         {85, "clock"},        {86, "vase"},
    {87, "scissors"},      {88, "teddy bear"},   {89, "hair drier"},   {90, "toothbrush"}};

}  // namespace

// Indexes the table directly, so k has to be from 0 to 79.
const CocoClass& coco_class(int k) { return kCocoClasses[k]; }

std::vector<std::string> coco_names() {
  std::vector<std::string> names;
  for (const CocoClass& c : kCocoClasses) names.emplace_back(c.name);
  return names;
}

// Blank lines in the middle are kept, since dropping one would shift the classes after it.
// "cat\r\n\ndog\n\n" gives "cat", "" and "dog": class 1 has an empty name and dog stays class 2.
std::vector<std::string> parse_label_text(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// *names is replaced only after the whole file was read, so a failure leaves the caller's list as
// it was.
bool read_label_file(const std::string& path, std::vector<std::string>* names, std::string* why) {
  std::string text;
  if (!read_text_file(path, &text, why)) return false;
  *names = parse_label_text(text);
  return true;
}

std::string label_for(int class_id, const std::vector<std::string>& names, const std::string& fallback) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (class_id >= 0 && static_cast<size_t>(class_id) < names.size() && !names[class_id].empty()) {
    return names[class_id];
  }
  return fallback;
}

}  // namespace seg_tool
