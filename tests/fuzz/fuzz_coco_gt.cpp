// libFuzzer target for vantra-seg's COCO ground-truth reader: any bytes through
// seg_tool::parse_coco_gt, which reads them as a stream of JSON events. Where the text
// nests no deeper than the reader's bound, its verdict, reason and ids must be those of a
// reading of the whole document tree; deeper text must be refused with a reason, and
// nothing may reach the stack in proportion to the nesting.
#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "tools/seg_coco_gt.h"

namespace {

// The deepest nesting of lists and objects, outside strings.
int nesting(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The same reading over the document tree.
bool tree_reading(const std::string& text, seg_tool::CocoGroundTruth* gt, std::string* why) {
  using Json = nlohmann::json;
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  const auto images = doc.find("images");
  if (images == doc.end() || !images->is_array()) {
    *why = "no \"images\" list";
    return false;
  }
  for (const Json& image : *images) {
    const auto id = image.is_object() ? image.find("id") : image.end();
    const auto name = image.is_object() ? image.find("file_name") : image.end();
    if (!image.is_object() || id == image.end() || !id->is_number_integer() || name == image.end() ||
        !name->is_string()) {
      *why = "an image without an integer \"id\" and a \"file_name\"";
      return false;
    }
    gt->image_ids.emplace(seg_tool::file_name_of(name->get<std::string>()), id->get<int64_t>());
  }
  const auto categories = doc.find("categories");
  if (categories == doc.end() || !categories->is_array()) {
    *why = "no \"categories\" list";
    return false;
  }
  for (const Json& category : *categories) {
    const auto id = category.is_object() ? category.find("id") : category.end();
    if (!category.is_object() || id == category.end() || !id->is_number_integer()) {
      *why = "a category without an integer \"id\"";
      return false;
    }
    gt->category_ids.push_back(id->get<int64_t>());
  }
  std::sort(gt->category_ids.begin(), gt->category_ids.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  seg_tool::CocoGroundTruth gt;
  std::string why;
  const bool ok = seg_tool::parse_coco_gt(text, &gt, &why);
  FUZZ_CHECK(ok || !why.empty(), "refused without a reason");
  if (nesting(text) > seg_tool::kMaxCocoGtDepth) {
    FUZZ_CHECK(!ok, "accepted %d levels of nesting", nesting(text));
    return 0;
  }
  seg_tool::CocoGroundTruth tree;
  std::string tree_why;
  const bool tree_ok = tree_reading(text, &tree, &tree_why);
  FUZZ_CHECK(ok == tree_ok, "stream %s, tree %s (%s / %s)", ok ? "accepts" : "refuses",
             tree_ok ? "accepts" : "refuses", why.c_str(), tree_why.c_str());
  if (ok) {
    FUZZ_CHECK(gt.image_ids == tree.image_ids, "%zu image ids, the tree %zu", gt.image_ids.size(),
               tree.image_ids.size());
    FUZZ_CHECK(gt.category_ids == tree.category_ids, "%zu category ids, the tree %zu", gt.category_ids.size(),
               tree.category_ids.size());
  } else {
    FUZZ_CHECK(why == tree_why, "reason '%s', the tree's '%s'", why.c_str(), tree_why.c_str());
  }
  return 0;
}
