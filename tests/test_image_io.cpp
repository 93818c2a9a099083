// Image files: dispatch by extension, JPEG and PNG round trips, raw dumps and bad input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "utils/image_utils.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A minimal PNG encoder (stored deflate blocks) so that tests can make files of every
// colour type without a second copy of the library's codec.
uint32_t crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
  // The register is inverted on entry and on return, so an earlier result passed as crc continues
  // the sum over more data. Empty input with the default crc returns 0.
  crc = ~crc;
  for (size_t i = 0; i < n; i++) {
    crc ^= data[i];
    // The mask 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, which applies
    // the polynomial without a branch. Bits are taken lowest first, as PNG requires.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the most significant byte first. PNG lengths, sizes and CRCs and the Adler-32 trailer of
// the zlib stream all use this order.
void put32(Bytes* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<unsigned char>(v >> s));
}

// Appends one PNG chunk: length, type, body, CRC. The type pointer must have four readable
// characters. The length counts the body alone while the CRC also covers the type, so an IHDR has
// length 13 but a CRC over 17 bytes.
void chunk(Bytes* png, const char* type, const Bytes& body) {
  put32(png, static_cast<uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png->insert(png->end(), typed.begin(), typed.end());
  put32(png, crc32(typed.data(), typed.size()));
}

// color_type: 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA; 8 bits per sample.
Bytes make_png(int width, int height, int color_type, const Bytes& pixels) {
  // A colour type other than 0, 2 or 4 counts as four channels. The pixels vector must hold width
  // * height * channels bytes, because the row copies below do not check its length.
  const int channels = color_type == 0 ? 1 : color_type == 2 ? 3 : color_type == 4 ? 2 : 4;
  Bytes raw;
  for (int y = 0; y < height; y++) {
    // Every row is preceded by its own filter byte, so raw holds height * (1 + width * channels)
    // bytes: a 5 x 3 RGB image gives 3 * 16 = 48.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), pixels.begin() + y * width * channels,
               pixels.begin() + (y + 1) * width * channels);
  }
  // The two bytes form the zlib header. Read as one big-endian number they must be a multiple of
  // 31, and 0x7801 = 30721 = 31 * 991.
  Bytes z = {0x78, 0x01};
  // A stored block has a 16-bit length, so longer data is split every 65535 bytes. The off == 0
  // test lets an empty image still produce one final block of length zero.
  for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - off);
    // Bit 0 marks the last block and the next two bits, zero here, select stored data. The rest of
    // the byte is padding, since a stored length starts on a byte boundary.
    z.push_back(off + n >= raw.size() ? 1 : 0);
    // The length goes out low byte first, followed by its complement, which an inflater compares
    // with it. A block of 48 bytes gives 30 00 CF FF.
    z.push_back(static_cast<unsigned char>(n));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n));
    z.push_back(static_cast<unsigned char>(~n >> 8));
    z.insert(z.end(), raw.begin() + off, raw.begin() + off + n);
    if (raw.empty()) break;
  }
  // Adler-32 is taken over the uncompressed rows, filter bytes included. It starts from a = 1, and
  // reducing at each step keeps both sums below 65521 so that they fit the two 16-bit halves of
  // the trailer.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(&z, (b << 16) | a);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(&ihdr, static_cast<uint32_t>(width));
  put32(&ihdr, static_cast<uint32_t>(height));
  // Bit depth 8 and the colour type, then zeros for the compression method, filter method and no
  // interlacing. With the two sizes the body comes to the 13 bytes an IHDR must have.
  ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(color_type), 0, 0, 0});
  chunk(&png, "IHDR", ihdr);
  chunk(&png, "IDAT", z);
  chunk(&png, "IEND", {});
  return png;
}

// Byte i is i * 37 + seed modulo 256; seed 11 starts 11, 48, 85. As 37 is odd, values repeat only
// after 256 bytes, so a shifted row or swapped channels shows up in a comparison.
Bytes pattern(size_t n, int seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<unsigned char>((i * 37 + seed) & 0xff);
  return out;
}

// A smooth colour image that JPEG keeps within a few levels.
Bytes gradient(int width, int height) {
  // Values stay free of wrap-around up to 54 columns (40 + 4 * 53 = 252) and 40 rows (60 + 5 * 39
  // = 255). A larger image would get a sharp edge where the byte wraps, which JPEG does not keep
  // closely.
  Bytes out;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      out.push_back(static_cast<unsigned char>(40 + 4 * x));
      out.push_back(static_cast<unsigned char>(60 + 5 * y));
      out.push_back(static_cast<unsigned char>(120));
    }
  }
  return out;
}

// The record borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. The size field stays 0. Tests that need another format overwrite it afterwards.
image_buffer_t rgb_record(int width, int height, Bytes* pixels) {
  image_buffer_t image = {};
  image.width = width;
  image.height = height;
  image.format = PIXEL_FORMAT_RGB888;
  image.data = pixels->data();
  return image;
}

// Builds the log line expected from write_image. The text says channel=3 even for records in other
// formats, and the pointer is printed with %p so that it matches the record under test.
std::string write_line(const std::string& path, const image_buffer_t& image) {
  char line[512];
  snprintf(line, sizeof(line), "write_image path: %s width=%d height=%d channel=3 data=%p\n",
           path.c_str(), image.width, image.height, static_cast<void*>(image.data));
  return line;
}

TEST(ImagePng, RoundTripIsExactAndWriteReturnsOne) {
  Bytes pixels = pattern(5 * 3 * 3, 11);
  image_buffer_t image = rgb_record(5, 3, &pixels);
  std::string path = test_temp_path(".rt.png");
  // The whole of stdout is compared, so a successful PNG write must print this one line and
  // nothing more. Its success value is 1, while the JPEG and raw writes below return 0.
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(write_image(path.c_str(), &image), 1);
  }), write_line(path, image));

  image_buffer_t back = {};
  // A marker value: reading a PNG must leave size alone, in contrast to the JPEG and raw reads,
  // which fill it in when the library supplies the buffer.
  back.size = -5;
  ASSERT_EQ(read_image(path.c_str(), &back), 0);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.format, PIXEL_FORMAT_RGB888);
  EXPECT_EQ(back.size, -5) << "size is not touched";
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(Bytes(back.data, back.data + pixels.size()), pixels);
  // With a null data pointer on entry, read_image supplies the buffer and the caller must release
  // it with free.
  free(back.data);

  // The same file read into a caller buffer of sufficient (stated) size.
  Bytes into(pixels.size(), 0);
  image_buffer_t caller = {};
  // A non-null data pointer selects the caller's buffer. Its capacity is taken from size, here
  // exactly the 45 bytes that 5 x 3 RGB pixels need.
  caller.data = into.data();
  caller.size = static_cast<int>(into.size());
  ASSERT_EQ(read_image(path.c_str(), &caller), 0);
  EXPECT_EQ(caller.data, into.data());
  EXPECT_EQ(into, pixels);
}

TEST(ImagePng, ComponentCountsGiveFormats) {
  struct Case {
    const char* name;
    int color_type;
    int format;
  };
  const Case cases[] = {
      {"grey", 0, PIXEL_FORMAT_GRAY8},
      {"rgb", 2, PIXEL_FORMAT_RGB888},
      {"rgba", 6, PIXEL_FORMAT_RGBA8888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.color_type == 0 ? 1 : c.color_type == 2 ? 3 : 4;
    Bytes pixels = pattern(static_cast<size_t>(4 * 2 * channels), c.color_type);
    // The upper-case extension shows that PNG files are also read when the name does not end in
    // lower-case .png.
    std::string path = test_temp_path("." + std::string(c.name) + ".PNG");
    ASSERT_TRUE(write_bytes_file(path, make_png(4, 2, c.color_type, pixels)));
    image_buffer_t image = {};
    ASSERT_EQ(read_image(path.c_str(), &image), 0);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(Bytes(image.data, image.data + pixels.size()), pixels);
    free(image.data);
  }
}

TEST(ImagePng, GreyWithAlphaBecomesRgba) {
  // Three pixels as grey and alpha pairs. There is no two-channel result format, so each pair g, a
  // widens to g, g, g, a and the 6 stored bytes become 12.
  const Bytes grey_alpha = {10, 255, 20, 128, 30, 0};
  std::string path = test_temp_path(".ga.png");
  ASSERT_TRUE(write_bytes_file(path, make_png(3, 1, 4, grey_alpha)));
  image_buffer_t image = {};
  ASSERT_EQ(read_image(path.c_str(), &image), 0);
  EXPECT_EQ(image.format, PIXEL_FORMAT_RGBA8888);
  EXPECT_EQ(Bytes(image.data, image.data + 12),
            (Bytes{10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0}));
  free(image.data);

  // A caller buffer stated too small for the widened pixels is refused.
  Bytes small(6, 0);
  image_buffer_t caller = {};
  caller.data = small.data();
  caller.size = 6;
  capture_stdout([&] {
    EXPECT_EQ(read_image(path.c_str(), &caller), -1);
  });
  EXPECT_EQ(small, Bytes(6, 0));
}

TEST(ImagePng, WriteRefusesRecordsThatAreNotRgb) {
  Bytes rgba(4 * 4 * 4, 1);
  image_buffer_t image = rgb_record(4, 4, &rgba);
  image.format = PIXEL_FORMAT_RGBA8888;
  std::string path = test_temp_path(".rgba.png");
  std::string out = capture_stdout([&] {
    EXPECT_EQ(write_image(path.c_str(), &image), -1);
  });
  // rfind with position 0 tests for a prefix: the usual line is printed before the refusal, and
  // further text may follow it.
  EXPECT_EQ(out.rfind(write_line(path, image), 0), 0u) << out;

  // A grey record is smaller than 3 bytes a pixel: reading it as RGB would overrun.
  Bytes grey(16, 1);
  image_buffer_t grey_image = rgb_record(4, 4, &grey);
  grey_image.format = PIXEL_FORMAT_GRAY8;
  capture_stdout([&] {
    EXPECT_EQ(write_image(path.c_str(), &grey_image), -1);
  });
  // Both refused writes used this path, so one check covers the RGBA and the grey record.
  EXPECT_EQ(access(path.c_str(), F_OK), -1) << "nothing written";
}

TEST(ImageJpeg, RoundTripWithinToleranceAndLogLines) {
  Bytes pixels = gradient(40, 20);
  image_buffer_t image = rgb_record(40, 20, &pixels);
  std::string path = test_temp_path(".rt.jpg");
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(write_image(path.c_str(), &image), 0);
  }), write_line(path, image));

  image_buffer_t back = {};
  int status = -1;
  std::string out = capture_stdout([&] { status = read_image(path.c_str(), &back); });
  ASSERT_EQ(status, 0);
  // The crop size is 40 and 20 rounded down to multiples of 16. It appears in the log only; the
  // returned image keeps its full 40 x 20 pixels, as the checks below show.
  EXPECT_EQ(out,
            "origin size=40x20 crop size=32x16\n"
            "input image: 40 x 20, subsampling: 4:2:2, colorspace: YCbCr, orientation: 1\n");
  EXPECT_EQ(back.width, 40);
  EXPECT_EQ(back.height, 20);
  EXPECT_EQ(back.format, PIXEL_FORMAT_RGB888);
  EXPECT_EQ(back.size, 40 * 20 * 3);
  int worst = 0;
  // Unsigned bytes are promoted to int before the subtraction, so a negative difference is kept
  // and abs gives the true error.
  for (size_t i = 0; i < pixels.size(); i++) worst = std::max(worst, std::abs(back.data[i] - pixels[i]));
  EXPECT_LE(worst, 8);
  free(back.data);

  // Upper-case extensions are JPEG too; a mixed-case one goes to the content decoder,
  // which also decodes JPEG, without TurboJPEG's lines.
  const std::string upper = test_temp_path(".photo.JPG");
  const std::string mixed = test_temp_path(".photo.Jpg");
  ASSERT_TRUE(write_bytes_file(upper, read_file(path)));
  ASSERT_TRUE(write_bytes_file(mixed, read_file(path)));
  image_buffer_t a = {}, b = {};
  out = capture_stdout([&] { status = read_image(upper.c_str(), &a); });
  ASSERT_EQ(status, 0);
  // The same JPEG bytes are stored under both names, so the output tells which decoder ran:
  // TurboJPEG prints lines, and the content decoder used for .Jpg prints none.
  EXPECT_NE(out, "");
  out = capture_stdout([&] { status = read_image(mixed.c_str(), &b); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(b.format, PIXEL_FORMAT_RGB888);
  EXPECT_EQ(b.width, 40);
  free(a.data);
  free(b.data);
}

TEST(ImageJpeg, WriteRefusalsAndFailures) {
  Bytes rgba(4 * 4 * 4, 1);
  image_buffer_t image = rgb_record(4, 4, &rgba);
  image.format = PIXEL_FORMAT_RGBA8888;
  std::string path = test_temp_path(".rgba.jpg");
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(write_image(path.c_str(), &image), -1);
  }), write_line(path, image) + "write_image_jpeg: pixel format 2 not support\n");

  // A file that cannot be written is a failed write.
  Bytes rgb = gradient(4, 4);
  image_buffer_t ok = rgb_record(4, 4, &rgb);
  // The parent directory is never created, so opening the output file has to fail even though the
  // record itself is valid.
  std::string nowhere = test_temp_path(".nodir") + "/x.jpg";
  std::string out = capture_stdout([&] {
    EXPECT_EQ(write_image(nowhere.c_str(), &ok), -1);
  });
  EXPECT_NE(out.find("open error: " + nowhere + "\n"), std::string::npos) << out;
}

TEST(ImageJpeg, BadFilesFailCleanly) {
  Bytes pixels = gradient(32, 32);
  image_buffer_t image = rgb_record(32, 32, &pixels);
  std::string good = test_temp_path(".good.jpg");
  int status = -1;
  // The good file is the source of the damaged variants. Its status is checked after the capture,
  // so that a failed write stops the test before the slices are taken.
  capture_stdout([&] { status = write_image(good.c_str(), &image); });
  ASSERT_EQ(status, 0);
  Bytes jpeg = read_file(good);
  ASSERT_GT(jpeg.size(), 200u);

  struct Case {
    const char* name;
    Bytes content;
    const char* message_start;
  };
  const Case cases[] = {
      {"empty", {}, "determining input file size, Input file contains no data\n"},
      {"garbage", pattern(300, 5), "header file error, errorStr:"},
      {"header_cut", Bytes(jpeg.begin(), jpeg.begin() + 20), "header file error, errorStr:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test_temp_path("." + std::string(c.name) + ".jpeg");
    ASSERT_TRUE(write_bytes_file(path, c.content));
    image_buffer_t record = {};
    // A marker: a failed read must leave the record as it was, with this width and a null data
    // pointer.
    record.width = 3;
    std::string out = capture_stdout([&] {
      EXPECT_EQ(read_image(path.c_str(), &record), -1);
    });
    // Only the start is compared, because the decoder's own error text follows it.
    EXPECT_EQ(out.rfind(c.message_start, 0), 0u) << out;
    EXPECT_EQ(record.width, 3);
    EXPECT_EQ(record.data, nullptr);
  }

  image_buffer_t record = {};
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(read_image(test_temp_path(".missing.jpg").c_str(), &record), -1);
  }), "open input file failure\n");

  // Scan data cut short is a decoder warning: the image is accepted, whole.
  size_t scan = 0;
  // Looks for the start-of-scan marker FF DA. Inside compressed data an FF byte is followed by 00
  // or a restart marker, so the search does not hit a false match there.
  for (size_t i = 0; i + 1 < jpeg.size(); i++) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) scan = i;
  }
  ASSERT_GT(scan, 0u);
  std::string cut = test_temp_path(".cut.jpg");
  // The cut lies midway between that marker and the end of the file. With a scan at 600 in a file
  // of 1000 bytes, 800 bytes remain: complete headers and part of the scan data.
  ASSERT_TRUE(
      write_bytes_file(cut, Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>((scan + jpeg.size()) / 2))));
  std::string out = capture_stdout([&] {
    EXPECT_EQ(read_image(cut.c_str(), &record), 0);
  });
  EXPECT_NE(out.find("warning : errorStr:"), std::string::npos) << out;
  EXPECT_EQ(record.size, 32 * 32 * 3);
  free(record.data);

  // A caller buffer whose stated size is too small is refused before decoding.
  Bytes small(100, 0);
  image_buffer_t caller = {};
  caller.data = small.data();
  caller.size = 100;
  capture_stdout([&] {
    EXPECT_EQ(read_image(good.c_str(), &caller), -1);
  });
  EXPECT_EQ(small, Bytes(100, 0));
  EXPECT_EQ(caller.width, 0);
}

TEST(ImageStb, BadFilesFailCleanly) {
  // This file is 268 bytes long: 8 of signature, 25 of IHDR, 223 of IDAT and 12 of IEND. Half of
  // it, 134 bytes, therefore has a complete header but breaks off inside the pixel data.
  Bytes png = make_png(8, 8, 2, pattern(8 * 8 * 3, 3));
  const struct {
    const char* leaf;
    Bytes content;
  } cases[] = {
      {"empty.png", {}},
      {"truncated.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"garbage.png", pattern(200, 9)},
      {"raw.DATA", pattern(12, 1)},  // upper-case .DATA is not a raw dump when reading
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    std::string path = test_temp_path(std::string(".") + c.leaf);
    ASSERT_TRUE(write_bytes_file(path, c.content));
    image_buffer_t record = {};
    // A marker that no failed read may replace.
    record.format = 7;
    EXPECT_EQ(capture_stdout([&] {
      EXPECT_EQ(read_image(path.c_str(), &record), -1);
    }), "error: read image " + path + " fail\n");
    EXPECT_EQ(record.format, 7);
    EXPECT_EQ(record.data, nullptr);
  }
}

TEST(ImageRaw, ReadAddsTerminatorWriteDumpsBytes) {
  const Bytes twelve = pattern(12, 2);
  std::string path = test_temp_path(".frame.data");
  ASSERT_TRUE(write_bytes_file(path, twelve));
  image_buffer_t image = {};
  // A raw dump has no header, so the dimensions and format come from the caller and must survive
  // the read unchanged.
  image.width = 77;
  image.height = 66;
  image.format = PIXEL_FORMAT_YUV420SP_NV12;
  ASSERT_EQ(read_image(path.c_str(), &image), 0);
  EXPECT_EQ(image.size, 12);
  EXPECT_EQ(Bytes(image.data, image.data + 12), twelve);
  // The library's buffer holds 13 bytes for a 12-byte file: the last is a terminating zero that
  // size does not count.
  EXPECT_EQ(image.data[12], 0);
  EXPECT_EQ(image.width, 77);
  EXPECT_EQ(image.height, 66);
  EXPECT_EQ(image.format, PIXEL_FORMAT_YUV420SP_NV12);
  free(image.data);

  // Caller buffers: the stated size must hold the file and its terminator.
  Bytes exact(12, 0xee), enough(13, 0xee);
  image_buffer_t caller = {};
  caller.data = exact.data();
  caller.size = 12;
  capture_stdout([&] {
    EXPECT_EQ(read_image(path.c_str(), &caller), -1);
  });
  EXPECT_EQ(exact, Bytes(12, 0xee));
  caller.data = enough.data();
  caller.size = 13;
  ASSERT_EQ(read_image(path.c_str(), &caller), 0);
  EXPECT_EQ(caller.size, 13) << "a caller buffer keeps its size";
  EXPECT_EQ(Bytes(enough.begin(), enough.begin() + 12), twelve);

  // Writing: both spellings are raw, byte count from the format.
  Bytes nv12 = pattern(4 * 2 * 3 / 2, 4);
  image_buffer_t frame = rgb_record(4, 2, &nv12);
  frame.format = PIXEL_FORMAT_YUV420SP_NV12;
  for (const char* leaf : {"out.data", "out.DATA"}) {
    std::string out = test_temp_path(std::string(".") + leaf);
    capture_stdout([&] {
      EXPECT_EQ(write_image(out.c_str(), &frame), 0);
    });
    EXPECT_EQ(read_file(out), nv12);
  }

  const std::string missing = test_temp_path(".missing.data");
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(read_image(missing.c_str(), &image), -1);
  }), "fopen " + missing + " fail!\n");
}

TEST(ImageFiles, ExtensionDispatchRefusals) {
  Bytes rgb = gradient(4, 4);
  image_buffer_t image = rgb_record(4, 4, &rgb);
  image_buffer_t record = {};

  capture_stdout([&] {
    EXPECT_EQ(write_image(test_temp_path(".x.bmp").c_str(), &image), -1);
    EXPECT_EQ(write_image("no_extension_here", &image), -1);
    EXPECT_EQ(read_image("no_extension_here", &record), -1);
  });

  // The extension comes from the whole path: a dot in a directory name makes the rest of
  // the path the extension, read by content and refused for writing.
  std::string dir = test_temp_path(".images.d");
  mkdir(dir.c_str(), 0755);
  // The last dot of the path is the one before the final d of the directory name, so the extension
  // is taken as "d/frame". The file holds a grey PNG, which the content decoder recognises.
  std::string frame = dir + "/frame";
  ASSERT_TRUE(write_bytes_file(frame, make_png(2, 2, 0, {1, 2, 3, 4})));
  ASSERT_EQ(read_image(frame.c_str(), &record), 0);
  EXPECT_EQ(record.format, PIXEL_FORMAT_GRAY8);
  free(record.data);
  capture_stdout([&] {
    EXPECT_EQ(write_image(frame.c_str(), &image), -1);
  });
}

}  // namespace

namespace {

// The file with the size its header declares replaced: the IHDR of a PNG (its CRC made
// anew), the SOF0 of a JPEG.
Bytes with_declared_size(Bytes file, uint32_t width, uint32_t height) {
  if (file.size() > 8 && file[1] == 'P') {
    // The type starts at 12, after the 8-byte signature and 4-byte length. The 17 bytes are the
    // type and the 13-byte body, so width sits at ihdr[4] and height at ihdr[8].
    Bytes ihdr(file.begin() + 12, file.begin() + 29);  // type and body
    for (int i = 0; i < 4; i++) {
      ihdr[4 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
      ihdr[8 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    std::copy(ihdr.begin(), ihdr.end(), file.begin() + 12);
    const uint32_t crc = crc32(ihdr.data(), ihdr.size());
    // The stored CRC follows the body at bytes 29 to 32, high byte first. It must match the edited
    // header, or a decoder that verifies it would fail for that reason instead of the size.
    for (int i = 0; i < 4; i++) file[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return file;
  }
  for (size_t i = 0; i + 9 < file.size(); i++) {
    if (file[i] == 0xff && file[i + 1] == 0xc0) {
      // After FF C0 come a two-byte length and one byte of precision, so height is at offset 5 and
      // width at 7, in that order. Each has 16 bits; larger values would lose their upper part.
      file[i + 5] = static_cast<unsigned char>(height >> 8);
      file[i + 6] = static_cast<unsigned char>(height);
      file[i + 7] = static_cast<unsigned char>(width >> 8);
      file[i + 8] = static_cast<unsigned char>(width);
      break;
    }
  }
  return file;
}

}  // namespace

TEST(ImageFiles, PixelBudgetIsCheckedFromTheHeader) {
  Bytes pixels = gradient(32, 32);
  image_buffer_t image = rgb_record(32, 32, &pixels);
  const std::string jpg = test_temp_path(".jpg");
  capture_stdout([&] { ASSERT_EQ(0, write_image(jpg.c_str(), &image)); });
  const Bytes png = make_png(32, 32, 2, pixels);

  struct Case {
    const char* leaf;
    Bytes content;
    const char* budget;  // VANTRA_MAX_IMAGE_PIXELS, null: unset
    const char* size;    // in the refusal line; null: none
    int expected;
  };
  // At 26700 x 26700 an RGB image needs 2138670000 bytes, which still fits a signed 32-bit int, so
  // an overflow test on the byte count would not stop it. The 2000 x 1000 case is under the
  // default budget but over the lowered one, while the intact JPEG has just 1024 pixels.
  const Case cases[] = {
      {"bomb.jpg", with_declared_size(read_file(jpg), 26700, 26700), nullptr, "26700x26700 (712890000 pixels)", -1},
      {"bomb.png", with_declared_size(png, 18900, 18900), nullptr, "18900x18900 (357210000 pixels)", -1},
      {"bomb.JPEG.png", with_declared_size(read_file(jpg), 65500, 3100), nullptr, "65500x3100 (203050000 pixels)", -1},  // through stb
      {"wide.png", with_declared_size(png, 1u << 31, 1), nullptr, nullptr, -1},  // no header stb takes
      {"small.jpg", read_file(jpg), "1000000", nullptr, 0},
      {"lowered.png", with_declared_size(png, 2000, 1000), "1000000", "2000x1000 (2000000 pixels)", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    const std::string path = test_temp_path(std::string(".") + c.leaf);
    ASSERT_TRUE(write_bytes_file(path, c.content));
    ScopedEnv env("VANTRA_MAX_IMAGE_PIXELS", c.budget);
    image_buffer_t record = {};
    int ret = 0;
    const std::string out = capture_stdout([&] { ret = read_image(path.c_str(), &record); });
    EXPECT_EQ(c.expected, ret) << out;
    // A buffer must exist exactly when the read succeeds. That also makes the free below right for
    // both outcomes, since freeing null does nothing.
    EXPECT_EQ(c.expected == 0, record.data != nullptr);
    free(record.data);
    if (c.size != nullptr) {
      // With the variable unset, the refusal must name the default of 200000000 pixels; otherwise
      // it names the value that was set.
      const std::string budget = c.budget != nullptr ? c.budget : "200000000";
      EXPECT_NE(std::string::npos, out.find("image " + path + " is " + c.size + ", more than the " + budget +
                                            " pixels an image may have (VANTRA_MAX_IMAGE_PIXELS)\n"))
          << out;
    }
  }
}
