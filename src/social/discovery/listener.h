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
// One sender address gets this share of a window: an instance sends about one heartbeat a
// second, so a flood from one host cannot crowd out the others.
inline constexpr std::uint64_t MAX_DATAGRAMS_PER_SENDER = 10;
// Once a window is full, the first datagram of an address not yet heard in it is still looked
// at, for this many addresses: a peer beating once a second is heard whatever a flood from other
// addresses sends.
inline constexpr std::size_t MAX_SENDERS_PER_WINDOW = 100;
inline constexpr std::chrono::seconds RATE_WINDOW{1};
inline constexpr std::size_t MAX_PEERS = 50;
// Entries of one sender address; a few instances may share a host.
inline constexpr std::size_t MAX_PEERS_PER_SENDER = 5;
inline constexpr std::chrono::seconds PEER_TIMEOUT{15};
// Receive errors are counted and reported at most once per interval.
inline constexpr std::chrono::seconds RECV_ERROR_REPORT_INTERVAL{10};

struct PeerEntry {
  SocialPeer peer;
  Instant last_seen;
  std::uint32_t sender = 0;  // IPv4 address the last accepted heartbeat came from
  Instant first_seen{};      // since when the peer has been listed without a break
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
