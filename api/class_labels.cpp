// Class names as object labels: cut at a character boundary, or the default class_<id>.
#include "api/class_labels.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxLabelBytes = sizeof(class_label) - 1;  // 63, the NUL after them

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the UTF-8 character a lead byte starts (1 for ASCII and for bytes that
// start none).
size_t sequence_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Where a name of more than kMaxLabelBytes bytes is cut: before the character that byte
// kMaxLabelBytes belongs to, when that character starts at most three bytes earlier and
// runs past the field.
size_t cut_position(const unsigned char* name) {
  size_t lead = kMaxLabelBytes;
  while (lead > kMaxLabelBytes - 3 && is_continuation(name[lead])) --lead;
  if (is_continuation(name[lead])) return kMaxLabelBytes;
  return lead + sequence_length(name[lead]) > kMaxLabelBytes ? lead : kMaxLabelBytes;
}

}  // namespace

void copy_class_label(const char* name, class_label* label) {
  const size_t length = strnlen(name, kMaxLabelBytes + 1);
  const size_t kept = length <= kMaxLabelBytes ? length : cut_position(reinterpret_cast<const unsigned char*>(name));
  std::memcpy(label->data(), name, kept);
  std::memset(label->data() + kept, 0, label->size() - kept);
}

void write_object_label(const std::vector<class_label>& labels, int class_id, char* out) {
  if (class_id >= 0 && static_cast<size_t>(class_id) < labels.size() && labels[class_id][0] != '\0') {
    std::memcpy(out, labels[class_id].data(), sizeof(class_label));
    return;
  }
  snprintf(out, sizeof(class_label), "class_%d", class_id);
}
