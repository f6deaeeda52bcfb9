// Writes the seed corpus of the fuzz targets: for each target a folder of
// valid inputs to start mutating from.
//
//   make_seed_corpus <folder>
//
// fuzz_records gets, for every codec, the encoding of a default value and of
// values in which every optional field is present and every list and text
// holds elements. Those full values are found without knowing any layout, by
// letting the decoder ask for bytes (Probe below), so a record added to
// kWireTypes needs nothing here.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Checks.h"
#include "WireTypes.h"

namespace {

namespace fs = std::filesystem;
using namespace tarn::iface::brix::fuzzing;

using Bytes = std::vector<std::uint8_t>;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder>\n";
    return 2;
  }
  try {
    Corpus corpus{fs::path(argv[1])};
    AddRecordSeeds(corpus);
    std::cout << "wrote " << corpus.Written() << " seeds to " << argv[1] << "\n";
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
