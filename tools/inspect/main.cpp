// SPDX-License-Identifier: Apache-2.0
// brix-inspect: shows what went over the wire, from a capture file or one
// message. See --help.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Inspector.h"

namespace {

// Reads the command line, loads the input bytes and prints what the inspector makes of them.
// Arguments are parsed first and checked for exactly one input, then a --reply name is resolved,
// and the input is read or parsed last, so wrong usage is reported before a file is opened. The
// bytes go to InspectCapture or InspectMessage; the result's text goes to standard output, its
// error to standard error, and its exit code is returned. Codes 0, 1 and 3 can come from the
// inspector, while 2 is given here for wrong usage.
constexpr const char* kUsage =
    R"(Usage: brix-inspect [--json] [--no-time] CAPTURE_FILE
       brix-inspect [--json] (--hex HEX | --message FILE) [--reply METHOD]

Shows every frame of a capture file (written by a process run with
WIRRO_CAPTURE=path): its time, direction, kind, call and parent call id,
connection, interface and method, and the arguments or results as an
indented tree of records, lists and enumeration names.

With --hex or --message it shows one message instead: a request (object id,
module id, method id, arguments), or with --reply the reply of METHOD (a
method id, a name such as handleFrame, or Interface.method where two
interfaces share the name).

  --json       one JSON object per frame and line
  --no-time    leave the times out (for texts to compare)
  --hex HEX    the message as hexadecimal digits (blanks are ignored)
  --message F  the message as the raw bytes of file F ("-": standard input)
  --reply M    the message is the reply of method M
  --help       this text

Exit codes: 0 everything decoded; 1 a message is malformed or the capture
is cut short (shown up to the fault, with its offset and the reason);
2 wrong usage; 3 the input cannot be read or is no capture file.
)";

// Returns the exit code so that callers can report and leave in one statement.
int Usage(const std::string& problem) {
  std::cerr << "brix-inspect: " << problem << "\nTry 'brix-inspect --help'.\n";
  return 2;
}

// Returns nothing when the file cannot be opened or reading it breaks; an empty file gives an
// empty vector, which is a different outcome.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
  if (path == "-") {
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(std::cin)),
                                    std::istreambuf_iterator<char>());
    return bytes;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Pairs digits across blanks and colons: in "4 1" the 4 waits in `high`, the blank is skipped, and
// the 1 completes the byte 4 << 4 | 1 = 65. On failure `problem` holds the text for Usage;
// positions in it count from 0 and include skipped characters.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text, std::string& problem) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ':') continue;
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      problem = "--hex: '" + std::string(1, c) + "' at position " + std::to_string(i) +
                " is no hexadecimal digit";
      return std::nullopt;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  // A digit still waiting means the last byte is incomplete, so the whole input is refused instead
  // of dropping or padding it.
  if (high >= 0) {
    problem = "--hex: an odd number of digits (each byte takes two)";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  brix_inspect::Options options;
  std::optional<std::string> hex, messageFile, reply, captureFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances `i`, so the loop does not read it
    // again as an argument of its own. The value may start with a dash, which lets "--message -"
    // name standard input.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--no-time") {
      options.times = false;
    } else if (arg == "--hex") {
      if (!value(hex)) return Usage("--hex needs the message's digits");
    } else if (arg == "--message") {
      if (!value(messageFile)) return Usage("--message needs a file");
    } else if (arg == "--reply") {
      if (!value(reply)) return Usage("--reply needs a method id or name");
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Usage("unknown option " + arg);
    } else if (captureFile) {
      return Usage("one capture file at a time (" + *captureFile + " and " + arg + ")");
    } else {
      // A lone "-" also ends up here, and ReadFile then takes the capture from standard input.
      captureFile = arg;
    }
  }
  // Counts the kinds of input that were given, even with an empty value: --hex "" is one input, a
  // message of 0 bytes. Repeating --hex or --message keeps the last value.
  const int inputs = (hex ? 1 : 0) + (messageFile ? 1 : 0) + (captureFile ? 1 : 0);
  if (inputs == 0) return Usage("give a capture file, --hex HEX or --message FILE");
  if (inputs > 1) return Usage("give one input: a capture file, --hex or --message");
  if (reply && captureFile) return Usage("--reply goes with --hex or --message");

  std::optional<std::int32_t> replyOf;
  if (reply) {
    replyOf = brix_inspect::MethodIdOf(*reply);
    if (!replyOf) {
      return Usage("--reply " + *reply +
                   ": no such method, or a name two interfaces share (write Interface.method)");
    }
  }

  std::vector<std::uint8_t> bytes;
  if (hex) {
    std::string problem;
    auto parsed = FromHex(*hex, problem);
    if (!parsed) return Usage(problem);
    bytes = std::move(*parsed);
  } else {
    // Exactly one input is set at this point and it is not --hex, so if there is no capture file,
    // `messageFile` must hold a value.
    const std::string& path = captureFile ? *captureFile : *messageFile;
    auto read = ReadFile(path);
    if (!read) {
      std::cerr << "brix-inspect: cannot read " << path << ": " << std::strerror(errno)
                << " (check the path and its permissions)\n";
      return 3;
    }
    bytes = std::move(*read);
  }

  const brix_inspect::Result result = captureFile
                                          ? brix_inspect::InspectCapture(bytes, options)
                                          : brix_inspect::InspectMessage(bytes, replyOf, options);
  std::cout << result.out;
  // Flushed before the error is written, so on a shared terminal the message follows the frames it
  // refers to.
  std::cout.flush();
  if (!result.error.empty()) std::cerr << "brix-inspect: " << result.error << "\n";
  return result.exitCode;
}
