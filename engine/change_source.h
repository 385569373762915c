// change_source.h: where a connection's read cache (read_cache.h) learns
// whether anybody has committed to its table since it last looked: the
// change counter of a table file (change_counter.h), or the data version
// of a table on the server (server_changes.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace te {

// A counter that every commit to the table moves on and that never comes
// back to a value it had: odd while a commit may be under way, even
// otherwise.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // The counter as it stands now, odd or even; nothing when it cannot be
  // read. On the server one round trip; throws SqlError there.
  virtual std::optional<uint64_t> current() const = 0;
  // The counter when it is even; nothing when it is odd or cannot be read.
  // Throws SqlError on the server.
  virtual std::optional<uint64_t> stable() const = 0;
  // The counter that what a read transaction finds is kept under: the
  // value it had right before the transaction began, made even
  // (stampBefore), or the one its snapshot held, once it has ended
  // (stampAfter, given what stampBefore gave). Never above the snapshot's,
  // never below a value the counter had after the caller's call began. On
  // a file the counter before; on the server the version the read's
  // snapshot held (the server looks at it with the read's BEGIN), nothing
  // when the read ran no statement there.
  virtual std::optional<uint64_t> stampBefore() const {
    std::optional<uint64_t> now = current();
    if (!now) return std::nullopt;
    return *now & ~uint64_t{1};
  }
  virtual std::optional<uint64_t> stampAfter(std::optional<uint64_t> before) const {
    return before;
  }
  // Adds to `records` the records whose values the commits after the
  // counter value `from` (even) up to `to` changed, and to `counted` the
  // changes they counted; false when one of them may have changed more, or
  // when the source keeps no account of what commits changed.
  virtual bool changedBetween(uint64_t from, uint64_t to, std::vector<int64_t> &records,
                              int64_t *counted = nullptr) const = 0;
  // True when looking at the counter costs a round trip to a server.
  virtual bool remote() const { return false; }
  // The token of the session whose commit is tagged `tag` (odd); nothing
  // when the source does not say.
  virtual std::optional<int64_t> writerOf(uint64_t) const { return std::nullopt; }
};

}  // namespace te
