#include "single_instance/single_instance.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace framework::plugins::single_instance {
namespace {

bool valid_utf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

std::string encode_handover(std::string_view cwd, const std::vector<std::string>& argv) {
  nlohmann::ordered_json j;
  j["cwd"] = valid_utf8(cwd) ? std::string(cwd) : std::string();
  j["argv"] = argv;
  // JSON text never holds a raw line break, so the line is the whole message.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto cwd = j.find("cwd");
  auto argv = j.find("argv");
  if (cwd == j.end() || !cwd->is_string() || argv == j.end() || !argv->is_array()) return std::nullopt;
  Handover h;
  h.cwd = cwd->get<std::string>();
  for (const auto& a : *argv) {
    if (!a.is_string()) return std::nullopt;
    h.argv.push_back(a.get<std::string>());
  }
  return h;
}

std::string socket_path(std::string_view identifier,
                        const std::function<std::optional<std::string>(const std::string&)>& env, unsigned uid) {
  std::string name(identifier);
  if (auto dir = env("XDG_RUNTIME_DIR"); dir && !dir->empty() && dir->front() == '/')
    return (std::filesystem::path(*dir) / (name + "-si")).string();
  std::string tmp = "/tmp";
  if (auto t = env("TMPDIR"); t && !t->empty() && t->front() == '/') tmp = *t;
  return (std::filesystem::path(tmp) / (name + "-" + std::to_string(uid) + "-si")).string();
}

}  // namespace framework::plugins::single_instance
