// What vantra_create does to a context once its model is loaded, for the pool's contexts too.
#ifndef VANTRA_API_CONTEXT_SETUP_H
#define VANTRA_API_CONTEXT_SETUP_H

#include "model/app_context.h"

// Completes a context whose model part is loaded: the model's description, one empty label
// per class, the fast mask path, and the initialized flag. False when there is no memory
// (the model part is then the caller's to release).
bool complete_loaded_context(rknn_app_context_t* app);

#endif  // VANTRA_API_CONTEXT_SETUP_H
