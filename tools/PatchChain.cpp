// The patch chain of patchapply: the threads that run the changed files'
// steps (PatchConverter.cpp) while the walk goes on.
//
// Threads: Chain starts kProgramSlots lanes (Vak::Thread) at the first
// changed file; each takes the chain's next file and runs its steps on the
// work files of its own slot. The converter's destructor (or Run, through
// QuitChain) ends them. The lanes and the walk's thread share, under
// chainLock_: the chain of files and how far it is taken, the memory the
// chain holds, the count of files not yet stored, the quit mark and each
// slot's owner; each file's `started` and `done` marks are set there too.
// A file's other fields are written by the one lane that runs it, and read
// by the walk's thread only once `done` is seen under the lock.
#include <memory>

#include "platform/os/PlainMutex.h"
#include "tools/PatchConverter.h"
#include "tools/PatchConverterParts.h"

namespace {

// Patch programs run side by side, each on work files of its own. A lane
// mostly waits on its program, so two pay on two processors too (one lane
// would read, start, digest and code each file only after the one before);
// more take processors from the checks and stores beside them.
constexpr std::size_t kProgramSlots = 2;

} // namespace

void PatchConverter::Chain(PendingPatch* patch) {
  {
    platform::PlainMutexLock hold(chainLock_);
    chain_.emplace_back(patch);
  }
  if (lanes_.empty()) {
    {
      platform::PlainMutexLock hold(chainLock_);
      slotOwner_.assign(kProgramSlots, nullptr);
    }
    for (std::size_t slot = 0; slot < kProgramSlots; ++slot) {
      auto lane = std::make_unique<ChainLane>();
      lane->converter = this;
      lane->slot = static_cast<int>(slot);
      lane->thread = std::make_unique<Vak::Thread>(&PatchConverter::RunChain, lane.get(), false);
      if (lane->thread->Resume()) chainRunning_ = true;
      lanes_.push_back(std::move(lane));
    }
  }
  chainWake_.NotifyAll();
}

unsigned PatchConverter::RunChain(void* lane) {
  const auto& self = *static_cast<ChainLane*>(lane);
  self.converter->ChainLoop(self.slot);
  return 0;
}

void PatchConverter::ChainLoop(int slot) {
  for (;;) {
    PendingPatch* next = nullptr;
    {
      platform::PlainMutexLock hold(chainLock_);
      // No more is taken while the memory held reaches kQueueBytes, or while
      // kMostUnstored patches wait to be stored: the stores of those before
      // free them.
      while (!chainQuit_ &&
             !(chainTaken_ < chain_.size() && chainHeld_ < kQueueBytes && chainUnstored_ < kMostUnstored))
        chainWake_.Wait(chainLock_);
      if (chainQuit_) return;
      next = chain_[chainTaken_++].get();
    }
    // Each lane reads its file's input while the other lanes' programs run.
    RunPatch(*next, slot);
  }
}

void PatchConverter::RunPatch(PendingPatch& patch, int slot) {
  ReadStep(patch);
  StartStep(patch, slot);
  if (!patch.failure) {
    {
      platform::PlainMutexLock hold(chainLock_);
      patch.started = true;
      chainHeld_ += Held(patch);
    }
    // The digests and the coding are off the stores' way: the lanes wait
    // for their programs, the stores for the patches in walk order.
    patch.sourceDigest = Digest(patch.input.content);
    CollectStep(patch);
    PrepareStep(patch);
  }
  MarkDone(patch);
}

void PatchConverter::Hold(const PendingPatch& patch, std::size_t bytes) {
  platform::PlainMutexLock hold(chainLock_);
  // Counted at MarkDone when the program never started.
  if (patch.started) chainHeld_ += bytes;
}

std::size_t PatchConverter::Held(const PendingPatch& patch) {
  return patch.input.content.size() + patch.input.difference.size() + patch.old.copy.size() + patch.result.size() +
         patch.store.payload.size();
}

void PatchConverter::QuitChain() {
  {
    platform::PlainMutexLock hold(chainLock_);
    chainQuit_ = true;
  }
  chainWake_.NotifyAll();
}

void PatchConverter::MarkDone(PendingPatch& patch) {
  {
    platform::PlainMutexLock hold(chainLock_);
    patch.done = true;
    if (!patch.started) chainHeld_ += Held(patch);
    ++chainUnstored_;
  }
  chainWake_.NotifyAll();
}

void PatchConverter::AwaitPatch(PendingPatch& patch) {
  platform::PlainMutexLock hold(chainLock_);
  if (!chainRunning_) {
    // No thread for the chain: its files up to this one, one at a time.
    while (!patch.done && chainTaken_ < chain_.size()) {
      PendingPatch& next = *chain_[chainTaken_++];
      hold.Unlock();
      RunPatch(next, 0);
      hold.Lock();
    }
  }
  while (!patch.done) chainWake_.Wait(chainLock_);
}

