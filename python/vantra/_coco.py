"""COCO results: category ids as vantra-seg --coco gives them, and compressed run-length
counts."""

import numbers

COCO_CLASS_COUNT = 80

# The COCO category id of each of the 80 classes of a COCO-trained model (1 to 90, with the
# gaps of the COCO category list). vantra-seg --coco uses the same ids; a test compares them.
COCO_CATEGORY_IDS = (
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27,
    28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 67, 70, 72, 73, 74, 75, 76, 77, 78, 79, 80,
    81, 82, 84, 85, 86, 87, 88, 89, 90)
assert len(COCO_CATEGORY_IDS) == COCO_CLASS_COUNT


def category_id(class_id, category_ids, class_count):
    """The category id of class_id, or None when it has none.

    ``category_ids`` maps class k to its id: a sequence (entry k; a ground truth's category
    ids in ascending order, as vantra-seg --coco-gt takes them) or a mapping. None gives
    vantra-seg's ids without a ground truth: the COCO ids for an 80-class model, k + 1 for
    any other.
    """
    if class_id < 0:
        return None
    if category_ids is None:
        if class_count == COCO_CLASS_COUNT and class_id < COCO_CLASS_COUNT:
            return COCO_CATEGORY_IDS[class_id]
        return class_id + 1
    if hasattr(category_ids, "keys"):
        found = category_ids.get(class_id)
    else:
        found = category_ids[class_id] if class_id < len(category_ids) else None
    if found is None:
        return None
    if not isinstance(found, numbers.Integral) or isinstance(found, bool):
        raise TypeError("category ids are integers, not %r (class %d)" % (found, class_id))
    return int(found)


def compressed_counts(counts):
    """COCO's compressed text of run-length counts (what pycocotools' loadRes takes)."""
    out = bytearray()
    for i, count in enumerate(counts):
        x = count - counts[i - 2] if i > 2 else count
        more = True
        while more:
            c = x & 0x1F
            x >>= 5  # Python's shift keeps the sign, as the format wants
            more = x != -1 if c & 0x10 else x != 0
            if more:
                c |= 0x20
            out.append(c + 48)
    return out.decode("ascii")
