// libFuzzer target for the label file readers: any file bytes through init_post_process
// (YOLO_LABELS_PATH), read_lines_from_file and count_lines, each result compared with the
// lines the file holds.
//
// Input: u8 flags (bit 0 keep the previous table loaded, bit 1 YOLO_LABELS_PATH empty),
// then the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "postprocess/postprocess.h"
#include "utils/file_utils.h"

namespace {

std::string g_path;

// Lines as the label table reads them: split at '\n', every other byte kept, a last line
// without '\n' counted unless empty; each seen as a C string (up to its first NUL).
std::vector<std::string> label_lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    if (i == size && i == start) break;
    const std::string line(reinterpret_cast<const char*>(data + start), i - start);
    lines.push_back(line.substr(0, line.find('\0')));
    start = i + 1;
  }
  return lines;
}

// Entries as read_lines_from_file makes them: pieces of at most 1023 bytes or up to and
// including a '\n', each cut at its first '\n' or NUL.
std::vector<std::string> line_pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end < size && end - at < 1023) {
      if (data[end++] == '\n') break;
    }
    std::string piece(reinterpret_cast<const char*>(data + at), end - at);
    const size_t cut = piece.find_first_of(std::string("\n\0", 2));
    pieces.push_back(cut == std::string::npos ? piece : piece.substr(0, cut));
    at = end;
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  g_path = fuzz::temp_path("fuzz_labels") + ".txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  data++;
  size--;
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fuzz::fail("short write");
  std::fclose(f);

  size_t breaks = 0;
  for (size_t i = 0; i < size; ++i) breaks += data[i] == '\n';

  f = std::fopen(g_path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr, "reopen");
  const int counted = count_lines(f);
  FUZZ_CHECK(counted == static_cast<int>(breaks) + 1, "count_lines %d for %zu line breaks", counted, breaks);
  FUZZ_CHECK(std::ftell(f) == 0, "count_lines left the stream at %ld", std::ftell(f));
  std::fclose(f);

  int line_count = -1;
  char** lines = read_lines_from_file(g_path.c_str(), &line_count);
  FUZZ_CHECK(lines != nullptr, "read_lines_from_file failed");
  const std::vector<std::string> pieces = line_pieces(data, size);
  const int want_count = static_cast<int>(pieces.size() > breaks + 1 ? pieces.size() : breaks + 1);
  FUZZ_CHECK(line_count == want_count, "read_lines_from_file: %d entries, expected %d", line_count, want_count);
  for (int i = 0; i < line_count; ++i) {
    if (static_cast<size_t>(i) < pieces.size()) {
      FUZZ_CHECK(lines[i] != nullptr && pieces[i] == lines[i], "read_lines_from_file: entry %d differs", i);
    } else {
      FUZZ_CHECK(lines[i] == nullptr, "read_lines_from_file: entry %d past the pieces is set", i);
    }
  }
  free_lines(lines, line_count);

  const bool keep = flags & 1;
  if (!keep) deinit_post_process();
  setenv("YOLO_LABELS_PATH", (flags & 2) ? "" : g_path.c_str(), 1);
  FUZZ_CHECK(init_post_process() == 0, "init_post_process failed");
  if (!(flags & 2)) {
    const std::vector<std::string> want = label_lines(data, size);
    for (int i = 0; i < OBJ_CLASS_NUM; ++i) {
      const char* name = coco_cls_to_name(i);
      FUZZ_CHECK(name != nullptr, "label %d null", i);
      if (static_cast<size_t>(i) < want.size()) {
        FUZZ_CHECK(want[i] == name, "label %d is '%s'", i, name);
      } else if (!keep) {
        FUZZ_CHECK(std::strcmp(name, "null") == 0, "label %d past the file is '%s'", i, name);
      }
    }
  }
  FUZZ_CHECK(std::strcmp(coco_cls_to_name(-1), "null") == 0 && std::strcmp(coco_cls_to_name(OBJ_CLASS_NUM), "null") == 0,
             "labels outside the table");
  return 0;
}
