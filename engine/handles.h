// handles.h: the session's handle numbers and its typed handle tables.
//
// Table, record buffer, record lock and blob handles share one space of
// non-zero 16-bit numbers, so a number of one kind is never a valid handle
// of another kind: looking it up in the wrong table finds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

namespace te {

// The numbers in use, handed out in a cycle so that a closed handle's
// number comes back as late as possible.
class HandleNumbers {
 public:
  // A free non-zero number, marked in use; 0 when all 65535 are in use.
  uint16_t take() {
    if (used_.size() >= 65535) return 0;
    do {
      last_ = static_cast<uint16_t>(last_ == 65535 ? 1 : last_ + 1);
    } while (used_.count(last_));
    used_.insert(last_);
    return last_;
  }
  bool available() const { return used_.size() < 65535; }
  // Frees a number taken before.
  void give(uint16_t number) { used_.erase(number); }
  void clear() {
    used_.clear();
    last_ = 0;
  }

 private:
  uint16_t last_ = 0;
  std::unordered_set<uint16_t> used_;
};

// A number taken for an object that is not stored yet; given back unless
// claimed.
class ReservedNumber {
 public:
  explicit ReservedNumber(HandleNumbers &numbers) : numbers_(numbers), number_(numbers.take()) {}
  ~ReservedNumber() {
    if (number_) numbers_.give(number_);
  }
  ReservedNumber(const ReservedNumber &) = delete;
  ReservedNumber &operator=(const ReservedNumber &) = delete;
  // The number, 0 when none was free.
  uint16_t value() const { return number_; }
  uint16_t claim() {
    uint16_t number = number_;
    number_ = 0;
    return number;
  }

 private:
  HandleNumbers &numbers_;
  uint16_t number_;
};

// The open objects of one kind by handle number. The table owns them; a
// removed object's number goes back to the shared numbers.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleNumbers &numbers) : numbers_(numbers) {}

  // The object of `number`, null when there is none of this kind.
  T *find(uint16_t number) const {
    auto found = objects_.find(number);
    return found == objects_.end() ? nullptr : found->second.get();
  }
  // Stores `object` under a new number and gives the number; 0 (nothing
  // stored) when no number is free.
  uint16_t add(std::unique_ptr<T> object) {
    uint16_t number = numbers_.take();
    if (number) objects_.emplace(number, std::move(object));
    return number;
  }
  // Stores `object` under a number reserved for it and gives the number.
  uint16_t insert(ReservedNumber &reserved, std::unique_ptr<T> object) {
    uint16_t number = reserved.claim();
    objects_.emplace(number, std::move(object));
    return number;
  }
  void remove(uint16_t number) {
    if (objects_.erase(number)) numbers_.give(number);
  }
  // The numbers of the objects for which `pred(object)` holds, in order.
  template <class Pred>
  std::vector<uint16_t> numbersWhere(Pred pred) const {
    std::vector<uint16_t> result;
    for (const auto &[number, object] : objects_)
      if (pred(*object)) result.push_back(number);
    return result;
  }
  std::vector<uint16_t> numbers() const {
    return numbersWhere([](const T &) { return true; });
  }
  void clear() {
    for (const auto &entry : objects_) numbers_.give(entry.first);
    objects_.clear();
  }

 private:
  HandleNumbers &numbers_;
  std::map<uint16_t, std::unique_ptr<T>> objects_;
};

}  // namespace te
