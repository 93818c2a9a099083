// seg_tool_fixture: writes the input files that the vantra-seg tests run on, and checks
// a video the tool wrote.
//   seg_tool_fixture grey OUT.png SCENE       the scene as an 8-bit grey PNG
//   seg_tool_fixture rgba OUT.png SCENE       the scene as an RGBA PNG (alpha 128)
//   seg_tool_fixture labels OUT NAME...       a label file with CR LF line ends and a
//                                             blank last line
//   seg_tool_fixture video OUT.avi SCENE N    N frames of the scene, Motion JPEG AVI
//                                             written by OpenCV
//   seg_tool_fixture frames FILE W H N        exit status 0 when FILE is a video of
//                                             exactly N frames of W x H
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "utils/image_utils.h"
#include "utils/stb_impl.h"

#if VANTRA_TOOLS_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

bool read_scene(const char* path, image_buffer_t* img) {
  *img = {};
  if (read_image(path, img) != 0 || img->data == nullptr || img->format != PIXEL_FORMAT_RGB888) {
    std::fprintf(stderr, "seg_tool_fixture: cannot read the RGB scene %s\n", path);
    return false;
  }
  return true;
}

int write_converted(const char* out, const char* scene, int components) {
  image_buffer_t img;
  if (!read_scene(scene, &img)) return 1;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  std::vector<unsigned char> pixels(n * components);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = img.data + 3 * i;
    if (components == 1) {
      pixels[i] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
    } else {
      std::memcpy(&pixels[4 * i], p, 3);
      pixels[4 * i + 3] = 128;
    }
  }
  const int ok = vantra_stb::write_png(out, img.width, img.height, components, pixels.data());
  std::free(img.data);
  return ok != 0 ? 0 : 1;
}

int write_labels(const char* out, int count, char** names) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < count; ++i) file << names[i] << "\r\n";
  file << "\r\n";
  return file ? 0 : 1;
}

#if VANTRA_TOOLS_VIDEO
int write_video(const char* out, const char* scene, int frames) {
  image_buffer_t img;
  if (!read_scene(scene, &img)) return 1;
  cv::Mat rgb(img.height, img.width, CV_8UC3, img.data);
  cv::Mat bgr(img.height, img.width, CV_8UC3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
    }
  }
  cv::VideoWriter writer(out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, bgr.size(), true);
  if (!writer.isOpened()) {
    std::fprintf(stderr, "seg_tool_fixture: OpenCV cannot write %s\n", out);
    return 1;
  }
  for (int i = 0; i < frames; ++i) writer.write(bgr);
  std::free(img.data);
  return 0;
}

int check_frames(const char* path, int width, int height, int frames) {
  cv::VideoCapture capture(path);
  if (!capture.isOpened()) {
    std::fprintf(stderr, "seg_tool_fixture: cannot open %s\n", path);
    return 1;
  }
  int n = 0;
  cv::Mat frame;
  while (capture.read(frame)) {
    if (frame.cols != width || frame.rows != height) {
      std::fprintf(stderr, "seg_tool_fixture: frame %d is %dx%d\n", n, frame.cols, frame.rows);
      return 1;
    }
    ++n;
  }
  if (n != frames) std::fprintf(stderr, "seg_tool_fixture: %s has %d frames, wanted %d\n", path, n, frames);
  return n == frames ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "grey" || mode == "rgba") && argc == 4) return write_converted(argv[2], argv[3], mode == "grey" ? 1 : 4);
  if (mode == "labels" && argc >= 3) return write_labels(argv[2], argc - 3, argv + 3);
#if VANTRA_TOOLS_VIDEO
  if (mode == "video" && argc == 5) return write_video(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "frames" && argc == 6) return check_frames(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
#endif
  std::fprintf(stderr, "seg_tool_fixture: unknown or unsupported use (see the opening comment)\n");
  return 2;
}
