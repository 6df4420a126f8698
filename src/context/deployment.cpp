// Alone in its file so that a program linked with another definition (the update tests' build)
// takes that one and this object is never pulled from the library.
#include "context/context.h"
#include "context/settings.h"

namespace wobbin {

Deployment built_deployment() {
  return {settings::kAuthOrigin, settings::kMakerOrigin, settings::kUpdateEndpoint, settings::kUpdaterPubkey};
}

}  // namespace wobbin
