// SPDX-License-Identifier: Apache-2.0
// Admission at the listeners: the places of clients among the server's
// connections and hellos, the limits they are held to, and the places given
// back as a hello ends and as a connection goes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "socket/Admission.h"

namespace wirro_test {
namespace {

using tarn::kelpa::wirro::socket::detail::Admission;

TEST(AdmissionTest, AClientIsAdmittedWithinBothLimitsAndToldWhichOneIsFull) {
  struct Case {
    const char* what;
    std::size_t connections;  // clients already admitted, their hellos ended
    std::size_t hellos;       // clients already admitted, still in their hello
    std::size_t maxConnections;
    std::size_t maxHellos;
    std::string refusal;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {"the first client", 0, 0, 4, 2, ""},
      {"the last place of both", 2, 1, 4, 2, ""},
      {"no connection left", 4, 0, 4, 2, "too many connections (this server takes 4)"},
      {"connections full while hellos are too", 2, 2, 4, 2,
       "too many connections (this server takes 4)"},
      {"no hello left", 1, 2, 4, 2, "too many clients connecting at once (this server takes 2)"},
      {"no connection at all", 0, 0, 0, 2, "too many connections (this server takes 0)"},
      {"no hello at all", 0, 0, 4, 0, "too many clients connecting at once (this server takes 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Admission admission;
    std::vector<Admission::Places> held;
    for (std::size_t i = 0; i < c.connections + c.hellos; ++i) {
      held.push_back(admission.Admit(100, 100).places);
      if (i < c.connections) held.back().hello.reset();
    }
    const Admission::Decision decision = admission.Admit(c.maxConnections, c.maxHellos);
    EXPECT_EQ(decision.refusal, c.refusal);
    const bool admitted = c.refusal.empty();
    EXPECT_EQ(decision.places.connection != nullptr, admitted);
    EXPECT_EQ(decision.places.hello != nullptr, admitted);
    // A refused client holds no place, not even the one it took first.
    EXPECT_EQ(admission.Connections(), c.connections + c.hellos + (admitted ? 1 : 0));
    EXPECT_EQ(admission.Hellos(), c.hellos + (admitted ? 1 : 0));
  }
}

TEST(AdmissionTest, PlacesGoBackWhenTheirLastHolderLetsThemGo) {
  Admission admission;
  Admission::Places places = admission.Admit(1, 1).places;
  ASSERT_NE(places.connection, nullptr);
  EXPECT_NE(admission.Admit(2, 1).refusal, "");  // the one hello is taken
  // The hello ends: the next client may be in its hello, while the first
  // connection still counts.
  places.hello.reset();
  EXPECT_EQ(admission.Hellos(), 0u);
  EXPECT_EQ(admission.Connections(), 1u);
  EXPECT_NE(admission.Admit(1, 1).refusal, "");
  // Shared by what holds the connection (its server end, the set-up):
  // given back with the last of them.
  std::shared_ptr<void> alsoHeld = places.connection;
  places.connection.reset();
  EXPECT_EQ(admission.Connections(), 1u);
  alsoHeld.reset();
  EXPECT_EQ(admission.Connections(), 0u);
  EXPECT_EQ(admission.Admit(1, 1).refusal, "");
}

TEST(AdmissionTest, ClientsAdmittedAtOnceNeverExceedTheLimit) {
  constexpr std::size_t kLimit = 5;
  Admission admission;
  std::atomic<int> admitted{0};
  std::vector<std::vector<Admission::Places>> kept(8);
  std::vector<std::thread> threads;
  for (auto& mine : kept) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        Admission::Decision decision = admission.Admit(kLimit, kLimit);
        if (decision.refusal.empty()) {
          ++admitted;
          mine.push_back(std::move(decision.places));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), static_cast<int>(kLimit));
  EXPECT_EQ(admission.Connections(), kLimit);
  EXPECT_EQ(admission.Hellos(), kLimit);
  kept.clear();
  EXPECT_EQ(admission.Connections(), 0u);
  EXPECT_EQ(admission.Hellos(), 0u);
}

}  // namespace
}  // namespace wirro_test
