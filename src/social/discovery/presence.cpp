/*
 * Runs LAN presence for the process: one optional state in a global slot, whose lock start, stop,
 * broadcast and peer queries take before touching it. Starting binds a UDP socket, keeps a
 * duplicate handle for sending and moves the original into a listener thread. That thread shares
 * the peer table and the running flag with the state, each under its own lock, and does not take
 * the slot lock. Broadcasts go out through the duplicate, while queries copy the table the
 * listener fills. Stopping clears the flag and joins the thread before the state is dropped.
 */
#include "social/discovery/presence.h"

#include "social/discovery/test_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace social {
namespace {

// Guarded by the slot lock.
NetConfig& configured_net() {
  static NetConfig* config = new NetConfig();
  return *config;
}

// Guarded by the slot lock.
MonotonicClock& configured_clock() {
  static MonotonicClock* clock = new MonotonicClock([] { return std::chrono::steady_clock::now(); });
  return *clock;
}

std::string endpoint_text(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

}  // namespace

PresenceSlot& presence_slot() {
  static PresenceSlot* slot = new PresenceSlot();
  return *slot;
}

PresenceState new_presence_state(std::string peer_id) {
  PresenceState st;
  st.own_peer_id = std::move(peer_id);
  st.peers = std::make_shared<PeerTable>();
  st.running = std::make_shared<RunningFlag>();
  return st;
}

// A moved-from state still has an engaged optional, but its thread is not joinable and its running
// pointer is null. The joinable test keeps stop_listener from dereferencing that pointer.
PresenceState::~PresenceState() {
  if (listener && listener->joinable()) stop_listener();
}

framework::Result<void> PresenceState::start_listener(std::shared_ptr<framework::Emitter> app) {
  // Every step that can return an error comes before the flag is raised and the thread started, so
  // a failed start leaves no listener behind.
  auto bound = [&]() -> framework::Result<UdpSocket> {
    auto at = parse_ipv4_endpoint(endpoint_text(net.bind_host, net.bind_port));
    if (!at) return framework::err(at.error());
    return UdpSocket::bind(*at);
  }();
  if (!bound)
    return framework::err("Failed to bind UDP port " + std::to_string(net.bind_port) + ": " +
                          bound.error() + ". Is another instance running?");
  if (auto r = bound->set_broadcast(true); !r) return r;
  // The timeout brings a blocked receive back about once a second to look at the running flag.
  // Without it, stopping on a silent network could wait in join indefinitely.
  if (auto r = bound->set_receive_timeout(READ_TIMEOUT); !r) return r;
  auto dup = bound->duplicate();
  if (!dup) return framework::err(dup.error());
  socket = std::make_unique<UdpSocket>(std::move(*dup));

  // Raised before the thread exists, because the loop checks the flag ahead of its first receive
  // and would return at once on false.
  running->lock.with_lock([&] {
    if (running->lock.poisoned())
      write_diagnostic("social: running mutex poisoned on start: " + std::string(POISONED_LOCK));
    else
      running->value = true;
  });

  ListenerInputs inputs;
  inputs.app = std::move(app);
  inputs.socket = std::make_unique<UdpSocket>(std::move(*bound));
  inputs.own_peer_id = own_peer_id;
  inputs.peers = peers;
  inputs.running = running;
  try {
    listener.emplace(social_receive_loop, std::move(inputs));
  } catch (const std::system_error& e) {
    write_diagnostic(std::string("social: failed to spawn listener thread: ") + e.what());
    std::_Exit(101);
  }
  return {};
}

// The flag's lock is released before the join, since the listener needs it to see the change. The
// join can last about one READ_TIMEOUT when a receive has just begun.
void PresenceState::stop_listener() {
  running->lock.with_lock([&] {
    if (running->lock.poisoned())
      write_diagnostic("social: running mutex poisoned on stop: " + std::string(POISONED_LOCK));
    else
      running->value = false;
  });
  if (!listener) return;
  std::thread t = std::move(*listener);
  listener.reset();
  if (t.joinable()) t.join();
}

framework::Result<void> start_presence(std::shared_ptr<framework::Emitter> app, std::string peer_id) {
  // The limit is in bytes and matches the one receivers apply in acceptable_peer_id, so a longer
  // id would be ignored by peers.
  if (peer_id.size() > MAX_PEER_ID_LEN)
    return framework::err("peer_id too long: " + std::to_string(peer_id.size()) + " (max " +
                          std::to_string(MAX_PEER_ID_LEN) + ")");
  PresenceSlot& slot = presence_slot();
  return slot.lock.with_lock([&]() -> framework::Result<void> {
    if (slot.lock.poisoned()) return framework::err(std::string(POISONED_LOCK));
    // Already running counts as success: the existing state stays, and the new emitter and peer id
    // are not used.
    if (slot.state) return {};
    PresenceState st = new_presence_state(std::move(peer_id));
    st.net = configured_net();
    st.clock = configured_clock();
    // The slot is filled only after the listener has started, so after an error it stays empty and
    // a later call can try again.
    if (auto r = st.start_listener(std::move(app)); !r) return r;
    slot.state.emplace(std::move(st));
    return {};
  });
}

framework::Result<void> stop_presence() {
  PresenceSlot& slot = presence_slot();
  return slot.lock.with_lock([&]() -> framework::Result<void> {
    if (slot.lock.poisoned()) return framework::err(std::string(POISONED_LOCK));
    if (slot.state) {
      slot.state->stop_listener();
      slot.state.reset();
    }
    return {};
  });
}

framework::Result<void> broadcast_presence(std::string nickname, std::uint64_t daily_steps,
                                           std::uint8_t activity_score, std::string movement_state,
                                           std::string pet_skin) {
  PresenceSlot& slot = presence_slot();
  return slot.lock.with_lock([&]() -> framework::Result<void> {
    if (slot.lock.poisoned()) return framework::err(std::string(POISONED_LOCK));
    if (!slot.state) return {};
    const Heartbeat hb{
        .peer_id = slot.state->own_peer_id,
        .nickname = cut_chars(nickname, NICKNAME_MAX_CHARS),
        .daily_steps = daily_steps,
        .activity_score = activity_score < MAX_ACTIVITY_SCORE ? activity_score : MAX_ACTIVITY_SCORE,
        .movement_state = cut_chars(movement_state, MOVEMENT_STATE_MAX_CHARS),
        .pet_skin = cut_chars(pet_skin, PET_SKIN_MAX_CHARS),
        .version = std::string(PROTOCOL_VERSION),
    };
    PresenceState& st = *slot.state;
    const Instant now = st.clock();
    // A call 500 ms after the last send returns success without sending; at exactly 900 ms it
    // sends. The first comparison lets a clock that went backwards send, rather than count a
    // negative gap as too short.
    if (st.last_sent && now >= *st.last_sent && now - *st.last_sent < MIN_HEARTBEAT_GAP) return {};
    auto sent = send_heartbeat(st, hb);
    // A failed send leaves the time unchanged, so the next call may retry at once.
    if (sent) st.last_sent = now;
    return sent;
  });
}

framework::Result<void> send_heartbeat(const PresenceState& state, const Heartbeat& hb) {
  std::string payload;
  serialize_heartbeat(hb, payload);
  auto to = parse_ipv4_endpoint(endpoint_text(state.net.broadcast_host, state.net.broadcast_port));
  if (!to) return framework::err(to.error());
  if (!state.socket) return framework::err(os_error_text(EBADF));
  return state.socket->send_to(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                    payload.size()),
      *to);
}

framework::Result<std::vector<SocialPeer>> get_presence_peers() {
  PresenceSlot& slot = presence_slot();
  return slot.lock.with_lock([&]() -> framework::Result<std::vector<SocialPeer>> {
    if (slot.lock.poisoned()) return framework::err(std::string(POISONED_LOCK));
    if (!slot.state) return std::vector<SocialPeer>{};
    return collect_peers(*slot.state);
  });
}

// Takes the table lock while get_presence_peers holds the slot lock, so code holding the table
// lock must not wait for the slot. The copies come in the map's unspecified order, and a poisoned
// table gives an empty list.
std::vector<SocialPeer> collect_peers(const PresenceState& state) {
  PeerTable& t = *state.peers;
  return t.lock.with_lock([&] {
    std::vector<SocialPeer> out;
    if (t.lock.poisoned()) return out;
    out.reserve(t.entries.size());
    for (const auto& [id, entry] : t.entries) out.push_back(entry.peer);
    return out;
  });
}

namespace testing {

// Both endpoints are checked before anything is stored, so a rejected configuration leaves the old
// one in place. Presence already running keeps the copy it started with.
framework::Result<void> set_net_config(const NetConfig& config) {
  auto bind_at = parse_ipv4_endpoint(endpoint_text(config.bind_host, config.bind_port));
  auto to = parse_ipv4_endpoint(endpoint_text(config.broadcast_host, config.broadcast_port));
  if (!bind_at) return framework::err(bind_at.error());
  if (!to) return framework::err(to.error());
  const bool loopback = (to->address >> 24) == 127;
  if (!loopback && to->address != 0xFFFFFFFFu)
    return framework::err("test destination must be loopback or the limited broadcast");
  PresenceSlot& slot = presence_slot();
  std::lock_guard<framework::PoisonableMutex> hold(slot.lock);
  configured_net() = config;
  return {};
}

void set_clock(MonotonicClock clock) {
  PresenceSlot& slot = presence_slot();
  std::lock_guard<framework::PoisonableMutex> hold(slot.lock);
  configured_clock() = std::move(clock);
}

void reset_clock() { set_clock([] { return std::chrono::steady_clock::now(); }); }

void reset_net_config() {
  PresenceSlot& slot = presence_slot();
  std::lock_guard<framework::PoisonableMutex> hold(slot.lock);
  configured_net() = NetConfig{};
}

}  // namespace testing
}  // namespace social
