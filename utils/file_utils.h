// Whole-file and text-line helpers.
#ifndef VANTRA_UTILS_FILE_UTILS_H
#define VANTRA_UTILS_FILE_UTILS_H

#include <cstdio>

#include "utils/export.h"

// Reads a whole file into a new malloc'd buffer one byte longer than the file (last byte 0).
// Returns the length, or -1 (out_data is then left alone).
VANTRA_EXPORT int read_data_from_file(const char* path, char** out_data);

// Reads a whole file into a new malloc'd buffer of exactly its length; null on failure.
VANTRA_EXPORT unsigned char* load_model(const char* filename, int* model_size);
// Writes size bytes; 0 on success, -1 when the file cannot be opened or written completely.
VANTRA_EXPORT int write_data_to_file(const char* path, const char* data, unsigned int size);
// Number of '\n' bytes in the stream plus one; rewinds the stream.
VANTRA_EXPORT int count_lines(FILE* file);
VANTRA_EXPORT char** read_lines_from_file(const char* filename, int* line_count);
VANTRA_EXPORT void free_lines(char** lines, int line_count);

// Length of an open stream from a seek to its end; the stream is left at its start.
// -1 when the length cannot be determined: a directory, a pipe or a terminal cannot be
// measured this way, and a file of 2 GiB or more does not fit the int32 lengths (one
// byte is kept for the terminator some readers add).
long measure_stream(FILE* file);

#endif  // VANTRA_UTILS_FILE_UTILS_H
