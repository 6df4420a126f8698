#pragma once
// A description's process fallback stands in for its main adapter only while the main one does
// not see the tool busy.
#include <string>
#include <vector>

#include "monitor/snapshot.h"

namespace monitor {

// A reading with the id of the description whose adapter gave it.
struct FiledReading {
  std::string description_id;
  ProviderSnapshot reading;
};

// Leaves out the fallback readings of every description that also has a main reading at
// active_medium or above, or one that says its tool rests; the rest keep their order. Matched by description, not by the
// readings' own ids, which a main adapter may choose (an editor extension's variant id).
std::vector<ProviderSnapshot> drop_superseded_fallbacks(std::vector<FiledReading> readings);

}  // namespace monitor
