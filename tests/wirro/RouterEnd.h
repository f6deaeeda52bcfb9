// SPDX-License-Identifier: Apache-2.0
// One end's frame router and what it routes into, wired as the socket
// connection wires them, for tests that route frames by hand.
#pragma once

#include "socket/CallTable.h"
#include "socket/FrameRouter.h"
#include "socket/ReaderToken.h"
#include "socket/RequestAdmission.h"
#include "socket/ServingBudget.h"
#include "socket/ServingPool.h"

namespace tarn::kelpa::wirro::socket::detail {

struct RouterEnd {
  explicit RouterEnd(ServingBudget::Account& account, std::size_t poolSize = 4)
      : pool(poolSize, &account), admission(account, reader) {}

  CallTable calls;
  ReaderToken token;
  ServingPool pool;
  PendingRequest reader;
  RequestAdmission admission;
  FrameRouter router{calls, token, pool, admission};
};

}  // namespace tarn::kelpa::wirro::socket::detail
