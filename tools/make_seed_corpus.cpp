// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of the fuzz targets: for each target a folder of
// valid inputs to start mutating from.
//
//   make_seed_corpus <folder>
//
// fuzz_records gets, for every codec, the encoding of a default value and of
// values in which every optional field is present and every list and text
// holds elements. Those full values are found without knowing any layout, by
// letting the decoder ask for bytes (Probe below), so a record added to
// kWireTypes needs nothing here. fuzz_stubs gets the requests that the
// proxies really send for every operation, with default and full arguments,
// and the connect-time query, RELEASE and ADD_REF; fuzz_transport the hellos
// of a connection and the frames of a few calls.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Checks.h"
#include "Inputs.h"
#include "WireTypes.h"
#include "idle_interfaces.h"
#include "observe/Capture.h"
#include "socket/Wire.h"
#include "wirro/WireTrace.h"
#include "wirro/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace tarn::iface::brix;
using namespace tarn::iface::brix::fuzzing;
using tarn::iface::brix::testing::ReadingProvider;
using tarn::iface::brix::testing::ReadingRip;

using tarn::kelpa::wirro::testing::RecordingConnectionHandler;
namespace wire = tarn::kelpa::wirro::socket::wire;

// Where decoding `bytes` as `Wire`'s type runs out of data: the position of
// the read that failed, or nothing when the bytes decode.
template <class Wire>
std::optional<std::size_t> FailurePoint(const Bytes& bytes) {
  auto stream = std::make_shared<ByteStream>(bytes);
  try {
    Wire::Codec::Decode(stream, nullptr);
    return std::nullopt;
  } catch (const StreamError&) {
    return stream->Position();
  }
}

// The value a read of `width` bytes at `at` is given: 1 for a flag or a
// presence byte, `count` for a 32-bit integer (so lists hold `count`
// elements and texts `count` bytes), 0.5 for a double, letters for the bytes
// of a text.
void Fill(Bytes& bytes, std::size_t at, std::size_t width, std::int32_t count) {
  if (width == 1) {
    bytes[at] = 1;
  } else if (width == 4) {
    std::memcpy(&bytes[at], &count, 4);
  } else if (width == 8) {
    const double half = 0.5;
    std::memcpy(&bytes[at], &half, 8);
  } else {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>('a' + i % 26);
  }
}

// The encoding of a value of `Wire`'s type with every optional present and
// `count` elements in every list, found by decoding: each read that runs out
// of data is measured by adding bytes until it succeeds, then filled by Fill.
template <class Wire>
Bytes Probe(const Wire& wire, std::int32_t count) {
  constexpr std::size_t kLimit = 1 << 20;
  Bytes bytes;
  while (const auto at = FailurePoint<Wire>(bytes)) {
    do {
      bytes.push_back(0);
      if (bytes.size() > kLimit) Fail("probing does not end", wire.name);
    } while (FailurePoint<Wire>(bytes) == at);
    Fill(bytes, *at, bytes.size() - *at, count);
  }
  return bytes;
}

class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}

  // Writes one input of `target`; identical inputs are written once.
  void Add(const std::string& target, const std::string& name, const Bytes& input) {
    if (!seen_.insert({target, input}).second) return;
    const fs::path folder = root_ / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
    ++written_;
  }

  std::size_t Written() const { return written_; }

 private:
  fs::path root_;
  std::set<std::pair<std::string, Bytes>> seen_;
  std::size_t written_ = 0;
};

std::string Numbered(std::size_t index, const std::string& name) {
  char number[8];
  std::snprintf(number, sizeof number, "%03zu", index);
  return std::string(number) + "-" + name;
}

// A default value and two full ones of every codec, each checked as the
// fuzz target checks it.
void AddRecordSeeds(Corpus& corpus) {
  ForEachWireType([&](const auto& wire, std::size_t index) {
    using W = std::decay_t<decltype(wire)>;
    const std::vector<std::pair<std::string, Bytes>> values{
        {"default", EncodeExact<typename W::Codec>(typename W::Type{}, wire.name)},
        {"full1", Probe(wire, 1)},
        {"full2", Probe(wire, 2)},
    };
    for (const auto& [variant, encoding] : values) {
      if (!CheckDecode(wire, encoding)) Fail("a seed does not decode", wire.name);
      Bytes input{static_cast<std::uint8_t>(index)};
      input.insert(input.end(), encoding.begin(), encoding.end());
      corpus.Add("fuzz_records", Numbered(index, std::string(wire.name) + "-" + variant), input);
    }
  });
}

// A value of `T` with every optional present and `count` elements in every
// list.
template <class T, class Codec>
T Full(std::int32_t count) {
  const Wire<T, Codec> wire{"value"};
  return Codec::Decode(std::make_shared<ByteStream>(Probe(wire, count)), nullptr);
}

// The requests a `Proxy` with object id 1 (0 for the root) sends for
// whatever `call` does with it, then for its release, each from the module
// id on, as a stub receives it. `replies` answer the calls in turn.
template <class Proxy, class Call>
std::vector<Bytes> RequestsOf(bool isServer, std::int32_t objectId, Call call,
                              const std::vector<Bytes>& replies = {}) {
  auto handler = std::make_shared<RecordingConnectionHandler>(isServer);
  for (const Bytes& reply : replies) handler->QueueReply(reply);
  call(*std::make_shared<Proxy>(objectId, handler));
  std::vector<Bytes> messages;
  for (const Bytes& request : handler->Requests()) {
    std::int32_t target;
    std::memcpy(&target, request.data(), 4);
    if (target == objectId) messages.emplace_back(request.begin() + 4, request.end());
  }
  handler->Close();
  return messages;
}

// A request header without arguments, from the module id on.
Bytes Header(std::int32_t methodId) {
  Bytes header{0, 0, 0, 0, 0};
  std::memcpy(&header[1], &methodId, 4);
  return header;
}

// Every message alone, and all of them in one input.
void AddMessages(Corpus& corpus, Scenario scenario, const std::string& name,
                 const std::vector<Bytes>& messages) {
  const std::string stem = Numbered(static_cast<std::size_t>(scenario), name);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    corpus.Add("fuzz_stubs", stem + "-" + std::to_string(i), JoinMessages(scenario, {messages[i]}));
  }
  corpus.Add("fuzz_stubs", stem + "-all", JoinMessages(scenario, messages));
}

void AddStubSeeds(Corpus& corpus) {
  const auto fakeProvider = std::make_shared<ReadingProvider>();
  const Bytes managerId{1, 0, 0, 0};

  auto root = RequestsOf<DistributedRipProxy>(
      false, 0,
      [&](DistributedRipProxy& proxy) { proxy.registerBitmapSurfaceProvider(fakeProvider); },
      {managerId});
  root.insert(root.begin(), Header(0));
  root.push_back(Header(2));
  root.push_back(Header(6));
  AddMessages(corpus, Scenario::kRootStub, "root", root);

  for (const std::string& text : {std::string(), std::string("ab")}) {
    auto manager = RequestsOf<BitmapSurfaceManagerProxy>(true, 1, [&](auto& proxy) {
      proxy.handleSignal();
      proxy.handleTextEntry(text, 1, -2, 3, true);
      proxy.handleNumber(4);
      proxy.handleNumberAndText(5, text);
      proxy.handleOtherNumber(6);
    });
    manager.push_back(Header(5));
    manager.push_back(Header(13));
    AddMessages(corpus, Scenario::kManagerStub, "manager" + std::to_string(text.size()), manager);
  }

  const auto provider = [](const std::string& name, const GlobalParams& global,
                           const JobParams& job, const FrameParams& frame,
                           const PlacedObjectList& objects) {
    auto messages = RequestsOf<BitmapSurfaceProviderProxy>(false, 1, [&](auto& proxy) {
      proxy.handleGlobalParams(global);
      proxy.handleJobParams(7, job);
      proxy.handleFrame(8, frame, objects);
      proxy.handleSignal();
      proxy.handleNumbersAndText(1, 2, name);
      proxy.handleNumber(5);
    });
    messages.push_back(Header(12));
    messages.push_back(Header(3));
    return messages;
  };
  AddMessages(corpus, Scenario::kProviderStub, "provider-default",
              provider("default", {}, {}, {}, {}));
  for (std::int32_t count : {1, 2}) {
    AddMessages(corpus, Scenario::kProviderStub, "provider-full" + std::to_string(count),
                provider("full", Full<GlobalParams, GlobalParamsMarshaller>(count),
                         Full<JobParams, JobParamsMarshaller>(count),
                         Full<FrameParams, FrameParamsMarshaller>(count),
                         Full<PlacedObjectList, PlacedObjectListMarshaller>(count)));
  }

  AddMessages(corpus, Scenario::kRootProxyReply, "replies", {managerId, {0, 0, 0, 0}, managerId});

  const auto rootReply = [](const std::string& version) {
    const std::int32_t rootId = 0;
    auto stream = std::make_shared<ByteStream>();
    Int32Marshaller::Encode(stream, rootId, nullptr);
    StringMarshaller::Encode(stream, version, nullptr);
    return stream->Bytes();
  };
  AddMessages(corpus, Scenario::kConnectReply, "connect",
              {rootReply("1.2.0"), managerId, rootReply("1.3.0"), {0, 0, 0, 0}});
}

Bytes FrameOf(const wire::FrameHeader& header, const Bytes& payload) {
  std::uint8_t encoded[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, encoded);
  Bytes frame(std::begin(encoded), std::end(encoded));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void AddTransportSeeds(Corpus& corpus) {
  const auto add = [&](TransportInput input, const std::string& name, const Bytes& bytes) {
    Bytes seed{static_cast<std::uint8_t>(input)};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    corpus.Add("fuzz_transport", Numbered(static_cast<std::size_t>(input), name), seed);
  };
  add(TransportInput::kClientHello, "client",
      wire::EncodeClientHello({"BRIX", {"brix", "plenum", "facet"}}));
  add(TransportInput::kServerHello, "accepted",
      wire::EncodeServerHello({true, {0, 1, 2}, "0123456789ABCDEF0123456789ABCDEF", ""}));
  add(TransportInput::kServerHello, "refused",
      wire::EncodeServerHello({false, {}, "", "no service BRIX here"}));

  // A call, a nested call back on its behalf and both replies, a call that
  // gets no reply, a one-way request and a heartbeat. Request payloads are
  // whole requests, object id first.
  const auto withObjectId = [](std::int32_t objectId, Bytes message) {
    Bytes request(4);
    std::memcpy(request.data(), &objectId, 4);
    request.insert(request.end(), message.begin(), message.end());
    return request;
  };
  const Bytes call = withObjectId(
      1, RequestsOf<BitmapSurfaceManagerProxy>(
             true, 1, [](auto& proxy) { proxy.handleTextEntry("ab", 1, 2, 3, true); })[0]);
  const Bytes callBack = withObjectId(1, Header(16));
  const Bytes oneWay = withObjectId(1, Header(6));
  const auto size = [](const Bytes& payload) { return static_cast<std::uint32_t>(payload.size()); };
  using wire::FrameKind;
  Bytes frames;
  for (const Bytes& frame : {
           FrameOf({size(call), FrameKind::kRequest, 0, 1, 0}, call),
           FrameOf({size(callBack), FrameKind::kRequest, 0, 2, 1}, callBack),
           FrameOf({0, FrameKind::kReply, 0, 2, 0}, {}),
           FrameOf({4, FrameKind::kReply, 0, 1, 0}, {1, 0, 0, 0}),
           FrameOf({0, FrameKind::kNoReply, 0, 3, 0}, {}),
           FrameOf({size(oneWay), FrameKind::kRequest, wire::kFlagOneWay, 4, 0}, oneWay),
           FrameOf({0, FrameKind::kPing, 0, 0, 0}, {}),
           FrameOf({0, FrameKind::kPong, 0, 0, 0}, {}),
       }) {
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  for (std::uint8_t limit : {2, 3}) {
    Bytes input{limit, 7};
    input.insert(input.end(), frames.begin(), frames.end());
    add(TransportInput::kFrames, "frames-limit" + std::to_string(limit), input);
  }
}

// What a client sends on one connection: its hello, then each request in a
// frame of its own, call ids from 1.
Bytes ClientSession(const std::vector<Bytes>& requests) {
  Bytes session = wire::EncodeClientHello({"BRIX", {"brix", "plenum", "facet"}});
  std::uint64_t callId = 1;
  for (const Bytes& request : requests) {
    const Bytes frame = FrameOf(
        {static_cast<std::uint32_t>(request.size()), wire::FrameKind::kRequest, 0, callId++, 0},
        request);
    session.insert(session.end(), frame.begin(), frame.end());
  }
  return session;
}

// A request to the object `objectId` as a proxy writes it, object id first.
Bytes To(std::int32_t objectId, const Bytes& message) {
  Bytes request(4);
  std::memcpy(request.data(), &objectId, 4);
  request.insert(request.end(), message.begin(), message.end());
  return request;
}

// Sessions of a client with a server: the connect-time query, registering a
// provider (stub 1 of the client), the calls of the manager the server
// answers with (its stub 1), and the releases.
void AddConnectionSeeds(Corpus& corpus) {
  const auto provider = std::make_shared<ReadingProvider>();
  const std::vector<Bytes> root = RequestsOf<DistributedRipProxy>(
      false, 0, [&](auto& proxy) { proxy.registerBitmapSurfaceProvider(provider); },
      {{1, 0, 0, 0}});
  const std::vector<Bytes> manager =
      RequestsOf<BitmapSurfaceManagerProxy>(false, 1, [](auto& proxy) {
        proxy.handleSignal();
        proxy.handleTextEntry("ab", 1, 2, 3, true);
        proxy.handleNumberAndText(5, "cd");
      });
  std::vector<Bytes> all{To(0, Header(0))};
  for (const Bytes& message : root) all.push_back(To(0, message));
  for (const Bytes& message : manager) all.push_back(To(1, message));
  corpus.Add("fuzz_connection", "hello", ClientSession({}));
  corpus.Add("fuzz_connection", "root-query", ClientSession({all[0]}));
  corpus.Add("fuzz_connection", "session", ClientSession(all));
}

Bytes ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

// Each input whole and without its last three bytes, which cuts a capture
// inside its last record and a message inside its last value.
void AddWholeAndCut(Corpus& corpus, const std::string& name, const Bytes& input) {
  corpus.Add("fuzz_inspect", name, input);
  if (input.size() > 3)
    corpus.Add("fuzz_inspect", name + "-cut", Bytes(input.begin(), input.end() - 3));
}

// The target reads its input as a capture, as one request, and, past its
// first byte (the method id), as a reply. The capture is a session in this
// process, made by the capture writer: the connect-time query, the provider
// handed over (the server calls it back within that call), calls of the
// manager with values, and the releases.
class SessionRip : public ReadingRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;
};

void AddInspectSeeds(Corpus& corpus, const fs::path& root) {
  const fs::path file = root / "session.cap";
  SessionRip::RegisterServer(std::make_shared<SessionRip>(), "none");
  if (!tarn::kelpa::wirro::StartCapture(file.string())) {
    throw std::runtime_error("cannot capture to " + file.string());
  }
  {
    const std::shared_ptr<IDistributedRip> rip = IDistributedRip::Connect();
    if (!rip) throw std::runtime_error("no connection to the server of this process");
    const auto manager = rip->registerBitmapSurfaceProvider(std::make_shared<ReadingProvider>());
    if (!manager) throw std::runtime_error("the server of this process gave no manager");
    manager->handleTextEntry("ab", 1, 2, 3, true);
    manager->handleNumberAndText(5, "cd");
    manager->handleSignal();
  }
  tarn::kelpa::wirro::StopCapture();
  SessionRip::UnregisterServer();
  const Bytes capture = ReadFile(file);
  fs::remove(file);
  if (capture.size() <= tarn::kelpa::wirro::detail::capture::kFileHeaderSize) {
    throw std::runtime_error("the capture of the session holds no frame");
  }
  AddWholeAndCut(corpus, "capture", capture);

  const auto requests = RequestsOf<BitmapSurfaceManagerProxy>(true, 1, [](auto& proxy) {
    proxy.handleTextEntry("ab", 1, 2, 3, true);
    proxy.handleNumberAndText(5, "cd");
  });
  for (std::size_t i = 0; i < requests.size(); ++i) {
    AddWholeAndCut(corpus, "request" + std::to_string(i), To(1, requests[i]));
  }
  // The reply of the connect-time query (method 0): the root's id and the
  // interface version; that of registerBitmapSurfaceProvider (3): the
  // manager's id.
  auto connectReply = std::make_shared<ByteStream>();
  Int32Marshaller::Encode(connectReply, 0, nullptr);
  StringMarshaller::Encode(connectReply, "1.2.0", nullptr);
  for (const auto& [name, reply] : std::vector<std::pair<std::string, Bytes>>{
           {"reply-connect", connectReply->Bytes()}, {"reply-register", {1, 0, 0, 0}}}) {
    Bytes input{name == "reply-connect" ? std::uint8_t{0} : std::uint8_t{3}};
    input.insert(input.end(), reply.begin(), reply.end());
    AddWholeAndCut(corpus, name, input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder>\n";
    return 2;
  }
  try {
    Corpus corpus{fs::path(argv[1])};
    AddRecordSeeds(corpus);
    AddStubSeeds(corpus);
    AddTransportSeeds(corpus);
    AddConnectionSeeds(corpus);
    AddInspectSeeds(corpus, fs::path(argv[1]));
    std::cout << "wrote " << corpus.Written() << " seeds to " << argv[1] << "\n";
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
