// Photographs as cameras and programs write them: the decoder chosen by the content, every
// JPEG colour space, BMP, TIFF and WebP through OpenCV's codecs where built with them, the
// EXIF orientation applied, the pixel budget checked from the header, and a message that
// names what a refused file is.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <turbojpeg.h>
#if VANTRA_HAVE_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#endif

#include "utils/image_budget.h"
#include "utils/photo_format.h"
#include "utils/stb_impl.h"
#include "vantra.h"

namespace {

// Files beyond this are refused before they are read: no decoder takes a longer buffer.
constexpr size_t kMaxFileBytes = static_cast<size_t>(INT_MAX);

// The outcome of one decode: 3-byte pixels in the order asked for, or why not.
struct decoded {
  // The struct has no destructor, so decode() must free this or pass it on to the photo. Null
  // means the decode failed and error says why.
  uint8_t* data = nullptr;  // malloc'd
  int width = 0;
  int height = 0;
  // May differ from what data holds: a CMYK file gives 4 here, yet its pixels arrive as 3 bytes
  // each.
  int channels = 0;  // as stored
  std::string error;
};

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
  // Longer text is cut to 511 characters and still ends in a zero.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Empty when a width x height image fits the pixel budget, else why not.
std::string over_budget(const photo_kind& kind, int64_t width, int64_t height) {
  const uint64_t budget = max_image_pixels();
  // The header sizes passed in stay below 2^32, so the 64-bit product cannot wrap.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Limiting each side to INT_MAX / 4 keeps the byte count of a row of 4-byte pixels within int,
  // whatever the budget allows.
  if (width > 0 && height > 0 && width <= INT_MAX / 4 && height <= INT_MAX / 4 && pixels <= budget) return "";
  return format_text("is %s of %lldx%lld (%llu pixels), more than the %llu pixels an image may have (%s)",
                     kind.description.c_str(), static_cast<long long>(width), static_cast<long long>(height),
                     static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(budget),
                     kMaxImagePixelsVariable);
}

// Uses malloc because vantra_photo_free releases the pixels with free. The casts keep the product
// out of int, which 30000 x 30000 x 3 = 2.7 billion would overflow. Callers run over_budget on the
// size first.
uint8_t* allocate_pixels(int width, int height, int channels) {
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * channels));
}

// Reads the header first, so that the budget can refuse an image before memory for its pixels is
// taken. Each failure sets out->error, leaves out->data null and destroys the handle.
void decode_jpeg(const photo_kind& kind, const uint8_t* bytes, size_t size, bool bgr, decoded* out) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) {
    out->error = "is " + kind.description + " that cannot be decoded: no decoder";
    return;
  }
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  uint8_t* jpeg = const_cast<uint8_t*>(bytes);
  const unsigned long length = static_cast<unsigned long>(size);
  if (tjDecompressHeader3(handle, jpeg, length, &width, &height, &subsamp, &colorspace) < 0 || width < 1 ||
      height < 1) {
    // The error text belongs to the handle, so it is copied before tjDestroy.
    out->error = "is " + kind.description + " whose header cannot be read (" + tjGetErrorStr2(handle) + ")";
    tjDestroy(handle);
    return;
  }
  out->error = over_budget(kind, width, height);
  if (!out->error.empty()) {
    tjDestroy(handle);
    return;
  }
  // TurboJPEG does not turn CMYK or YCCK into RGB, so both are decoded as 4-byte CMYK and reduced
  // below. Grey needs no such step: the RGB and BGR formats repeat it in all three bytes.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  out->channels = cmyk ? 4 : colorspace == TJCS_GRAY ? 1 : 3;
  uint8_t* pixels = allocate_pixels(width, height, cmyk ? 4 : 3);
  if (pixels == nullptr) {
    out->error = "is " + kind.description + " too large for the memory left";
    tjDestroy(handle);
    return;
  }
  const int pixel_format = cmyk ? TJPF_CMYK : bgr ? TJPF_BGR : TJPF_RGB;
  // The pitch of 0 asks for rows without padding, which the loop below and apply_orientation count
  // on.
  if (tjDecompress2(handle, jpeg, length, pixels, width, 0, height, pixel_format, 0) < 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    // A warning (a file cut short, say) leaves what could be decoded, as read_image does.
    out->error = "is " + kind.description + " that cannot be decoded: " + tjGetErrorStr2(handle);
    std::free(pixels);
    tjDestroy(handle);
    return;
  }
  tjDestroy(handle);
  if (cmyk) {
    // Adobe's convention, which the common writers follow: the inks are stored inverted,
    // so a stored byte is the share of light that ink lets through.
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Works in place: pixel i is read at 4i and written at 3i, so going forwards never overwrites
    // a pixel still to be read. Pixel 0 overlaps itself, so all three results must be computed
    // before the first is stored. The buffer keeps its larger size.
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = pixels + 4 * i;
      const int k = p[3];
      // The light the ink lets through times the light black lets through, scaled back to 0..255:
      // 200 with k = 128 gives (25600 + 127) / 255 = 100.
      const uint8_t r = static_cast<uint8_t>((p[0] * k + 127) / 255);
      const uint8_t g = static_cast<uint8_t>((p[1] * k + 127) / 255);
      const uint8_t b = static_cast<uint8_t>((p[2] * k + 127) / 255);
      uint8_t* q = pixels + 3 * i;
      q[0] = bgr ? b : r;
      q[1] = g;
      q[2] = bgr ? r : b;
    }
  }
  out->data = pixels;
  out->width = width;
  out->height = height;
}

// Packed 1- to 4-channel pixels (grey, grey and alpha, R G B, R G B A) as 3 bytes in the
// order asked for, alpha dropped.
void to_three_channels(const uint8_t* src, int channels, size_t n, bool bgr, uint8_t* dst) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = src + static_cast<size_t>(channels) * i;
    uint8_t* q = dst + 3 * i;
    // Grey is the same in either order, so bgr plays no part here.
    if (channels <= 2) {
      q[0] = q[1] = q[2] = p[0];
    } else {
      // In effect bgr swaps the first and third channels, so decode_with_codecs can also use it to
      // turn B, G, R input into R, G, B.
      q[0] = bgr ? p[2] : p[0];
      q[1] = p[1];
      q[2] = bgr ? p[0] : p[2];
    }
  }
}

// Asks for the size before decoding, so that an image over the budget is refused before
// load_memory runs. The casts to int hold because decode() has already turned away anything above
// INT_MAX bytes.
void decode_png(const photo_kind& kind, const uint8_t* bytes, size_t size, bool bgr, decoded* out) {
  int width = 0, height = 0, channels = 0;
  if (!vantra_stb::info_memory(bytes, static_cast<int>(size), &width, &height, &channels)) {
    out->error = "is " + kind.description + " whose header cannot be read";
    return;
  }
  out->error = over_budget(kind, width, height);
  if (!out->error.empty()) return;
  unsigned char* pixels = vantra_stb::load_memory(bytes, static_cast<int>(size), &width, &height, &channels);
  // Pixels from load_memory go back through free_pixels on each path, and the result is copied
  // into a malloc'd buffer that vantra_photo_free can release.
  if (pixels == nullptr || channels < 1 || channels > 4) {
    if (pixels != nullptr) vantra_stb::free_pixels(pixels);
    out->error = "is " + kind.description + " that cannot be decoded (damaged or cut short)";
    return;
  }
  uint8_t* rgb = allocate_pixels(width, height, 3);
  if (rgb == nullptr) {
    vantra_stb::free_pixels(pixels);
    out->error = "is " + kind.description + " too large for the memory left";
    return;
  }
  to_three_channels(pixels, channels, static_cast<size_t>(width) * static_cast<size_t>(height), bgr, rgb);
  vantra_stb::free_pixels(pixels);
  out->data = rgb;
  out->width = width;
  out->height = height;
  out->channels = channels;
}

void decode_with_codecs(const photo_kind& kind, const uint8_t* bytes, size_t size, bool bgr, decoded* out) {
  int64_t width = 0, height = 0;
  // The size is taken from the header here, so the budget is applied before imdecode allocates
  // anything.
  if (!photo_header_size(kind.file_type, bytes, size, &width, &height)) {
    out->error = "is " + kind.description + " whose header gives no size";
    return;
  }
  out->error = over_budget(kind, width, height);
  if (!out->error.empty()) return;
#if VANTRA_HAVE_IMGCODECS
  // IMREAD_UNCHANGED: the channels as stored, and no orientation applied here (it is
  // applied once, for every kind, by the caller).
  cv::Mat image = cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(bytes)),
                               cv::IMREAD_UNCHANGED);
  // imdecode reports data it cannot read as an empty matrix.
  if (image.empty() || image.dims != 2) {
    out->error = "is " + kind.description + " that cannot be decoded (damaged, cut short or of a variant OpenCV does not read)";
    return;
  }
  if (image.depth() == CV_16U) {
    cv::Mat eight;
    // Scales 16-bit samples down with rounding: 25600 becomes 100, and 65535 rounds to 256, which
    // saturates to 255.
    image.convertTo(eight, CV_8U, 1.0 / 256.0);
    image = eight;
  }
  const int channels = image.channels();
  // The decoded size must equal the header's, since that is the size the budget was checked
  // against.
  if (image.depth() != CV_8U || channels < 1 || channels > 4 || image.cols != width || image.rows != height) {
    out->error = "is " + kind.description + " of a sample type or layout the library does not take";
    return;
  }
  uint8_t* pixels = allocate_pixels(image.cols, image.rows, 3);
  if (pixels == nullptr) {
    out->error = "is " + kind.description + " too large for the memory left";
    return;
  }
  // OpenCV's order is B, G, R (A): flip it to R, G, B first when R, G, B is wanted.
  const bool swap = channels >= 3 && !bgr;
  // Taken row by row through ptr(), as a cv::Mat may pad its rows while the output has none.
  for (int y = 0; y < image.rows; ++y) {
    to_three_channels(image.ptr<uint8_t>(y), channels, static_cast<size_t>(image.cols), swap,
                      pixels + static_cast<size_t>(y) * image.cols * 3);
  }
  out->data = pixels;
  out->width = image.cols;
  out->height = image.rows;
  out->channels = channels;
#else
  (void)bgr;
  out->error = "is " + kind.description +
               ", and this build of the library reads only JPEG and PNG files (it was built without OpenCV's image codecs)";
#endif
}

// The image turned upright as EXIF orientation `o` says (2: mirrored, 3: upside down, 4:
// mirrored upside down, 5: mirrored on the main diagonal, 6: turned a quarter to the left,
// 7: mirrored on the other diagonal, 8: turned a quarter to the right).
bool apply_orientation(int o, decoded* d) {
  // Nothing to turn: d keeps the buffer it has.
  if (o <= 1 || o > 8) return true;
  // Orientations 5 to 8 exchange the sides: a stored 4000x3000 image with orientation 6 becomes
  // 3000x4000.
  const bool turns = o >= 5;
  const int w = turns ? d->height : d->width;
  const int h = turns ? d->width : d->height;
  uint8_t* out = allocate_pixels(w, h, 3);
  // d is left as it was, so the caller still has its pixels to free.
  if (out == nullptr) return false;
  const cv::Mat src(d->height, d->width, CV_8UC3, d->data);
  // dst wraps out with exactly the size and type each operation below produces, so OpenCV writes
  // into it. With a wrong w or h it would allocate a matrix of its own and leave out unfilled.
  cv::Mat dst(h, w, CV_8UC3, out);
  switch (o) {
    case 2: cv::flip(src, dst, 1); break;
    case 3: cv::flip(src, dst, -1); break;
    case 4: cv::flip(src, dst, 0); break;
    case 5: cv::transpose(src, dst); break;
    // The stored picture lies turned to the left, so a clockwise quarter turn sets it upright;
    // case 8 is the reverse.
    case 6: cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE); break;
    case 7: {
      // Transposing and then flipping both axes mirrors on the other diagonal: rows ab, cd become
      // ac, bd and then db, ca.
      cv::transpose(src, dst);
      cv::flip(dst, dst, -1);
      break;
    }
    case 8: cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE); break;
  }
  // src still refers to the old pixels, so they are freed only once the turn is done.
  std::free(d->data);
  d->data = out;
  d->width = w;
  d->height = h;
  return true;
}

// A struct_size larger than this library's record passes, a smaller one does not, so no field is
// written beyond the caller's memory.
bool record_ok(const vantra_photo* photo) {
  return photo != nullptr && photo->struct_size >= sizeof(vantra_photo) && photo->version == 1;
}

// Overwrites data without freeing it, so a record that still holds pixels must go through
// vantra_photo_free before it is used again. struct_size and version are left alone.
void clear_photo(vantra_photo* photo, int32_t format) {
  photo->data = nullptr;
  photo->width = 0;
  photo->height = 0;
  photo->format = format;
  photo->file_type = VANTRA_FILE_UNKNOWN;
  photo->orientation = 1;
  photo->file_channels = 0;
  std::memset(photo->message, 0, sizeof photo->message);
}

// A reason too long for message is cut and still ends in a zero. Reasons begin with a verb, so
// they can follow a file's name.
int refuse(vantra_photo* photo, const std::string& why) {
  std::snprintf(photo->message, sizeof photo->message, "%s", why.c_str());
  return -2;
}

// Expects a cleared photo with its format already set, since the format decides the byte order.
// The pixels reach the photo only after the last step that can fail.
int decode(const uint8_t* bytes, size_t size, vantra_photo* photo) {
  const bool bgr = photo->format == VANTRA_PIXEL_BGR888;
  const photo_kind kind = identify_photo(bytes, size);
  photo->file_type = kind.file_type;
  // Must come before the decoders, which pass the size on as an int.
  if (size > kMaxFileBytes) return refuse(photo, "is " + kind.description + " of more than 2 GiB");
  decoded d;
  switch (kind.file_type) {
    case VANTRA_FILE_JPEG:
      decode_jpeg(kind, bytes, size, bgr, &d);
      break;
    case VANTRA_FILE_PNG:
      decode_png(kind, bytes, size, bgr, &d);
      break;
    case VANTRA_FILE_BMP:
    case VANTRA_FILE_TIFF:
    case VANTRA_FILE_WEBP:
      decode_with_codecs(kind, bytes, size, bgr, &d);
      break;
    case VANTRA_FILE_UNKNOWN:
      return refuse(photo, "is " + kind.description);
    default:
      return refuse(photo, "is " + kind.description +
                               ", which the library does not decode (it reads JPEG, PNG, BMP, TIFF and WebP images)");
  }
  // Null data is the one sign of failure that all three decoders share.
  if (d.data == nullptr) return refuse(photo, d.error);
  photo->file_channels = d.channels;
  // Read from the file's bytes, not from the decoded pixels, which are still as stored; BMP and
  // TIFF give 1 and stay as decoded.
  const int orientation = photo_exif_orientation(kind.file_type, bytes, size);
  if (!apply_orientation(orientation, &d)) {
    std::free(d.data);
    return refuse(photo, "is " + kind.description + " too large for the memory left");
  }
  photo->orientation = orientation;
  photo->data = d.data;
  photo->width = d.width;
  photo->height = d.height;
  return VANTRA_OK;
}

}  // namespace

extern "C" {

int vantra_decode_photo(const void* bytes, size_t size, int32_t format, vantra_photo* photo) {
  if (!record_ok(photo)) return VANTRA_ERR_ARGUMENT;
  // Null bytes with size 0 are let through and end in the refusal for an empty file, not in an
  // argument error.
  if ((bytes == nullptr && size > 0) || (format != VANTRA_PIXEL_RGB888 && format != VANTRA_PIXEL_BGR888))
    return VANTRA_ERR_ARGUMENT;
  clear_photo(photo, format);
  try {
    return decode(static_cast<const uint8_t*>(bytes), size, photo);
  } catch (const std::bad_alloc&) {
    // Undoes what decode() may have filled in before the exception, such as file_type, so that
    // only the format and the message remain.
    clear_photo(photo, format);
    return refuse(photo, "could not be decoded: out of memory");
  } catch (const cv::Exception& e) {
    clear_photo(photo, format);
    return refuse(photo, std::string("could not be decoded: ") + e.what());
  }
}

int vantra_read_photo(const char* path, int32_t format, vantra_photo* photo) {
  if (path == nullptr || !record_ok(photo) || (format != VANTRA_PIXEL_RGB888 && format != VANTRA_PIXEL_BGR888))
    return VANTRA_ERR_ARGUMENT;
  clear_photo(photo, format);
  struct stat st;
  // The kind of file is settled before fopen, because opening a FIFO for reading would wait for a
  // writer.
  if (::stat(path, &st) != 0) return refuse(photo, std::string("cannot be opened: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse(photo, "is a folder");
  if (!S_ISREG(st.st_mode)) return refuse(photo, "is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return refuse(photo, "is a file of more than 2 GiB");
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return refuse(photo, std::string("cannot be opened: ") + std::strerror(errno));
  std::vector<uint8_t> bytes;
  try {
    // Caught here, as the handler in vantra_decode_photo does not cover this allocation and the
    // file has to be closed.
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    return refuse(photo, "is too large for the memory left");
  }
  // An empty file skips fread and goes on to vantra_decode_photo, which refuses it as empty.
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error || got != bytes.size()) return refuse(photo, "cannot be read: " + std::string(std::strerror(errno)));
  // The pixels get a buffer of their own, so bytes may go when this returns.
  return vantra_decode_photo(bytes.data(), bytes.size(), format, photo);
}

// Can be called twice, or on a refused photo: data is null then, and free does nothing with null.
void vantra_photo_free(vantra_photo* photo) {
  if (photo == nullptr) return;
  std::free(photo->data);
  photo->data = nullptr;
  photo->width = 0;
  photo->height = 0;
}

}  // extern "C"
