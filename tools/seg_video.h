// Videos and cameras for vantra-seg through OpenCV's video I/O: frames read as BGR, and
// annotated videos written as Motion JPEG AVI.
#ifndef VANTRA_TOOLS_SEG_VIDEO_H
#define VANTRA_TOOLS_SEG_VIDEO_H

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "tools/seg_sources.h"

namespace seg_tool {

// A build without OpenCV's video I/O keeps the same calls, and opening anything then says
// that it is missing.
class VideoReader {
 public:
  // A video file or a camera; null with the reason when it cannot be opened.
  static std::unique_ptr<VideoReader> open(const Source& source, std::string* why);
  ~VideoReader();
  // The next frame as the backend delivers it (8-bit BGR); false at the end.
  bool read(cv::Mat* frame);
  // Passes over the next frame; false at the end.
  bool skip();
  double fps() const;        // 0 when unknown
  long frame_count() const;  // 0 when unknown (cameras, some containers)

  struct Impl;

 private:
  explicit VideoReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class VideoWriter {
 public:
  // A Motion JPEG AVI of width x height BGR frames; null with the reason when it cannot
  // be created.
  static std::unique_ptr<VideoWriter> open(const std::string& path, int width, int height, double fps,
                                           std::string* why);
  ~VideoWriter();
  void write(const cv::Mat& bgr);
  // Finishes the file and checks what can be checked of it: that it holds something and,
  // for an AVI, every byte its header counts; false with the reason.
  bool close(std::string* why);

  struct Impl;

 private:
  explicit VideoWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether the video file at `path` holds something and, when it is an AVI, at least the
// bytes its RIFF header counts; false with the reason.
bool check_written_video(const std::string& path, std::string* why);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_VIDEO_H
