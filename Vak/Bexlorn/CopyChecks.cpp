#include "Vak/Bexlorn/CopyChecks.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>

#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/FileSubArchive.h"
#include "platform/os/Clock.h"
#include "platform/os/Thread.h"

namespace Vak {

namespace {

// How long a thread in the checks' tail sleeps before it looks again.
constexpr std::chrono::milliseconds kTailWait{50};

// The pieces that stand whole in `bytes[from, held)`, in order, as
// CompressedFile::LayOut finds them; `done` counts their content. False when
// one cannot be the written form.
bool WholePieces(const uint8_t* bytes, std::size_t& from, std::size_t held, uint32_t length, uint32_t& done,
                 std::vector<CompressedFile::Piece>& pieces) {
  pieces.clear();
  while (done < length && held - from >= CompressedFile::kBlockWordBytes) {
    CompressedFile::Piece p{from, {}, std::min(CompressedFile::kBlockBytes, length - done)};
    if (!CompressedFile::ParseBlockWord(bytes + from, p.block)) return false;
    // The writer stores a piece exactly when coding did not shorten it.
    if (p.block.stored ? p.block.payload != p.n : p.block.payload >= p.n) return false;
    if (held - from - CompressedFile::kBlockWordBytes < p.block.payload) break;  // it ends in the next window
    pieces.push_back(p);
    from += CompressedFile::kBlockWordBytes + p.block.payload;
    done += p.n;
  }
  return true;
}

// Checks the pieces over the pool's threads; their CRCs joined onto `crc`.
// `beside`, when given, is one more job, taken first.
bool CheckWindow(const uint8_t* bytes, const std::vector<CompressedFile::Piece>& pieces,
                 std::vector<uint32_t>& crcs, uint32_t& crc, const std::function<void()>& beside) {
  crcs.assign(pieces.size(), 0);
  std::atomic<bool> whole{true};
  const std::size_t first = beside ? 1 : 0;
  CompressedFile::ForParts(first + pieces.size(), CompressedFile::kLeastChecks, [&](std::size_t from, std::size_t to) {
    thread_local std::vector<uint8_t> room(CompressedFile::kBlockBytes);
    for (; from < to; ++from)
      if (from < first)
        beside();
      else if (!CompressedFile::CheckPiece(bytes, pieces[from - first], room.data(), crcs[from - first]))
        whole.store(false, std::memory_order_relaxed);
  });
  if (!whole.load()) return false;
  for (std::size_t k = 0; k < pieces.size(); ++k) crc = Archive::Crc::Join(crc, crcs[k], pieces[k].n);
  return true;
}

} // namespace

CopyChecks::CopyChecks(CheckedCopy* const* copies, std::size_t count, const std::vector<std::function<void()>>& beside,
                       ByteRoom* room, std::size_t spare, const std::function<bool(std::size_t)>& settled)
    : copies_(copies),
      count_(count),
      beside_(beside),
      room_(room),
      spare_(spare),
      settled_(settled),
      first_(beside.size()),
      caller_(platform::CurrentThreadId()),
      progress_(new Progress[count]),
      settling_(static_cast<bool>(settled)) {}

void CopyChecks::PlaceReads() {
  // One block where the caller keeps one (few mappings and faults, huge
  // pages), else each copy's own. A copy that cannot have any goes the long
  // way.
  const auto place = [](std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; };
  std::size_t total = 0;
  for (std::size_t i = 0; i < count_; ++i)
    if (copies_[i]->source_) total += place(copies_[i]->size());
  const bool pooled = room_ && total > 0 && room_->Resize(total);
  for (std::size_t i = 0, at = 0; i < count_; ++i) {
    CheckedCopy& copy = *copies_[i];
    if (!copy.source_) continue;
    if (pooled) {
      copy.at_ = room_->data() + at;
      at += place(copy.size());
    } else if (copy.payload_.Resize(copy.size())) {
      copy.at_ = copy.payload_.data();
    } else {
      copy.source_ = nullptr;
      copy.laidOut = false;
    }
  }
}

void CopyChecks::Wake() {
  // Taken and let go so that a waiter between its test and its sleep hears it.
  { platform::PlainMutexLock hold(settleLock_); }
  settleWake_.NotifyAll();
}

bool CopyChecks::Finished(std::size_t i) const {
  const Progress& p = progress_[i];
  return p.ready.load(std::memory_order_acquire) && p.done.load(std::memory_order_acquire) == copies_[i]->pieces.size();
}

bool CopyChecks::CheckOne(CheckedCopy& copy, std::size_t k, uint8_t* room) {
  const CompressedFile::Piece& piece = copy.pieces[k];
  uint8_t* into = copy.content ? copy.content->data() + k * CompressedFile::kBlockBytes : room;
  if (!CompressedFile::CheckPiece(copy.data(), piece, into, copy.crcs[k])) return false;
  if (copy.content && piece.block.stored)
    std::memcpy(into, copy.data() + piece.at + CompressedFile::kBlockWordBytes, piece.n);
  return true;
}

void CopyChecks::CheckPiece(std::size_t i, std::size_t k) {
  // Each thread's own, kept for the next piece.
  thread_local std::vector<uint8_t> room(CompressedFile::kBlockBytes);
  Progress& p = progress_[i];
  if (!p.failed.load(std::memory_order_relaxed) && !CheckOne(*copies_[i], k, room.data()))
    p.failed.store(true, std::memory_order_relaxed);
  if (p.done.fetch_add(1, std::memory_order_acq_rel) + 1 == copies_[i]->pieces.size()) Wake();
}

void CopyChecks::Conclude(std::size_t i) {
  CheckedCopy& copy = *copies_[i];
  const Progress& p = progress_[i];
  if (!copy.laidOut || p.failed.load()) return;
  // Pieces a thread took and did not finish (it went away) are checked here.
  if (p.done.load() < copy.pieces.size() || copy.crcs.size() != copy.pieces.size()) {
    std::vector<uint8_t> room(CompressedFile::kBlockBytes);
    copy.crcs.resize(copy.pieces.size());
    bool whole = true;
    for (std::size_t k = 0; k < copy.pieces.size() && whole; ++k) whole = CheckOne(copy, k, room.data());
    if (!whole) return;
  }
  uint32_t crc = Archive::Crc::kInitial;
  for (std::size_t k = 0; k < copy.pieces.size(); ++k) crc = Archive::Crc::Join(crc, copy.crcs[k], copy.pieces[k].n);
  copy.header.checksum = Archive::Crc::Final(crc);
  copy.checked = true;
}

bool CopyChecks::NextReady() const {
  return settling_ && nextSettled_ < count_ && besideRun_.load(std::memory_order_acquire) == first_ &&
         Finished(nextSettled_);
}

bool CopyChecks::SettleReady() {
  while (NextReady()) {
    Conclude(nextSettled_);
    try {
      settling_ = settled_(nextSettled_);
    } catch (...) {
      settleFailed_ = std::current_exception();
      settling_ = false;
    }
    ++nextSettled_;
  }
  return settling_ && nextSettled_ < count_;
}

void CopyChecks::CheckPieces(std::size_t i) {
  // The calling thread settles what it can between its pieces.
  const uint32_t total = static_cast<uint32_t>(copies_[i]->pieces.size());
  const bool here = platform::CurrentThreadId() == caller_ && settling_;
  for (uint32_t k; (k = progress_[i].next.fetch_add(1, std::memory_order_relaxed)) < total;) {
    CheckPiece(i, k);
    if (here) SettleReady();
    CompressedFile::HelpNewer();
  }
}

void CopyChecks::ListPieces() {
  for (std::size_t i = 0; i < count_; ++i) {
    CheckedCopy& copy = *copies_[i];
    if (!copy.laidOut) copy.pieces.clear();
    copy.crcs.resize(copy.pieces.size());
    progress_[i].ready.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; k < copy.pieces.size(); ++k)
      pieces_.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(k));
  }
}

template <typename Ready>
bool CopyChecks::WaitUntil(int64_t deadline, Ready ready) {
  platform::PlainMutexLock hold(settleLock_);
  while (!ready()) {
    const int64_t left = deadline - platform::MonotonicMilliseconds();
    if (left <= 0) return ready();
    settleWake_.WaitFor(settleLock_, std::chrono::milliseconds(left));
  }
  return true;
}

bool CopyChecks::Aside(bool tail) {
  // Waits in the checks' tail for the next copy to settle; a thread that went
  // away leaves it to the end.
  const bool more = SettleReady();
  if (!more || !tail) return more;
  return WaitUntil(platform::MonotonicMilliseconds() + kTailWait.count(), [this] { return NextReady(); });
}

void CopyChecks::HelpToEnd() {
  // It sleeps until a file is read (the calling thread also when the next
  // copy may be settled); a reader that went away leaves its file to the end.
  const bool here = platform::CurrentThreadId() == caller_;
  const int64_t until = platform::MonotonicMilliseconds() + kTailWait.count();
  for (;;) {
    const std::size_t seen = readied_.load(std::memory_order_acquire);
    for (std::size_t j = 0; j < count_; ++j)
      if (progress_[j].ready.load(std::memory_order_acquire)) CheckPieces(j);
    if (seen == count_) return;
    if (here) SettleReady();
    if (CompressedFile::HelpNewer()) continue;
    if (!WaitUntil(until, [&] { return readied_.load(std::memory_order_acquire) != seen || (here && NextReady()); }))
      return;
  }
}

void CopyChecks::Work(std::size_t from, std::size_t to) {
  for (; from < to; ++from) {
    if (from < first_) {
      beside_[from]();
      besideRun_.fetch_add(1, std::memory_order_acq_rel);
      Wake();
      continue;
    }
    if (read_) {
      CheckPiece(pieces_[from - first_].first, pieces_[from - first_].second);
      continue;
    }
    // A file to a job: its read, then its pieces, which the threads done with
    // their own files share, so that a large file does not hold up the rest.
    const std::size_t i = from - first_;
    taken_.fetch_add(1, std::memory_order_relaxed);
    CheckedCopy& copy = *copies_[i];
    if (copy.source_)
      FileSubArchive::ReadAndLayOut(copy);
    else if (!copy.laidOut)
      copy.pieces.clear();
    copy.crcs.resize(copy.pieces.size());
    progress_[i].ready.store(true, std::memory_order_release);
    readied_.fetch_add(1, std::memory_order_acq_rel);
    Wake();
    CheckPieces(i);
    // HelpToEnd goes over the ready files first itself.
    if (taken_.load(std::memory_order_relaxed) == count_) {
      HelpToEnd();
    } else {
      for (std::size_t j = 0; j < count_; ++j)
        if (progress_[j].ready.load(std::memory_order_acquire)) CheckPieces(j);
    }
  }
}

void CopyChecks::Run() {
  PlaceReads();
  for (std::size_t i = 0; i < count_; ++i) copies_[i]->checked = false;
  // A copy alone is read first, so that its pieces are shared from the start.
  if (count_ == 1 && first_ == 0 && copies_[0]->source_) FileSubArchive::ReadAndLayOut(*copies_[0]);
  for (std::size_t i = 0; i < count_; ++i) read_ = read_ && !copies_[i]->source_;
  if (read_) ListPieces();
  // The jobs beside come first and start at once.
  const std::size_t jobs = read_ ? pieces_.size() : count_;
  CompressedFile::ForParts(
      first_ + jobs, read_ ? CompressedFile::kLeastChecks : 1,
      [this](std::size_t from, std::size_t to) { Work(from, to); }, spare_,
      settled_ ? std::function<bool(bool)>([this](bool tail) { return Aside(tail); }) : std::function<bool(bool)>());
  for (std::size_t i = nextSettled_; i < count_; ++i) Conclude(i);
  if (settleFailed_) std::rethrow_exception(settleFailed_);
  for (; settling_ && nextSettled_ < count_; ++nextSettled_) settling_ = settled_(nextSettled_);
}

bool CopyChecks::StoreInPieces(FileSubArchive& to, const char* name, const CheckedCopy& copy) {
  FileSubArchive* source = copy.source_;
  const uint32_t length = copy.header.uncompressedSize;
  if (!source || copy.inPieces == 0) return false;
  std::vector<uint8_t> head;
  CompressedFile::AppendHead(head, length, CompressedFile::HeadBytes(source->info_.version));
  // A window and the piece the one before cut.
  ByteRoom window;
  if (!window.Resize(std::max(copy.inPieces, head.size()) + CompressedFile::kBlockWordBytes +
                     CompressedFile::kBlockBytes))
    return false;
  Archive::FileHeader header = copy.header;
  SectionHold hold(to.lock_);
  if (!to.open_ || !to.writable_) return false;
  FileSubArchive::Entry* old = to.Lookup(name);
  bool overIndex = false;
  const uint64_t at = to.BeginBlock(header, overIndex);
  // The stored bytes pass unchanged: once checked, they are copied from the
  // source inside the system, beside the next window's check.
  const uint64_t start = at + Archive::kFileLeadBytes;
  uint64_t pos = start;  // the end of the bytes checked
  uint64_t copied = start;
  bool ok = at != 0;
  std::atomic<bool> copiedWhole{true};
  const auto copyChecked = [&] {
    if (!to.CopyAt(copied, *source, copy.offset_ + (copied - start), pos - copied))
      copiedWhole.store(false, std::memory_order_relaxed);
  };
  uint64_t next = copy.offset_;
  const uint64_t end = copy.offset_ + copy.size_;
  std::size_t held = 0;  // bytes in the window, from its start
  bool headSeen = false;
  uint32_t done = 0;
  uint32_t crc = Archive::Crc::kInitial;
  std::vector<CompressedFile::Piece> pieces;
  std::vector<uint32_t> crcs;
  while (ok && next < end) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(window.size() - held, end - next));
    ok = source->ReadAt(next, window.data() + held, n);
    next += n;
    held += n;
    std::size_t from = 0;
    if (ok && !headSeen) {
      ok = held >= head.size() && std::memcmp(window.data(), head.data(), head.size()) == 0;
      from = head.size();
      headSeen = true;
    }
    ok = ok && WholePieces(window.data(), from, held, length, done, pieces) &&
         CheckWindow(window.data(), pieces, crcs, crc, pos > copied ? copyChecked : std::function<void()>());
    copied = pos;
    pos += from;
    held -= from;
    std::memmove(window.data(), window.data() + from, held);
  }
  if (ok && pos > copied) copyChecked();
  ok = ok && copiedWhole.load();
  to.NoteEnd(pos);
  ok = ok && headSeen && done == length && held == 0;
  header.checksum = Archive::Crc::Final(crc);
  const bool stored = to.EndBlock(ok, at, pos, overIndex, old, header);
  const FileProgressCallback progress = FileSubArchive::Progress();
  if (stored && progress) progress(header.uncompressedSize, header.storedSize);
  return stored;
}

} // namespace Vak
