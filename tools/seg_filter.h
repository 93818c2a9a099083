// vantra-seg's own choice among a result's objects: --classes and --max-det.
#ifndef VANTRA_TOOLS_SEG_FILTER_H
#define VANTRA_TOOLS_SEG_FILTER_H

#include <cstdint>
#include <vector>

#include "vantra.h"

namespace seg_tool {

// Keeps the objects whose class is in `classes` (all when it is empty) and whose score is
// at least min_score (all when min_score <= 0), then of those the `max_det` highest-scoring
// ones (all when max_det <= 0; equal scores keep the earlier object). The kept objects move
// to the front in their order, object_count says how many; `ids` (null, or one per object)
// moves with them and is cut to the kept ones.
void select_objects(vantra_result* r, const std::vector<int>& classes, int max_det, float min_score = 0.0f,
                    std::vector<int32_t>* ids = nullptr);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_FILTER_H
