/*
 * A C99 host of libvantra: creates a context from a model file, runs one image through
 * it and prints the objects found.
 *
 *   vantra-c-host MODEL [IMAGE.rgb WIDTH HEIGHT]
 *
 * IMAGE.rgb holds WIDTH x HEIGHT pixels of packed RGB bytes; without it the host draws a
 * 640 x 480 test image (a grey gradient). On a PC, MODEL is a replay model of the host
 * NPU runtime, for example the demo models that vantra-demo-gen writes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantra.h"

static unsigned char *load_rgb(const char *path, long expected) {
  FILE *f = fopen(path, "rb");
  unsigned char *pixels;
  if (f == NULL) return NULL;
  pixels = (unsigned char *)malloc((size_t)expected);
  if (pixels != NULL && fread(pixels, 1, (size_t)expected, f) != (size_t)expected) {
    free(pixels);
    pixels = NULL;
  }
  fclose(f);
  return pixels;
}

static unsigned char *test_image(int width, int height) {
  unsigned char *pixels = (unsigned char *)malloc((size_t)width * (size_t)height * 3);
  int x, y;
  if (pixels == NULL) return NULL;
  for (y = 0; y < height; ++y) {
    for (x = 0; x < width; ++x) {
      unsigned char *p = pixels + ((size_t)y * (size_t)width + (size_t)x) * 3;
      p[0] = p[1] = p[2] = (unsigned char)(64 + (x + y) % 128);
    }
  }
  return pixels;
}

static long mask_area(const vantra_object *obj) {
  long area = 0, i, n = (long)obj->mask_width * (long)obj->mask_height;
  for (i = 0; i < n; ++i) area += obj->mask_data[i] != 0;
  return area;
}

int main(int argc, char **argv) {
  int width = 640, height = 480, rc, i, status = 1;
  unsigned char *pixels;
  vantra_context *context = NULL;
  vantra_result *result = NULL;
  vantra_image image;

  if (argc != 2 && argc != 5) {
    fprintf(stderr, "usage: vantra-c-host MODEL [IMAGE.rgb WIDTH HEIGHT]\n");
    return 2;
  }
  if (argc == 5) {
    width = atoi(argv[3]);
    height = atoi(argv[4]);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
      fprintf(stderr, "vantra-c-host: bad image size %s x %s\n", argv[3], argv[4]);
      return 2;
    }
    pixels = load_rgb(argv[2], (long)width * height * 3);
  } else {
    pixels = test_image(width, height);
  }
  if (pixels == NULL) {
    fprintf(stderr, "vantra-c-host: cannot read the image\n");
    return 1;
  }

  printf("vantra interface %d\n", vantra_get_abi_version());
  rc = vantra_create(argv[1], NULL, 0, &context, 0.25f, 0.45f);
  if (rc != VANTRA_OK) {
    fprintf(stderr, "vantra-c-host: cannot load model %s (%d: %s)\n", argv[1], rc, vantra_last_error());
    goto done;
  }
  result = (vantra_result *)calloc(1, sizeof *result);
  if (result == NULL) goto done;

  memset(&image, 0, sizeof image);
  image.struct_size = sizeof image;
  image.version = 1;
  image.data = pixels;
  image.width = width;
  image.height = height;
  image.stride = 0;
  image.format = VANTRA_PIXEL_RGB888;
  rc = vantra_infer(context, &image, result);
  if (rc != VANTRA_OK) {
    fprintf(stderr, "vantra-c-host: inference failed (%d)\n", rc);
    goto done;
  }

  printf("%d objects\n", result->object_count);
  for (i = 0; i < result->object_count; ++i) {
    const vantra_object *obj = &result->objects[i];
    printf("  %s score %.3f box %.0f %.0f %.0f %.0f mask %dx%d at %d,%d (%ld pixels)\n", obj->label,
           (double)obj->score, (double)obj->box_x, (double)obj->box_y, (double)obj->box_w,
           (double)obj->box_h, obj->mask_width, obj->mask_height, obj->mask_offset_x,
           obj->mask_offset_y, mask_area(obj));
  }
  printf("total %.3f ms\n", result->total_ms);
  status = 0;

done:
  free(result);
  vantra_destroy(context);
  free(pixels);
  return status;
}
