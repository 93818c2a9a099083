"""A small COCO segmentation evaluator for the tests: run-length masks decoded, detections
matched to ground truth by mask IoU per image and category, AP averaged over the IoU
thresholds 0.50 to 0.95 with 101-point interpolated precision, as COCO scores "segm"."""

import numpy as np


def decode_compressed(text):
    """The run-length counts of COCO's compressed text."""
    counts, i = [], 0
    data = text.encode("ascii")
    while i < len(data):
        x, shift, more = 0, 0, True
        while more:
            c = data[i] - 48
            x |= (c & 0x1F) << shift
            more = bool(c & 0x20)
            i += 1
            shift += 5
            if not more and c & 0x10:
                x |= -1 << shift
        if len(counts) > 2:
            x += counts[-2]
        counts.append(x)
    return counts


def mask_of(segmentation):
    """The H x W bool mask of a run-length segmentation (compressed text or a list)."""
    height, width = segmentation["size"]
    counts = segmentation["counts"]
    if isinstance(counts, str):
        counts = decode_compressed(counts)
    flat = np.zeros(height * width, dtype=bool)
    position, value = 0, False
    for run in counts:
        flat[position:position + run] = value
        position += run
        value = not value
    assert position == height * width, "counts cover %d of %d pixels" % (position, height * width)
    return flat.reshape(width, height).T  # column-major


def _iou(a, b):
    union = np.logical_or(a, b).sum()
    return np.logical_and(a, b).sum() / union if union else 0.0


def segm_ap(ground_truth, results):
    """COCO's segmentation AP (0 to 1) of results (a list of entries) on ground_truth (a dict
    with "annotations", each with image_id, category_id and segmentation). Detections whose
    image or category the ground truth lacks match nothing."""
    truth = {}
    for a in ground_truth["annotations"]:
        truth.setdefault((a["image_id"], a["category_id"]), []).append(mask_of(a["segmentation"]))
    categories = sorted({key[1] for key in truth})
    thresholds = np.linspace(0.5, 0.95, 10)
    aps = []
    for t in thresholds:
        for category in categories:
            gt_count = sum(len(v) for k, v in truth.items() if k[1] == category)
            dets = sorted((r for r in results if r["category_id"] == category),
                          key=lambda r: -r["score"])
            used = {key: [False] * len(v) for key, v in truth.items()}
            hits = []
            for d in dets:
                key = (d["image_id"], category)
                mask = mask_of(d["segmentation"])
                best, best_iou = -1, t
                for j, g in enumerate(truth.get(key, [])):
                    iou = _iou(mask, g)
                    if not used[key][j] and iou >= best_iou:
                        best, best_iou = j, iou
                if best >= 0:
                    used[key][best] = True
                hits.append(best >= 0)
            tp = np.cumsum(hits)
            recall = tp / gt_count if len(hits) else np.zeros(0)
            precision = tp / np.arange(1, len(hits) + 1) if len(hits) else np.zeros(0)
            # Precision made monotone, read at 101 recall points.
            precision = np.maximum.accumulate(precision[::-1])[::-1] if len(hits) else precision
            points = []
            for r in np.linspace(0, 1, 101):
                k = np.searchsorted(recall, r, side="left")
                points.append(precision[k] if k < len(precision) else 0.0)
            aps.append(np.mean(points))
    return float(np.mean(aps)) if aps else 0.0
