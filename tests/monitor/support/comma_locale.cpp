#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace fixtures {

CommaLocale::CommaLocale() {
  const std::string target = (dir_.path() / "de_DE.UTF-8").string();
  if (run("localedef -c -i de_DE -f UTF-8 " + shell_quote(target) + " >/dev/null 2>&1") != 0 &&
      !fs::exists(target / fs::path("LC_NUMERIC"))) {
    failure_ = "localedef could not build de_DE.UTF-8 (Debian package locales)";
    return;
  }
  ::setenv("LOCPATH", dir_.path().c_str(), 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    failure_ = "setlocale refused de_DE.UTF-8";
    return;
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  if (std::string(probe) != "1,5") failure_ = std::string("the locale writes 1.5 as ") + probe;
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
}

}  // namespace fixtures
