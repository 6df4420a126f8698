#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fixtures {

CommaLocale::CommaLocale() {
  // Built once into the build folder and kept there: localedef takes seconds, and every case of
  // every run would pay them again.
  const fs::path root = fs::path(WOBBIN_BINARY_DIR) / "test-locales";
  const fs::path target = root / "de_DE.UTF-8";
  if (!fs::exists(target / "LC_NUMERIC")) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // Made beside its place and renamed into it, so a test running alongside never reads half a locale.
    const fs::path part = root / ("part-" + std::to_string(::getpid()));
    fs::remove_all(part, ec);
    run("localedef -c -i de_DE -f UTF-8 " + shell_quote(part.string()) + " >/dev/null 2>&1");
    if (fs::exists(part / "LC_NUMERIC")) fs::rename(part, target, ec);
    fs::remove_all(part, ec);  // left only when another one was first
    if (!fs::exists(target / "LC_NUMERIC")) {
      failure_ = "localedef could not build de_DE.UTF-8 (Debian package locales)";
      return;
    }
  }
  ::setenv("LOCPATH", root.c_str(), 1);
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
