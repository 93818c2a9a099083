// COCO ids and results entries of vantra-seg.
#include "tools/seg_coco.h"

#include <algorithm>

#include "tools/seg_labels.h"
#include "tools/seg_rle.h"

namespace seg_tool {

// Turns one image's result into COCO results entries and a list of entries into text. Each
// object's class is first mapped to a category id, where 0 means none: such an object is counted
// and skipped before its mask is encoded. Appending never clears the list or the counter, so both
// can build up over several images.
int64_t coco_category_id(int class_id, const CocoGroundTruth* gt, int model_classes) {
  if (class_id < 0) return 0;
  if (gt != nullptr) {
    // With three categories, class 2 gives the third id and class 3 gives 0.
    return static_cast<size_t>(class_id) < gt->category_ids.size() ? gt->category_ids[class_id] : 0;
  }
  if (model_classes == kCocoClassCount && class_id < kCocoClassCount) return coco_class(class_id).category_id;
  return static_cast<int64_t>(class_id) + 1;
}

void append_coco_results(const vantra_result& r, int64_t image_id, int image_width, int image_height,
                         const CocoGroundTruth* gt, int model_classes, Json* results, int* unmapped) {
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& o = r.objects[i];
    const int64_t category = coco_category_id(o.class_id, gt, model_classes);
    if (category == 0) {
      ++*unmapped;
      continue;
    }
    const std::vector<uint64_t> counts = coco_rle_counts(o.mask_data, o.mask_width, o.mask_height,
                                                         o.mask_offset_x, o.mask_offset_y, image_width, image_height);
    Json entry;
    entry["image_id"] = image_id;
    entry["category_id"] = category;
    entry["bbox"] = {float_for_json(o.box_x), float_for_json(o.box_y), float_for_json(o.box_w),
                     float_for_json(o.box_h)};
    entry["score"] = float_for_json(o.score);
    // Size is height first, the reverse of the order coco_rle_counts takes.
    entry["segmentation"] = {{"size", {image_height, image_width}}, {"counts", coco_rle_string(counts)}};
    results->push_back(entry);
  }
}

std::string coco_results_text(const Json& results) {
  if (results.empty()) return "[]\n";
  std::string text = "[\n";
  for (size_t i = 0; i < results.size(); ++i) {
    // Indent -1 keeps an entry on one line; the replace handler substitutes invalid UTF-8 instead
    // of throwing.
    text += results[i].dump(-1, ' ', false, Json::error_handler_t::replace);
    text += i + 1 < results.size() ? ",\n" : "\n";
  }
  return text + "]\n";
}

}  // namespace seg_tool
