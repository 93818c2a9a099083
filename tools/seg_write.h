// The files vantra-seg writes: every byte and the close checked, and a regular file written
// under a temporary name beside its final one and renamed into place, so that a failure
// leaves whatever the final name held before (or nothing), never a part of a file.
#ifndef VANTRA_TOOLS_SEG_WRITE_H
#define VANTRA_TOOLS_SEG_WRITE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seg_tool {

// One output file. A path that names a device or a pipe (/dev/null, /dev/stdout) is
// written directly; any other is written to ".<name>.XXXXXX<ext>" in its folder (a symbolic
// link: in its target's folder) and renamed over the final name by commit(). Destroying an
// OutputFile that was not committed removes the temporary file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the device); false with the reason.
  bool open(const std::string& path, std::string* why);
  bool is_open() const { return file_ != nullptr; }
  // Appends bytes; a failure is kept and reported by commit().
  void write(const void* data, size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Flushes and closes the file, then renames it into place; false with the reason (the
  // temporary file is then removed). The bytes written.
  bool commit(std::string* why);
  // Closes and removes the temporary file without touching the final name.
  void discard();
  uint64_t bytes() const { return bytes_; }

 private:
  FILE* file_ = nullptr;
  std::string final_;      // the name renamed onto (a link's target)
  std::string temporary_;  // empty when writing directly
  uint64_t bytes_ = 0;
  int error_ = 0;  // the first errno of a failed write
};

// A whole file through OutputFile; false with the reason.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* why);
bool write_whole_file(const std::string& path, const std::string& content, std::string* why);

// The PNG of packed 8-bit RGB pixels (the encoder of the library's write_image).
std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height);

// A temporary name beside `path` that keeps its extension (for writers that choose the
// format by the name, such as OpenCV's video writer), created empty; empty with the reason
// in *why when it cannot be. Move it into place with place_file().
std::string reserve_temporary(const std::string& path, std::string* why);
// Renames `temporary` over `path` (a link: over its target); false with the reason, and
// the temporary file removed.
bool place_file(const std::string& temporary, const std::string& path, std::string* why);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_WRITE_H
