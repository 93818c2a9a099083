/*
 * A C99 host of libvantra: creates a context from a model file, asks what the model takes
 * and gives, names its classes, runs one image through it and prints the objects found.
 *
 *   vantra-c-host [--labels FILE] MODEL [IMAGE.rgb WIDTH HEIGHT]
 *
 * FILE names the model's classes, one per line (line k names class k); without it, or for
 * classes it has no line for, the labels are class_<id>. IMAGE.rgb holds WIDTH x HEIGHT
 * pixels of packed RGB bytes; without it the host draws a 640 x 480 test image (a grey
 * gradient). On a PC, MODEL is a replay model of the host NPU runtime, for example the
 * demo models that vantra-demo-gen writes (with demo-labels.txt beside them).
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

/* The whole file as one NUL-terminated text, or NULL. */
static char *load_text(const char *path) {
  FILE *f = fopen(path, "rb");
  char *text = NULL;
  long size;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    text = (char *)malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, f) != (size_t)size) {
      free(text);
      text = NULL;
    }
    if (text != NULL) text[size] = '\0';
  }
  fclose(f);
  return text;
}

/* Points names[k] at line k of text (cut there in place, a '\r' before the newline
 * dropped) for the first count classes; classes past the last line get NULL. */
static void split_names(char *text, const char **names, int count) {
  int k;
  for (k = 0; k < count; ++k) {
    char *end;
    if (*text == '\0') {
      names[k] = NULL;
      continue;
    }
    names[k] = text;
    end = strchr(text, '\n');
    text = end != NULL ? end + 1 : text + strlen(text);
    if (end == NULL) continue;
    if (end > names[k] && end[-1] == '\r') --end;
    *end = '\0';
  }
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
  const char *labels_path = NULL;
  char *labels = NULL;
  const char **names = NULL;
  vantra_context *context = NULL;
  vantra_result *result = NULL;
  vantra_model_info info;
  vantra_image image;

  if (argc > 2 && strcmp(argv[1], "--labels") == 0) {
    labels_path = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 && argc != 5) {
    fprintf(stderr, "usage: vantra-c-host [--labels FILE] MODEL [IMAGE.rgb WIDTH HEIGHT]\n");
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

  /* What the model takes and gives: its input, its output layout and how many classes it
   * tells apart, which sizes the name table. */
  memset(&info, 0, sizeof info);
  info.struct_size = sizeof info;
  info.version = 1;
  if (vantra_get_model_info(context, &info) != VANTRA_OK) goto done;
  printf("model input %d x %d x %d, %d outputs, %d classes\n", info.input_width, info.input_height,
         info.input_channels, info.output_layout, info.class_count);
  if (labels_path != NULL && info.class_count > 0) {
    labels = load_text(labels_path);
    names = (const char **)malloc((size_t)info.class_count * sizeof *names);
    if (labels == NULL || names == NULL) {
      fprintf(stderr, "vantra-c-host: cannot read the labels %s\n", labels_path);
      goto done;
    }
    split_names(labels, names, info.class_count);
    /* The library copies the names: objects of class k are labelled names[k] from now on. */
    if (vantra_set_class_names(context, names, info.class_count) != VANTRA_OK) goto done;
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
  free(names);
  free(labels);
  free(result);
  vantra_destroy(context);
  free(pixels);
  return status;
}
