// SPDX-License-Identifier: Apache-2.0
// Small stubs, proxies and helpers shared by the IPC library's tests.
//
// The fakes speak a minimal protocol of their own: a request is the 4-byte
// object id, a 4-byte method id and the method's payload, all little-endian.
// Method kRelease hands a proxy's count back to its stub; every other method
// goes to the behaviour a test gives the stub.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/vesk.h"
#include "wirro/wirro.h"

namespace wirro_test {

namespace wirro = tarn::kelpa::wirro;
namespace vesk = tarn::kelpa::vesk;
using wirro::ByteStream;
using wirro::ConnectionHandler;
using wirro::IProxy;
using wirro::IStub;

constexpr std::int32_t kRelease = 1;
constexpr const char* kInterface = "Fake";

inline void PutInt(ByteStream& stream, std::int32_t value) {
  std::uint8_t bytes[4];
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  stream.Write(bytes, 4);
}

inline std::int32_t TakeInt(ByteStream& stream) {
  const auto* bytes = static_cast<const std::uint8_t*>(stream.Read(4));
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

inline std::shared_ptr<ByteStream> Request(std::int32_t objectId, std::int32_t method,
                                           std::vector<std::int32_t> args = {}) {
  auto stream = std::make_shared<ByteStream>(8 + 4 * args.size());
  PutInt(*stream, objectId);
  PutInt(*stream, method);
  for (std::int32_t arg : args) PutInt(*stream, arg);
  return stream;
}

// A stub whose calls a test decides. Its count is changed only through the
// handler, which serialises it.
class FakeStub : public IStub, public std::enable_shared_from_this<FakeStub> {
 public:
  // Answers one method other than kRelease; the request is positioned after
  // the method id.
  using Behaviour = std::function<std::shared_ptr<ByteStream>(
      FakeStub& self, std::int32_t method, ByteStream& request,
      const std::shared_ptr<ConnectionHandler>& handler)>;

  FakeStub(std::int32_t id, const void* object, Behaviour behaviour = {},
           std::function<void()> onDestroy = {})
      : id_(id),
        object_(object),
        behaviour_(std::move(behaviour)),
        onDestroy_(std::move(onDestroy)) {}
  ~FakeStub() override {
    if (onDestroy_) onDestroy_();
  }

  std::int32_t GetObjectId() const override { return id_; }
  const void* GetObject() const override { return object_; }
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                      std::shared_ptr<ConnectionHandler> handler) override {
    ++received;
    const std::int32_t method = TakeInt(*request);
    if (method == kRelease) {
      const std::int32_t count = TakeInt(*request);
      handler->DecreaseStubReferenceCount(shared_from_this(), count, kInterface);
      return handler->Allocate(0);
    }
    if (!behaviour_) return nullptr;
    return behaviour_(*this, method, *request, handler);
  }
  void IncreaseReferenceCount() override { ++count; }
  std::int32_t DecreaseReferenceCount(std::int32_t n) override { return count -= n; }
  bool IsValid() const override { return true; }

  std::int32_t count = 1;
  std::atomic<int> received{0};

 private:
  const std::int32_t id_;
  const void* const object_;
  Behaviour behaviour_;
  std::function<void()> onDestroy_;
};

// A proxy that hands its count back in one kRelease call when it dies and
// then leaves its handler's table, as the binding's proxies do.
class FakeProxy : public IProxy {
 public:
  FakeProxy(std::int32_t id, std::shared_ptr<ConnectionHandler> handler,
            std::function<void()> onDestroy = {})
      : id_(id), handler_(std::move(handler)), onDestroy_(std::move(onDestroy)) {
    // As a real proxy does: a call back into the handler while it makes us.
    moduleId_ = handler_->GetModuleId("brix");
  }
  ~FakeProxy() override {
    if (onDestroy_) onDestroy_();
    Release();
  }

  std::shared_ptr<ConnectionHandler> GetConnectionHandler() const override { return handler_; }
  void IncreaseReferenceCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  void Release() override {
    handler_->Free(handler_->Send(Request(id_, kRelease, {count_}), true));
    handler_->RemoveProxy(id_);
  }

  // Calls `method` with `args` on the remote object; the missing reply is
  // returned as an empty pointer.
  std::shared_ptr<ByteStream> Call(std::int32_t method, std::vector<std::int32_t> args = {}) {
    return handler_->Send(Request(id_, method, std::move(args)), true);
  }

  std::int32_t Id() const { return id_; }
  std::int32_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::uint8_t ModuleId() const { return moduleId_; }

 private:
  const std::int32_t id_;
  const std::shared_ptr<ConnectionHandler> handler_;
  std::function<void()> onDestroy_;
  std::uint8_t moduleId_ = 0;
  std::mutex mutex_;
  std::int32_t count_ = 1;
};

// The FakeProxy behind a proxy the handler handed out.
inline std::shared_ptr<FakeProxy> AsFake(const std::shared_ptr<IProxy>& proxy) {
  return std::dynamic_pointer_cast<FakeProxy>(proxy);
}
inline std::shared_ptr<FakeStub> AsFake(const std::shared_ptr<IStub>& stub) {
  return std::dynamic_pointer_cast<FakeStub>(stub);
}

// ---- the behaviour the connection tests share --------------------------------------

// What both ends of the connections under test offer.
inline const std::vector<std::string> kModules = {"brix", "plenum", "facet"};
inline constexpr const char* kChecksum = "0123456789ABCDEF0123456789ABCDEF";

// Methods of every fake object (ServeShared); tests add their own.
constexpr std::int32_t kBounce = 2;  // (depth, caller's object id) -> levels
constexpr std::int32_t kQuery = 3;   // () -> the served object's id
constexpr std::int32_t kAdd = 4;     // (a, b) -> a + b

inline std::shared_ptr<ByteStream> IntReply(const std::shared_ptr<ConnectionHandler>& handler,
                                            std::int32_t value) {
  auto reply = handler->Allocate(4);
  PutInt(*reply, value);
  return reply;
}

// Registers `service` on `connector` (a Connector that opens its protected
// members): every object it serves is a FakeStub whose calls
// `serve(self, method, request, handler, *world)` answers.
template <class Connector, class World, class Serve>
void RegisterFakeServer(Connector& connector, const std::string& service,
                        std::shared_ptr<World> world, Serve serve) {
  connector.SetProtocolChecksum(kChecksum);
  connector.RegisterServerImpl(
      service, "Fake", world.get(),
      [world, serve](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
        return std::make_shared<FakeStub>(
            id, world.get(),
            [world, serve](FakeStub& self, std::int32_t method, ByteStream& request,
                           const auto& via) { return serve(self, method, request, via, *world); });
      },
      kModules);
}

// Where calls that can only meet if served at once wait for each other.
struct Meeting {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  // True once `count` calls have arrived in all; false if they do not
  // within five seconds.
  bool Meet(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= count; });
  }
};

// Threads on which calls were served, for checks that nothing hops threads.
struct ThreadLog {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  void Add() {
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(threads, {});
  }
};

// Serves kQuery, kAdd and kBounce; nullptr (no reply) for any other method.
// kBounce calls the caller's object back with one level less, passing a
// reference to itself, so that the two sides take turns until depth 0.
inline std::shared_ptr<ByteStream> ServeShared(FakeStub& self, std::int32_t method,
                                               ByteStream& request,
                                               const std::shared_ptr<ConnectionHandler>& handler) {
  switch (method) {
    case kQuery: {
      // Encoding a reference to the served object counts it on its stub.
      auto own = handler->GetOrCreateStub(self.GetObject(), kInterface, nullptr);
      return IntReply(handler, own->GetObjectId());
    }
    case kAdd: {
      const std::int32_t a = TakeInt(request);
      return IntReply(handler, a + TakeInt(request));
    }
    case kBounce: {
      const std::int32_t depth = TakeInt(request);
      const std::int32_t callerId = TakeInt(request);
      // The reference that came in is decoded, used or not: the caller's
      // side counted it.
      auto caller = AsFake(handler->GetOrCreateProxy(
          callerId, [&] { return std::make_shared<FakeProxy>(callerId, handler); }));
      if (depth == 0) return IntReply(handler, 0);
      auto own = handler->GetOrCreateStub(self.GetObject(), kInterface, nullptr);
      auto reply = caller->Call(kBounce, {depth - 1, own->GetObjectId()});
      if (!reply) return IntReply(handler, -1000000);
      return IntReply(handler, 1 + TakeInt(*reply));
    }
    default:
      return nullptr;
  }
}

// Collects every record written while it lives; restores the default sink
// when it goes.
class RecordCapture {
 public:
  RecordCapture() {
    vesk::SetSink([this](const vesk::Record& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~RecordCapture() { vesk::SetSink({}); }
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<vesk::Record> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<vesk::Record> Fatal(const std::string& tag) const {
    std::vector<vesk::Record> found;
    for (const auto& record : Records()) {
      if (record.kind == vesk::Record::Kind::Fatal && record.tag == tag) found.push_back(record);
    }
    return found;
  }
  // The reports under `tag` of every severity: its fatal reports and the
  // ranked records of a layer (vesk::WriteRecord), not its trace records.
  std::vector<vesk::Record> Reports(const std::string& tag) const {
    std::vector<vesk::Record> found;
    for (const auto& record : Records()) {
      if ((record.kind == vesk::Record::Kind::Fatal || record.ranked) && record.tag == tag) {
        found.push_back(record);
      }
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<vesk::Record> records_;
};

// Runs `work` on a thread of its own and ends the test program when it has
// not finished after a generous deadline: a deadlock is reported as such
// instead of hanging the run.
inline void WithinDeadline(const std::function<void()>& work,
                           std::chrono::seconds deadline = std::chrono::seconds(60)) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(deadline) != std::future_status::ready) {
    std::fprintf(stderr, "deadline passed: the work under test is stuck (deadlock?)\n");
    std::abort();
  }
  runner.join();
  done.get();  // rethrows what the work threw
}

}  // namespace wirro_test
