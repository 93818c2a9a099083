// Outputs that name inputs or each other, by file identity.
#include "tools/seg_output_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace seg_tool {
namespace {

// A bare name gives "." and a name directly under the root gives "/", so the result is never empty
// and realpath can take it.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path that does not exist, with its folder resolved and dangling links followed.
std::string resolved_name(std::string path) {
  // The loop ends when readlink fails, which it does for a plain or missing name; the bound of 40
  // stops links that point at each other.
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer stays free for it.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    // A relative target counts from the link's own folder: "out/a.json" pointing to "b.json"
    // becomes "out/b.json".
    path = target[0] == '/' ? std::string(target) : folder_of(path) + "/" + target;
  }
  std::string folder = folder_of(path);
  // Only the folder is resolved, because realpath fails when the last name does not exist. If the
  // folder is missing too, its spelling stays as given.
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real != nullptr) {
    folder = real;
    std::free(real);
  }
  return folder + (folder.size() > 0 && folder.back() == '/' ? "" : "/") + name_of(path);
}

}  // namespace

// The prefixes keep the two kinds of identity apart, so a file named like a device and inode pair
// cannot match a real one.
std::string file_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return "";
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return "name " + resolved_name(path);
}

std::string find_output_clash(const std::vector<NamedFile>& files) {
  // All inputs are gathered before any output is looked at, so the order of the list does not
  // matter here. The same input given twice is no clash: emplace keeps the first.
  std::map<std::string, const NamedFile*> inputs;
  for (const NamedFile& f : files) {
    if (f.output || f.path.empty()) continue;
    const std::string id = file_identity(f.path);
    if (!id.empty()) inputs.emplace(id, &f);
  }
  std::map<std::string, const NamedFile*> outputs;
  for (const NamedFile& f : files) {
    if (!f.output || f.path.empty()) continue;
    const std::string id = file_identity(f.path);
    if (id.empty()) continue;
    const auto input = inputs.find(id);
    if (input != inputs.end()) {
      if (f.in_out_dir) return "output '" + f.path + "' would replace an input: give --out-dir a folder of its own";
      return f.role + " '" + f.path + "' would replace the " + input->second->role + " '" + input->second->path +
             "': give the output another name";
    }
    // When the identity is already there, emplace changes nothing and returns the earlier entry,
    // which the message then names.
    const auto other = outputs.emplace(id, &f);
    if (!other.second) {
      const NamedFile& first = *other.first->second;
      return f.role + " '" + f.path + "' and " + first.role + " '" + first.path +
             "' name the same file: give each output its own name";
    }
  }
  return "";
}

}  // namespace seg_tool
