// Expansion of vantra-seg's inputs into sources, and their output names.
#include "tools/seg_sources.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

namespace seg_tool {
namespace {

// Turns command-line inputs into a flat list of sources and derives a distinct output name for
// each. expand_inputs passes every input to expand_one, which decides by the stated kind, then the
// form of the name, then what stat finds, and last by wildcards. Folders, globs and list files
// have their own expanders; list entries return to expand_one with a flag that stops nesting.
// Problems are added to the caller's error list and expansion goes on with the next input.
// output_stems works on the finished list, because a name depends on those given out before it.
std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "run.1/frame" has no extension.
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

// stat follows links, so a link to a regular file counts as one; a path that cannot be examined
// does not.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Source classified_file(const std::string& path) {
  return {is_video_name(path) ? SourceKind::kVideo : SourceKind::kImage, path};
}

// Folders below this depth are not entered: a tree that deep is a link loop or a mistake.
constexpr int kMaxFolderDepth = 64;

// The entries of a folder (hidden ones left out) in byte order, as full paths, split into
// regular files and folders. Folders already seen (by device and inode) are not listed
// again, so that links to a parent end there.
bool list_folder(const std::string& folder, std::set<std::pair<dev_t, ino_t>>* seen, std::vector<std::string>* files,
                 std::vector<std::string>* folders, std::string* why) {
  struct stat st;
  // insert reports false for a pair already in the set, so a folder reached again through a link
  // leaves both lists empty without counting as an error.
  if (::stat(folder.c_str(), &st) != 0 || !seen->insert({st.st_dev, st.st_ino}).second) return true;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // This also drops "." and "..", which would otherwise lead the walk back up the tree.
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting before the split leaves both lists in order.
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    if (is_regular_file(path)) {
      files->push_back(path);
    } else if (is_folder(path)) {
      folders->push_back(path);
    }
  }
  return true;
}

// Every folder from `root` down (root first, then each subfolder's tree in name order),
// with the regular files of each when `files` is given.
void walk_folders(const std::string& root, int depth, std::set<std::pair<dev_t, ino_t>>* seen,
                  std::vector<std::string>* folders_out, std::vector<std::string>* files_out,
                  std::vector<std::string>* errors) {
  std::vector<std::string> files, folders;
  std::string why;
  // A failure ends only this branch: the caller's loop goes on with the sibling folders.
  if (!list_folder(root, seen, &files, &folders, &why)) {
    errors->push_back("cannot read folder '" + root + "': " + why);
    return;
  }
  if (folders_out != nullptr) folders_out->push_back(root);
  if (files_out != nullptr) files_out->insert(files_out->end(), files.begin(), files.end());
  // The root has depth 0, so a folder at depth 64 is still listed but its subfolders are not
  // entered.
  if (depth >= kMaxFolderDepth) return;
  for (const std::string& f : folders) walk_folders(f, depth + 1, seen, folders_out, files_out, errors);
}

void expand_folder(const std::string& folder, bool recursive, std::vector<Source>* out,
                   std::vector<std::string>* errors) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> files;
  const size_t errors_before = errors->size();
  // Starting at the maximum depth makes the walk stop after the folder itself, which is how the
  // non-recursive case works.
  walk_folders(folder, recursive ? 0 : kMaxFolderDepth, &seen, nullptr, &files, errors);
  size_t found = 0;
  for (const std::string& p : files) {
    if (!is_image_name(p) && !is_video_name(p)) continue;
    out->push_back(classified_file(p));
    ++found;
  }
  // The count from before the walk keeps an unreadable folder from being reported a second time as
  // an empty one.
  if (found == 0 && errors->size() == errors_before) errors->push_back("no images or videos in folder '" + folder + "'");
}

// The regular files that match a pattern of glob(3), in byte order.
std::vector<std::string> glob_files(const std::string& pattern) {
  glob_t g;
  // Zeroed first because globfree runs whether or not glob succeeded.
  std::memset(&g, 0, sizeof g);
  const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  std::vector<std::string> paths;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      if (is_regular_file(g.gl_pathv[i])) paths.emplace_back(g.gl_pathv[i]);
    }
  }
  ::globfree(&g);
  return paths;
}

void expand_glob(const std::string& pattern, std::vector<Source>* out, std::vector<std::string>* errors) {
  std::vector<std::string> paths;
  // "**" as a whole path component stands for any number of folders, none included: the
  // rest of the pattern is matched in every folder of the tree below the part before it.
  const size_t star = pattern.find("**");
  const bool at_component = star != std::string::npos && (star == 0 || pattern[star - 1] == '/') &&
                            (star + 2 == pattern.size() || pattern[star + 2] == '/');
  if (at_component) {
    const std::string base = star == 0 ? "." : pattern.substr(0, star - 1);
    std::string rest = star + 2 < pattern.size() ? pattern.substr(star + 3) : "*";
    if (rest.empty()) rest = "*";
    std::vector<std::string> bases = {base};
    if (base.find_first_of("*?[") != std::string::npos) {
      glob_t g;
      std::memset(&g, 0, sizeof g);
      bases.clear();
      if (::glob(base.c_str(), GLOB_ONLYDIR, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) bases.emplace_back(g.gl_pathv[i]);
      }
      ::globfree(&g);
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> tree;
    // Unreadable folders inside the tree are not reported; the only message from this function is
    // the one for a pattern without any match.
    std::vector<std::string> ignored;
    for (const std::string& b : bases) {
      if (is_folder(b)) walk_folders(b, 0, &seen, &tree, nullptr, &ignored);
    }
    // A second "**" in the rest can find one path from several folders: "a/" and "a/b/" both lead
    // to "a/b/x.png". The set keeps it once.
    std::set<std::string> unique;
    for (const std::string& folder : tree) {
      // A "./" the pattern did not have is not added to the names.
      std::string prefix = folder + "/";
      if (star == 0) prefix = folder == "." ? "" : folder.substr(2) + "/";
      std::vector<Source> found;
      std::vector<std::string> none;
      // The rest may contain another "**", so this recurses with one fewer each time. Misses in
      // single folders go to a throwaway list, since only the whole pattern may fail.
      expand_glob(prefix + rest, &found, &none);
      for (const Source& f : found) unique.insert(f.path);
    }
    paths.assign(unique.begin(), unique.end());
  } else {
    paths = glob_files(pattern);
  }
  // Byte order, whatever the locale's collation.
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) out->push_back(classified_file(p));
  if (paths.empty()) errors->push_back("no files match '" + pattern + "'");
}

bool is_list_name(const std::string& path) { return lower_extension(path) == "txt"; }

// Removing the carriage return lets lists with Windows line ends work; blanks inside a name are
// kept.
std::string trimmed(const std::string& line) {
  const size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

// Declared ahead because expand_list and expand_one call each other.
void expand_one(const Input& in, bool recursive, bool in_list, std::vector<Source>* out,
                std::vector<std::string>* errors);

// A list file's inputs, each expanded as a command-line input (a list inside a list is
// taken as an image, so lists never nest).
void expand_list(const std::string& list, bool recursive, std::vector<Source>* out, std::vector<std::string>* errors) {
  std::ifstream file(list, std::ios::binary);
  if (!file) {
    errors->push_back("cannot read list file '" + list + "': " + std::strerror(errno));
    return;
  }
  const size_t slash = list.find_last_of('/');
  // Keeps the slash, so that entry "b.png" in "lists/a.txt" becomes "lists/b.png".
  const std::string folder = slash == std::string::npos ? "" : list.substr(0, slash + 1);
  std::string line;
  size_t entries = 0;
  while (std::getline(file, line)) {
    const std::string entry = trimmed(line);
    if (entry.empty() || entry[0] == '#') continue;
    // Counted before expansion: an entry that fails adds its own message, not the one for an empty
    // list as well.
    ++entries;
    const bool relative = entry[0] != '/' && !is_stream_url(entry);
    expand_one({InputKind::kAuto, relative ? folder + entry : entry}, recursive, true, out, errors);
  }
  if (entries == 0) errors->push_back("list file '" + list + "' names no inputs");
}

void expand_one(const Input& in, bool recursive, bool in_list, std::vector<Source>* out,
                std::vector<std::string>* errors) {
  if (in.kind == InputKind::kVideo) {
    out->push_back({SourceKind::kVideo, in.arg});
    return;
  }
  // Tested before stat, so a video device path is a camera even when the device is absent.
  if (in.kind == InputKind::kCamera || in.arg.compare(0, 10, "/dev/video") == 0) {
    out->push_back({SourceKind::kCamera, in.arg});
    return;
  }
  // Must come before the wildcard test, as a URL's query starts with "?".
  if (is_stream_url(in.arg)) {
    out->push_back({SourceKind::kStream, in.arg});
    return;
  }
  struct stat st;
  // An existing path wins over its reading as a pattern: a file really named "a[1].png" is taken
  // as it is.
  if (::stat(in.arg.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      expand_folder(in.arg, recursive, out, errors);
    } else if (S_ISCHR(st.st_mode)) {
      out->push_back({SourceKind::kCamera, in.arg});
    } else if (S_ISREG(st.st_mode) && !in_list && is_list_name(in.arg)) {
      expand_list(in.arg, recursive, out, errors);
    } else {
      out->push_back(classified_file(in.arg));
    }
  } else if (in.arg.find_first_of("*?[") != std::string::npos) {
    expand_glob(in.arg, out, errors);
  } else {
    // A missing path is passed on without an error here.
    out->push_back(classified_file(in.arg));
  }
}

}  // namespace

bool is_image_name(const std::string& path) {
  return one_of(lower_extension(path), {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "webp"});
}

bool is_stream_url(const std::string& path) {
  for (const char* scheme : {"rtsp://", "rtsps://", "rtmp://", "http://", "https://", "udp://", "tcp://", "srt://"}) {
    // The comparison is case-sensitive, and a path shorter than the scheme simply does not match.
    if (path.compare(0, std::strlen(scheme), scheme) == 0) return true;
  }
  return false;
}

bool is_video_name(const std::string& path) {
  return one_of(lower_extension(path), {"avi", "mp4", "m4v", "mkv", "mov", "webm", "mpg", "mpeg", "wmv", "flv",
                                        "ts", "mjpeg", "mjpg", "h264", "264"});
}

std::vector<Source> expand_inputs(const std::vector<Input>& inputs, std::vector<std::string>* errors, bool recursive) {
  std::vector<Source> out;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const size_t first = out.size();
    expand_one(inputs[i], recursive, false, &out, errors);
    // The expanders leave the index at 0, so it is set here for everything this input added: a
    // folder of three images followed by a video gives 0, 0, 0, 1.
    for (size_t k = first; k < out.size(); ++k) out[k].input = i;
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
    // Only a bare index gets the prefix: "0" becomes "camera0", while "/dev/video0" gives "video0"
    // through the other branch.
    if (s.kind == SourceKind::kCamera && name.find_first_not_of("0123456789") == std::string::npos) {
      name = "camera" + name;
    } else {
      const size_t dot = name.find_last_of('.');
      // Only the last extension goes ("a.b.png" gives "a.b"), and a name whose only dot comes
      // first stays whole.
      if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    }
    // Reached when the path ends in a slash, as a stream URL may.
    if (name.empty()) name = "input";
    std::string stem = name;
    // The set holds finished stems, so made-up names are guarded too: "a.jpg", "a.png", "a-2.jpg"
    // give "a", "a-2", "a-2-2".
    for (int n = 2; taken.count(stem) != 0; ++n) stem = name + "-" + std::to_string(n);
    taken.insert(stem);
    stems.push_back(stem);
  }
  return stems;
}

}  // namespace seg_tool
