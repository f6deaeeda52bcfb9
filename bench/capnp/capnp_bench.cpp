// SPDX-License-Identifier: Apache-2.0
// The provider's handleSignal and handleFrame as Cap'n Proto RPC calls over
// a Unix socket between two processes (the EzRpc client and server), for
// comparison with rtt/socket/...; reports, like remote_bench, the CPU time
// per call of both processes.
//
// The frame is the protobuf message of the codec comparison (filled from our
// encoding of FrameContent.h) walked into the schema proto_to_capnp.py makes
// of frame.proto, and checked by walking it back. Each call copies that
// built message into its request, and the server reads nothing of it (Cap'n
// Proto reads fields in place, when they are asked for): both favour Cap'n
// Proto over our calls, which encode from records and decode into them.
//
// The server is this program started again with --serve; its socket is the
// path in BRIX_CAPNP_BENCH_SOCKET.
#include <benchmark/benchmark.h>
#include <capnp/dynamic.h>
#include <capnp/ez-rpc.h>
#include <capnp/message.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchProcess.h"
#include "CpuMeter.h"
#include "FrameContent.h"
#include "PeerFormats.h"
#include "RunBenchmarks.h"
#include "frame.capnp.h"

namespace {

namespace pb = google::protobuf;
namespace frame_schema = brix_bench::capnp_frame;

// Setup sets this before it starts the peer, which inherits it and reads it in Serve.
constexpr const char* kSocketVariable = "BRIX_CAPNP_BENCH_SOCKET";

// ---- the walks between the protobuf message and the Cap'n Proto one ---------------

// The schema's names: a field in camelCase, its presence flag hasName.
std::string Camel(const std::string& name, bool upper = false) {
  // Camel turns frame_id into frameId, or into FrameId when `upper` is set, as the part after
  // "has" needs.
  std::string out;
  bool next = upper;
  for (const char c : name) {
    if (c == '_') {
      next = true;
    } else {
      out += next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      next = false;
    }
  }
  return out;
}

// Optional numbers and enumerations carry their presence in a Bool beside.
bool HasPresenceFlag(const pb::FieldDescriptor* field) {
  // Texts and structs are left out because Cap'n Proto stores them behind pointers, and a null
  // pointer already says absent. A number has no such state: an unset one reads as its default.
  return field->has_presence() && !field->is_repeated() &&
         field->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING &&
         field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE;
}

void ToCapnp(const pb::Message& message, capnp::DynamicStruct::Builder out);

// One value of `field` (element `index` of a repeated one) as Cap'n Proto
// reads it for a slot of `type`.
capnp::DynamicValue::Reader ScalarOf(const pb::Message& message, const pb::FieldDescriptor* field,
                                     int index, capnp::Type type, std::string& scratch) {
  // For a text the result points into `message` or into `scratch`, so both must stay alive, and
  // the value must be used before the next call with the same scratch.
  const pb::Reflection& r = *message.GetReflection();
  const bool each = field->is_repeated();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return each ? r.GetRepeatedInt32(message, field, index) : r.GetInt32(message, field);
    case pb::FieldDescriptor::CPPTYPE_INT64:
      return each ? r.GetRepeatedInt64(message, field, index) : r.GetInt64(message, field);
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return each ? r.GetRepeatedUInt32(message, field, index) : r.GetUInt32(message, field);
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return each ? r.GetRepeatedUInt64(message, field, index) : r.GetUInt64(message, field);
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      return each ? r.GetRepeatedDouble(message, field, index) : r.GetDouble(message, field);
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      return each ? r.GetRepeatedFloat(message, field, index) : r.GetFloat(message, field);
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return each ? r.GetRepeatedBool(message, field, index) : r.GetBool(message, field);
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      // The protobuf number is taken as the enumerant's raw 16-bit value, so the two schemas must
      // number alike. A negative number would not survive: -1 becomes 65535, and the comparison in
      // Setup fails.
      return capnp::DynamicEnum(
          type.asEnum(),
          static_cast<std::uint16_t>(each ? r.GetRepeatedEnumValue(message, field, index)
                                          : r.GetEnumValue(message, field)));
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      const std::string& text = each ? r.GetRepeatedStringReference(message, field, index, &scratch)
                                     : r.GetStringReference(message, field, &scratch);
      // Cap'n Proto's Text must end in a NUL byte outside its counted size, which c_str provides.
      return capnp::Text::Reader(text.c_str(), text.size());
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  throw std::logic_error("no scalar: " + field->full_name());
}

// Fields are matched by name, not by number. `out` is expected to be freshly initialised, because
// absent fields are skipped, not cleared.
void ToCapnp(const pb::Message& message, capnp::DynamicStruct::Builder out) {
  const pb::Descriptor& descriptor = *message.GetDescriptor();
  const pb::Reflection& r = *message.GetReflection();
  std::string scratch;
  for (int i = 0; i < descriptor.field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor.field(i);
    const std::string name = Camel(field->name());
    // A field the Cap'n Proto schema lacks raises an exception here.
    const capnp::Type type = out.getSchema().getFieldByName(name).getType();
    const bool isMessage = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (field->is_repeated()) {
      const int count = r.FieldSize(message, field);
      // A Cap'n Proto list gets its full length when it is made and cannot grow, so the count is
      // needed first. For structs this also allocates the elements, which the recursion fills in
      // place.
      auto list = out.init(name, static_cast<unsigned>(count)).as<capnp::DynamicList>();
      const capnp::Type element = type.asList().getElementType();
      for (int k = 0; k < count; ++k) {
        if (isMessage) {
          ToCapnp(r.GetRepeatedMessage(message, field, k),
                  list[static_cast<unsigned>(k)].as<capnp::DynamicStruct>());
        } else {
          list.set(static_cast<unsigned>(k), ScalarOf(message, field, k, element, scratch));
        }
      }
      continue;
    }
    // Fields without presence go on and are written even when they hold zero.
    if (field->has_presence() && !r.HasField(message, field)) continue;
    if (isMessage) {
      ToCapnp(r.GetMessage(message, field), out.init(name).as<capnp::DynamicStruct>());
    } else {
      // The index is unused for a single field; -1 marks that.
      out.set(name, ScalarOf(message, field, -1, type, scratch));
      // The flag lets FromCapnp tell a number set to 0 from one never set.
      if (HasPresenceFlag(field)) out.set("has" + Camel(field->name(), true), true);
    }
  }
}

// The reverse of ScalarOf: appends to a repeated field or sets a single one. Messages never get
// this far, because FromCapnp recurses into them itself.
void AddOrSet(pb::Message& message, const pb::FieldDescriptor* field,
              const capnp::DynamicValue::Reader& value) {
  const pb::Reflection& r = *message.GetReflection();
  const bool each = field->is_repeated();
  switch (field->cpp_type()) {
// Each use makes one whole case that returns, so the throw after the switch is reached only for
// kinds without a case of their own.
#define BRIX_BENCH_SCALAR(CPP, Name, Type)            \
  case pb::FieldDescriptor::CPP:                      \
    if (each) {                                       \
      r.Add##Name(&message, field, value.as<Type>()); \
    } else {                                          \
      r.Set##Name(&message, field, value.as<Type>()); \
    }                                                 \
    return;
    BRIX_BENCH_SCALAR(CPPTYPE_INT32, Int32, std::int32_t)
    BRIX_BENCH_SCALAR(CPPTYPE_INT64, Int64, std::int64_t)
    BRIX_BENCH_SCALAR(CPPTYPE_UINT32, UInt32, std::uint32_t)
    BRIX_BENCH_SCALAR(CPPTYPE_UINT64, UInt64, std::uint64_t)
    BRIX_BENCH_SCALAR(CPPTYPE_DOUBLE, Double, double)
    BRIX_BENCH_SCALAR(CPPTYPE_FLOAT, Float, float)
    BRIX_BENCH_SCALAR(CPPTYPE_BOOL, Bool, bool)
#undef BRIX_BENCH_SCALAR
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      // getRaw gives the number without looking up a name, so it also works for a value the schema
      // does not list.
      const int number = value.as<capnp::DynamicEnum>().getRaw();
      if (each) {
        r.AddEnumValue(&message, field, number);
      } else {
        r.SetEnumValue(&message, field, number);
      }
      return;
    }
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      const auto text = value.as<capnp::Text>();
      // The text points into the Cap'n Proto message, so protobuf is given its own copy.
      std::string copy(text.begin(), text.size());
      if (each) {
        r.AddString(&message, field, std::move(copy));
      } else {
        r.SetString(&message, field, std::move(copy));
      }
      return;
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  throw std::logic_error("no scalar: " + field->full_name());
}

// Walks the protobuf descriptor, as ToCapnp does, and must apply the same naming and presence
// rules. `message` must start empty, since list elements are appended.
void FromCapnp(capnp::DynamicStruct::Reader in, pb::Message& message) {
  const pb::Descriptor& descriptor = *message.GetDescriptor();
  const pb::Reflection& r = *message.GetReflection();
  for (int i = 0; i < descriptor.field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor.field(i);
    const std::string name = Camel(field->name());
    const bool isMessage = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (field->is_repeated()) {
      for (const auto element : in.get(name).as<capnp::DynamicList>()) {
        if (isMessage) {
          FromCapnp(element.as<capnp::DynamicStruct>(), *r.AddMessage(&message, field));
        } else {
          AddOrSet(message, field, element);
        }
      }
      continue;
    }
    // Three cases: a flagged number is skipped when its flag is false, a text or struct when its
    // pointer is null, and a field without presence is never skipped. An optional text set to ""
    // still counts as present, as Cap'n Proto stores its NUL byte behind a real pointer.
    if (HasPresenceFlag(field) ? !in.get("has" + Camel(field->name(), true)).as<bool>()
                               : field->has_presence() && !in.has(name)) {
      continue;
    }
    if (isMessage) {
      FromCapnp(in.get(name).as<capnp::DynamicStruct>(), *r.MutableMessage(&message, field));
    } else {
      AddOrSet(message, field, in.get(name));
    }
  }
}

// ---- the peers and the benchmarks --------------------------------------------------

class IdleProvider final : public frame_schema::Provider::Server {
  // READY_NOW is a promise already fulfilled, so the reply goes out at once with empty results.
  kj::Promise<void> handleSignal(HandleSignalContext) override { return kj::READY_NOW; }
  kj::Promise<void> handleFrame(HandleFrameContext) override { return kj::READY_NOW; }
};

int Serve() {
  capnp::EzRpcServer server(kj::heap<IdleProvider>(),
                            std::string("unix:") + std::getenv(kSocketVariable));
  // Waits until the socket is bound. Only then may SayReady run, because the client connects as
  // soon as the Peer constructor has read that line.
  server.getPort().wait(server.getWaitScope());
  // The event loop keeps this thread; the questions are answered beside it,
  // and the end of the input ends the process.
  std::thread control([] {
    brix_bench::AnswerUntilEndOfInput();
    // Ends the process without running destructors, which an ordinary exit would do while the main
    // thread is still inside the event loop.
    std::_Exit(0);
  });
  control.detach();
  brix_bench::SayReady();
  // This promise never resolves, so the wait serves calls for good and Serve never returns.
  kj::NEVER_DONE.wait(server.getWaitScope());
}

// What the benchmarks share. The frame is built and checked before any process starts, so a schema
// mismatch stops the program early.
struct Setup {
  Setup() {
    brix_bench::FrameContent content;
    brix_bench::Frame proto;
    brix_bench::ProtoFromOurs(content.Encoded(), proto);
    ToCapnp(proto, capnp::toDynamic(frame.initRoot<frame_schema::Frame>()));
    brix_bench::Frame back;
    FromCapnp(capnp::toDynamic(frame.getRoot<frame_schema::Frame>().asReader()), back);
    if (!pb::util::MessageDifferencer::Equals(proto, back)) {
      throw std::runtime_error("the Cap'n Proto frame does not read back as the protobuf one");
    }
    // The size of the built frame in 8-byte words, kept so that Frame can size each request up
    // front.
    frameWords = frame.getRoot<frame_schema::Frame>().totalSize().wordCount;

    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/brix-capnp-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    directory = pattern;
    const std::string path = directory + "/provider.sock";
    ::setenv(kSocketVariable, path.c_str(), 1);
    // The variable has to be set by now, as the peer gets a copy of the environment when it
    // starts. The constructor returns once the peer is ready, so the socket exists for the client
    // below.
    server = std::make_unique<brix_bench::Peer>("--serve");
    client = std::make_unique<capnp::EzRpcClient>("unix:" + path);
    provider = client->getMain<frame_schema::Provider>();
    // The connection made before anything is measured.
    provider.handleSignalRequest().send().wait(client->getWaitScope());
  }

  ~Setup() {
    // The order matters: the capability goes before the client whose connection and event loop it
    // uses, and the server process has left before its socket's directory is removed.
    provider = nullptr;
    client.reset();
    server.reset();
    // Passing an error code keeps remove_all from throwing filesystem errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  // Owns the memory that the readers in Frame point into.
  capnp::MallocMessageBuilder frame;
  std::uint64_t frameWords = 0;
  std::string directory;
  std::unique_ptr<brix_bench::Peer> server;
  std::unique_ptr<capnp::EzRpcClient> client;
  frame_schema::Provider::Client provider = nullptr;
};

// Set by RunBenchmarks while the benchmarks run and null otherwise, including in the server
// process.
Setup* theSetup = nullptr;

void Signal(benchmark::State& state) {
  auto& scope = theSetup->client->getWaitScope();
  // Built right before the loop and reported right after it, so that connecting and other set-up
  // stay out of the figures.
  brix_bench::CpuMeter cpu(theSetup->server.get());
  // Waiting inside the loop keeps one call in flight at a time, so an iteration is a full round
  // trip.
  for (auto _ : state) theSetup->provider.handleSignalRequest().send().wait(scope);
  cpu.Report(state);
}

void Frame(benchmark::State& state) {
  auto& scope = theSetup->client->getWaitScope();
  const auto frame = theSetup->frame.getRoot<frame_schema::Frame>().asReader();
  brix_bench::CpuMeter cpu(theSetup->server.get());
  for (auto _ : state) {
    // The hint sizes the request's first segment: a frame of 1000 words asks for 1016, leaving 16
    // for what surrounds the frame, so the copy need not grow the message piece by piece. The 0
    // says that no capabilities are sent.
    auto request =
        theSetup->provider.handleFrameRequest(capnp::MessageSize{theSetup->frameWords + 16, 0});
    request.setFrameId(1);
    request.setFrame(frame);
    request.send().wait(scope);
  }
  cpu.Report(state);
}

}  // namespace

int main(int argc, char** argv) {
  // Peer starts the program with exactly one argument, the role given in Setup, so the two strings
  // must match. Any other command line runs the benchmarks.
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  return brix_bench::RunRoundTrips("capnp_bench", "capnp", theSetup, Signal, Frame, argc, argv);
}
