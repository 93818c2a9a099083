// Expansion of vantra-seg's inputs into sources, and their output names.
#include "tools/seg_sources.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace seg_tool {
namespace {

std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

bool one_of(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list) {
    if (ext == e) return true;
  }
  return false;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Source classified_file(const std::string& path) {
  return {is_video_name(path) ? SourceKind::kVideo : SourceKind::kImage, path};
}

void expand_folder(const std::string& folder, std::vector<Source>* out, std::vector<std::string>* errors) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    errors->push_back("cannot read folder '" + folder + "': " + std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !is_image_name(name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  size_t found = 0;
  for (const std::string& name : names) {
    if (!is_regular_file(prefix + name)) continue;
    out->push_back({SourceKind::kImage, prefix + name});
    ++found;
  }
  if (found == 0) errors->push_back("no JPEG or PNG files in folder '" + folder + "'");
}

void expand_glob(const std::string& pattern, std::vector<Source>* out, std::vector<std::string>* errors) {
  glob_t g;
  std::memset(&g, 0, sizeof g);
  const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  std::vector<std::string> paths;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      if (is_regular_file(g.gl_pathv[i])) paths.emplace_back(g.gl_pathv[i]);
    }
  }
  ::globfree(&g);
  // Byte order, whatever the locale's collation.
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) out->push_back(classified_file(p));
  if (paths.empty()) errors->push_back("no files match '" + pattern + "'");
}

}  // namespace

bool is_image_name(const std::string& path) { return one_of(lower_extension(path), {"jpg", "jpeg", "png"}); }

bool is_video_name(const std::string& path) {
  return one_of(lower_extension(path), {"avi", "mp4", "m4v", "mkv", "mov", "webm", "mpg", "mpeg", "wmv", "flv",
                                        "ts", "mjpeg", "mjpg", "h264", "264"});
}

std::vector<Source> expand_inputs(const std::vector<Input>& inputs, std::vector<std::string>* errors) {
  std::vector<Source> out;
  for (const Input& in : inputs) {
    if (in.kind == InputKind::kVideo) {
      out.push_back({SourceKind::kVideo, in.arg});
      continue;
    }
    if (in.kind == InputKind::kCamera || in.arg.compare(0, 10, "/dev/video") == 0) {
      out.push_back({SourceKind::kCamera, in.arg});
      continue;
    }
    struct stat st;
    if (::stat(in.arg.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        expand_folder(in.arg, &out, errors);
      } else if (S_ISCHR(st.st_mode)) {
        out.push_back({SourceKind::kCamera, in.arg});
      } else {
        out.push_back(classified_file(in.arg));
      }
    } else if (in.arg.find_first_of("*?[") != std::string::npos) {
      expand_glob(in.arg, &out, errors);
    } else {
      out.push_back(classified_file(in.arg));
    }
  }
  return out;
}

std::vector<std::string> output_stems(const std::vector<Source>& sources) {
  std::vector<std::string> stems;
  std::set<std::string> taken;
  for (const Source& s : sources) {
    std::string name = s.path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (s.kind == SourceKind::kCamera && name.find_first_not_of("0123456789") == std::string::npos) {
      name = "camera" + name;
    } else {
      const size_t dot = name.find_last_of('.');
      if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    }
    if (name.empty()) name = "input";
    std::string stem = name;
    for (int n = 2; taken.count(stem) != 0; ++n) stem = name + "-" + std::to_string(n);
    taken.insert(stem);
    stems.push_back(stem);
  }
  return stems;
}

}  // namespace seg_tool
