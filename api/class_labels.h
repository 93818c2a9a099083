// The labels of the host's objects: the names a host gave its context's classes, cut to
// the record's label field, and the default class_<id>.
#ifndef VANTRA_API_CLASS_LABELS_H
#define VANTRA_API_CLASS_LABELS_H

#include <array>
#include <cstddef>
#include <vector>

#include "vantra.h"

// One label as the record holds it, NUL-terminated; empty: the class has no name.
using class_label = std::array<char, sizeof(vantra_object::label)>;

// Copies the NUL-terminated name into *label: whole when it has at most 63 bytes, else its
// first 63 bytes less the start of a UTF-8 character that would not fit whole (bytes that
// are not UTF-8 there are cut at 63).
void copy_class_label(const char* name, class_label* label);

// Writes the label of class_id into out (sizeof(vantra_object::label) bytes): its entry in
// labels when that is not empty, else "class_<id>".
void write_object_label(const std::vector<class_label>& labels, int class_id, char* out);

#endif  // VANTRA_API_CLASS_LABELS_H
