/*
 * Reports success at once and leaves the application untouched.
 */
#include "lib/app.h"

namespace wobbin {

framework::Result<void> setup_app(const std::shared_ptr<framework::App>& app) {
  (void)app;
  return {};
}

}  // namespace wobbin
