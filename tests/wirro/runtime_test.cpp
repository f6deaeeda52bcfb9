// SPDX-License-Identifier: Apache-2.0
// The socket transport's runtime alone: where each kind of work runs, that
// deferred work runs batched and in order, that a task that throws is
// reported and takes nothing down, and what the end of the process ends.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socket/Runtime.h"
#include "vesk/vesk.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr auto kHang = std::chrono::seconds(20);

// Where a piece of work ran.
struct Place {
  bool eventLoop = false;
  bool hello = false;
  std::size_t stack = 0;
};

Place Here() {
  Place place;
  place.eventLoop = Runtime::Get().OnIoThread();
  place.hello = Runtime::Get().OnHelloThread();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &place.stack);
    pthread_attr_destroy(&attributes);
  }
  return place;
}

TEST(Runtime, EachKindOfWorkRunsOnItsOwnThreads) {
  struct Case {
    const char* name;
    std::function<bool(std::function<void()>)> submit;
    bool eventLoop;
    bool hello;
    bool ownStack;  // the stack of the thread set, which serves nested calls
  };
  Runtime& runtime = Runtime::Get();
  const Case cases[] = {
      {"Run: a thread of the set", [&](auto task) { return runtime.Run(std::move(task)); }, false,
       false, true},
      {"Defer: the event loop", [&](auto task) { return runtime.Defer(std::move(task)), true; },
       true, false, false},
      {"the event loop's own", [&](auto task) { return asio::post(runtime.Io(), task), true; },
       true, false, false},
      {"the hello loop", [&](auto task) { return asio::post(runtime.HelloIo(), task), true; },
       false, true, false},
      {"SetUp: a set-up thread", [&](auto task) { return runtime.SetUp(std::move(task)); }, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<Place> ran;
    ASSERT_TRUE(c.submit([&ran] { ran.set_value(Here()); }));
    std::future<Place> place = ran.get_future();
    ASSERT_EQ(place.wait_for(kHang), std::future_status::ready);
    const Place where = place.get();
    EXPECT_EQ(where.eventLoop, c.eventLoop);
    EXPECT_EQ(where.hello, c.hello);
    if (c.ownStack) {
      EXPECT_GE(where.stack, Runtime::kThreadStack);
    }
  }
  EXPECT_FALSE(runtime.OnIoThread());
  EXPECT_FALSE(runtime.ShuttingDown());
}

TEST(Runtime, ATaskThatWaitsDoesNotHoldUpTheNext) {
  // The set makes a thread when none is idle: a served request that waits
  // for another one to be served gets it served.
  std::promise<void> second;
  std::promise<bool> first;
  ASSERT_TRUE(Runtime::Get().Run(
      [&] { first.set_value(second.get_future().wait_for(kHang) == std::future_status::ready); }));
  ASSERT_TRUE(Runtime::Get().Run([&] { second.set_value(); }));
  std::future<bool> waited = first.get_future();
  ASSERT_EQ(waited.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST(Runtime, DeferredWorkRunsLaterInTheOrderGiven) {
  std::vector<int> order;  // written on the event loop thread only
  std::promise<void> done;
  std::promise<void> release;
  // Held up on the event loop, so that every task below is deferred before
  // the first could run.
  asio::post(Runtime::Get().Io(), [&] { release.get_future().wait(); });
  for (int i = 0; i < 5; ++i) Runtime::Get().Defer([&order, i] { order.push_back(i); });
  Runtime::Get().Defer([&] { done.set_value(); });
  release.set_value();
  ASSERT_EQ(done.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Runtime, ATaskThatThrowsIsReportedAndTheThreadsGoOn) {
  std::mutex mutex;
  std::vector<std::string> reports;
  struct Sink {
    explicit Sink(std::function<void(const vesk::Record&)> sink) { vesk::SetSink(std::move(sink)); }
    ~Sink() { vesk::SetSink({}); }
  } const sink([&](const vesk::Record& record) {
    const std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(record.text);
  });
  struct Case {
    const char* name;
    std::function<void(std::function<void()>)> submit;
    const char* report;
  };
  const Case cases[] = {
      {"a task of the set", [](auto task) { Runtime::Get().Run(std::move(task)); },
       "transport task failed: thrown"},
      {"a handler of the event loop", [](auto task) { asio::post(Runtime::Get().Io(), task); },
       "event loop handler failed: thrown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.submit([] { throw std::runtime_error("thrown"); });
    // The set may run the next task beside the one that throws: the report
    // is waited for, then the threads are seen to go on.
    const auto reported = [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      for (const std::string& text : reports) {
        if (text.find(c.report) != std::string::npos) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!reported() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(reported()) << c.report;
    std::promise<void> after;
    c.submit([&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(kHang), std::future_status::ready);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      reports.clear();
    }
  }
}

// A connection or listener, as the end of the process sees it.
class Closing final : public Closable {
 public:
  explicit Closing(const char* name) : name_(name) {}
  void CloseAtExit() override {
    // Nothing new starts once the end has begun.
    std::fprintf(stderr, "%s shut down; run %s\n", name_,
                 Runtime::Get().Run([] {}) ? "accepted" : "refused");
  }

 private:
  const char* name_;
};

TEST(Runtime, TheEndOfTheProcessShutsDownWhatIsTrackedAndRefusesNewWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto kept = std::make_shared<Closing>("kept");
        auto gone = std::make_shared<Closing>("gone");
        Runtime::Get().Track(kept);
        Runtime::Get().Track(gone);
        gone.reset();  // let go before the end: not shut down
        std::exit(0);  // `kept` lives on: exit unwinds no stack
      },
      ::testing::ExitedWithCode(0), "^kept shut down; run refused\n$");
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
