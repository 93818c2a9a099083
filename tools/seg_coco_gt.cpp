// The COCO ground-truth reader: JSON events, not a document tree, so that memory follows
// the ids kept and no nesting reaches the stack.
#include "tools/seg_coco_gt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace seg_tool {
namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// One of the two lists read: whether it was given, as a list, and its first bad entry.
struct List {
  bool given = false;
  bool is_list = false;
  bool bad_entry = false;
};

// Tracks its place in the document with a depth counter: depth 1 is inside the root object, 2
// inside a section's list, 3 inside one entry. Scalars and containers alike pass through value()
// at the depth where they stand. A handler that returns false stops the parse, and refusal() works
// out the reason from the flags left behind.
class GroundTruthEvents : public Sax {
 public:
  bool null() override { return value(Kind::kOther); }
  bool boolean(bool) override { return value(Kind::kOther); }
  bool number_integer(number_integer_t v) override { return integer(static_cast<int64_t>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return integer(static_cast<int64_t>(v)); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::kOther); }
  bool string(string_t& s) override {
    // Stored before value() runs, because value() is told only the kind and takes the text from
    // here.
    text_ = s;
    return value(Kind::kString);
  }
  bool binary(binary_t&) override { return value(Kind::kOther); }
  bool start_object(std::size_t) override { return open(Kind::kObject); }
  bool start_array(std::size_t) override { return open(Kind::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys at other depths are ignored, so an "id" in an object nested inside an entry is not
    // taken for the entry's own.
    if (depth_ == 1) {
      section_ = k == "images" ? Section::kImages : k == "categories" ? Section::kCategories : Section::kOther;
      if (section_ == Section::kImages) {
        // A repeated key starts the section afresh: the ids gathered so far go, and so does a bad
        // entry noted in the earlier list.
        images_ = List();
        images_.given = true;
        parsed_.image_ids.clear();
      } else if (section_ == Section::kCategories) {
        categories_ = List();
        categories_.given = true;
        parsed_.category_ids.clear();
      }
    } else if (depth_ == 3) {
      member_ = k == "id" ? Member::kId : k == "file_name" ? Member::kFileName : Member::kOther;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error_ = true;
    return false;
  }

  // The reason the document is refused, empty when it is not.
  std::string refusal() const {
    // Tested first, because a stop at the depth limit can leave the lists unread, and the later
    // tests would then blame a missing list.
    if (too_deep_) return "nested deeper than " + std::to_string(kMaxCocoGtDepth) + " levels";
    if (syntax_error_ || !root_object_) return "not a JSON object";
    if (!images_.is_list) return "no \"images\" list";
    if (images_.bad_entry) return "an image without an integer \"id\" and a \"file_name\"";
    if (!categories_.is_list) return "no \"categories\" list";
    if (categories_.bad_entry) return "a category without an integer \"id\"";
    return "";
  }
  CocoGroundTruth& parsed() { return parsed_; }

 private:
  enum class Kind { kObject, kArray, kString, kInteger, kOther };
  enum class Section { kImages, kCategories, kOther };
  enum class Member { kId, kFileName, kOther };

  List* list() {
    return section_ == Section::kImages ? &images_ : section_ == Section::kCategories ? &categories_ : nullptr;
  }

  bool integer(int64_t v) {
    number_ = v;
    return value(Kind::kInteger);
  }

  // A value at the current depth: the document, a list, an entry or one of its members.
  bool value(Kind kind) {
    List* l = list();
    if (depth_ == 0) {
      root_object_ = kind == Kind::kObject;
      return root_object_;  // any other document is refused as it is
    }
    if (depth_ == 1 && l != nullptr) {
      // A section given as an object or a scalar leaves is_list false, so nothing inside it is
      // treated as an entry.
      l->is_list = kind == Kind::kArray;
    } else if (depth_ == 2 && l != nullptr && l->is_list) {
      in_entry_ = kind == Kind::kObject;
      if (!in_entry_) l->bad_entry = true;
      // Cleared for each entry, or one without an "id" would pass with the id of the entry before
      // it.
      has_id_ = has_name_ = false;
    } else if (depth_ == 3 && in_entry_) {
      if (member_ == Member::kId) {
        has_id_ = kind == Kind::kInteger;
        // After a non-integer "id" this copies an older number, which is harmless: close() uses
        // id_ only when has_id_ is set.
        id_ = number_;
      } else if (member_ == Member::kFileName) {
        has_name_ = kind == Kind::kString;
        if (has_name_) name_ = text_;
      }
    }
    return true;
  }

  bool open(Kind kind) {
    // With a limit of 64, the 64th nested container still opens and the 65th stops the parse.
    if (depth_ >= kMaxCocoGtDepth) {
      too_deep_ = true;
      return false;
    }
    // The container is a value of its parent, so it is classified before the depth grows.
    if (!value(kind)) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Depth 2 after the decrement means the entry itself has ended; containers nested inside it
    // close at depth 3 or more.
    if (depth_ == 2 && in_entry_) {
      in_entry_ = false;
      if (section_ == Section::kImages) {
        if (has_id_ && has_name_) {
          // emplace keeps an existing key, so of "a/x.jpg" and "b/x.jpg", both stored as "x.jpg",
          // the first id stays.
          parsed_.image_ids.emplace(file_name_of(name_), id_);
        } else {
          images_.bad_entry = true;
        }
      } else if (section_ == Section::kCategories) {
        if (has_id_) {
          parsed_.category_ids.push_back(id_);
        } else {
          categories_.bad_entry = true;
        }
      }
    }
    return true;
  }

  int depth_ = 0;
  bool root_object_ = false;
  bool syntax_error_ = false;
  bool too_deep_ = false;
  Section section_ = Section::kOther;
  Member member_ = Member::kOther;
  List images_;
  List categories_;
  bool in_entry_ = false;
  bool has_id_ = false;
  bool has_name_ = false;
  int64_t id_ = 0;
  int64_t number_ = 0;
  std::string name_;
  std::string text_;
  CocoGroundTruth parsed_;
};

template <typename Input>
bool parse_events(Input&& input, CocoGroundTruth* gt, std::string* why) {
  GroundTruthEvents events;
  // The returned bool is not needed: a syntax error, a root that is no object and too deep nesting
  // each leave a flag that refusal() tests.
  nlohmann::json::sax_parse(std::forward<Input>(input), &events);
  const std::string refusal = events.refusal();
  if (!refusal.empty()) {
    *why = refusal;
    return false;
  }
  CocoGroundTruth& parsed = events.parsed();
  // Class k means the k-th smallest id, whatever the file's order: ids 7, 3, 5 make class 0 map to
  // 3. *gt is assigned only after this, so a refused document leaves it untouched.
  std::sort(parsed.category_ids.begin(), parsed.category_ids.end());
  *gt = std::move(parsed);
  return true;
}

std::string too_large() { return "larger than " + std::to_string(kMaxCocoGtBytes) + " bytes"; }

}  // namespace

bool parse_coco_gt(const std::string& text, CocoGroundTruth* gt, std::string* why) {
  if (text.size() > kMaxCocoGtBytes) {
    *why = too_large();
    return false;
  }
  return parse_events(text, gt, why);
}

bool read_coco_gt(const std::string& path, CocoGroundTruth* gt, std::string* why) {
  struct stat st;
  // Refuses by size before reading anything. When stat fails, control falls through to the open
  // below, which gives the reason.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxCocoGtBytes) {
    *why = too_large();
    return false;
  }
  // Cleared so that a stale error, such as one from an earlier call, is not reported as the reason
  // for this open failing.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  return parse_events(in, gt, why);
}

std::string file_name_of(const std::string& path) {
  // "train/a.jpg" gives "a.jpg", a name without a slash comes back whole, and a path ending in a
  // slash gives an empty string.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace seg_tool
