// SPDX-License-Identifier: Apache-2.0
// How a remote interface's methods are described: one constexpr table per
// interface (its RemoteInterface<I>::kMethods, detail/RemoteInterfaces.h)
// whose entries give each method's id, its name, and the kinds and names of
// its arguments and results. The stubs' dispatch, the proxies' method ids,
// the names and values the trace and the inspector show, and the protocol
// checksum are all read off these tables, so a method is written once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarn::iface::brix::detail {

// The description of one interface, specialised for each in
// detail/RemoteInterfaces.h: its type name, home side, method table,
// companion classes and the lines of its reports.
template <class I>
struct RemoteInterface;

// What a method is to the call framing. RELEASE and ADD_REF are every
// interface's own; the connect-time query is the root's; everything else is
// an operation of the interface, served by its implementation.
enum class MethodRole { kQuery, kRelease, kAddRef, kOperation };

// One method: `Arguments` and `Results` are tuples of the value types on the
// wire, in order; `kOperation` is the interface's member function that
// serves an operation (nullptr for the framing's own methods).
template <MethodRole kRoleOf, class Arguments, class Results, auto kOperationOf = nullptr>
struct Method {
  static constexpr MethodRole kRole = kRoleOf;
  static constexpr auto kOperation = kOperationOf;
  using ArgumentTypes = Arguments;
  using ResultTypes = Results;

  std::int32_t id;
  const char* name;
  // The names the trace and the inspector give the values.
  std::array<const char*, std::tuple_size_v<Arguments>> arguments;
  std::array<const char*, std::tuple_size_v<Results>> results;
};

template <class Member>
struct MemberSignature;
template <class C, class R, class... Params>
struct MemberSignature<R (C::*)(Params...)> {
  using Return = R;
  using Arguments = std::tuple<std::decay_t<Params>...>;
  using Results = std::conditional_t<std::is_void_v<R>, std::tuple<>, std::tuple<R>>;
};

// An operation, its value types taken from the member function's signature.
template <auto kMember>
using Operation =
    Method<MethodRole::kOperation, typename MemberSignature<decltype(kMember)>::Arguments,
           typename MemberSignature<decltype(kMember)>::Results, kMember>;

// The query's answer is the connection's agreement (the root and the
// server's version), which the table lists for the trace.
template <class... Results>
using Query = Method<MethodRole::kQuery, std::tuple<>, std::tuple<Results...>>;

constexpr Method<MethodRole::kRelease, std::tuple<std::int32_t>, std::tuple<>> ReleaseAt(
    std::int32_t id) {
  return {id, "RELEASE", {"count"}, {}};
}

constexpr Method<MethodRole::kAddRef, std::tuple<>, std::tuple<>> AddRefAt(std::int32_t id) {
  return {id, "ADD_REF", {}, {}};
}

// ---- walks over the tables -------------------------------------------------------

// Calls f(method) for each method of interface I, in the table's order.
template <class I, class F>
constexpr void ForEachMethod(F&& f) {
  std::apply([&](const auto&... method) { (f(method), ...); }, RemoteInterface<I>::kMethods);
}

// Calls f(method) for the method of interface I with id `methodId`; false
// when the interface has none.
template <class I, class F>
constexpr bool VisitMethod(std::int32_t methodId, F&& f) {
  // One test of the id per method, in a chain the compiler turns into a
  // switch.
  return std::apply(
      [&](const auto&... method) { return ((method.id == methodId && (f(method), true)) || ...); },
      RemoteInterface<I>::kMethods);
}

// The id of the one method of interface I with role `role`.
template <class I>
constexpr std::int32_t IdOf(MethodRole role) {
  std::int32_t id = -1;
  ForEachMethod<I>([&](const auto& method) {
    if (std::decay_t<decltype(method)>::kRole == role) id = method.id;
  });
  return id;
}

// Whether two constants are the same, told apart by their template
// identity: comparing pointers to virtual members is not a constant
// expression.
template <auto kA, auto kB>
inline constexpr bool kSameConstant = std::is_same_v<std::integral_constant<decltype(kA), kA>,
                                                     std::integral_constant<decltype(kB), kB>>;

// The entry of the operation `kMember` of interface I.
template <class I, auto kMember>
constexpr auto EntryOf() {
  constexpr std::size_t kIndex = [] {
    std::size_t index = 0;
    std::size_t found = std::tuple_size_v<std::decay_t<decltype(RemoteInterface<I>::kMethods)>>;
    ForEachMethod<I>([&](const auto& method) {
      if constexpr (kSameConstant<std::decay_t<decltype(method)>::kOperation, kMember>) {
        found = index;
      }
      ++index;
    });
    return found;
  }();
  static_assert(kIndex < std::tuple_size_v<std::decay_t<decltype(RemoteInterface<I>::kMethods)>>,
                "the operation is not in its interface's method table");
  return std::get<kIndex>(RemoteInterface<I>::kMethods);
}

// The name of a value's kind in the method listing the checksum is made
// of; records and lists add theirs with BRIX_WIRE_KIND.
template <class T>
struct WireKind;
template <>
struct WireKind<std::int32_t> {
  static constexpr const char* kName = "int32";
};
template <>
struct WireKind<bool> {
  static constexpr const char* kName = "bool";
};
template <>
struct WireKind<std::string> {
  static constexpr const char* kName = "string";
};
// A reference is named by its interface's type name.
template <class I>
struct WireKind<std::shared_ptr<I>> {
  static constexpr const char* kName = RemoteInterface<I>::kName;
};

#define BRIX_WIRE_KIND(Type)                    \
  template <>                                   \
  struct WireKind<::tarn::iface::brix::Type> {  \
    static constexpr const char* kName = #Type; \
  }

}  // namespace tarn::iface::brix::detail
