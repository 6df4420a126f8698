#pragma once
// The process-wide LAN presence state and the bodies of the four presence commands.
#include "social/discovery/listener.h"
#include "social/discovery/records.h"
#include "social/discovery/udp.h"

#include <framework/emitter.h>
#include <framework/poisonable_mutex.h>
#include <framework/result.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace social {

inline constexpr std::uint16_t SOCIAL_PORT = 23456;
inline constexpr std::chrono::milliseconds READ_TIMEOUT{1000};
// Heartbeats leave at most about once a second, however often a page asks: a call sooner after
// the last one sent is answered as sent, and its peers hear the next one.
inline constexpr std::chrono::milliseconds MIN_HEARTBEAT_GAP{900};

// Where presence binds and where heartbeats go. Only tests ever change it (test_hooks.h).
struct NetConfig {
  std::string bind_host = "0.0.0.0";
  std::uint16_t bind_port = SOCIAL_PORT;
  std::string broadcast_host = "255.255.255.255";
  std::uint16_t broadcast_port = SOCIAL_PORT;
};

struct PresenceState {
  std::string own_peer_id;
  std::shared_ptr<PeerTable> peers;
  std::shared_ptr<RunningFlag> running;
  std::unique_ptr<UdpSocket> socket;  // the duplicate handle, used only to send
  std::optional<std::thread> listener;
  NetConfig net;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  std::optional<Instant> last_sent;  // of a heartbeat the system took

  PresenceState() = default;
  PresenceState(PresenceState&&) = default;
  PresenceState& operator=(PresenceState&&) = delete;
  ~PresenceState();  // stops a listener still running rather than abandoning it

  framework::Result<void> start_listener(std::shared_ptr<framework::Emitter> app);
  void stop_listener();
};

PresenceState new_presence_state(std::string peer_id);

struct PresenceSlot {
  framework::PoisonableMutex lock;
  std::optional<PresenceState> state;
};

// One per process, never destroyed: a listener may still run while the program ends.
PresenceSlot& presence_slot();

framework::Result<void> start_presence(std::shared_ptr<framework::Emitter> app, std::string peer_id);
framework::Result<void> stop_presence();
framework::Result<void> broadcast_presence(std::string nickname, std::uint64_t daily_steps,
                                           std::uint8_t activity_score, std::string movement_state,
                                           std::string pet_skin);
framework::Result<void> send_heartbeat(const PresenceState& state, const Heartbeat& hb);
framework::Result<std::vector<SocialPeer>> get_presence_peers();
std::vector<SocialPeer> collect_peers(const PresenceState& state);

}  // namespace social
