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
//   seg_tool_fixture png-header OUT W H       a PNG that declares W x H and holds no
//                                             pixels (a decompression bomb's header)
//   seg_tool_fixture jpeg-header OUT W H      the same as a JPEG frame header
//   seg_tool_fixture nested-gt OUT DEPTH      COCO ground truth whose one image holds a
//                                             value nested DEPTH objects deep
//   seg_tool_fixture long-label OUT BYTES     a label file whose first name is BYTES long
#include <cstdint>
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

void put_be(std::string* out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int write_text(const char* out, const std::string& text) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return file ? 0 : 1;
}

int write_png_header(const char* out, uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_be(&png, 13, 4);
  png += "IHDR";
  put_be(&png, width, 4);
  put_be(&png, height, 4);
  png += std::string("\x08\x02\0\0\0", 5);  // 8-bit RGB
  put_be(&png, 0, 4);  // the chunk's checksum, not checked before the size
  return write_text(out, png);
}

int write_jpeg_header(const char* out, uint32_t width, uint32_t height) {
  std::string jpeg("\xFF\xD8\xFF\xC0", 4);
  put_be(&jpeg, 17, 2);
  jpeg.push_back(8);
  put_be(&jpeg, height, 2);
  put_be(&jpeg, width, 2);
  jpeg += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  jpeg += std::string("\xFF\xD9", 2);
  return write_text(out, jpeg);
}

int write_nested_gt(const char* out, int depth) {
  std::string text = R"({"images": [{"id": 1, "file_name": "demo-scene.png", "x": )";
  for (int i = 0; i < depth; ++i) text += "{\"a\": ";
  text += "1" + std::string(static_cast<size_t>(depth), '}') + R"(}], "categories": [{"id": 1}]})" + "\n";
  return write_text(out, text);
}

int write_long_label(const char* out, long bytes) {
  return write_text(out, std::string(static_cast<size_t>(bytes), 'x') + "\nrectangle\ntriangle\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "grey" || mode == "rgba") && argc == 4) return write_converted(argv[2], argv[3], mode == "grey" ? 1 : 4);
  if (mode == "labels" && argc >= 3) return write_labels(argv[2], argc - 3, argv + 3);
  if (mode == "png-header" && argc == 5) return write_png_header(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "jpeg-header" && argc == 5) return write_jpeg_header(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "nested-gt" && argc == 4) return write_nested_gt(argv[2], std::atoi(argv[3]));
  if (mode == "long-label" && argc == 4) return write_long_label(argv[2], std::atol(argv[3]));
#if VANTRA_TOOLS_VIDEO
  if (mode == "video" && argc == 5) return write_video(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "frames" && argc == 6) return check_frames(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
#endif
  std::fprintf(stderr, "seg_tool_fixture: unknown or unsupported use (see the opening comment)\n");
  return 2;
}
