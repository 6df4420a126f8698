#pragma once
// Where the application finds its resources and keeps its data.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace framework {

class Paths {
 public:
  using Env = std::function<std::optional<std::string>(const std::string&)>;

  // identifier names the data folder; resource_env is the variable that overrides the resource
  // folder. env and exe_dir are injectable for tests (defaults: the process environment and
  // the folder of the running executable).
  Paths(std::string identifier, std::string resource_env, Env env = {},
        std::optional<std::filesystem::path> exe_dir = std::nullopt);

  // <exe dir>/resources, or the override variable's value when set and not empty.
  Result<std::filesystem::path> resource_dir() const;
  // $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.
  Result<std::filesystem::path> app_data_dir() const;
  // The executable's folder.
  Result<std::filesystem::path> executable_dir() const;
  // $HOME, else the account's home folder.
  Result<std::filesystem::path> home_dir() const;
  std::filesystem::path temp_dir() const;

 private:
  std::optional<std::string> get(const std::string& name) const;
  std::string identifier_;
  std::string resource_env_;
  Env env_;
  std::optional<std::filesystem::path> exe_dir_;
};

}  // namespace framework
