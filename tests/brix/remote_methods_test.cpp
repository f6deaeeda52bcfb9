// SPDX-License-Identifier: Apache-2.0
// The module's method tables and what is derived from them: the listing the
// protocol checksum digests, the checksum itself (the value peers compare,
// which must not change while the tables stay), and the names the trace and
// the inspector give each id.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "detail/CallNames.h"
#include "detail/RemoteChecksum.h"
#include "wirro/CallDescriber.h"

namespace detail = tarn::iface::brix::detail;

namespace {

// The value servers of this interface version announce, as released.
constexpr std::string_view kReleasedChecksum = "BF17B61D818E2E7304A03366BA02670D";

// The listing the released checksum was made of.
constexpr std::string_view kReleasedListing =
    "0 DistributedRip.ROOT_QUERY()\n"
    "1 DistributedRip.RELEASE(int32)\n"
    "2 DistributedRip.ADD_REF()\n"
    "3 DistributedRip.registerBitmapSurfaceProvider(BitmapSurfaceProvider) BitmapSurfaceManager\n"
    "4 BitmapSurfaceManager.RELEASE(int32)\n"
    "5 BitmapSurfaceManager.ADD_REF()\n"
    "6 BitmapSurfaceManager.handleSignal()\n"
    "7 BitmapSurfaceManager.handleTextEntry(string,int32,int32,int32,bool)\n"
    "8 BitmapSurfaceManager.handleNumber(int32)\n"
    "9 BitmapSurfaceManager.handleNumberAndText(int32,string)\n"
    "10 BitmapSurfaceManager.handleOtherNumber(int32)\n"
    "11 BitmapSurfaceProvider.RELEASE(int32)\n"
    "12 BitmapSurfaceProvider.ADD_REF()\n"
    "13 BitmapSurfaceProvider.handleGlobalParams(GlobalParams)\n"
    "14 BitmapSurfaceProvider.handleJobParams(int32,JobParams)\n"
    "15 BitmapSurfaceProvider.handleFrame(int32,FrameParams,PlacedObjectList)\n"
    "16 BitmapSurfaceProvider.handleSignal()\n"
    "17 BitmapSurfaceProvider.handleNumbersAndText(int32,int32,string)\n"
    "18 BitmapSurfaceProvider.handleNumber(int32)\n";

// Computed by the compiler: a table that drifts fails the build here too.
static_assert(std::string_view(detail::kProtocolChecksum.data()) == kReleasedChecksum);

TEST(ProtocolChecksum, IsTheReleasedValueRecomputedFromTheTables) {
  EXPECT_EQ(detail::kMethodListing, kReleasedListing);
  EXPECT_EQ(std::string_view(detail::kProtocolChecksum.data()), kReleasedChecksum);
  EXPECT_EQ(std::string_view(detail::Md5Hex(kReleasedListing).data()), kReleasedChecksum);
}

// The digest itself, against the test suite of its definition, at the
// lengths where the padding changes (55, 56 and 64 bytes and beyond).
TEST(ProtocolChecksum, DigestMatchesTheReferenceValues) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {std::string(55, 'x'), "04364420E25C512FD958A70738AA8F72"},
      {std::string(56, 'x'), "668A72D5BA17F08E62DABCAFAD6DB14B"},
      {std::string(63, 'x'), "7DC2CA208106A2F703567BDFF99D8981"},
      {std::string(64, 'x'), "C1BB4F81D892B2D57947682AEB252456"},
      {std::string(119, 'x'), "AB347A5F68C8A443CFCDDC633F12C24F"},
      {std::string(120, 'x'), "FB98667F98096DE92620B64F46E1C5B5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string_view(detail::Md5Hex(c.text).data()), c.digest) << c.text;
  }
}

// Every id the listing names has the same names for the trace and the
// inspector, and no other id has any.
TEST(MethodNames, EveryIdOfTheListingAndNoOther) {
  std::string listed;
  std::int32_t id = 0;
  for (; detail::FindMethod(id) != nullptr; ++id) {
    const detail::MethodNames* names = detail::FindMethod(id);
    listed += std::to_string(id) + " " + names->interfaceName + "." + names->method + "\n";
  }
  EXPECT_EQ(id, 19);
  EXPECT_EQ(detail::FindMethod(-1), nullptr);
  std::string expected;
  for (std::size_t at = 0; at < kReleasedListing.size();) {
    const std::size_t end = kReleasedListing.find('\n', at);
    const std::string_view line = kReleasedListing.substr(at, end - at);
    expected += std::string(line.substr(0, line.find('('))) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(listed, expected);
}

// The statistics count the binding's own calls apart: the describer marks
// the query and every interface's RELEASE and ADD_REF, and nothing else.
TEST(MethodNames, TheDescriberMarksTheBindingsOwnCallsOnly) {
  detail::RegisterCallNames();
  const auto describer = tarn::kelpa::wirro::FindCallDescriber("brix");
  ASSERT_NE(describer, nullptr);
  const std::set<std::int32_t> own = {0, 1, 2, 4, 5, 11, 12};
  for (std::int32_t id = 0; detail::FindMethod(id) != nullptr; ++id) {
    const auto names = describer->Describe(id);
    EXPECT_EQ(names.method, detail::FindMethod(id)->method) << id;
    EXPECT_EQ(names.libraryOwn, own.count(id) == 1) << id << " " << names.method;
  }
  EXPECT_FALSE(describer->Describe(19).libraryOwn);
  EXPECT_EQ(describer->Describe(19).method, "");
}

}  // namespace
