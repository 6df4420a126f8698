#pragma once
// A comma-decimal locale ("de_DE.UTF-8") built with localedef into the build folder once, made the
// process locale for the life of the object, the way the toolkit's start-up does it.
#include <string>

#include "support/adapter_fixtures.h"

namespace fixtures {

class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  // Empty when the locale is in force; otherwise why it is not.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};

}  // namespace fixtures
