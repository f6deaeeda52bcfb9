// SPDX-License-Identifier: Apache-2.0
// The message buffer.
#include "wirro/ByteStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tarn::kelpa::wirro {

// Keeps a message in one heap block: bytes are appended at size_, and position_ marks how far
// reading has got. When an append or Reserve needs more room, Grow moves the content to a larger
// block and hands back the old one, which its caller must delete.
ByteStream::ByteStream(std::size_t capacity) {
  if (capacity > 0) {
    // Uninitialised on purpose: every byte is written before it is read.
    data_ = static_cast<std::uint8_t*>(::operator new(capacity));
    capacity_ = capacity;
  }
}

ByteStream::ByteStream(std::vector<std::uint8_t> bytes) : ByteStream(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
}

ByteStream::~ByteStream() { ::operator delete(data_); }

void ByteStream::WriteGrowing(const void* data, std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() - size_) {
    throw std::length_error("ByteStream::Write: stream too large");
  }
  // The old block is deleted only after the copy, since data may point into this very stream.
  std::uint8_t* old = Grow(size_ + count);
  std::memcpy(data_ + size_, data, count);
  ::operator delete(old);
  size_ += count;
}

void ByteStream::Reserve(std::size_t count) {
  // This subtraction cannot wrap, as size_ stays within capacity_, whereas size_ + count could.
  if (count <= capacity_ - size_) return;
  if (count > std::numeric_limits<std::size_t>::max() - size_) {
    throw std::length_error("ByteStream::Reserve: stream too large");
  }
  ::operator delete(Grow(size_ + count));
}

void ByteStream::ThrowCommitTooLarge(std::size_t count) const {
  throw std::length_error("ByteStream::Commit: " + std::to_string(count) + " bytes committed, " +
                          "room for " + std::to_string(capacity_ - size_));
}

void ByteStream::ThrowShortRead(std::size_t count) const {
  throw StreamError("ByteStream::Read: " + std::to_string(count) + " bytes asked, " +
                    std::to_string(size_ - position_) + " remain");
}

void ByteStream::Clear() {
  size_ = 0;
  position_ = 0;
}

std::uint8_t* ByteStream::Grow(std::size_t needed) {
  // From a capacity of 64, a need of 65 gives 128 and a need of 200 gives 200. Where doubling
  // would overflow, the exact need is taken.
  const std::size_t doubled =
      capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? needed : capacity_ * 2;
  const std::size_t capacity = std::max(needed, doubled);
  auto* grown = static_cast<std::uint8_t*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(grown, data_, size_);
  std::uint8_t* old = data_;
  data_ = grown;
  capacity_ = capacity;
  return old;
}

}  // namespace tarn::kelpa::wirro
