// Photographs read by vantra_read_photo / vantra_decode_photo: the decoder chosen by the
// content, the same pixels read_image gives for JPEG and PNG, EXIF orientation, CMYK and
// YCCK JPEG, OpenCV's codecs for BMP, TIFF and WebP, the pixel budget from the header, and
// messages that say what a refused file is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if VANTRA_HAVE_IMGCODECS
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include "support/test_util.h"
#include "utils/image_utils.h"
#include "utils/stb_impl.h"
#include "vantra.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sides differ so that a swapped width and height shows up in every size and pixel check.
constexpr int kW = 24, kH = 16;

// R, G, B bytes that differ from pixel to pixel, smooth enough for JPEG.
Bytes gradient(int w = kW, int h = kH) {
  // At the default 24 x 16 no channel wraps: red peaks at 230, green at 225, and blue falls to 255
  // - 115 - 75 = 65. A much larger size would wrap the bytes and put hard edges into the image.
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 10);
      p[1] = static_cast<uint8_t>(y * 15);
      p[2] = static_cast<uint8_t>(255 - x * 5 - y * 5);
    }
  return px;
}

// Compresses tightly packed rows (the pitch of 0) at quality 95. TurboJPEG allocates the output
// because `out` starts null, so the bytes are copied into a vector before tjFree releases them.
Bytes jpeg_of(const Bytes& px, int w, int h, int pixel_format) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Grey input needs the grey subsampling to give a one-component file. Other formats use 4:4:4,
  // which keeps chroma at full resolution so that neighbouring pixels do not share colour.
  const int subsamp = pixel_format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
  EXPECT_EQ(tjCompress2(tj, px.data(), w, 0, h, pixel_format, &out, &size, subsamp, 95, 0), 0);
  Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// Goes through a temporary file because the writer takes a path. PNG is lossless, so tests may
// compare decoded pixels with `px` exactly.
Bytes png_of(const Bytes& px, int w, int h, int components) {
  const std::string path = test_temp_path(".png");
  EXPECT_NE(vantra_stb::write_png(path.c_str(), w, h, components, px.data()), 0);
  return read_file(path);
}

// Appends the low 16 bits of v in the chosen byte order; the casts drop anything higher, which
// put32 relies on when it passes a shifted value.
void put16(Bytes* b, uint32_t v, bool big) {
  b->push_back(static_cast<uint8_t>(big ? v >> 8 : v));
  b->push_back(static_cast<uint8_t>(big ? v : v >> 8));
}
// Writes the half that comes first in the chosen order, then the other: 8 becomes 00 00 00 08 when
// big and 08 00 00 00 when little.
void put32(Bytes* b, uint32_t v, bool big) {
  put16(b, big ? v >> 16 : v & 0xFFFF, big);
  put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// A TIFF structure with one directory of SHORT entries (tag, value).
Bytes tiff_block(const std::vector<std::pair<uint16_t, uint16_t>>& entries, bool big) {
  // "MM" announces big-endian and "II" little-endian; every later number has to follow the same
  // choice.
  Bytes b = {static_cast<uint8_t>(big ? 'M' : 'I'), static_cast<uint8_t>(big ? 'M' : 'I')};
  put16(&b, 42, big);
  // The directory's offset counts from the start of this block: it follows the 8-byte header
  // directly.
  put32(&b, 8, big);
  put16(&b, static_cast<uint32_t>(entries.size()), big);
  for (const auto& e : entries) {
    put16(&b, e.first, big);
    // Field type 3 is SHORT, and the count after it says one value.
    put16(&b, 3, big);
    put32(&b, 1, big);
    // A value shorter than four bytes sits at the start of the four-byte field in both byte
    // orders, so the padding always follows it. Writing the value with put32 would misplace it in
    // big-endian blocks.
    put16(&b, e.second, big);
    put16(&b, 0, big);
  }
  // A next-directory offset of zero ends the chain. With one entry the block is 8 + 2 + 12 + 4 =
  // 26 bytes.
  put32(&b, 0, big);
  return b;
}

// The JPEG with an EXIF APP1 segment after its start marker.
Bytes with_exif(const Bytes& jpeg, int orientation, bool big) {
  Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = tiff_block({{0x0112, static_cast<uint16_t>(orientation)}}, big);
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  // The start marker is two bytes, and the new segment goes in right behind it, ahead of the
  // segments the encoder wrote.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xE1);
  // The segment length is big-endian whatever order the TIFF block uses, and counts its own two
  // bytes but not the marker: 6 + 26 + 2 = 34 here.
  put16(&out, static_cast<uint32_t>(exif.size() + 2), true);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The CRC that PNG chunks carry, computed bit by bit: the register starts at all ones and is
// inverted at the end.
uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The PNG with an eXIf chunk after its header chunk.
Bytes with_png_exif(const Bytes& png, int orientation) {
  const Bytes tiff = tiff_block({{0x0112, static_cast<uint16_t>(orientation)}}, true);
  Bytes chunk;
  // A PNG chunk's length counts its data alone, not the type, the CRC or itself.
  put32(&chunk, static_cast<uint32_t>(tiff.size()), true);
  const size_t type_at = chunk.size();
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  // The CRC covers the type and the data but not the length, hence the start at type_at.
  put32(&chunk, crc32_of(chunk.data() + type_at, chunk.size() - type_at), true);
  // 33 is the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC. IHDR must
  // stay the first chunk, so eXIf can go in no earlier.
  Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// Owns one photo record for the length of a scope, so a failed ASSERT still releases it. Use a
// fresh one for each decode and do not copy it: a copy would hold the same data pointer, and both
// destructors would pass it to vantra_photo_free.
struct Photo {
  vantra_photo record;
  int rc = 0;
  Photo() {
    // Zeroing comes first, because it would wipe the size and version that the caller has to fill
    // in. It also leaves data null for the destructor if no decode takes place.
    std::memset(&record, 0, sizeof record);
    record.struct_size = sizeof record;
    record.version = 1;
  }
  ~Photo() { vantra_photo_free(&record); }
  Bytes pixels() const {
    // Rows are taken as packed, three bytes a pixel with no padding. A refused photo gives an
    // empty vector, so a pixel comparison fails instead of reading through null.
    return record.data == nullptr ? Bytes() : Bytes(record.data, record.data + static_cast<size_t>(record.width) * record.height * 3);
  }
  std::string message() const { return record.message; }
};

// Keeps the return code in the Photo beside its record, so that each test can check both and print
// the message.
void decode(const Bytes& bytes, Photo* p, int format = VANTRA_PIXEL_RGB888) {
  p->rc = vantra_decode_photo(bytes.data(), bytes.size(), format, &p->record);
}

Bytes reversed_pixels(const Bytes& px) {
  Bytes out = px;
  // Swaps the first and third byte of each pixel, which turns RGB into BGR and back. The bound i +
  // 2 stops before an incomplete pixel and handles an empty vector.
  for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  return out;
}

// Gives the reference pixels from the library's other reader, read_image. Its console output is
// captured to keep the test log quiet, and its buffer is released here with free.
Bytes read_image_pixels(const std::string& path) {
  image_buffer_t img = {};
  std::string ignored = capture_stdout([&] { EXPECT_EQ(read_image(path.c_str(), &img), 0) << path; });
  Bytes px(img.data, img.data + static_cast<size_t>(img.width) * img.height * 3);
  std::free(img.data);
  return px;
}

TEST(ReadPhoto, JpegAndPngGiveReadImagesPixelsWhateverTheNameAndBgrReversed) {
  const Bytes px = gradient();
  const struct {
    const char* kind;
    Bytes bytes;
    int type;
    const char* right_name;
  } cases[] = {{"JPEG", jpeg_of(px, kW, kH, TJPF_RGB), VANTRA_FILE_JPEG, ".jpg"},
               {"PNG", png_of(px, kW, kH, 3), VANTRA_FILE_PNG, ".png"}};
  // The same bytes are stored under a fitting and a misleading extension. The RGB read uses the
  // misleading one, so a decoder picked by name would fail there; the reference and the BGR read
  // use the fitting one.
  for (const auto& c : cases) {
    const std::string right = test_temp_path(c.right_name);
    const std::string wrong = test_temp_path(c.type == VANTRA_FILE_PNG ? ".jpg" : ".png");
    ASSERT_TRUE(write_bytes_file(right, c.bytes));
    ASSERT_TRUE(write_bytes_file(wrong, c.bytes));
    const Bytes expected = read_image_pixels(right);
    Photo rgb, bgr;
    rgb.rc = vantra_read_photo(wrong.c_str(), VANTRA_PIXEL_RGB888, &rgb.record);
    ASSERT_EQ(rgb.rc, 0) << c.kind << ": " << rgb.message();
    EXPECT_EQ(rgb.record.file_type, c.type) << c.kind;
    EXPECT_EQ(rgb.record.width, kW);
    EXPECT_EQ(rgb.record.height, kH);
    // A file without EXIF reports orientation 1, meaning as stored.
    EXPECT_EQ(rgb.record.orientation, 1);
    EXPECT_EQ(rgb.record.file_channels, 3);
    EXPECT_EQ(rgb.message(), "");
    EXPECT_EQ(rgb.pixels(), expected) << c.kind;
    bgr.rc = vantra_read_photo(right.c_str(), VANTRA_PIXEL_BGR888, &bgr.record);
    ASSERT_EQ(bgr.rc, 0);
    EXPECT_EQ(bgr.record.format, VANTRA_PIXEL_BGR888);
    EXPECT_EQ(bgr.pixels(), reversed_pixels(expected)) << c.kind;
  }
}

TEST(ReadPhoto, GreyAndAlphaBecomeThreeChannels) {
  Bytes grey(kW * kH), rgba(kW * kH * 4);
  // There are 384 pixels, so the ramp wraps after 255 and covers every grey level.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i);
  // The alpha byte varies as well, so blending or premultiplying would change the colours: the
  // first pixel is 0, 7, 14 with alpha 21 and must come out as 0, 7, 14.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  Photo g, a, gj;
  decode(png_of(grey, kW, kH, 1), &g);
  decode(png_of(rgba, kW, kH, 4), &a);
  decode(jpeg_of(grey, kW, kH, TJPF_GRAY), &gj);
  ASSERT_EQ(g.rc, 0);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(gj.rc, 0) << gj.message();
  EXPECT_EQ(g.record.file_channels, 1);
  EXPECT_EQ(a.record.file_channels, 4);
  EXPECT_EQ(gj.record.file_channels, 1);
  const Bytes gp = g.pixels(), ap = a.pixels(), jp = gj.pixels();
  for (size_t i = 0; i < grey.size(); ++i) {
    ASSERT_EQ(gp[3 * i], grey[i]);
    ASSERT_EQ(gp[3 * i + 1], grey[i]);
    ASSERT_EQ(gp[3 * i + 2], grey[i]);
    // JPEG is lossy, so the grey value itself is not compared; only the equality of the first and
    // third channel is.
    ASSERT_EQ(jp[3 * i], jp[3 * i + 2]);
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(ap[3 * i + ch], rgba[4 * i + ch]);
  }
}

// Where the upright image's pixel (x, y) comes from in the stored w x h image, as the
// EXIF orientations define the stored rows and columns.
void source_of(int o, int x, int y, int w, int h, int* sx, int* sy) {
  // w and h are the stored size. For 5 to 8 the upright image is h wide and w high, so x runs
  // below h and y below w. With orientation 6 on 24 x 16, upright (0, 0) comes from stored (0,
  // 15), the bottom left corner.
  switch (o) {
    case 2: *sx = w - 1 - x; *sy = y; break;
    case 3: *sx = w - 1 - x; *sy = h - 1 - y; break;
    case 4: *sx = x; *sy = h - 1 - y; break;
    case 5: *sx = y; *sy = x; break;
    case 6: *sx = y; *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y; *sy = h - 1 - x; break;
    case 8: *sx = w - 1 - y; *sy = x; break;
    default: *sx = x; *sy = y; break;
  }
}

TEST(ReadPhoto, ExifOrientationTurnsJpegAndPngUpright) {
  const Bytes px = gradient();
  const Bytes jpeg = jpeg_of(px, kW, kH, TJPF_RGB);
  const Bytes png = png_of(px, kW, kH, 3);
  Photo plain;
  decode(jpeg, &plain);
  ASSERT_EQ(plain.rc, 0);
  // The turned JPEGs are compared with this plain decode and not with the gradient, since
  // compression has already altered the pixels. Turning must then be exact.
  const Bytes stored_jpeg = plain.pixels();
  for (int o = 1; o <= 8; ++o) {
    for (int file = 0; file < 3; ++file) {
      // Little- and big-endian EXIF in JPEG, and PNG's eXIf chunk.
      const Bytes bytes = file == 2 ? with_png_exif(png, o) : with_exif(jpeg, o, file == 1);
      // PNG keeps the gradient exactly, so the source pixels serve as its stored image.
      const Bytes& stored = file == 2 ? px : stored_jpeg;
      Photo p;
      decode(bytes, &p);
      ASSERT_EQ(p.rc, 0) << "orientation " << o << " file " << file << ": " << p.message();
      // The record reports the orientation found in the file even though the pixels have already
      // been turned.
      EXPECT_EQ(p.record.orientation, o);
      // Orientations 5 to 8 exchange the axes: the 24 x 16 file comes out 16 x 24.
      const int w = o >= 5 ? kH : kW, h = o >= 5 ? kW : kH;
      ASSERT_EQ(p.record.width, w);
      ASSERT_EQ(p.record.height, h);
      const Bytes got = p.pixels();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int sx = 0, sy = 0;
          source_of(o, x, y, kW, kH, &sx, &sy);
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(got[(static_cast<size_t>(y) * w + x) * 3 + ch], stored[(static_cast<size_t>(sy) * kW + sx) * 3 + ch])
                << "orientation " << o << " file " << file << " at " << x << "," << y;
        }
    }
  }
  // An orientation out of range (9, 0) or a directory past the block: left as stored.
  for (const Bytes& odd : {with_exif(jpeg, 9, false), with_exif(jpeg, 0, true)}) {
    Photo p;
    decode(odd, &p);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.record.orientation, 1);
    EXPECT_EQ(p.pixels(), stored_jpeg);
  }
  Bytes broken = with_exif(jpeg, 6, false);
  // The index skips the start marker (2), the APP1 marker and length (4), "Exif" with its two
  // zeros (6), and the byte order and 42 (4). That is the low byte of the little-endian offset,
  // which goes from 8 to 240 in a 26-byte block.
  broken[2 + 4 + 6 + 4] = 0xF0;  // IFD offset far past the segment
  Photo p;
  decode(broken, &p);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.record.orientation, 1);
}

// One colour as Adobe's inverted inks (a byte is the light an ink lets through), written as
// a YCCK JPEG by TurboJPEG; its Adobe marker's transform set to 0 makes the same samples a
// CMYK JPEG.
TEST(ReadPhoto, CmykAndYcckJpegsInAdobesInvertedConvention) {
  // The bytes are C, M, Y, K. They all differ, so mixed-up channels cannot pass.
  const uint8_t inks[4] = {220, 120, 40, 200};
  Bytes cmyk(16 * 16 * 4);
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = inks[i % 4];
  // TurboJPEG converts CMYK input to YCCK: C, M and Y go through the YCbCr transform and K is
  // stored as it is.
  const Bytes ycck = jpeg_of(cmyk, 16, 16, TJPF_CMYK);
  Bytes plain_cmyk = ycck;
  const std::string text(plain_cmyk.begin(), plain_cmyk.end());
  const size_t adobe = text.find("Adobe");
  ASSERT_NE(adobe, std::string::npos);
  // The transform byte is the last of the Adobe marker: 5 letters, then version, flags0 and flags1
  // of two bytes each, put it 11 past the "A".
  ASSERT_EQ(plain_cmyk[adobe + 11], 2);  // YCCK
  plain_cmyk[adobe + 11] = 0;
  // The CMYK file's samples are the YCbCr of the inverted inks, as the encoder stored them.
  const double r = 255 - inks[0], g = 255 - inks[1], b = 255 - inks[2];
  const double stored[3] = {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                            0.5 * r - 0.418688 * g - 0.081312 * b + 128};
  const struct {
    const char* name;
    const Bytes* bytes;
    double c, m, y;
  } cases[] = {{"YCCK", &ycck, double(inks[0]), double(inks[1]), double(inks[2])},
               {"CMYK", &plain_cmyk, stored[0], stored[1], stored[2]}};
  for (const auto& c : cases) {
    Photo p;
    decode(*c.bytes, &p);
    ASSERT_EQ(p.rc, 0) << c.name << ": " << p.message();
    EXPECT_EQ(p.record.file_channels, 4);
    const Bytes px = p.pixels();
    // K is inverted too, so it scales the light of the other inks: 200 / 255 is about 0.784, and
    // the YCCK case expects roughly 172.5, 94.1 and 31.4.
    const double k = inks[3] / 255.0;
    const double want[3] = {c.c * k, c.m * k, c.y * k};
    // The image is one flat colour, so the pixel at (8, 8) stands for all of it. The tolerance of
    // 4 allows for JPEG loss and rounding.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px[(8 * 16 + 8) * 3 + ch], want[ch], 4.0) << c.name << " channel " << ch;
  }
}

TEST(ReadPhoto, BmpTiffAndWebpThroughOpenCvsCodecs) {
  const Bytes px = gradient();
#if VANTRA_HAVE_IMGCODECS
  // This Mat only borrows px; the const_cast is there because the constructor takes a non-const
  // pointer.
  const cv::Mat rgb(kH, kW, CV_8UC3, const_cast<uint8_t*>(px.data()));
  cv::Mat bgr, bgra;
  // A deep copy, so that the swap below, which gives OpenCV the BGR order it encodes from, leaves
  // px intact for the comparisons.
  cv::Mat(rgb).copyTo(bgr);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) std::swap(bgr.at<cv::Vec3b>(y, x)[0], bgr.at<cv::Vec3b>(y, x)[2]);
  // A nearly transparent alpha of 9: if the decoder blended it in, the colours would be far from
  // px.
  const cv::Mat channels[] = {bgr, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(9))};
  cv::merge(channels, 2, bgra);
  const struct {
    const char* ext;
    const cv::Mat* image;
    std::vector<int> params;
    int type;
    int file_channels;
  } cases[] = {{".bmp", &bgr, {}, VANTRA_FILE_BMP, 3},
               {".tiff", &bgr, {}, VANTRA_FILE_TIFF, 3},
               {".tiff", &bgra, {}, VANTRA_FILE_TIFF, 4},
               {".webp", &bgr, {cv::IMWRITE_WEBP_QUALITY, 101}, VANTRA_FILE_WEBP, 3}};
  // Exact comparison needs lossless files. BMP and TIFF are lossless here, and a WebP quality
  // above 100 asks OpenCV for lossless coding.
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(c.ext, *c.image, bytes, c.params)) << c.ext;
    const std::string path = test_temp_path(".jpg");  // the name plays no part
    ASSERT_TRUE(write_bytes_file(path, bytes));
    Photo p, q;
    p.rc = vantra_read_photo(path.c_str(), VANTRA_PIXEL_RGB888, &p.record);
    ASSERT_EQ(p.rc, 0) << c.ext << ": " << p.message();
    EXPECT_EQ(p.record.file_type, c.type) << c.ext;
    EXPECT_EQ(p.record.file_channels, c.file_channels) << c.ext;
    EXPECT_EQ(p.pixels(), px) << c.ext;
    decode(bytes, &q, VANTRA_PIXEL_BGR888);
    EXPECT_EQ(q.pixels(), reversed_pixels(px)) << c.ext;
  }
#else
  // A BMP header is enough to be told what the build lacks.
  Bytes bmp = {'B', 'M'};
  // 54 bytes are the 14-byte file header and the 40-byte info header, with no pixel data. Width
  // and height are little-endian at 18 and 22, and both fit in their low byte.
  bmp.resize(54, 0);
  bmp[14] = 40;
  bmp[18] = kW;
  bmp[22] = kH;
  Photo p;
  decode(bmp, &p);
  EXPECT_EQ(p.rc, -2);
  EXPECT_EQ(p.record.file_type, VANTRA_FILE_BMP);
  EXPECT_EQ(p.message(), "is a BMP image, and this build of the library reads only JPEG and PNG files (it was built "
                         "without OpenCV's image codecs)");
#endif
}

TEST(ReadPhoto, PixelBudgetRefusesFromTheHeaderBeforeDecoding) {
  ScopedEnv budget("VANTRA_MAX_IMAGE_PIXELS", "1000000");
  // 1001 x 1000: one column over a budget of a million pixels, in every header kind.
  Bytes jpeg = jpeg_of(gradient(), kW, kH, TJPF_RGB);
  // The scan starts behind the start marker, and its bound keeps the write at i + 8 inside the
  // file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: height at +5, width at +7
      // JPEG sizes are big-endian: 1000 is 03 E8 and 1001 is 03 E9. The compressed data still
      // belongs to the 24 x 16 image, so the refusal has to come from the header.
      jpeg[i + 5] = 1000 >> 8;
      jpeg[i + 6] = 1000 & 0xFF;
      jpeg[i + 7] = 1001 >> 8;
      jpeg[i + 8] = 1001 & 0xFF;
      break;
    }
  }
  Bytes png = png_of(gradient(), kW, kH, 3);
  // The IHDR data begins at 16, after the signature, length and type. The chunk's CRC is not
  // recomputed, and the size message is expected all the same.
  png[16] = 0, png[17] = 0, png[18] = 1001 >> 8, png[19] = 1001 & 0xFF;  // IHDR width
  png[20] = 0, png[21] = 0, png[22] = 1000 >> 8, png[23] = 1000 & 0xFF;  // IHDR height
  Bytes bmp = {'B', 'M'};
  bmp.resize(54, 0);
  bmp[14] = 40;
  bmp[18] = 1001 & 0xFF, bmp[19] = 1001 >> 8;
  // -1000 is FFFFFC18 in two's complement, stored low byte first. The message must still give the
  // height as 1000.
  bmp[22] = 0x18, bmp[23] = 0xFC, bmp[24] = 0xFF, bmp[25] = 0xFF;  // -1000: rows top-down
  // Tags 256 and 257 are the TIFF width and height; the block has no strips at all.
  const Bytes tiff = tiff_block({{256, 1001}, {257, 1000}}, false);
  // A VP8X header stores the canvas width and height minus one in 24 little-endian bits, hence
  // 1000 and 999. The RIFF size of 22 is 4 for "WEBP", 8 for the chunk header and 10 for its data.
  Bytes webp = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                0,   0,   0,   0,   1000 & 0xFF, 1000 >> 8, 0, 999 & 0xFF, 999 >> 8, 0};
  const struct {
    const char* kind;
    const Bytes* bytes;
  } cases[] = {{"a JPEG image", &jpeg}, {"a PNG image", &png}, {"a BMP image", &bmp}, {"a TIFF image", &tiff},
               {"a WebP image", &webp}};
  for (const auto& c : cases) {
    Photo p;
    decode(*c.bytes, &p);
    EXPECT_EQ(p.rc, -2) << c.kind;
    EXPECT_EQ(p.record.data, nullptr);
    EXPECT_EQ(p.message(), std::string("is ") + c.kind +
                               " of 1001x1000 (1001000 pixels), more than the 1000000 pixels an image may have "
                               "(VANTRA_MAX_IMAGE_PIXELS)");
  }
}

TEST(ReadPhoto, RefusedFilesAreNamedForWhatTheyAre) {
  const Bytes jpeg = jpeg_of(gradient(), kW, kH, TJPF_RGB);
  Bytes png = png_of(gradient(), kW, kH, 3);
  // Half the file keeps the signature and header, so it is still recognised as PNG and fails only
  // in decoding.
  png.resize(png.size() / 2);
  // The length is passed explicitly because several samples contain zero bytes. In the ftyp
  // samples the literal is split after \x18, or the "f" would be read as another hex digit.
  auto bytes = [](const char* text, size_t n) { return Bytes(text, text + n); };
  const struct {
    Bytes content;
    int type;
    const char* message;
  } cases[] = {
      {{}, VANTRA_FILE_UNKNOWN, "is an empty file"},
      {bytes("GIF89a\1\0\1\0", 10), VANTRA_FILE_OTHER,
       "is a GIF image, which the library does not decode (it reads JPEG, PNG, BMP, TIFF and WebP images)"},
      {bytes("\0\0\0\x18" "ftypheic", 12), VANTRA_FILE_OTHER, "is a HEIF (HEIC) image, which the library"},
      {bytes("\0\0\0\x18" "ftypmp42", 12), VANTRA_FILE_OTHER, "is an MP4 or QuickTime video, which"},
      {bytes("RIFF\0\0\0\0AVI LIST", 16), VANTRA_FILE_OTHER, "is an AVI video, which"},
      {bytes("%PDF-1.7\n", 9), VANTRA_FILE_OTHER, "is a PDF document, which"},
      {bytes("<!DOCTYPE html><html></html>", 28), VANTRA_FILE_OTHER, "is an HTML page, which"},
      {bytes("circle\nsquare\n", 14), VANTRA_FILE_OTHER, "is a text file, which"},
      {bytes("\0\1\2\3\4\5\6\7\x08\x09", 10), VANTRA_FILE_UNKNOWN,
       "is not an image file of a known kind (its first bytes are 00 01 02 03 04 05 06 07)"},
      {Bytes(jpeg.begin(), jpeg.begin() + 20), VANTRA_FILE_JPEG, "is a JPEG image whose header cannot be read ("},
      {png, VANTRA_FILE_PNG, "is a PNG image that cannot be decoded (damaged or cut short)"},
  };
  for (const auto& c : cases) {
    Photo p;
    // For the empty case data() may be null with size 0, which is reported as an empty file (-2);
    // a null pointer with a nonzero size is an argument error (-1).
    decode(c.content, &p);
    EXPECT_EQ(p.rc, -2) << c.message;
    EXPECT_EQ(p.record.file_type, c.type) << c.message;
    // Only the start of the message is compared, so entries may stop early where the rest is
    // shared or comes from the decoder.
    EXPECT_EQ(p.message().compare(0, std::strlen(c.message), c.message), 0) << p.message();
    EXPECT_EQ(p.record.data, nullptr);
  }
  Photo missing, folder;
  missing.rc = vantra_read_photo(test_temp_path(".missing.jpg").c_str(), VANTRA_PIXEL_RGB888, &missing.record);
  EXPECT_EQ(missing.rc, -2);
  EXPECT_EQ(missing.message(), "cannot be opened: No such file or directory");
  const std::string dir = test_temp_path(".d");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  folder.rc = vantra_read_photo(dir.c_str(), VANTRA_PIXEL_RGB888, &folder.record);
  EXPECT_EQ(folder.rc, -2);
  EXPECT_EQ(folder.message(), "is a folder");
}

TEST(ReadPhoto, RefusesBadArguments) {
  const Bytes jpeg = jpeg_of(gradient(), kW, kH, TJPF_RGB);
  Photo p;
  EXPECT_EQ(vantra_decode_photo(jpeg.data(), jpeg.size(), VANTRA_PIXEL_RGB888, nullptr), -1);
  EXPECT_EQ(vantra_decode_photo(nullptr, 10, VANTRA_PIXEL_RGB888, &p.record), -1);
  // Grey is a valid pixel format elsewhere, but photographs are delivered only as RGB or BGR.
  EXPECT_EQ(vantra_decode_photo(jpeg.data(), jpeg.size(), VANTRA_PIXEL_GRAY8, &p.record), -1);
  EXPECT_EQ(vantra_read_photo(nullptr, VANTRA_PIXEL_RGB888, &p.record), -1);
  p.record.version = 2;
  EXPECT_EQ(vantra_decode_photo(jpeg.data(), jpeg.size(), VANTRA_PIXEL_RGB888, &p.record), -1);
  // The version is put right again so that struct_size alone can cause the next refusal.
  p.record.version = 1;
  p.record.struct_size = 128;
  EXPECT_EQ(vantra_decode_photo(jpeg.data(), jpeg.size(), VANTRA_PIXEL_RGB888, &p.record), -1);
  EXPECT_EQ(p.record.data, nullptr);
  // Freeing null has to be harmless.
  vantra_photo_free(nullptr);
}

}  // namespace
