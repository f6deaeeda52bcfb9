// SPDX-License-Identifier: Apache-2.0
// A message: bytes written front to back, then read front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

// Raised by ByteStream::Read when fewer bytes remain than asked for.
// Threads: an exception object; nothing in it changes after it is made.
class WIRRO_EXPORT StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One message buffer. Writers append with Write; readers consume with Read,
// which never hands out bytes past the end. A stream allocated at its exact
// size is written without any further allocation.
// Threads: one thread at a time; nothing in it locks (a message has one owner at a time).
class WIRRO_EXPORT ByteStream {
 public:
  // An empty stream to write, with room for `capacity` bytes.
  explicit ByteStream(std::size_t capacity = 0);
  // A stream holding `bytes`, ready to be read from its first byte.
  explicit ByteStream(std::vector<std::uint8_t> bytes);

  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();

  // Appends `count` bytes from `data`; grows the buffer only when the
  // capacity given at construction is exceeded.
  //
  // Write and Read are inline: codecs call them once per field, mostly with
  // a count known at compile time, and the call would cost more than the
  // copy.
  void Write(const void* data, std::size_t count) {
    if (count <= capacity_ - size_) {
      if (count != 0) std::memcpy(data_ + size_, data, count);
      size_ += count;
    } else {
      WriteGrowing(data, count);
    }
  }

  // The address of the next `count` bytes, which are then consumed. Throws
  // StreamError, consuming nothing, when fewer than `count` bytes remain.
  const void* Read(std::size_t count) {
    if (count > size_ - position_) ThrowShortRead(count);
    const std::uint8_t* at = data_ + position_;
    position_ += count;
    return at;
  }

  // Appending in place, for encoders of many small values that keep their
  // own write position: Reserve makes room for at least `count` more bytes
  // (growing as Write does), WritePosition is where the next byte goes, and
  // Commit makes the next `count` bytes written there part of the stream.
  // Up to Capacity() - Size() bytes may be written at WritePosition() before
  // they are committed; bytes never committed are not part of the stream.
  void Reserve(std::size_t count);
  std::uint8_t* WritePosition() { return data_ + size_; }
  // Throws std::length_error, committing nothing, for more bytes than the
  // room left.
  void Commit(std::size_t count) {
    if (count > capacity_ - size_) ThrowCommitTooLarge(count);
    size_ += count;
  }

  // Every byte the stream holds, from the first, whatever has been read.
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // Bytes not yet read.
  std::size_t Remaining() const { return size_ - position_; }
  // Bytes already read.
  std::size_t Position() const { return position_; }
  // Bytes the buffer holds room for without growing.
  std::size_t Capacity() const { return capacity_; }

  // Empties the stream for reuse, keeping its buffer.
  void Clear();
  // A copy of every byte the stream holds.
  std::vector<std::uint8_t> Bytes() const { return {data_, data_ + size_}; }

 private:
  // Write when the bytes do not fit: grows the buffer first.
  void WriteGrowing(const void* data, std::size_t count);
  [[noreturn]] void ThrowShortRead(std::size_t count) const;
  [[noreturn]] void ThrowCommitTooLarge(std::size_t count) const;

  // Moves the bytes to a buffer with room for `needed` and returns the old
  // buffer, for the caller to free once the bytes it is appending are
  // copied: they may lie in the old buffer.
  std::uint8_t* Grow(std::size_t needed);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t position_ = 0;
};

}  // namespace tarn::kelpa::wirro
