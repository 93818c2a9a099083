// Process-wide table of class names, one per line of a label file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "postprocess/postprocess.h"
#include "utils/log.h"

namespace {

constexpr int kMaxLabels = OBJ_CLASS_NUM;
constexpr const char* kDefaultLabelPath = "./model/coco_80_labels_list.txt";

char* labels[kMaxLabels] = {nullptr};

enum class LineResult { kLine, kStop };

// Reads one line (without its '\n'; every other byte, '\r' included, is kept) into a new
// heap string. kStop means nothing more is to be read; *line is then null.
LineResult read_line(FILE* file, char** line) {
  *line = nullptr;
  size_t length = 0;
  size_t capacity = 64;  // doubled when full: a long line costs a few reallocations, not one per byte
  char* buffer = static_cast<char*>(malloc(capacity));
  if (buffer == nullptr) return LineResult::kStop;
  for (;;) {
    const int c = fgetc(file);
    if (c == '\n') break;
    if (c == EOF) {
      if (length == 0 || ferror(file)) {
        free(buffer);
        return LineResult::kStop;
      }
      break;
    }
    if (length + 1 == capacity) {
      char* grown = capacity <= SIZE_MAX / 2 ? static_cast<char*>(realloc(buffer, capacity * 2)) : nullptr;
      if (grown == nullptr) {
        free(buffer);
        return LineResult::kStop;
      }
      buffer = grown;
      capacity *= 2;
    }
    buffer[length++] = static_cast<char>(c);
  }
  buffer[length] = '\0';
  *line = buffer;
  return LineResult::kLine;
}

}  // namespace

int init_post_process() {
  const char* path = std::getenv("YOLO_LABELS_PATH");
  if (path == nullptr || path[0] == '\0') path = kDefaultLabelPath;
  log_printf("load lable %s\n", path);
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    log_printf("Open %s fail!\n", path);
    return 0;
  }
  for (int i = 0; i < kMaxLabels; i++) {
    char* line = nullptr;
    if (read_line(file, &line) == LineResult::kStop) break;
    free(labels[i]);  // a second load replaces the name instead of leaking it
    labels[i] = line;
  }
  fclose(file);
  return 0;
}

const char* coco_cls_to_name(int cls_id) {
  if (cls_id < 0 || cls_id >= kMaxLabels || labels[cls_id] == nullptr) return "null";
  return labels[cls_id];
}

void deinit_post_process() {
  for (char*& label : labels) {
    free(label);
    label = nullptr;
  }
}
