#pragma once
// The update's one-line headline of what the user's development setup is doing or needs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/task_item.h"

namespace monitor {

struct ProviderSnapshot;

// What a reading watches, by its description's category ("ai_cli" an AI tool, "terminal" a
// terminal); a reading of another or no category goes by its name.
bool is_ai_reading(const ProviderSnapshot& p);
bool is_terminal_reading(const ProviderSnapshot& p);

std::string build_developer_summary(const std::vector<TaskItem>& tasks, const std::vector<ProviderSnapshot>& providers);

std::optional<std::string> secondary_summary_piece(const std::vector<const ProviderSnapshot*>& ai_readings,
                                                   const ProviderSnapshot* git_reading,
                                                   const ProviderSnapshot* terminal_reading,
                                                   std::optional<std::string_view> exclusion);

std::string join_summary_parts(std::string primary, const std::optional<std::string>& secondary);

// Cut to `limit` characters (Unicode scalar values), the last one becoming "…" when cut.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

}  // namespace monitor
