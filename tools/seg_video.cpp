// Video and camera input and annotated video output of vantra-seg, with OpenCV's video I/O
// when the build has it (VANTRA_TOOLS_VIDEO), else stand-ins that say it is missing.
#include "tools/seg_video.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if VANTRA_TOOLS_VIDEO
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace seg_tool {

#if VANTRA_TOOLS_VIDEO

namespace {

// OpenCV's own log lines off for one scope: opening a file tries one backend after the
// other, and each that declines says so on standard error. The tool reports the outcome.
class QuietOpenCv {
 public:
  QuietOpenCv() : previous_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
  ~QuietOpenCv() { cv::utils::logging::setLogLevel(previous_); }

 private:
  cv::utils::logging::LogLevel previous_;
};

}  // namespace

struct VideoReader::Impl {
  cv::VideoCapture capture;
};

struct VideoWriter::Impl {
  cv::VideoWriter writer;
  std::string path;
};

std::unique_ptr<VideoReader> VideoReader::open(const Source& source, std::string* why) {
  std::unique_ptr<Impl> impl(new Impl());
  const bool camera = source.kind == SourceKind::kCamera;
  const bool stream = source.kind == SourceKind::kStream;
  const bool index = camera && !source.path.empty() &&
                     source.path.find_first_not_of("0123456789") == std::string::npos && source.path.size() < 6;
  if (!index && !stream) {
    struct stat st;
    if (::stat(source.path.c_str(), &st) != 0) {
      *why = std::strerror(errno);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      *why = "is a directory";
      return nullptr;
    }
  }
  // Files through the backends that read files (not CAP_ANY: that also probes camera
  // backends, whose libraries leak and print); cameras through Video4Linux.
  static const int kFileBackends[] = {cv::CAP_FFMPEG, cv::CAP_GSTREAMER, cv::CAP_OPENCV_MJPEG};
  // FFmpeg's own lines too (a refused connection, say), unless the user asks for them:
  // OpenCV reads the level when it first starts FFmpeg.
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  const QuietOpenCv quiet;
  auto try_open = [&impl](auto&& device, int backend) {
    try {
      return impl->capture.open(device, backend);
    } catch (const cv::Exception&) {
      return false;  // this backend declined
    }
  };
  if (camera) {
    if (index) {
      try_open(std::stoi(source.path), cv::CAP_V4L2);
    } else {
      try_open(source.path, cv::CAP_V4L2);
    }
  } else if (stream) {
    // Network streams through the backends that speak the protocols (FFmpeg: RTSP, RTMP,
    // HTTP and more).
    for (int backend : {cv::CAP_FFMPEG, cv::CAP_GSTREAMER}) {
      if (try_open(source.path, backend)) break;
    }
  } else {
    for (int backend : kFileBackends) {
      if (try_open(source.path, backend)) break;
    }
  }
  if (!impl->capture.isOpened()) {
    *why = camera ? "the camera did not open (no such device, or it is busy or not a capture device)"
           : stream ? "the stream did not open (no server there, refused, or not a video OpenCV's video I/O can read)"
                    : "not a video that OpenCV's video I/O can read";
    return nullptr;
  }
  return std::unique_ptr<VideoReader>(new VideoReader(std::move(impl)));
}

bool VideoReader::read(cv::Mat* frame) { return impl_->capture.read(*frame) && !frame->empty(); }

bool VideoReader::skip() { return impl_->capture.grab(); }

double VideoReader::fps() const {
  const double fps = impl_->capture.get(cv::CAP_PROP_FPS);
  return fps > 0.0 && fps < 1000.0 ? fps : 0.0;
}

long VideoReader::frame_count() const {
  const double n = impl_->capture.get(cv::CAP_PROP_FRAME_COUNT);
  return n > 0.0 && n < 1e12 ? static_cast<long>(n) : 0;
}

std::unique_ptr<VideoWriter> VideoWriter::open(const std::string& path, int width, int height, double fps,
                                               std::string* why) {
  std::unique_ptr<Impl> impl(new Impl());
  try {
    const QuietOpenCv quiet;
    impl->writer.open(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(width, height), true);
  } catch (const cv::Exception&) {
    // Reported below as not opened.
  }
  if (!impl->writer.isOpened()) {
    *why = "OpenCV's video I/O could not create it";
    return nullptr;
  }
  impl->path = path;
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(impl)));
}

void VideoWriter::write(const cv::Mat& bgr) { impl_->writer.write(bgr); }

bool VideoWriter::close(std::string* why) {
  try {
    impl_->writer.release();
  } catch (const cv::Exception&) {
    // Judged by the file below.
  }
  return check_written_video(impl_->path, why);
}

#else  // no video I/O in this build

struct VideoReader::Impl {};
struct VideoWriter::Impl {};

namespace {
const char kNoVideo[] =
    "this vantra-seg was built without OpenCV's video I/O (libopencv-videoio-dev), so it reads no videos "
    "or cameras";
}  // namespace

std::unique_ptr<VideoReader> VideoReader::open(const Source&, std::string* why) {
  *why = kNoVideo;
  return nullptr;
}

bool VideoReader::read(cv::Mat*) { return false; }
bool VideoReader::skip() { return false; }
double VideoReader::fps() const { return 0.0; }
long VideoReader::frame_count() const { return 0; }

std::unique_ptr<VideoWriter> VideoWriter::open(const std::string&, int, int, double, std::string* why) {
  *why = kNoVideo;
  return nullptr;
}

void VideoWriter::write(const cv::Mat&) {}

bool VideoWriter::close(std::string* why) {
  *why = kNoVideo;
  return false;
}

#endif

bool check_written_video(const std::string& path, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  unsigned char head[12] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  const bool seek = std::fseek(f, 0, SEEK_END) == 0;
  const long size = seek ? std::ftell(f) : -1;
  std::fclose(f);
  if (size <= 0) {
    *why = "the video writer wrote nothing";
    return false;
  }
  // An AVI is a RIFF chunk: its first 8 bytes and the length they give.
  if (got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
    const uint64_t riff = 8 + (static_cast<uint64_t>(head[4]) | static_cast<uint64_t>(head[5]) << 8 |
                               static_cast<uint64_t>(head[6]) << 16 | static_cast<uint64_t>(head[7]) << 24);
    if (static_cast<uint64_t>(size) < riff) {
      *why = "the video is incomplete (" + std::to_string(size) + " of " + std::to_string(riff) + " bytes)";
      return false;
    }
  }
  return true;
}

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;
VideoWriter::VideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoWriter::~VideoWriter() = default;

}  // namespace seg_tool
