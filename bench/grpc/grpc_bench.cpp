// SPDX-License-Identifier: Apache-2.0
// The provider's handleSignal and handleFrame as unary gRPC calls over a
// Unix socket between two processes, for comparison with rtt/socket/...:
// the same frame content (the protobuf message of the codec comparison,
// filled from our encoding of FrameContent.h), a synchronous client stub
// and a synchronous server that parses the request and answers nothing.
// Reports, like remote_bench, the CPU time per call of both processes.
//
// The server is this program started again with --serve; its socket is the
// path in BRIX_GRPC_BENCH_SOCKET.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchProcess.h"
#include "CpuMeter.h"
#include "FrameContent.h"
#include "PeerFormats.h"
#include "RunBenchmarks.h"
#include "provider.grpc.pb.h"

namespace {

constexpr const char* kSocketVariable = "BRIX_GRPC_BENCH_SOCKET";

class IdleProvider final : public brix_bench::Provider::Service {
  grpc::Status HandleSignal(grpc::ServerContext*, const brix_bench::Nothing*,
                            brix_bench::Nothing*) override {
    return grpc::Status::OK;
  }
  grpc::Status HandleFrame(grpc::ServerContext*, const brix_bench::FrameCall*,
                           brix_bench::Nothing*) override {
    return grpc::Status::OK;
  }
};

int Serve() {
  IdleProvider service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(std::string("unix:") + std::getenv(kSocketVariable),
                           grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::cerr << "grpc_bench --serve: the server does not listen\n";
    return 1;
  }
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  server->Shutdown();
  return 0;
}

struct Setup {
  Setup() {
    brix_bench::FrameContent content;
    brix_bench::ProtoFromOurs(content.Encoded(), *frame.mutable_frame());
    frame.set_frame_id(1);

    char pattern[] = "/tmp/brix-grpc-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    directory = pattern;
    const std::string path = directory + "/provider.sock";
    ::setenv(kSocketVariable, path.c_str(), 1);
    server = std::make_unique<brix_bench::Peer>("--serve");
    grpc::ChannelArguments arguments;
    arguments.SetMaxSendMessageSize(64 * 1024 * 1024);
    stub = brix_bench::Provider::NewStub(
        grpc::CreateCustomChannel("unix:" + path, grpc::InsecureChannelCredentials(), arguments));
    // The connection made before anything is measured.
    grpc::ClientContext context;
    brix_bench::Nothing nothing;
    if (!stub->HandleSignal(&context, nothing, &nothing).ok()) {
      throw std::runtime_error("the gRPC server does not answer");
    }
  }

  ~Setup() {
    stub.reset();
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  brix_bench::FrameCall frame;
  std::string directory;
  std::unique_ptr<brix_bench::Peer> server;
  std::unique_ptr<brix_bench::Provider::Stub> stub;
};

Setup* theSetup = nullptr;

void Signal(benchmark::State& state) {
  const brix_bench::Nothing request;
  brix_bench::CpuMeter cpu(theSetup->server.get());
  for (auto _ : state) {
    grpc::ClientContext context;
    brix_bench::Nothing reply;
    if (!theSetup->stub->HandleSignal(&context, request, &reply).ok()) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  cpu.Report(state);
}

void Frame(benchmark::State& state) {
  brix_bench::CpuMeter cpu(theSetup->server.get());
  for (auto _ : state) {
    grpc::ClientContext context;
    brix_bench::Nothing reply;
    if (!theSetup->stub->HandleFrame(&context, theSetup->frame, &reply).ok()) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  cpu.Report(state);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  return brix_bench::RunRoundTrips("grpc_bench", "grpc", theSetup, Signal, Frame, argc, argv);
}
