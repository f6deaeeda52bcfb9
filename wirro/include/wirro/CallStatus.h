// SPDX-License-Identifier: Apache-2.0
// How the calls of a thread ended, for the calls whose signatures have no
// room to say it (a method without a result returns nothing either way,
// and one with a result returns a default value when it failed).
//
//   brix::... manager->handleSignal();
//   if (const wirro::CallStatus status = wirro::LastCallStatus(); !status.ok()) {
//     // status.outcome, status.connection, status.method say what happened
//   }
//
//   {
//     wirro::CallCheck check;
//     manager->handleFrame(1, params, objects);
//     manager->handleSignal();
//     if (check.Failed()) { /* check.Statuses() has one entry per call */ }
//   }
//
// Every call a program makes through a connection counts, whichever the
// transport; the library's own releases of references do not (they are
// made by destructors, and would hide the call before them).
#pragma once

#include <vector>

#include "wirro/Export.h"
#include "wirro/Outcome.h"

namespace tarn::kelpa::wirro {

// How the last call made on the calling thread ended: kOk with empty names
// before its first call.
// Threads: any thread; each learns of its own calls.
WIRRO_EXPORT CallStatus LastCallStatus();

// Collects how each call made on the constructing thread while it lives
// ended, in the order they were made. Checks nest: a call made inside an
// inner check is in the outer one's statuses too. Calls made by callbacks
// that the thread serves while it waits for a reply count as its calls.
// Not to be moved to another thread.
// Threads: belongs to the thread that made it.
class WIRRO_EXPORT CallCheck {
 public:
  CallCheck() noexcept;
  ~CallCheck();
  CallCheck(const CallCheck&) = delete;
  CallCheck& operator=(const CallCheck&) = delete;

  // Whether a call made within it failed.
  bool Failed() const noexcept { return failed_; }
  const std::vector<CallStatus>& Statuses() const noexcept { return statuses_; }

 private:
  friend class CallRecords;

  CallCheck* outer_;
  bool failed_ = false;
  std::vector<CallStatus> statuses_;
};

}  // namespace tarn::kelpa::wirro
