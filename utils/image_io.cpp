// Image files: JPEG through TurboJPEG, PNG (and anything stb recognises) through stb, and
// headerless ".data" dumps.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <turbojpeg.h>

#include "utils/file_utils.h"
#include "utils/image_budget.h"
#include "utils/image_utils.h"
#include "utils/log.h"
#include "utils/stb_impl.h"

namespace {

// Moves images between files and records, choosing the codec by the text after the path's last
// dot. A reader fills the record's data buffer when there is one; otherwise it allocates one,
// which the caller must free. For compressed files, the size found in the header is held against
// the pixel budget before decoding. Record fields change only once a read has succeeded, though a
// failed read may already have written into the caller's buffer. Writers take the byte count from
// dimensions and format, not from the size field.
const char* const subsampName[] = {"4:4:4", "4:2:2", "4:2:0", "Grayscale", "4:4:0", "4:1:1"};
// Both tables are indexed by TurboJPEG's own codes, so their order must not change: code 2 is
// 4:2:0 in the first and GRAY here.
const char* const colorspaceName[] = {"RGB", "YCbCr", "GRAY", "CMYK", "YCCK"};

// The bound comes from the array itself, so code 6 in the six-entry subsampling table yields
// "unknown". Negative codes are caught before the cast would turn them into huge indexes.
template <size_t N>
const char* table_name(const char* const (&table)[N], int code) {
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : "unknown";
}

bool is_one_of(const char* ext, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (strcmp(ext, name) == 0) return true;
  }
  return false;
}

// Only these spellings match. A file ending in ".Jpg" is read through stb instead, and write_image
// refuses that name.
bool is_jpeg_ext(const char* ext) { return is_one_of(ext, {".jpg", ".jpeg", ".JPG", ".JPEG"}); }
bool is_png_ext(const char* ext) { return is_one_of(ext, {".png", ".PNG"}); }

// A caller-supplied buffer is used as it is, but when the record states its size, a size
// below what the file needs is refused rather than written past.
bool caller_buffer_too_small(const image_buffer_t* image, int64_t needed) {
  // A size of 0 or less counts as unstated and passes, so a caller who leaves it unset must
  // provide enough room.
  if (image->data == nullptr || image->size <= 0 || image->size >= needed) return false;
  log_printf("image buffer too small: size=%d need=%lld\n", image->size, static_cast<long long>(needed));
  return true;
}

// A dump has no header, so width, height and format stay as the caller set them. The size field
// leaves out the terminator: a 100-byte file takes a 101-byte buffer, and a newly allocated one is
// recorded as 100.
int read_image_raw(const char* path, image_buffer_t* image) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    log_printf("fopen %s fail!\n", path);
    return -1;
  }
  long length = measure_stream(file);
  if (length < 0) {
    log_printf("fread %s fail!\n", path);
    fclose(file);
    return -1;
  }
  // One byte more than the file, so that the content also reads as a string.
  if (caller_buffer_too_small(image, static_cast<int64_t>(length) + 1)) {
    fclose(file);
    return -1;
  }
  unsigned char* buffer = image->data;
  bool allocated = false;
  if (buffer == nullptr) {
    buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
    allocated = true;
  }
  if (buffer == nullptr ||
      fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    log_printf("fread %s fail!\n", path);
    // A buffer supplied by the caller is never freed here.
    if (allocated) free(buffer);
    fclose(file);
    return -1;
  }
  buffer[length] = 0;
  fclose(file);
  if (allocated) {
    image->data = buffer;
    image->size = static_cast<int>(length);
  }
  return 0;
}

int read_image_jpeg(const char* path, image_buffer_t* image) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    log_printf("open input file failure\n");
    return -1;
  }
  long length = measure_stream(file);
  if (length < 0) {
    log_printf("determining input file size failure\n");
    fclose(file);
    return -1;
  }
  if (length == 0) {
    log_printf("determining input file size, Input file contains no data\n");
    fclose(file);
    return -1;
  }
  unsigned char* jpeg = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
  if (jpeg == nullptr) {
    log_printf("allocating JPEG buffer\n");
    fclose(file);
    return -1;
  }
  // Asks for one item of the full length, so a short read returns 0 and counts as failure.
  if (fread(jpeg, static_cast<size_t>(length), 1, file) < 1) {
    log_printf("reading input file");
    free(jpeg);
    fclose(file);
    return -1;
  }
  fclose(file);

  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) {
    free(jpeg);
    return -1;
  }
  const unsigned long jpeg_size = static_cast<unsigned long>(length);
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  // Releases the decoder and the compressed bytes only. An output buffer allocated here must be
  // freed before calling it.
  auto fail = [&]() {
    tjDestroy(handle);
    free(jpeg);
    return -1;
  };
  auto read_header = [&]() {
    // A header cut short may come back "successful" with no size at all: refuse it too.
    if (tjDecompressHeader3(handle, jpeg, jpeg_size, &width, &height, &subsamp, &colorspace) < 0 ||
        width < 1 || height < 1) {
      log_printf("header file error, errorStr:%s, errorCode:%d\n", tjGetErrorStr(),
             tjGetErrorCode(handle));
      return false;
    }
    return true;
  };
  if (!read_header()) return fail();
  // The crop size is only printed: 1930x1080 shows as 1920x1072, yet the full image is decoded.
  log_printf("origin size=%dx%d crop size=%dx%d\n", width, height, width / 16 * 16, height / 16 * 16);
  if (!read_header()) return fail();
  log_printf("input image: %d x %d, subsampling: %s, colorspace: %s, orientation: %d\n", width, height,
         table_name(subsampName, subsamp), table_name(colorspaceName, colorspace), 1);
  if (!image_within_pixel_budget(path, width, height)) return fail();

  // Worked out in 64 bits because a raised budget can exceed an int: 30000x30000 needs 2700000000
  // bytes, and the size field could not hold that.
  const int64_t needed = static_cast<int64_t>(width) * height * 3;
  if (caller_buffer_too_small(image, needed)) return fail();
  unsigned char* out = image->data;
  bool allocated = false;
  if (out == nullptr) {
    // Zeroed, so that whatever a damaged file leaves undecoded reads as black.
    out = needed > 0 && needed <= INT_MAX ? static_cast<unsigned char*>(calloc(static_cast<size_t>(needed), 1))
                                         : nullptr;
    if (out == nullptr) {
      log_printf("sw_out_buf is NULL\n");
      return fail();
    }
    allocated = true;
  } else if (needed > INT_MAX) {
    // Reached only with a caller's buffer of unstated size; a stated one is smaller than this need
    // and was refused above.
    log_printf("sw_out_buf is NULL\n");
    return fail();
  }

  // Pitch 0 means rows of exactly width * 3 bytes, the tight packing that image records require.
  if (tjDecompress2(handle, jpeg, jpeg_size, out, width, 0, height, TJPF_RGB, 0) < 0) {
    // After a mere warning the decoded pixels are kept, so a slightly damaged file still gives an
    // image.
    if (tjGetErrorCode(handle) != TJERR_WARNING) {
      log_printf("error : decompress to yuv failed, errorStr:%s, errorCode:%d\n", tjGetErrorStr(),
             tjGetErrorCode(handle));
      if (allocated) free(out);
      return fail();
    }
    log_printf("warning : errorStr:%s, errorCode:%d\n", tjGetErrorStr(), tjGetErrorCode(handle));
  }
  tjDestroy(handle);
  free(jpeg);

  image->width = width;
  image->height = height;
  image->format = PIXEL_FORMAT_RGB888;
  image->data = out;
  // This also replaces the size stated for a caller's buffer. On the next read into the same
  // record it is taken as the capacity, so a larger image is then refused.
  image->size = static_cast<int>(needed);
  return 0;
}

int read_image_stb(const char* path, image_buffer_t* image) {
  int width = 0, height = 0, components = 0;
  // The header's size is checked before stb takes any pixel memory.
  if (vantra_stb::info(path, &width, &height, &components) && !image_within_pixel_budget(path, width, height)) {
    return -1;
  }
  // Also reached when info could not read the header; a null result then ends the read.
  unsigned char* pixels = vantra_stb::load(path, &width, &height, &components);
  if (pixels == nullptr) {
    log_printf("error: read image %s fail\n", path);
    return -1;
  }
  const int64_t pixel_count = static_cast<int64_t>(width) * height;
  // Grey with alpha has no format of its own: widen it to RGBA.
  const int out_components = components == 2 ? 4 : components;
  // For a 100x50 grey image with alpha, stb holds 10000 bytes while the widened output needs
  // 20000.
  const int64_t needed = pixel_count * out_components;
  if (needed <= 0 || needed > INT_MAX || caller_buffer_too_small(image, needed)) {
    // caller_buffer_too_small prints its own line, so only the other refusals are logged here.
    if (needed <= 0 || needed > INT_MAX) log_printf("error: read image %s fail\n", path);
    vantra_stb::free_pixels(pixels);
    return -1;
  }

  unsigned char* out = image->data;
  if (components == 2) {
    unsigned char* rgba = out != nullptr ? out : static_cast<unsigned char*>(malloc(static_cast<size_t>(needed)));
    if (rgba == nullptr) {
      log_printf("error: read image %s fail\n", path);
      vantra_stb::free_pixels(pixels);
      return -1;
    }
    // Pixel 3 is read from bytes 6 and 7 and written to bytes 12 to 15, its alpha last.
    for (int64_t i = 0; i < pixel_count; i++) {
      const unsigned char grey = pixels[i * 2];
      rgba[i * 4 + 0] = grey;
      rgba[i * 4 + 1] = grey;
      rgba[i * 4 + 2] = grey;
      rgba[i * 4 + 3] = pixels[i * 2 + 1];
    }
    vantra_stb::free_pixels(pixels);
    out = rgba;
  } else if (out != nullptr) {
    memcpy(out, pixels, static_cast<size_t>(needed));
    vantra_stb::free_pixels(pixels);
  } else {
    // stb allocates with the standard allocator, so the caller's free releases it.
    out = pixels;
  }

  image->width = width;
  image->height = height;
  image->data = out;
  if (out_components == 4) {
    image->format = PIXEL_FORMAT_RGBA8888;
  } else if (out_components == 1) {
    image->format = PIXEL_FORMAT_GRAY8;
  } else {
    image->format = PIXEL_FORMAT_RGB888;
  }
  return 0;
}

// Failures after the compressor exists set ret instead of returning, so the buffer and handle are
// released on each path.
int write_image_jpeg(const char* path, const image_buffer_t* image) {
  if (image->format != PIXEL_FORMAT_RGB888) {
    log_printf("write_image_jpeg: pixel format %d not support\n", image->format);
    return -1;
  }
  // get_image_size gives 0 for an empty image or a byte count beyond an int, so both stop here.
  if (image->data == nullptr || get_image_size(image) <= 0) return -1;
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return -1;
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  int ret = 0;
  // With jpeg null on entry, TurboJPEG allocates the output itself, which is why tjFree and not
  // free releases it. The output is 4:2:2 at quality 95.
  if (tjCompress2(handle, image->data, image->width, 0, image->height, TJPF_RGB, &jpeg, &jpeg_size,
                  TJSAMP_422, 95, 0) < 0) {
    log_printf("write_image_jpeg: compress fail, errorStr:%s\n", tjGetErrorStr());
    ret = -1;
  } else if (jpeg == nullptr || jpeg_size == 0 || jpeg_size > UINT_MAX) {
    ret = -1;
  } else if (write_data_to_file(path, reinterpret_cast<const char*>(jpeg),
                                static_cast<unsigned int>(jpeg_size)) != 0) {
    ret = -1;
  }
  if (jpeg != nullptr) tjFree(jpeg);
  tjDestroy(handle);
  return ret;
}

int write_image_png(const char* path, const image_buffer_t* image) {
  // The encoder takes 3 bytes per pixel: anything but RGB888 would be misread or read past
  // its end.
  if (image->format != PIXEL_FORMAT_RGB888) {
    log_printf("write_image_png: pixel format %d not support\n", image->format);
    return -1;
  }
  if (image->data == nullptr || get_image_size(image) <= 0) return -1;
  return vantra_stb::write_png(path, image->width, image->height, 3, image->data);
}

}  // namespace

// The last dot may lie in a directory name: "shots.v2/img" gives ".v2/img". Such unrecognised
// endings go to stb, which judges by content; a path without a dot is refused.
int read_image(const char* path, image_buffer_t* image) {
  if (path == nullptr || image == nullptr) return -1;
  const char* ext = strrchr(path, '.');
  if (ext == nullptr) return -1;
  if (strcmp(ext, ".data") == 0) return read_image_raw(path, image);
  if (is_jpeg_ext(ext)) return read_image_jpeg(path, image);
  return read_image_stb(path, image);
}

// Unlike reading, an unrecognised ending fails here, since nothing else would tell which format to
// write.
int write_image(const char* path, const image_buffer_t* image) {
  if (path == nullptr || image == nullptr) return -1;
  log_printf("write_image path: %s width=%d height=%d channel=%d data=%p\n", path, image->width,
         image->height, 3, static_cast<void*>(image->data));
  const char* ext = strrchr(path, '.');
  if (ext == nullptr) return -1;
  if (is_png_ext(ext)) return write_image_png(path, image);
  if (is_jpeg_ext(ext)) return write_image_jpeg(path, image);
  if (strcmp(ext, ".data") == 0 || strcmp(ext, ".DATA") == 0) {
    // A 640x480 NV12 image writes 460800 bytes. Neither dimensions nor format are stored, so
    // whoever reads the dump must know them.
    int size = get_image_size(image);
    if (size <= 0) return -1;
    return write_data_to_file(path, reinterpret_cast<const char*>(image->data),
                              static_cast<unsigned int>(size));
  }
  return -1;
}
