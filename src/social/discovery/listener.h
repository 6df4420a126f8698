#pragma once
// The LAN listener: the peer table it keeps and the body of its thread.
#include "social/discovery/records.h"
#include "social/discovery/udp.h"

#include <framework/emitter.h>
#include <framework/poisonable_mutex.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace social {

using Instant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<Instant()>;

inline constexpr std::string_view PEER_UPDATE_EVENT = "social-peer-update";
inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";
inline constexpr std::size_t RECV_BUFFER_SIZE = 4096;
inline constexpr std::uint64_t MAX_DATAGRAMS_PER_WINDOW = 100;
inline constexpr std::chrono::seconds RATE_WINDOW{1};
inline constexpr std::size_t MAX_PEERS = 50;
inline constexpr std::chrono::seconds PEER_TIMEOUT{15};

struct PeerEntry {
  SocialPeer peer;
  Instant last_seen;
};
using PeerMap = std::unordered_map<std::string, PeerEntry>;

struct PeerTable {
  framework::PoisonableMutex lock;
  PeerMap entries;
};

struct RunningFlag {
  framework::PoisonableMutex lock;
  bool value = false;
};

// Ids of the entries older than timeout at `now` (age saturates at 0); the caller holds the lock.
std::vector<std::string> collect_stale_peers(const PeerMap& entries, Instant now,
                                             std::chrono::nanoseconds timeout);

// One line on standard error, written with a single call so threads do not interleave.
void write_diagnostic(std::string_view line);

struct ListenerInputs {
  std::shared_ptr<framework::Emitter> app;
  std::unique_ptr<DatagramReceiver> socket;  // closed when the loop ends
  std::string own_peer_id;
  std::shared_ptr<PeerTable> peers;
  std::shared_ptr<RunningFlag> running;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::string_view)> diagnostic = write_diagnostic;
};

// Runs turns until the running flag is false or its lock poisoned. Never throws.
void social_receive_loop(ListenerInputs inputs) noexcept;

}  // namespace social
