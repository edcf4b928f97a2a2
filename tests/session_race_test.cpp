// Two threads opening sessions on one module file at once: exactly one is
// granted, and it keeps the module's instance (its trace lines reach its
// own host object). Each allocation sleeps 5 ms while the threads race, as
// a preempted thread would: a claim made in two steps (is the file held?
// then record the new session) lets both through in that window. This
// program replaces the global operator new for that, and so is a program
// of its own.
#include "module_path.h"
#include "siminfo_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_widen{false};

}  // namespace

void *operator new(std::size_t size) {
    if (g_widen.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void *memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using siminfo_host::failure;
using siminfo_host::session;

struct named_events : siminfo_host::session_events {
    explicit named_events(std::string who) : who_(std::move(who)) {}
    void on_trace(int32_t, const std::string &line) override { lines.push_back(line); }
    std::string on_map_region(uint64_t, uint64_t) override { return ""; }
    std::string name() const override { return who_; }
    std::vector<std::string> lines;

  private:
    std::string who_;
};

struct attempt {
    std::unique_ptr<session> opened;
    failure why = failure::none;
    std::string message;
};

TEST(SessionRace, TwoThreadsOpeningOneFileGetOneSession) {
    const std::string module = siminfo_test::module_path_from_environment();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        named_events first("the first thread's host");
        named_events second("the second thread's host");
        attempt tries[2];
        std::atomic<int> waiting{0};
        std::atomic<bool> go{false};
        const auto open = [&](named_events &events, attempt &result) {
            waiting.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            result.opened = session::open(module, events, result.why, result.message);
        };
        std::thread a(open, std::ref(first), std::ref(tries[0]));
        std::thread b(open, std::ref(second), std::ref(tries[1]));
        while (waiting.load() < 2) {
            std::this_thread::yield();
        }
        g_widen = true;
        go = true;
        a.join();
        b.join();
        g_widen = false;

        const int granted = (tries[0].opened != nullptr) + (tries[1].opened != nullptr);
        ASSERT_EQ(granted, 1) << "both sessions were granted on one module file";
        const int winner = tries[0].opened != nullptr ? 0 : 1;
        named_events &kept = winner == 0 ? first : second;
        named_events &refused = winner == 0 ? second : first;
        const attempt &loser = tries[1 - winner];
        EXPECT_EQ(loser.why, failure::already_bound);
        EXPECT_NE(loser.message.find("it is already in use by " + kept.name()), std::string::npos)
            << loser.message;
        // The instance is the winner's: its trace lines go to its host.
        std::string message;
        ASSERT_EQ(tries[winner].opened->start("debug", message), failure::none) << message;
        tries[winner].opened->reset();
        EXPECT_FALSE(kept.lines.empty());
        EXPECT_TRUE(refused.lines.empty());
    }
}

}  // namespace
