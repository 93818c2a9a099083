// Whole-file readers and writers and the text-line helpers.
#include "utils/file_utils.h"
#include "utils/log.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

long measure_stream(FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (fseek(file, 0, SEEK_END) != 0) return -1;
  long length = ftell(file);
  if (length < 0 || length > INT_MAX - 1) return -1;
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

namespace {

// Reads a whole file into a new buffer of length + extra bytes. Returns the length, or -1
// after printing the open or read failure.
int read_whole_file(const char* path, int extra, unsigned char** out) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    log_printf("fopen %s fail!\n", path);
    return -1;
  }
  long length = measure_stream(file);
  unsigned char* buffer = nullptr;
  if (length >= 0) {
    // Never ask for 0 bytes: an empty file still yields a buffer of its own.
    size_t bytes = static_cast<size_t>(length) + static_cast<size_t>(extra);
    buffer = static_cast<unsigned char*>(malloc(bytes > 0 ? bytes : 1));
  }
  if (buffer == nullptr ||
      fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    log_printf("fread %s fail!\n", path);
    free(buffer);
    fclose(file);
    return -1;
  }
  fclose(file);
  *out = buffer;
  return static_cast<int>(length);
}

}  // namespace

int read_data_from_file(const char* path, char** out_data) {
  if (path == nullptr || out_data == nullptr) return -1;
  unsigned char* buffer = nullptr;
  int length = read_whole_file(path, 1, &buffer);
  if (length < 0) return -1;
  buffer[length] = 0;
  *out_data = reinterpret_cast<char*>(buffer);
  return length;
}

unsigned char* load_model(const char* filename, int* model_size) {
  if (filename == nullptr || model_size == nullptr) return nullptr;
  unsigned char* buffer = nullptr;
  int length = read_whole_file(filename, 0, &buffer);
  if (length < 0) return nullptr;
  *model_size = length;
  return buffer;
}

int write_data_to_file(const char* path, const char* data, unsigned int size) {
  if (path == nullptr) return -1;
  if (data == nullptr && size > 0) return -1;
  FILE* file = fopen(path, "w");
  if (file == nullptr) {
    log_printf("open error: %s\n", path);
    return -1;
  }
  bool ok = size == 0 || fwrite(data, 1, size, file) == size;
  // A full disk often shows only when the buffered bytes are flushed or the file closed.
  ok = fflush(file) == 0 && ok;
  ok = fclose(file) == 0 && ok;
  if (!ok) {
    log_printf("write error: %s\n", path);
    return -1;
  }
  return 0;
}

int count_lines(FILE* file) {
  if (file == nullptr) return 0;
  int count = 1;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '\n') count++;
  }
  rewind(file);
  return count;
}

char** read_lines_from_file(const char* filename, int* line_count) {
  if (filename == nullptr || line_count == nullptr) return nullptr;
  FILE* file = fopen(filename, "r");
  if (file == nullptr) {
    log_printf("Failed to open the file.\n");
    return nullptr;
  }
  int num_lines = count_lines(file);
  log_printf("num_lines=%d\n", num_lines);

  int capacity = num_lines;
  char** lines = static_cast<char**>(calloc(static_cast<size_t>(capacity), sizeof(char*)));
  if (lines == nullptr) {
    fclose(file);
    return nullptr;
  }

  char buffer[1024];
  int used = 0;
  while (fgets(buffer, sizeof(buffer), file) != nullptr) {
    buffer[strcspn(buffer, "\n")] = '\0';
    // A line longer than the buffer arrives in several pieces, each its own entry, so a
    // file may hold more entries than it has line breaks: grow the array for them.
    if (used == capacity) {
      int grown = capacity * 2;
      char** bigger = static_cast<char**>(realloc(lines, static_cast<size_t>(grown) * sizeof(char*)));
      if (bigger == nullptr) {
        free_lines(lines, used);
        fclose(file);
        return nullptr;
      }
      memset(bigger + capacity, 0, static_cast<size_t>(grown - capacity) * sizeof(char*));
      lines = bigger;
      capacity = grown;
    }
    size_t length = strlen(buffer);
    char* line = static_cast<char*>(malloc(length + 1));
    if (line == nullptr) {
      free_lines(lines, capacity);
      fclose(file);
      return nullptr;
    }
    memcpy(line, buffer, length + 1);
    lines[used++] = line;
  }
  fclose(file);
  // Unused slots stay null (a trailing line break leaves one); grown arrays end at the last
  // piece.
  *line_count = used > num_lines ? used : num_lines;
  return lines;
}

void free_lines(char** lines, int line_count) {
  if (lines == nullptr) return;
  for (int i = 0; i < line_count; i++) {
    free(lines[i]);
  }
  free(lines);
}
