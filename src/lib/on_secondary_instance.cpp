#include "lib/app.h"

namespace wobbin {

void on_secondary_instance(const std::shared_ptr<framework::App>& app, std::vector<std::string> argv, std::string cwd) {
  (void)app;
  (void)argv;
  (void)cwd;
}

}  // namespace wobbin
