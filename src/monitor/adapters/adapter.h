#pragma once
// The one question every adapter answers once per scan: what does this provider look like now?
#include <memory>
#include <optional>
#include <vector>

namespace monitor {

struct ProviderSnapshot;

// Built once on the thread that builds the engine, then polled on scan workers, one at a time,
// under the engine's per-adapter lock: an adapter needs no lock of its own, but must not rely on
// the thread that built it. It copies every setting it needs when built.
class Adapter {
 public:
  virtual ~Adapter() = default;
  // No reading (nullopt) is not an error: missing folder, file, database, nothing matched...
  // Failures stay inside: a poll reports no error of any other kind.
  virtual std::optional<ProviderSnapshot> poll() = 0;
  // Asks a poll that is running on another thread to end soon (the monitor is stopping): a
  // query is interrupted, a child process killed. Safe to call from any thread at any time;
  // polls after it may end at once without a reading.
  virtual void interrupt() {}
};

using AdapterList = std::vector<std::unique_ptr<Adapter>>;

}  // namespace monitor
