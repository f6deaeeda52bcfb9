// SPDX-License-Identifier: Apache-2.0
// The capture file: its records as the format describes them, the frames
// of calls both ways, and the end of a capture at its cap or when its file
// cannot be written, and who may read it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "observe/CallTrace.h"
#include "observe/Capture.h"
#include "observed.h"
#include "wirro/WireTrace.h"

namespace wirro_test {
namespace {

namespace detail = tarn::kelpa::wirro::detail;
namespace capture = detail::capture;
using Bytes = std::vector<std::uint8_t>;

// A record read back: the header's fields and the payload.
struct Record {
  detail::CapturedFrameHeader header;
  Bytes payload;
};

// Reads what the format describes, failing the test where the bytes do not
// follow it.
class Reader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

  // Reads an unsigned number of up to 8 bytes, lowest byte first: 34 12 in hex gives 0x1234. If
  // the bytes run out, Has fails the test and the part read so far is returned.
  std::uint64_t Number(std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && Has(1); ++i) value |= std::uint64_t{bytes_[at_++]} << 8 * i;
    return value;
  }
  // A text is a two-byte length and then its characters, with no terminator: "brix" takes 6 bytes.
  // A length beyond the end of the file gives an empty text and a failed test.
  std::string Text() {
    const auto length = static_cast<std::size_t>(Number(2));
    if (!Has(length)) return {};
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return text;
  }
  // The order of the reads is the format itself. A field added to the file must be read here at
  // the same place, or all that follow it shift.
  Record Next() {
    Record record;
    const std::size_t size = Number(4);
    // The size does not count its own four bytes, so the end is measured from just after them.
    const std::size_t end = at_ + size;
    Number(8);  // the time
    record.header.direction = static_cast<capture::Direction>(Number(1));
    record.header.kind = static_cast<capture::Kind>(Number(1));
    record.header.flags = static_cast<std::uint8_t>(Number(1));
    EXPECT_EQ(Number(1), 0u);
    record.header.callId = Number(8);
    record.header.parentId = Number(8);
    record.header.connection = Text();
    record.header.module = Text();
    // A negative id travels as its 32-bit pattern: -2 is written as 0xFFFFFFFE, and the cast
    // brings the sign back.
    record.header.methodId = static_cast<std::int32_t>(Number(4));
    record.header.interfaceName = Text();
    record.header.method = Text();
    const auto payload = static_cast<std::size_t>(Number(4));
    if (Has(payload)) {
      record.payload.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                            bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + payload));
      at_ += payload;
    }
    // Catches a size field that disagrees with the contents, which would make a reader that skips
    // by size lose its place.
    EXPECT_EQ(at_, end) << "the record's size does not match its fields";
    return record;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // On a shortfall the position jumps to the end of the file. AtEnd then holds, so the loop in
  // Records stops instead of reading the same broken record forever.
  bool Has(std::size_t count) {
    if (at_ + count <= bytes_.size()) return true;
    ADD_FAILURE() << "the file ends inside a record";
    at_ = bytes_.size();
    return false;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

class CaptureTest : public ::testing::Test {
 protected:
  // The capture is stopped before its file is removed, and also after a failed assertion, so no
  // test leaves one running for the next. The result of the removal is ignored, as some tests may
  // leave no file.
  void TearDown() override {
    wirro::StopCapture();
    std::remove(path_.c_str());
  }

  // Reads the file as it stands at this moment, even while a capture runs. A file that cannot be
  // opened gives no bytes.
  Bytes File() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The records of the file, after checking its header.
  std::vector<Record> Records() const {
    const Bytes bytes = File();
    Reader reader(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "WIRROCAP");
    // Skips the eight characters just compared. With the fields of 2, 2 and 4 bytes below, the
    // header comes to 16 bytes.
    reader.Number(8);
    EXPECT_EQ(reader.Number(2), capture::kVersion);
    EXPECT_EQ(reader.Number(2), capture::kFileHeaderSize);
    EXPECT_EQ(reader.Number(4), 0u);
    std::vector<Record> records;
    while (!reader.AtEnd()) records.push_back(reader.Next());
    return records;
  }

  // The process id keeps test processes that run at the same time apart. Tests within one process
  // share the path, so each relies on TearDown having removed the file.
  const std::string path_ =
      ::testing::TempDir() + "wirro-capture-" + std::to_string(::getpid()) + ".cap";
};

TEST_F(CaptureTest, AFrameIsWrittenAsTheFormatSays) {
  ASSERT_TRUE(wirro::StartCapture(path_));
  EXPECT_TRUE(wirro::Capturing());
  const ByteStream payload(Bytes{1, 2, 3});
  detail::CapturedFrame frame;
  frame.direction = capture::Direction::kIn;
  frame.kind = capture::Kind::kRequest;
  frame.flags = capture::kFlagOneWay;
  // Eight different bytes, so a swapped or truncated number cannot read back as the same value.
  frame.callId = 0x0102030405060708;
  frame.parentId = 42;
  frame.connection = "server end";
  frame.module = "brix";
  // Negative on purpose, to show that the sign survives the file.
  frame.methodId = -2;
  frame.interfaceName = "Rip";
  frame.method = "number";
  frame.payload = &payload;
  detail::Capture(frame);
  wirro::StopCapture();
  EXPECT_FALSE(wirro::Capturing());
  detail::Capture(frame);  // after the end: not written

  const std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 1u);
  const detail::CapturedFrameHeader& read = records[0].header;
  EXPECT_EQ(read.direction, capture::Direction::kIn);
  EXPECT_EQ(read.kind, capture::Kind::kRequest);
  EXPECT_EQ(read.flags, capture::kFlagOneWay);
  EXPECT_EQ(read.callId, 0x0102030405060708u);
  EXPECT_EQ(read.parentId, 42u);
  EXPECT_EQ(read.connection, "server end");
  EXPECT_EQ(read.module, "brix");
  EXPECT_EQ(read.methodId, -2);
  EXPECT_EQ(read.interfaceName, "Rip");
  EXPECT_EQ(read.method, "number");
  EXPECT_EQ(records[0].payload, (Bytes{1, 2, 3}));
}

TEST_F(CaptureTest, TheFramesOfCallsAreCapturedBothWays) {
  DescribedBrix described;
  ObservedEnd end("end");
  const ByteStream request = CallBytes(7, 0, 8, {1, 2});
  const ByteStream reply(Bytes{9});
  // A capture is expected to hold the request as it travels, header included, not only its
  // arguments.
  const Bytes requestBytes(request.Data(), request.Data() + request.Size());
  ASSERT_TRUE(wirro::StartCapture(path_));
  {
    // Each watcher ends in its own scope before the next begins, so the records of different calls
    // do not interleave and can be compared by position.
    detail::OutgoingCall made(end, wirro::spi::TransportConnection::ReadHeader(request), request, 1,
                              0, false);
    made.Returned(&reply, wirro::Outcome::kOk);
  }
  {
    detail::OutgoingCall oneWay(end, wirro::spi::TransportConnection::ReadHeader(request), request,
                                2, 0, true);
  }
  {
    detail::OutgoingCall lost(end, wirro::spi::TransportConnection::ReadHeader(request), request, 3,
                              0, false);
    lost.Returned(nullptr, wirro::Outcome::kConnectionLost);
  }
  {
    // For a served call the directions turn round: the request comes in, and the missing answer is
    // recorded as going out.
    detail::IncomingCall served(end, request, 4, 1, false);
    served.Done(nullptr);
  }
  wirro::StopCapture();

  struct Expected {
    capture::Direction direction;
    capture::Kind kind;
    std::uint8_t flags;
    std::uint64_t callId;
    Bytes payload;
  };
  // Four calls make seven records: each has its request and one record for the reply or its
  // absence, except the one-way call, which has the request alone.
  const std::vector<Expected> expected = {
      {capture::Direction::kOut, capture::Kind::kRequest, 0, 1, requestBytes},
      {capture::Direction::kIn, capture::Kind::kReply, 0, 1, {9}},
      {capture::Direction::kOut, capture::Kind::kRequest, capture::kFlagOneWay, 2, requestBytes},
      {capture::Direction::kOut, capture::Kind::kRequest, 0, 3, requestBytes},
      {capture::Direction::kIn, capture::Kind::kNoReply, 0, 3, {}},
      {capture::Direction::kIn, capture::Kind::kRequest, 0, 4, requestBytes},
      {capture::Direction::kOut, capture::Kind::kNoReply, 0, 4, {}},
  };
  const std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(records[i].header.direction, expected[i].direction);
    EXPECT_EQ(records[i].header.kind, expected[i].kind);
    EXPECT_EQ(records[i].header.flags, expected[i].flags);
    EXPECT_EQ(records[i].header.callId, expected[i].callId);
    EXPECT_EQ(records[i].payload, expected[i].payload);
    EXPECT_EQ(records[i].header.connection, "end");
    // Holds for replies too, although their bytes name no method: the name comes from the call
    // they answer.
    EXPECT_EQ(records[i].header.method, "number");
    EXPECT_EQ(records[i].header.methodId, 8);
  }
}

TEST_F(CaptureTest, ACaptureStopsAtItsCapWithWholeRecords) {
  // With the other fields left alone the names are empty, so a record takes 48 bytes besides its
  // payload: 4 for the size and 44 for the fixed fields and lengths.
  const ByteStream payload(Bytes(100, 7));
  detail::CapturedFrame frame;
  frame.payload = &payload;
  // Room for the header and one record of this frame (148 bytes), not two.
  ASSERT_TRUE(wirro::StartCapture(path_, 16 + 200));
  detail::Capture(frame);
  EXPECT_TRUE(wirro::Capturing());
  // Read while the capture still runs, so a frame must have reached the file by the time Capture
  // returns.
  const std::size_t afterOne = File().size();
  // The file stands at 16 + 148 = 164 bytes and a second record would bring it to 312, over the
  // cap of 216. The capture ends and nothing of that record is written.
  detail::Capture(frame);
  EXPECT_FALSE(wirro::Capturing());
  EXPECT_EQ(File().size(), afterOne);
  EXPECT_EQ(Records().size(), 1u);
}

// A capture holds every payload: its owner alone may read it, as the
// sockets, whether the file is new or was there with a wider mode.
TEST_F(CaptureTest, ACaptureFileIsTheOwnersAlone) {
  for (const bool existed : {false, true}) {
    // The second pass must start without the file that the first one left, or it would not set up
    // its own wider mode.
    std::filesystem::remove(path_);
    if (existed) {
      std::ofstream(path_) << "old";
      // Set outright, so that the starting mode does not depend on the umask of the process.
      std::filesystem::permissions(path_, std::filesystem::perms(0644));
    }
    ASSERT_TRUE(wirro::StartCapture(path_));
    wirro::StopCapture();
    // An exact comparison: any bit for the group or others fails, and so does a missing read or
    // write bit for the owner.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600))
        << (existed ? "existed" : "new");
  }
}

TEST_F(CaptureTest, AFileThatCannotBeWrittenCapturesNothing) {
  EXPECT_FALSE(wirro::StartCapture("/nonexistent-directory/capture"));
  EXPECT_FALSE(wirro::Capturing());
  // A capture that ran ends when another cannot start.
  ASSERT_TRUE(wirro::StartCapture(path_));
  // The failed start has already ended the earlier capture: a caller cannot count on the old one
  // going on.
  EXPECT_FALSE(wirro::StartCapture("/nonexistent-directory/capture"));
  EXPECT_FALSE(wirro::Capturing());
  // Stopping with no capture running is allowed and may be repeated, which TearDown relies on.
  wirro::StopCapture();
  wirro::StopCapture();
  EXPECT_FALSE(wirro::Capturing());
}

}  // namespace
}  // namespace wirro_test
