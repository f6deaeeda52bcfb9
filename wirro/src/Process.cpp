// SPDX-License-Identifier: Apache-2.0
// The IPC library's process-wide state and the end of its activity at exit
// (the order is in Process.h).
#include "Process.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "observe/Report.h"
#include "socket/Listener.h"
#include "socket/Runtime.h"
#include "socket/ServingBudget.h"

namespace tarn::kelpa::wirro::detail {

Process& Process::Get() {
  static sync::NoDestructor<Process> process;
  return *process;
}

namespace {

socket::detail::ServingBudget::Limits BudgetOf(const socket::Settings& settings) {
  // Held for peers: room for a connection's share of requests kept until
  // answered, and as much again in replies queued for it. A single request
  // may be as large as a frame whatever the share (one is always taken in),
  // so the room is never less than two frames: an honest peer's large call
  // must not end its connection.
  const std::uint64_t share =
      std::max<std::uint64_t>(settings.maxRequestBytesPerConnection, settings.maxFrameSize);
  return {settings.maxServingThreads, settings.maxRequestBytes,
          settings.maxRequestBytesPerConnection, settings.maxRequestBytes, 2 * share};
}

}  // namespace

Process::Process()
    : listeners_(std::make_unique<socket::detail::ListenerTable>()),
      budget_(std::make_unique<socket::detail::ServingBudget>(BudgetOf(settings_))),
      peerReports_(kReportsPerWindow, std::chrono::seconds(kReportWindowSeconds)) {
  std::atexit(&Process::ShutdownAtExit);
}

void Process::ShutdownAtExit() { Get().Shutdown(); }

std::shared_ptr<Transport> Process::RemoteTransport() {
  const MutexLock lock(transportMutex_);
  if (!transportChosen_) {
    transport_ = socket::MakeTransport();
    transportChosen_ = true;
  }
  return transport_;
}

void Process::SetRemoteTransport(std::shared_ptr<Transport> transport) {
  std::shared_ptr<Transport> previous;
  {
    const MutexLock lock(transportMutex_);
    previous = std::exchange(transport_, std::move(transport));
    transportChosen_ = true;
  }
}

socket::Settings Process::SocketSettings() const {
  const MutexLock lock(settingsMutex_);
  return settings_;
}

void Process::SetSocketSettings(const socket::Settings& settings) {
  {
    const MutexLock lock(settingsMutex_);
    settings_ = settings;
  }
  budget_->SetLimits(BudgetOf(settings));
}

socket::detail::Runtime& Process::SocketRuntime() {
  std::call_once(runtimeStarted_, [this] {
    // The release store pairs with the acquire load in Shutdown, which does not pass through the
    // once flag.
    runtime_.store(new socket::detail::Runtime, std::memory_order_release);
  });
  return *runtime_.load(std::memory_order_acquire);
}

void Process::Shutdown() {
  listeners_->StopAll();
  // Null when no socket was used; going through SocketRuntime here would start a runtime only to
  // stop it.
  if (socket::detail::Runtime* runtime = runtime_.load(std::memory_order_acquire)) {
    runtime->Shutdown();
  }
}

}  // namespace tarn::kelpa::wirro::detail
