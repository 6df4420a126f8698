#include <deep_link/deep_link.h>

#include <cstdio>

#include "lib/app.h"

namespace wobbin {

void on_secondary_instance(const std::shared_ptr<framework::App>& app, std::vector<std::string> argv, std::string cwd) {
  (void)cwd;  // a second launch's folder is not used
  if (auto* links = framework::plugins::deep_link::state(*app)) links->handle_cli_arguments(argv);
  std::fprintf(stderr, "single-instance: secondary launch forwarded to primary instance\n");
  std::fflush(stderr);
}

}  // namespace wobbin
