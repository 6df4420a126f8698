// Any bytes as the line a second launch hands over. A line that decodes is written back by the
// encoder to a line that decodes to the same folder and arguments; a line nested deeper than the
// program's bound never decodes. The same bytes cut at NULs into a folder and arguments make a
// message that decodes to them (folder emptied, arguments with U+FFFD, where not UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <framework/json_depth.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "single_instance/single_instance.h"

namespace {

namespace si = framework::plugins::single_instance;

bool utf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string replaced(const std::string& s) {
  const std::string quoted = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const auto decoded = si::decode_handover(line);
  if (framework::json_nesting_depth(line) > framework::kMaxJsonDepth) FUZZ_CHECK(!decoded.has_value());
  if (decoded) {
    const std::string again = si::encode_handover(decoded->cwd, decoded->argv);
    FUZZ_CHECK(again.find('\n') == std::string::npos);
    auto back = si::decode_handover(again);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->argv == decoded->argv);
    FUZZ_CHECK(back->cwd == (utf8(decoded->cwd) ? decoded->cwd : std::string()));
  }

  std::vector<std::string> parts(1);
  for (char c : line) {
    if (c == '\0') parts.emplace_back();
    else parts.back().push_back(c);
  }
  const std::string cwd = parts.front();
  const std::vector<std::string> argv(parts.begin() + 1, parts.end());
  const std::string message = si::encode_handover(cwd, argv);
  FUZZ_CHECK(message.find('\n') == std::string::npos);
  auto got = si::decode_handover(message);
  FUZZ_CHECK(got.has_value());
  FUZZ_CHECK(got->cwd == (utf8(cwd) ? cwd : std::string()));
  FUZZ_CHECK(got->argv.size() == argv.size());
  for (std::size_t i = 0; i < argv.size(); ++i) FUZZ_CHECK(got->argv[i] == replaced(argv[i]));
  return 0;
}
