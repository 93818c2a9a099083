// COCO results of vantra-seg: ids from a ground-truth file or numbered, and the results
// entries of one image.
#ifndef VANTRA_TOOLS_SEG_COCO_H
#define VANTRA_TOOLS_SEG_COCO_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/seg_coco_gt.h"
#include "tools/seg_json.h"
#include "vantra.h"

namespace seg_tool {

// The category id of class k: with a ground truth its k-th category; without one the
// standard COCO id for an 80-class model and k + 1 for any other. 0 when the ground truth
// has fewer categories.
int64_t coco_category_id(int class_id, const CocoGroundTruth* gt, int model_classes);

// Appends one results entry per object of `r` (image_id, category_id, bbox, score,
// segmentation with size and the compressed counts over the whole image). Objects whose
// class has no category are left out and counted in *unmapped.
void append_coco_results(const vantra_result& r, int64_t image_id, int image_width, int image_height,
                         const CocoGroundTruth* gt, int model_classes, Json* results, int* unmapped);

// The text of a results list: one entry per line.
std::string coco_results_text(const Json& results);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_COCO_H
