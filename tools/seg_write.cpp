// Checked writes of vantra-seg's files through temporary names.
#include "tools/seg_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace seg_tool {
namespace {

// The process's file creation mask, read once while the program starts (umask can only be
// read by setting it, which must not race with threads creating files).
mode_t read_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}
const mode_t g_umask = read_umask();

// The file a write to `path` lands in: a symbolic link's target when it resolves.
std::string resolved_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

// ".<name>.XXXXXX<ext>" beside `path`, and the length of <ext>.
std::string temporary_template(const std::string& path, size_t* suffix_length) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot != std::string::npos && dot > 0 ? name.substr(dot) : "";
  *suffix_length = ext.size();
  return folder + "." + name + ".XXXXXX" + ext;
}

// The mode a new file under `path` gets: the mode of the file it replaces, else what
// creating it would give.
mode_t mode_for(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0666 & ~g_umask;
}

// Whether `path` exists and is neither a regular file nor a folder: written in place.
bool is_special(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Creates the temporary file for `final_name`; -1 with the reason.
int create_temporary(const std::string& final_name, std::string* temporary, std::string* why) {
  struct stat st;
  if (::stat(final_name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return -1;
  }
  size_t suffix = 0;
  std::string name = temporary_template(final_name, &suffix);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix));
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  *temporary = buffer.data();
  if (::fchmod(fd, mode_for(final_name)) != 0) {
    // The file stays private: still a correct file.
  }
  return fd;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* why) {
  discard();
  bytes_ = 0;
  error_ = 0;
  final_ = resolved_target(path);
  temporary_.clear();
  if (is_special(final_)) {
    file_ = std::fopen(final_.c_str(), "wb");
    if (file_ == nullptr) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }
  const int fd = create_temporary(final_, &temporary_, why);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    *why = std::strerror(errno);
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

void OutputFile::write(const void* data, size_t size) {
  if (file_ == nullptr || error_ != 0 || size == 0) return;
  errno = 0;
  const size_t written = std::fwrite(data, 1, size, file_);
  bytes_ += written;
  if (written != size) error_ = errno != 0 ? errno : EIO;
}

bool OutputFile::commit(std::string* why) {
  if (file_ == nullptr) {
    *why = "not open";
    return false;
  }
  errno = 0;
  if (error_ == 0 && std::fflush(file_) != 0) error_ = errno != 0 ? errno : EIO;
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (error_ == 0 && closed != 0) error_ = errno != 0 ? errno : EIO;
  if (error_ != 0) {
    *why = std::strerror(error_);
    discard();
    return false;
  }
  if (temporary_.empty()) return true;
  const std::string temporary = temporary_;
  temporary_.clear();
  return place_file(temporary, final_, why);
}

void OutputFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* why) {
  OutputFile file;
  if (!file.open(path, why)) return false;
  file.write(data, size);
  return file.commit(why);
}

bool write_whole_file(const std::string& path, const std::string& content, std::string* why) {
  return write_whole_file(path, content.data(), content.size(), why);
}

std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height) {
  std::vector<uint8_t> png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, width, height, 3, rgb, 0);
  return png;
}

std::string reserve_temporary(const std::string& path, std::string* why) {
  std::string temporary;
  const int fd = create_temporary(resolved_target(path), &temporary, why);
  if (fd < 0) return "";
  ::close(fd);
  return temporary;
}

bool place_file(const std::string& temporary, const std::string& path, std::string* why) {
  const std::string target = resolved_target(path);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    *why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace seg_tool
