#include <deep_link/deep_link.h>

#include <cstdio>

#include "app/app.h"

namespace wobbin {

void on_secondary_instance(const std::shared_ptr<framework::App>& app, std::vector<std::string> argv, std::string cwd) {
  (void)cwd;  // a second launch's folder is not used
  auto* links = framework::plugins::deep_link::state(*app);
  const bool has_link = links && framework::plugins::deep_link::accepted_link(argv, links->schemes());
  if (links) links->handle_cli_arguments(argv);
  // Started again from a launcher: the pet comes back if hidden, or to the top if shown, and
  // waves, so the launch has a visible answer. The focus stays where it was.
  if (!has_link)
    if (auto pet = app->get_window("pet")) {
      if (!pet->is_visible().value_or(true)) (void)pet->show();
      else (void)pet->raise();
      pet->emit(kSecondLaunchEvent, "null");
    }
  std::fprintf(stderr, "single-instance: secondary launch forwarded to primary instance\n");
  std::fflush(stderr);
}

}  // namespace wobbin
