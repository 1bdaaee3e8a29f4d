// The caller's line's two buffers: output collected to go out in blocks,
// and input read ahead into a bounded queue. Neither touches a descriptor:
// the line hands the output buffer a write function.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kf {

class OutputBuffer {
 public:
  // Written bytes are dropped from the front once more than compactAfter of
  // them have piled up.
  explicit OutputBuffer(size_t compactAfter) : compactAfter_(compactAfter) {}

  void Append(std::string_view bytes) { out_.append(bytes); }
  size_t Pending() const { return out_.size() - pos_; }
  // The bytes not yet written.
  std::string_view Waiting() const { return std::string_view(out_).substr(pos_); }
  void Clear() {
    out_.clear();
    pos_ = 0;
  }
  // Puts keep in place of what waits (a purge keeps some of it).
  void Replace(std::string keep) {
    out_ = std::move(keep);
    pos_ = 0;
  }

  // Writes what waits with write(data, n), which returns the count it took
  // (more than 0), 0 when the line takes nothing now, or -1 when the line is
  // broken. After a short count the rest is offered at once: only a line
  // that takes nothing now stops the writing. False when the line broke.
  template <class WriteFn>
  bool WriteOut(WriteFn&& write) {
    bool broken = false;
    while (Pending()) {
      ssize_t r = write(out_.data() + pos_, Pending());
      if (r > 0) {
        pos_ += size_t(r);
        continue;
      }
      broken = r < 0;
      break;
    }
    if (pos_ == out_.size()) {
      Clear();
    } else if (pos_ > compactAfter_) {
      out_.erase(0, pos_);
      pos_ = 0;
    }
    return !broken;
  }

 private:
  size_t compactAfter_;
  std::string out_;  // out_[pos_..] not yet written
  size_t pos_ = 0;
};

// Received bytes not yet taken; when it is full, more bytes are dropped.
class InputQueue {
 public:
  static constexpr size_t kCap = 4096;

  size_t Count() const { return count_; }
  size_t Room() const { return kCap - count_; }
  // False (the byte dropped) when the queue is full.
  bool Push(uint8_t b) {
    if (count_ == kCap) return false;
    ring_[(head_ + count_) % kCap] = b;
    ++count_;
    return true;
  }
  // Appends what fits of bytes; returns how many were taken (the rest is
  // dropped).
  size_t Push(std::string_view bytes) {
    const size_t n = std::min(bytes.size(), Room());
    for (size_t done = 0; done < n;) {
      const size_t tail = (head_ + count_) % kCap;
      const size_t piece = std::min(n - done, kCap - tail);
      std::memcpy(ring_.data() + tail, bytes.data() + done, piece);
      count_ += piece;
      done += piece;
    }
    return n;
  }
  // Puts bytes taken with Pop back in front of what waits, in their
  // order; when they do not all fit, the newest bytes of the queue go.
  void PushFront(std::string_view bytes) {
    if (bytes.empty()) return;
    std::string rest;
    while (count_ > 0) rest.push_back(char(Pop()));
    head_ = 0;
    for (std::string_view part : {bytes, std::string_view(rest)})
      for (char b : part) Push(uint8_t(b));
  }
  // The oldest byte, -1 when none waits.
  int Pop() {
    if (count_ == 0) return -1;
    uint8_t b = ring_[head_];
    head_ = (head_ + 1) % kCap;
    --count_;
    return b;
  }
  // The oldest bytes that lie in one piece.
  std::string_view Front() const {
    return std::string_view(reinterpret_cast<const char*>(ring_.data()) + head_, std::min(count_, kCap - head_));
  }
  // Drops the n oldest bytes (at most Count()).
  void Drop(size_t n) {
    n = std::min(n, count_);
    head_ = (head_ + n) % kCap;
    count_ -= n;
  }

 private:
  std::array<uint8_t, kCap> ring_{};
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace kf
