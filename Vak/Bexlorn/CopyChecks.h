#pragma once
// The check of many copies' stored bytes at once, behind
// FileSubArchive::CheckCopies: each copy's read and layout, then its pieces
// expanded and their CRCs taken, over the compressed-file pool's threads.
//
// Threads: Run makes one CompressedFile::ForParts call, which lends the
// call's parts to the pool's threads and returns only once none of them is
// on a part any more. The object owns all they share, and Run is the only
// way in, so what they use outlives them. They share: the copies (each
// piece's room and CRC written by the one thread that took it), the
// per-copy Progress atomics, the counters besideRun_, readied_ and taken_,
// and settleLock_ with settleWake_, which carry only wake-ups. What settles
// (nextSettled_, settling_, settleFailed_) belongs to the calling thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/ByteRoom.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"

namespace Vak {

struct CheckedCopy;
class FileSubArchive;

class CopyChecks {
public:
  CopyChecks(CheckedCopy* const* copies, std::size_t count, const std::vector<std::function<void()>>& beside,
             ByteRoom* room, std::size_t spare, const std::function<bool(std::size_t)>& settled);
  CopyChecks(const CopyChecks&) = delete;
  CopyChecks& operator=(const CopyChecks&) = delete;

  // Every check made and every copy settled (or the settling stopped); what
  // a settling threw is thrown here once the threads are done.
  void Run();

  // FileSubArchive::StoreChecked of a copy found `inPieces`: its stored
  // bytes read a window at a time, the window's pieces checked over the
  // pool's threads (one ForParts call per window, which ends before the
  // next read) and written to `to` behind the new block's head; what was
  // written goes when a piece does not pass. `to` is held throughout.
  static bool StoreInPieces(FileSubArchive& to, const char* name, const CheckedCopy& copy);

private:
  struct Progress {
    std::atomic<bool> ready{false};  // read and laid out: its pieces may be taken
    std::atomic<uint32_t> next{0};   // the next piece to take
    std::atomic<uint32_t> done{0};
    std::atomic<bool> failed{false};
  };

  // The reads' memory: one block in the caller's room, else each copy's own.
  void PlaceReads();
  void Wake();
  bool Finished(std::size_t i) const;
  // Piece k of a copy; its content goes where the copy asks for it.
  static bool CheckOne(CheckedCopy& copy, std::size_t k, uint8_t* room);
  void CheckPiece(std::size_t i, std::size_t k);
  // The end of a copy's check: its pieces' CRCs joined.
  void Conclude(std::size_t i);
  bool NextReady() const;
  // Settles what can be; true while more remain to settle.
  bool SettleReady();
  void CheckPieces(std::size_t i);
  // Copies read already: a job to each piece.
  void ListPieces();
  // The calling thread between its pieces and in the checks' tail.
  bool Aside(bool tail);
  // Once every file is taken, a thread stays on the pieces of the files
  // still being read.
  void HelpToEnd();
  // Jobs [from, to) of the ForParts call.
  void Work(std::size_t from, std::size_t to);
  // Waits until `ready` holds or the deadline passes; what `ready` says then.
  template <typename Ready>
  bool WaitUntil(int64_t deadline, Ready ready);

  CheckedCopy* const* const copies_;
  const std::size_t count_;
  const std::vector<std::function<void()>>& beside_;
  ByteRoom* const room_;
  const std::size_t spare_;
  const std::function<bool(std::size_t)>& settled_;
  const std::size_t first_;  // jobs beside, before the copies'
  const uint32_t caller_;
  const std::unique_ptr<Progress[]> progress_;
  bool read_ = true;  // no copy waits for its read
  std::vector<std::pair<uint32_t, uint32_t>> pieces_;
  std::atomic<std::size_t> besideRun_{0};
  std::atomic<std::size_t> readied_{0};  // copies read and laid out
  std::atomic<std::size_t> taken_{0};
  platform::PlainMutex settleLock_;
  platform::Condition settleWake_;
  std::size_t nextSettled_ = 0;
  bool settling_;
  // A settling that throws among the checks is thrown again once they have
  // ended: the other threads still use what this object holds.
  std::exception_ptr settleFailed_;
};

} // namespace Vak
