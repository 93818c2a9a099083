/* A C99 host: the public header compiles as C and its layout checks hold. */
#include <stdio.h>
#include <string.h>

#include "vantra.h"

/* Calls the library with null model paths, contexts and pools, and exits with a nonzero status at
   the first answer that differs from the expected one, so no model file is needed. */
int main(void) {
  vantra_image image;
  vantra_model_info info;
  vantra_result *result = NULL;
  vantra_context *context = NULL;
  memset(&image, 0, sizeof(image));
  memset(&info, 0, sizeof(info));
  info.struct_size = sizeof(info);
  info.version = 1;
  if (vantra_get_abi_version() != VANTRA_ABI_VERSION) return 1;
  if (vantra_create(NULL, NULL, 0, &context, 0.25f, 0.45f) != VANTRA_ERR_ARGUMENT) return 2;
  if (vantra_infer(NULL, &image, result) != VANTRA_ERR_ARGUMENT) return 3;
  /* The whole text is compared, so rewording the library's message makes this host exit with 4. */
  if (strcmp(vantra_last_error(), "RKNN backend did not provide detailed error information") != 0) return 4;
  if (vantra_get_model_info(NULL, &info) != VANTRA_ERR_ARGUMENT) return 5;
  if (vantra_set_class_names(NULL, NULL, 0) != VANTRA_ERR_ARGUMENT) return 6;
  vantra_destroy(NULL);
  {
    vantra_pool_options options;
    vantra_pool *pool = NULL;
    vantra_pool_default_options(&options);
    if (options.struct_size != 64 || options.version != 1) return 5;
    /* A refused create must also leave the handle null, not just return the error. */
    if (vantra_pool_create(NULL, &options, &pool) != VANTRA_ERR_ARGUMENT || pool != NULL) return 6;
    vantra_pool_destroy(NULL);
  }
  printf("abi %d\n", vantra_get_abi_version());
  return 0;
}
