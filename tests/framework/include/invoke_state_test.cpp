/*
 * Checks that a framework::Invoke delivers a single reply however many copies race to settle it,
 * that JSON text reaches the receiver in the order written, and that a framework::StateMap keeps
 * one value per type. Replies are seen through the callback given to the Invoke, destruction
 * through a log that outlives the map.
 */
#include <framework/invoke.h>
#include <framework/state.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Invoke, AnsweredExactlyOnceWhenThreadsRace) {
  std::atomic<int> replies{0};
  framework::Invoke call("list_skins", nlohmann::json::object(), "pet", nullptr,
                         [&](framework::Reply) { ++replies; });
  // Holds the eight threads back until the last has arrived, so four resolves and four rejects
  // really compete.
  std::latch go(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([call, &go, i]() mutable {  // copies share the one resolver
      go.arrive_and_wait();
      if (i % 2) call.resolve("[]");
      else call.reject("x");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies.load(), 1);
  EXPECT_TRUE(call.answered());
}

TEST(Invoke, ReplyCarriesTheJsonTextAsWritten) {
  framework::Reply got;
  framework::Invoke call("c", nlohmann::json::object(), "pet", nullptr, [&](framework::Reply r) { got = r; });
  // ordered_json keeps insertion order; plain nlohmann::json sorts its keys and would put
  // activeMinutes first.
  nlohmann::ordered_json record;
  record["date"] = "2024-05-01";
  record["steps"] = 1200;
  record["activeMinutes"] = 3;
  call.resolve_json(record);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.body, R"({"date":"2024-05-01","steps":1200,"activeMinutes":3})");
}

struct Tracked {
  std::vector<std::string>* log;
  std::string name;
  ~Tracked() {
    if (log) log->push_back(name);
  }
  Tracked(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  // Clearing the source's log keeps a moved-from object from recording its name a second time.
  Tracked(Tracked&& o) noexcept : log(o.log), name(std::move(o.name)) { o.log = nullptr; }
};
// A type of its own with the same logging, so the map gives it a separate slot.
struct Other : Tracked {
  using Tracked::Tracked;
};

TEST(ManagedState, OneValuePerTypeDroppedNewestFirst) {
  std::vector<std::string> dropped;
  {
    framework::StateMap state;
    EXPECT_TRUE(state.insert(std::make_shared<Tracked>(&dropped, "engine")));
    EXPECT_FALSE(state.insert(std::make_shared<Tracked>(&dropped, "second engine")));  // the first stays
    EXPECT_TRUE(state.insert(std::make_shared<Other>(&dropped, "thread")));
    EXPECT_EQ(state.get<Tracked>()->name, "engine");
    EXPECT_EQ(state.get<Other>()->name, "thread");
    EXPECT_EQ(state.get<int>(), nullptr);
    // The refused value is already destroyed here; clearing the log leaves only what the end of
    // the scope adds.
    EXPECT_EQ(dropped, std::vector<std::string>{"second engine"});
    dropped.clear();
  }
  EXPECT_EQ(dropped, (std::vector<std::string>{"thread", "engine"}));
}

}  // namespace
