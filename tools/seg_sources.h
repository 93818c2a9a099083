// The inputs of a vantra-seg run: the command line's files, folders, globs, videos and
// cameras expanded into a list of sources, and the output names they get.
#ifndef VANTRA_TOOLS_SEG_SOURCES_H
#define VANTRA_TOOLS_SEG_SOURCES_H

#include <string>
#include <vector>

#include "tools/seg_options.h"

namespace seg_tool {

enum class SourceKind { kImage, kVideo, kCamera, kStream };

struct Source {
  SourceKind kind = SourceKind::kImage;
  std::string path;  // a camera: its device path or index; a stream: its URL
  size_t input = 0;  // the command-line input it came from (its index)
};

// Whether a file name ends in .jpg, .jpeg, .png, .bmp, .tif, .tiff or .webp (any case).
bool is_image_name(const std::string& path);
// Whether an input is a stream URL for OpenCV's video input (rtsp://, http://, ...).
bool is_stream_url(const std::string& path);
// Whether a file name ends in the extension of a common video container (any case).
bool is_video_name(const std::string& path);

// Expands the inputs in their order. A folder gives its images and videos (by their names)
// in name order, with `recursive` those of its subfolders after its own, each folder's in
// name order (hidden files and folders left out); a path that does not exist and holds *,
// ? or [ is a glob whose regular files are taken in name order, "**" standing for any
// number of folders; an existing .txt file is a list file, one input per line (relative to
// the list's folder; blank and # lines skipped; a list in a list is an image); a URL is a
// stream; /dev/video* and character devices are cameras; other paths are videos when their
// name says so, else images (not opened here). A folder without images or videos, a glob
// without matches, an unreadable folder and an empty list add a line to `errors`.
std::vector<Source> expand_inputs(const std::vector<Input>& inputs, std::vector<std::string>* errors,
                                  bool recursive = false);

// The name of each source's outputs: its file name without the extension (a camera: the
// device's file name, or "camera<N>" for an index). A name already taken gets -2, -3, ...
std::vector<std::string> output_stems(const std::vector<Source>& sources);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_SOURCES_H
