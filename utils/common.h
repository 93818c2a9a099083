// Shared definitions of the library's units.
#ifndef VANTRA_UTILS_COMMON_H
#define VANTRA_UTILS_COMMON_H

// Marks a function that hosts may call: the export list of the shared library names it.
#define VANTRA_EXPORT __attribute__((visibility("default")))

#endif  // VANTRA_UTILS_COMMON_H
