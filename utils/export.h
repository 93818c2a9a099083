// The mark of a function that hosts may call.
#ifndef VANTRA_UTILS_EXPORT_H
#define VANTRA_UTILS_EXPORT_H

// Marks a function that hosts may call: the export list of the shared library names it.
#define VANTRA_EXPORT __attribute__((visibility("default")))

#endif  // VANTRA_UTILS_EXPORT_H
