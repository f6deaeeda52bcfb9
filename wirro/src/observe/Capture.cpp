// SPDX-License-Identifier: Apache-2.0
// The capture: one file, records appended under a lock, stopped at its cap.
#include "Capture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../sync/NoDestructor.h"
#include "wirro/WireTrace.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::detail {
namespace {

struct CaptureFile {
  Mutex mutex;
  std::FILE* file WIRRO_GUARDED_BY(mutex) = nullptr;
  std::uint64_t written WIRRO_GUARDED_BY(mutex) = 0;
  std::uint64_t cap WIRRO_GUARDED_BY(mutex) = 0;
};

constinit std::atomic<bool> on{false};

// Never destroyed: frames go out during the end of the process too.
CaptureFile& TheFile() {
  static sync::NoDestructor<CaptureFile> file;
  return *file;
}

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::size_t length = text.size() < 0xFFFF ? text.size() : 0xFFFF;
  Put(out, length, 2);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

void CloseLocked(CaptureFile& capture) WIRRO_REQUIRES(capture.mutex) {
  on.store(false, std::memory_order_relaxed);
  if (capture.file != nullptr) std::fclose(capture.file);
  capture.file = nullptr;
}

bool OpenLocked(CaptureFile& capture, const std::string& path, std::uint64_t maxBytes)
    WIRRO_REQUIRES(capture.mutex) {
  CloseLocked(capture);
  // Every payload is in it: readable by its owner only, as the sockets are,
  // a file made earlier with a wider mode included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
    // Not ours to change when the call fails: it is someone else's file.
    (void)::fchmod(fd, 0600);
  }
  capture.file = ::fdopen(fd, "wb");
  if (capture.file == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::uint8_t> header(capture::kMagic, capture::kMagic + sizeof capture::kMagic);
  Put(header, capture::kVersion, 2);
  Put(header, capture::kFileHeaderSize, 2);
  Put(header, 0, 4);
  if (std::fwrite(header.data(), 1, header.size(), capture.file) != header.size() ||
      std::fflush(capture.file) != 0) {
    CloseLocked(capture);
    return false;
  }
  capture.written = header.size();
  capture.cap = maxBytes;
  on.store(true, std::memory_order_relaxed);
  return true;
}

// The environment's capture, set up once, before the first frame.
bool FromEnvironment() {
  if (const char* path = std::getenv("WIRRO_CAPTURE"); path != nullptr && *path != '\0') {
    std::uint64_t cap = kDefaultCaptureBytes;
    if (const char* max = std::getenv("WIRRO_CAPTURE_MAX_BYTES"); max != nullptr && *max != '\0') {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(max, &end, 10);
      if (end != max && *end == '\0') cap = value;
    }
    // "%p" stands for the process id: processes started with one
    // environment each write a file of their own.
    std::string file = path;
    for (std::size_t at = file.find("%p"); at != std::string::npos; at = file.find("%p", at)) {
      const std::string pid = std::to_string(::getpid());
      file.replace(at, 2, pid);
      at += pid.size();
    }
    CaptureFile& capture = TheFile();
    const MutexLock lock(capture.mutex);
    if (!OpenLocked(capture, file, cap)) {
      std::fprintf(stderr, "wirro: WIRRO_CAPTURE: cannot write %s; nothing is captured\n",
                   file.c_str());
    }
  }
  return true;
}

}  // namespace

bool CaptureOn() noexcept {
  static const bool environmentRead = FromEnvironment();
  (void)environmentRead;
  return on.load(std::memory_order_relaxed);
}

void Capture(const CapturedFrame& frame) noexcept {
  try {
    std::vector<std::uint8_t> record;
    const std::size_t payloadSize = frame.payload != nullptr ? frame.payload->Size() : 0;
    record.reserve(64 + frame.connection.size() + frame.module.size() + frame.interfaceName.size() +
                   frame.method.size() + payloadSize);
    Put(record, 0, 4);  // the size, set below
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Put(record,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
        8);
    record.push_back(static_cast<std::uint8_t>(frame.direction));
    record.push_back(static_cast<std::uint8_t>(frame.kind));
    record.push_back(frame.flags);
    record.push_back(0);
    Put(record, frame.callId, 8);
    Put(record, frame.parentId, 8);
    PutText(record, frame.connection);
    PutText(record, frame.module);
    Put(record, static_cast<std::uint32_t>(frame.methodId), 4);
    PutText(record, frame.interfaceName);
    PutText(record, frame.method);
    Put(record, payloadSize, 4);
    if (payloadSize > 0) {
      record.insert(record.end(), frame.payload->Data(), frame.payload->Data() + payloadSize);
    }
    const std::uint64_t size = record.size() - 4;
    for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(size >> (8 * i));

    CaptureFile& capture = TheFile();
    const MutexLock lock(capture.mutex);
    if (capture.file == nullptr) return;
    if (capture.written + record.size() > capture.cap) {
      CloseLocked(capture);  // the cap: the file ends with its last whole record
      return;
    }
    if (std::fwrite(record.data(), 1, record.size(), capture.file) != record.size() ||
        std::fflush(capture.file) != 0) {
      CloseLocked(capture);
      return;
    }
    capture.written += record.size();
  } catch (...) {
    // Out of memory: the frame goes uncaptured; the call goes on.
  }
}

}  // namespace tarn::kelpa::wirro::detail

namespace tarn::kelpa::wirro {

bool StartCapture(const std::string& path, std::uint64_t maxBytes) {
  (void)detail::CaptureOn();  // the environment's capture is replaced, not opened later
  detail::CaptureFile& capture = detail::TheFile();
  const detail::MutexLock lock(capture.mutex);
  return detail::OpenLocked(capture, path, maxBytes);
}

void StopCapture() {
  (void)detail::CaptureOn();
  detail::CaptureFile& capture = detail::TheFile();
  const detail::MutexLock lock(capture.mutex);
  detail::CloseLocked(capture);
}

bool Capturing() { return detail::CaptureOn(); }

}  // namespace tarn::kelpa::wirro
