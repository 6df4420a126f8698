// The glob matcher: the input is "<pattern>\0<name>", cut at its last NUL, so the pattern may
// hold NULs of its own (a name of the pattern's own text when there is none). Besides matching,
// an escaped name must match exactly itself, a pattern with a NUL must be refused (no file name
// holds one), and a walk of a small fixed tree with the pattern must answer only paths inside
// that tree (unless the pattern itself climbs out with a component that reads ".."), none of
// them with a NUL.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "monitor/glob.h"

namespace {

const std::filesystem::path& tree() {
  static const std::filesystem::path root = [] {
    auto dir = fuzz::fresh_folder("tree");
    for (const char* d : {"a", "a/b", "a/b/c", ".hidden", "[x]", "sp ace"}) std::filesystem::create_directories(dir / d);
    for (const char* f : {"a/one.jsonl", "a/b/two.json", "a/b/c/three.toml", ".hidden/x", "[x]/y", "sp ace/z", "top"})
      fuzz::write_file(dir / f, "x");
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t cut = input.rfind('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? pattern : input.substr(cut + 1);

  const bool has_nul = pattern.find('\0') != std::string_view::npos;
  if (has_nul) FUZZ_CHECK(!monitor::glob::ComponentPattern::parse(pattern));

  if (auto component = monitor::glob::ComponentPattern::parse(pattern)) {
    const bool matched = component->matches(name);
    if (const auto& literal = component->literal()) FUZZ_CHECK(matched == (*literal == name));
  }

  if (name.find('/') == std::string_view::npos) {
    auto escaped = monitor::glob::ComponentPattern::parse(monitor::glob::escape(name));
    if (escaped) {
      FUZZ_CHECK(escaped->matches(name));
      const std::string other = std::string(name) + "x";
      FUZZ_CHECK(!escaped->matches(other));
    }
  }

  // A component whose text reads ".." once unescaped (`..`, `.[.]`, `[.][.]`) is a step up, as
  // in the shell; such a pattern may leave the tree.
  bool climbs = false;
  for (std::size_t pos = 0; pos <= pattern.size() && !climbs;) {
    std::size_t end = pattern.find('/', pos);
    if (end == std::string_view::npos) end = pattern.size();
    const auto part = monitor::glob::ComponentPattern::parse(pattern.substr(pos, end - pos));
    climbs = part && part->literal() && *part->literal() == "..";
    pos = end + 1;
  }
  if (pattern.size() <= 64 && !climbs) {
    const std::string root = tree().string();
    const std::string full = monitor::glob::escape(root) + "/" + std::string(pattern);
    std::size_t seen = 0;
    std::set<std::string> found;
    const auto walked = monitor::glob::walk(full, [&](const monitor::glob::Item& item) {
      if (item.ok()) {
        const std::string p = item.path.lexically_normal().string();
        FUZZ_CHECK(p.compare(0, root.size(), root) == 0);
        FUZZ_CHECK(p.find('\0') == std::string::npos);
        // However many `**` the pattern has, each path is found once.
        FUZZ_CHECK(found.insert(item.path.string()).second);
      }
      return ++seen < 1000;
    });
    if (has_nul) FUZZ_CHECK(!walked);
  }
  return 0;
}
