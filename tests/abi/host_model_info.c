/* A C99 host that learns its model from vantra_get_model_info: it draws its frame at the
 * model's input size, keeps one name per class of the model (from a label file), hands the
 * names to the library and checks that every object's label is its class's name, then that
 * count 0 brings back class_<id>.
 *
 *   abi_host_model_info MODEL LABELS
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantra.h"

/* Line k of the file names class k, for the first `count` classes; a class without a line
 * gets NULL. The lines are kept in *text, which the caller frees. */
static int read_names(const char *path, const char **names, int count, char **text) {
  FILE *f = fopen(path, "rb");
  long size;
  char *p;
  int k;
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (f != NULL) fclose(f);
    return -1;
  }
  *text = (char *)malloc((size_t)size + 1);
  if (*text == NULL || fread(*text, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    return -1;
  }
  fclose(f);
  (*text)[size] = '\0';
  p = *text;
  for (k = 0; k < count; ++k) names[k] = NULL;
  for (k = 0; k < count && *p != '\0'; ++k) {
    char *end = strchr(p, '\n');
    names[k] = p;
    if (end == NULL) break;
    *end = '\0';
    p = end + 1;
  }
  return 0;
}

/* Runs the frame and checks each label against names (NULL: the default for all). */
static int run(vantra_context *context, const vantra_image *image, vantra_result *result,
               const char *const *names, int count) {
  int i;
  if (vantra_infer(context, image, result) != VANTRA_OK) return -1;
  for (i = 0; i < result->object_count; ++i) {
    const vantra_object *obj = &result->objects[i];
    char expected[64];
    if (names != NULL && obj->class_id < count && names[obj->class_id] != NULL &&
        names[obj->class_id][0] != '\0') {
      snprintf(expected, sizeof expected, "%s", names[obj->class_id]);
    } else {
      snprintf(expected, sizeof expected, "class_%d", obj->class_id);
    }
    printf("  %d %s\n", obj->class_id, obj->label);
    if (strcmp(expected, obj->label) != 0) {
      fprintf(stderr, "object %d: label '%s', expected '%s'\n", i, obj->label, expected);
      return -1;
    }
  }
  return result->object_count;
}

int main(int argc, char **argv) {
  vantra_context *context = NULL;
  vantra_model_info info;
  vantra_image image;
  vantra_result *result = NULL;
  unsigned char *frame = NULL;
  const char **names = NULL;
  char *text = NULL;
  size_t frame_bytes, i;
  int status = 1, named, plain;

  if (argc != 3) return 2;
  if (vantra_create(argv[1], NULL, 0, &context, 0.25f, 0.45f) != VANTRA_OK) return 3;

  memset(&info, 0, sizeof info);
  info.struct_size = 63;
  info.version = 1;
  if (vantra_get_model_info(context, &info) != VANTRA_ERR_ARGUMENT) goto done;
  info.struct_size = sizeof info;
  if (vantra_get_model_info(context, &info) != VANTRA_OK) goto done;
  printf("model %d x %d x %d, %d outputs, %d classes, prototypes %d x %d x %d\n", info.input_width,
         info.input_height, info.input_channels, info.output_layout, info.class_count,
         info.prototype_channels, info.prototype_height, info.prototype_width);
  if (info.input_channels != 3 || info.class_count <= 0) goto done;

  frame_bytes = (size_t)info.input_width * (size_t)info.input_height * (size_t)info.input_channels;
  frame = (unsigned char *)malloc(frame_bytes);
  names = (const char **)malloc((size_t)info.class_count * sizeof *names);
  result = (vantra_result *)calloc(1, sizeof *result);
  if (frame == NULL || names == NULL || result == NULL) goto done;
  for (i = 0; i < frame_bytes; ++i) frame[i] = (unsigned char)(64 + i % 128);
  if (read_names(argv[2], names, info.class_count, &text) != 0) goto done;

  memset(&image, 0, sizeof image);
  image.struct_size = sizeof image;
  image.version = 1;
  image.data = frame;
  image.width = info.input_width;
  image.height = info.input_height;
  image.format = VANTRA_PIXEL_RGB888;

  if (vantra_set_class_names(context, names, info.class_count) != VANTRA_OK) goto done;
  printf("named:\n");
  if ((named = run(context, &image, result, names, info.class_count)) < 0) goto done;
  if (vantra_set_class_names(context, NULL, 0) != VANTRA_OK) goto done;
  printf("default:\n");
  if ((plain = run(context, &image, result, NULL, 0)) < 0) goto done;
  printf("%d objects named, %d with the default\n", named, plain);
  status = named > 0 && named == plain ? 0 : 1;

done:
  free(text);
  free(names);
  free(result);
  free(frame);
  vantra_destroy(context);
  return status;
}
