#include "social/discovery/listener.h"

#include <framework/dropped_failure.h>
#include <framework/rate_limited_report.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

namespace social {
namespace {

// The event's outcome is not ours to handle: a failing emitter must not end the listener.
void announce(framework::Emitter& app, const SocialPeer& peer) {
  try {
    std::string payload;
    serialize_social_peer(peer, payload);
    app.emit(PEER_UPDATE_EVENT, std::move(payload));
  } catch (...) {
    static framework::DroppedFailure dropped("social: announcing a peer");
    dropped.report();
  }
}

class Listener {
 public:
  explicit Listener(ListenerInputs in)
      : in_(std::move(in)), recv_errors_(RECV_ERROR_REPORT_INTERVAL, in_.diagnostic, in_.clock) {}

  void run() {
    window_start_ = in_.clock();
    for (;;) {
      if (!still_running()) return;
      const Instant now = in_.clock();
      if (now - window_start_ >= RATE_WINDOW) {
        window_start_ = now;
        count_ = 0;
        per_sender_.clear();
      }
      recv_errors_.flush_due();
      const RecvOutcome r = in_.socket->receive(buf_);
      if (r.kind == RecvOutcome::Kind::datagram) {
        handle(r.size, r.from.address);
      } else if (r.kind == RecvOutcome::Kind::error) {
        recv_errors_.report("social recv error: " + r.error);
      }
      // Every turn ends with a pass, whatever became of its datagram: otherwise a stream of
      // dropped datagrams would keep silent peers listed for as long as it lasts.
      expiry_pass();
    }
  }

 private:
  ListenerInputs in_;
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buf_{};
  Instant window_start_{};
  std::uint64_t count_ = 0;
  // Datagrams looked at in this window per sender address; at most MAX_DATAGRAMS_PER_WINDOW
  // addresses, since only datagrams looked at make an entry.
  std::unordered_map<std::uint32_t, std::uint64_t> per_sender_;
  framework::RateLimitedReport recv_errors_;

  bool still_running() {
    RunningFlag& f = *in_.running;
    return f.lock.with_lock([&] { return !f.lock.poisoned() && f.value; });
  }

  // Whether the window still has room for a datagram from `sender`; one that has none is dropped
  // unread and costs the window nothing, so one busy sender cannot use up the others' share. An
  // address's first datagram of the window is looked at even when the others filled it.
  bool admit(std::uint32_t sender) {
    const auto it = per_sender_.find(sender);
    if (it == per_sender_.end()) {
      if (per_sender_.size() >= MAX_SENDERS_PER_WINDOW) return false;
      per_sender_.emplace(sender, 1);
      ++count_;
      return true;
    }
    if (count_ >= MAX_DATAGRAMS_PER_WINDOW || it->second >= MAX_DATAGRAMS_PER_SENDER) return false;
    ++it->second;
    ++count_;
    return true;
  }

  struct Room {
    bool add = false;
    std::string evict;  // a peer whose row the new one takes, when not empty
  };

  // Whether a new peer from `sender` gets a row. An address at its limit adds none. A full table
  // makes room only for an address below its share (the rows over the addresses listed, this one
  // counted): the address holding the most rows, above its share, gives up the row it was heard
  // on last. So the peers heard longest keep their rows, and a flood from many addresses takes
  // none from a peer that holds few.
  static Room room_for_new(const PeerMap& entries, std::uint32_t sender) {
    std::unordered_map<std::uint32_t, std::size_t> rows;
    for (const auto& [id, e] : entries) ++rows[e.sender];
    const std::size_t mine = rows.contains(sender) ? rows[sender] : 0;
    if (mine >= MAX_PEERS_PER_SENDER) return {};
    if (entries.size() < MAX_PEERS) return {true, {}};
    const std::size_t addresses = rows.size() + (mine == 0 ? 1 : 0);
    const std::size_t share = std::max<std::size_t>(1, MAX_PEERS / addresses);
    if (mine >= share) return {};
    const auto crowded = std::max_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first > b.first;
    });
    if (crowded->second <= share) return {};
    const PeerMap::value_type* newest = nullptr;
    for (const auto& e : entries) {
      if (e.second.sender != crowded->first) continue;
      if (!newest || e.second.first_seen > newest->second.first_seen ||
          (e.second.first_seen == newest->second.first_seen && e.first > newest->first))
        newest = &e;
    }
    return {true, newest->first};
  }

  void handle(std::size_t n, std::uint32_t sender) {
    if (!admit(sender)) return;
    auto hb = decode_heartbeat(std::span<const std::uint8_t>(buf_.data(), n));
    if (!hb) return;
    if (hb->peer_id == in_.own_peer_id || hb->version != PROTOCOL_VERSION) return;
    // The peer id is the table's key and is kept whole, so an over-long one is not one of us.
    if (!acceptable_peer_id(*hb)) return;

    const SocialPeer peer = peer_from_heartbeat(*hb);
    if (peer.peer_id.empty()) return;
    PeerTable& t = *in_.peers;
    std::optional<SocialPeer> evicted;
    const bool should_announce = t.lock.with_lock([&] {
      if (t.lock.poisoned()) {
        in_.diagnostic(std::string("social: peers mutex poisoned on insert: ") +
                       std::string(POISONED_LOCK));
        return true;
      }
      const Instant now = in_.clock();
      auto it = t.entries.find(peer.peer_id);
      if (it == t.entries.end()) {
        const Room room = room_for_new(t.entries, sender);
        if (!room.add) return false;
        if (!room.evict.empty()) {
          auto node = t.entries.extract(room.evict);
          evicted = std::move(node.mapped().peer);
          evicted->is_online = false;
        }
        t.entries.emplace(peer.peer_id, PeerEntry{peer, now, sender, now});
      } else {
        it->second = PeerEntry{peer, now, sender, it->second.first_seen};
      }
      return true;
    });
    // The pages hear that a peer who lost its row is gone, as when it falls silent.
    if (evicted) announce(*in_.app, *evicted);
    if (should_announce) announce(*in_.app, peer);
  }

  void expiry_pass() {
    PeerTable& t = *in_.peers;
    t.lock.with_lock([&] {
      if (t.lock.poisoned()) {
        in_.diagnostic(std::string("social: peers mutex poisoned on cleanup: ") +
                       std::string(POISONED_LOCK));
        return;
      }
      for (const std::string& id : collect_stale_peers(t.entries, in_.clock(), PEER_TIMEOUT)) {
        auto node = t.entries.extract(id);
        if (node.empty()) continue;
        SocialPeer gone = std::move(node.mapped().peer);
        gone.is_online = false;
        announce(*in_.app, gone);
      }
    });
  }
};

}  // namespace

std::vector<std::string> collect_stale_peers(const PeerMap& entries, Instant now,
                                             std::chrono::nanoseconds timeout) {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : entries) {
    const auto age = now > entry.last_seen ? now - entry.last_seen : Instant::duration::zero();
    if (age > timeout) ids.push_back(id);
  }
  return ids;
}

void write_diagnostic(std::string_view line) { framework::write_stderr_line(line); }

void social_receive_loop(ListenerInputs inputs) noexcept {
  // A failure in here ends only this thread; a lock held at that moment is left poisoned.
  std::function<void(std::string_view)> diagnostic = write_diagnostic;
  std::string failure;
  try {
    diagnostic = inputs.diagnostic;
    Listener(std::move(inputs)).run();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    diagnostic("social: listener failed: " + failure);
  } catch (...) {
    static framework::DroppedFailure dropped("social: reporting the listener's failure");
    dropped.report();
  }
}

}  // namespace social
