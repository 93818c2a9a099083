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
//   seg_tool_fixture photos DIR SCENE.jpg SCENE.png
//                                             DIR/ holding the scene as real photographs
//                                             come: rotated.jpg (EXIF orientation 6),
//                                             ycck.jpg and cmyk.jpg (Adobe inks), png-named.jpg
//                                             (PNG content), and with OpenCV's codecs
//                                             scene.bmp and scene.tiff
//   seg_tool_fixture differs A.png B.png      exit status 0 when the two RGB images differ
//   seg_tool_fixture serve FILE LIST NAME     serves FILE over HTTP on the loopback address
//                                             from a process of its own (for two minutes, or
//                                             20 s after its last request) and writes the
//                                             list file LIST naming http://127.0.0.1:PORT/NAME
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "utils/image_utils.h"
#include "utils/stb_impl.h"

#if VANTRA_TOOLS_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif
#if VANTRA_HAVE_IMGCODECS
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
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

std::vector<unsigned char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool put_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The JPEG with an EXIF segment (little-endian, one entry: the orientation) after its
// start marker.
std::vector<unsigned char> with_orientation(const std::vector<unsigned char>& jpeg, int orientation) {
  const unsigned char exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(orientation), 0, 0, 0,
                                0, 0, 0, 0};
  std::vector<unsigned char> out(exif, exif + sizeof exif);
  out.insert(out.begin(), jpeg.begin(), jpeg.begin() + 2);  // the start marker first
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

int write_photos(const std::string& dir, const char* scene_jpg, const char* scene_png) {
  image_buffer_t img;
  if (!read_scene(scene_png, &img)) return 1;
  const std::vector<unsigned char> jpeg = file_bytes(scene_jpg);
  if (jpeg.size() < 4 || !put_file(dir + "/rotated.jpg", with_orientation(jpeg, 6))) return 1;
  if (!put_file(dir + "/png-named.jpg", file_bytes(scene_png))) return 1;
  // Adobe's inverted inks of the scene (the cyan byte is the red light let through, and so
  // on; no black), written by TurboJPEG as YCCK; the same file with the Adobe marker's
  // transform set to 0 is a CMYK JPEG.
  const size_t n = static_cast<size_t>(img.width) * img.height;
  std::vector<unsigned char> inks(n * 4);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&inks[4 * i], img.data + 3 * i, 3);
    inks[4 * i + 3] = 255;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, inks.data(), img.width, 0, img.height, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0);
  tjDestroy(tj);
  if (rc != 0) return 1;
  std::vector<unsigned char> ycck(out, out + size);
  tjFree(out);
  if (!put_file(dir + "/ycck.jpg", ycck)) return 1;
  const std::string text(ycck.begin(), ycck.end());
  const size_t adobe = text.find("Adobe");
  if (adobe == std::string::npos || adobe + 11 >= ycck.size()) return 1;
  ycck[adobe + 11] = 0;
  if (!put_file(dir + "/cmyk.jpg", ycck)) return 1;
#if VANTRA_HAVE_IMGCODECS
  cv::Mat bgr(img.height, img.width, CV_8UC3);
  for (size_t i = 0; i < n; ++i) {
    bgr.data[3 * i] = img.data[3 * i + 2];
    bgr.data[3 * i + 1] = img.data[3 * i + 1];
    bgr.data[3 * i + 2] = img.data[3 * i];
  }
  if (!cv::imwrite(dir + "/scene.bmp", bgr) || !cv::imwrite(dir + "/scene.tiff", bgr)) return 1;
#endif
  std::free(img.data);
  return 0;
}

// A plain HTTP/1.0 server of one file: every GET gets the whole file, and the connection
// is closed after it.
void serve_file(int listener, const std::vector<unsigned char>& body) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  while (Clock::now() - start < std::chrono::minutes(2) && Clock::now() - last < std::chrono::seconds(20)) {
    pollfd p = {listener, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    last = Clock::now();
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd c = {client, POLLIN, 0};
      if (::poll(&c, 1, 5000) <= 0) break;
      const ssize_t got = ::read(client, buf, sizeof buf);
      if (got <= 0) break;
      request.append(buf, static_cast<size_t>(got));
    }
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/x-msvideo\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    bool ok = ::write(client, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    const bool head_only = request.compare(0, 5, "HEAD ") == 0;
    for (size_t sent = 0; ok && !head_only && sent < body.size();) {
      const ssize_t put = ::write(client, body.data() + sent, body.size() - sent);
      ok = put > 0;
      if (ok) sent += static_cast<size_t>(put);
    }
    ::close(client);
  }
}

int serve(const char* file, const char* list, const char* name) {
  const std::vector<unsigned char> body = file_bytes(file);
  if (body.empty()) return 1;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("seg_tool_fixture: serve");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/" + name + "\n";
  if (!put_file(list, std::vector<unsigned char>(url.begin(), url.end()))) return 1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) return 0;  // the server goes on in the child; the test runs the tool now
  ::setsid();
  std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading ends its connection, not the server
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  serve_file(listener, body);
  ::_exit(0);
}

// Exit status 0 when two RGB images of one size differ in some pixel.
int images_differ(const char* a, const char* b) {
  image_buffer_t x, y;
  if (!read_scene(a, &x) || !read_scene(b, &y)) return 1;
  const bool same_size = x.width == y.width && x.height == y.height;
  const bool differ = same_size && std::memcmp(x.data, y.data, static_cast<size_t>(x.width) * x.height * 3) != 0;
  std::free(x.data);
  std::free(y.data);
  if (!differ) std::fprintf(stderr, "seg_tool_fixture: %s and %s %s\n", a, b, same_size ? "are the same" : "differ in size");
  return differ ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "grey" || mode == "rgba") && argc == 4) return write_converted(argv[2], argv[3], mode == "grey" ? 1 : 4);
  if (mode == "labels" && argc >= 3) return write_labels(argv[2], argc - 3, argv + 3);
  if (mode == "png-header" && argc == 5) return write_png_header(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "jpeg-header" && argc == 5) return write_jpeg_header(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "nested-gt" && argc == 4) return write_nested_gt(argv[2], std::atoi(argv[3]));
  if (mode == "long-label" && argc == 4) return write_long_label(argv[2], std::atol(argv[3]));
  if (mode == "photos" && argc == 5) return write_photos(argv[2], argv[3], argv[4]);
  if (mode == "serve" && argc == 5) return serve(argv[2], argv[3], argv[4]);
  if (mode == "differs" && argc == 4) return images_differ(argv[2], argv[3]);
#if VANTRA_TOOLS_VIDEO
  if (mode == "video" && argc == 5) return write_video(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "frames" && argc == 6) return check_frames(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
#endif
  std::fprintf(stderr, "seg_tool_fixture: unknown or unsupported use (see the opening comment)\n");
  return 2;
}
