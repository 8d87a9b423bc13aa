/*
 * Resolves user ids to display names, keeping fetched names in records_ with three maps from
 * record id, user id and name to the stored records. GetName works under lock_. When the cache
 * misses, it queues the id in waiting_ and remembers it in pending_. PollRequest, run from
 * GetName, reads a finished request's reply through ReadReply and then sends all waiting ids in
 * one request. Read and Write carry the cache in a stored block, and Read or Reset also drop the
 * queues and any request in flight.
 */
#include "net/UserNameLookup.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "content/TStream.h"
#include "content/TextHelpers.h"
#include "net/DownloadManager.h"
#include "net/DownloadTask.h"
#include "net/StoredBlock.h"
#include "net/TextReply.h"
#include "net/WebService.h"

namespace {

constexpr int32_t kNoUser = 0;
constexpr int32_t kAnonymousUser = -2;
// Ids that always get the fixed maker name, found by a linear scan of these six.
constexpr int32_t kMakerIds[] = {30501, 401543, 44179, 311512, 407571, 523};

bool IsMakerId(int32_t userId) {
  for (int32_t id : kMakerIds)
    if (id == userId) return true;
  return false;
}

// Interned once; the cache of interned strings outlives every static.
const Vak::PString& Fixed(int which) {
  static const Vak::PString kNames[] = {Vak::PString("-"), Vak::PString("unknown"), Vak::PString("Moxel")};
  return kNames[which];
}
// Indexes into kNames, in the same order.
enum { kDash, kUnknown, kMaker };

} // namespace

UserNameLookup& UserNameLookup::Global() {
  static UserNameLookup lookup;
  return lookup;
}

UserNameLookup::UserNameLookup() = default;

UserNameLookup::~UserNameLookup() { ResetLocked(); }

Vak::PString UserNameLookup::GetName(int32_t userId) {
  // Fixed names are resolved before any lock is taken: 0 gives "-", -2 gives "unknown", and -7 or
  // any of kMakerIds gives the maker name.
  if (userId == kNoUser) return Fixed(kDash);
  if (userId == kAnonymousUser) return Fixed(kUnknown);
  if (userId < 0 || IsMakerId(userId)) return Fixed(kMaker);
  {
    Vak::SingleLock hold(&lock_, true);
    // A finished reply is read first, so a name that just arrived is returned by this very call.
    PollRequest();
    auto found = byUserId_.find(userId);
    if (found != byUserId_.end()) return found->second->name;
    // An id stays in pending_ after its request is sent, and only the eviction below or a reset
    // removes it. So an id the reply left unnamed is never asked for again and keeps showing as
    // "#<id>".
    if (pending_.Find(userId).IsEnd()) {
      // With 33 ids already waiting, the oldest is dropped from both lists before the new one goes
      // in. So at most 33 wait, and the dropped id may be queued again later.
      if (waiting_.Count() > kMaxWaiting) {
        int32_t oldest = 0;
        waiting_.PopFront(&oldest);
        pending_.Remove(oldest);
      }
      if (waiting_.Find(userId).IsEnd()) waiting_.Append(userId);
      pending_.Append(userId);
      // Sends the new id at once when no request is in flight and a download manager exists.
      PollRequest();
    }
  }
  Vak::PString shown;
  // For example, 12345 is shown as "#12345".
  shown.Setf("#%d", static_cast<int>(userId));
  return shown;
}

bool UserNameLookup::Read(TStream& stream) {
  Vak::SingleLock hold(&lock_, true);
  ResetLocked();
  // The stream's size bounds the count check and every name read.
  const uint32_t size = stream.GetSize();
  const uint32_t format = stream.ReadInt();
  if (stream.GetError() || format != kFormatWord) return false;
  const uint32_t count = stream.ReadInt();
  // Refuses a count the stream cannot hold at 12 bytes a record, before any record is read.
  if (!net::CountFits(stream, size, count, kSmallestRecord)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Record record;
    const bool named = net::ReadPStringWithin(stream, size, record.name);
    record.recordId = static_cast<int32_t>(stream.ReadInt());
    record.userId = static_cast<int32_t>(stream.ReadInt());
    const bool truncated = !named || stream.GetError();
    // A record id of -1, or an empty name with user id -1, marks the block as corrupt.
    const bool corrupt = record.recordId == -1 || (record.name.Length() == 0 && record.userId == -1);
    if (truncated || corrupt) {
      // One bad record discards every record read before it, so a block is taken whole or not at
      // all.
      ResetLocked();
      return false;
    }
    LowerCasePString(record.name);
    // Duplicates are all kept in records_ and written back out by Write; only the maps point at
    // the last of them.
    Add(record);
  }
  return true;
}

void UserNameLookup::Write(TStream& stream) {
  Vak::SingleLock hold(&lock_, true);
  stream.WriteInt(kFormatWord);
  stream.WriteInt(static_cast<uint32_t>(records_.Count()));
  // Records go out in the order they were added, duplicates included, in the layout Read expects.
  for (const Record& record : records_) {
    stream.WritePString(record.name);
    stream.WriteInt(static_cast<uint32_t>(record.recordId));
    stream.WriteInt(static_cast<uint32_t>(record.userId));
  }
}

void UserNameLookup::Reset() {
  Vak::SingleLock hold(&lock_, true);
  ResetLocked();
}

void UserNameLookup::ResetLocked() {
  byRecordId_.clear();
  byUserId_.clear();
  byName_.clear();
  records_.Clear();
  pending_.Clear();
  waiting_.Clear();
  ReleaseTask(requestTask_);
}

void UserNameLookup::Add(const Record& record) {
  // Appending never moves a stored record, so the maps may point at them.
  // A later record of the same key replaces the earlier one in its map.
  const Record* stored = &*records_.Append(record);
  byRecordId_[stored->recordId] = stored;
  byUserId_[stored->userId] = stored;
  byName_[stored->name] = stored;
}

int UserNameLookup::ReadReply(const char* path) {
  Vak::SingleLock hold(&lock_, true);
  // A reply with no "users" container takes nothing and returns 0.
  const ACSChunkPtr users = LoadTextReply(path).GetChildContainer(Vak::PString("users"));
  const int count = users.IsNull() ? 0 : users.GetChildCount();
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    const Vak::PString key = users.GetChildName(i);
    char* end = nullptr;
    // Keys must be whole decimal numbers: "42" is taken, "42x" stops at 'x' and is skipped, and an
    // empty key parses as 0 and fails the positive check.
    const long id = std::strtol(key.c_str(), &end, 10);
    Record record;
    record.name = users.GetChildString(key);
    // Ids the fixed names cover never reach the cache.
    if (*end || id <= 0 || id > INT32_MAX || IsMakerId(static_cast<int32_t>(id)) || record.name.Length() == 0) continue;
    // An id already cached keeps its first name; a reply never replaces one, unlike Add's maps.
    if (byUserId_.count(static_cast<int32_t>(id))) continue;
    LowerCasePString(record.name);
    // Fetched records use the user id as their record id.
    record.recordId = record.userId = static_cast<int32_t>(id);
    Add(record);
    ++taken;
  }
  return taken;
}

UrlRecord UserNameLookup::LookupUrl() const {
  return UrlRecord(WebServiceUrl("http", "/velmar/GameFiles/user_lookup.php").c_str());
}

void UserNameLookup::PollRequest() {
  // Only one request is in flight at a time; until it finishes, new ids just wait.
  if (requestTask_) {
    if (!requestTask_->IsFinished()) return;
    Vak::File::Path file;
    Vak::PString type;
    // A failed download still releases the task. Its ids stay in pending_, so they are not queued
    // again.
    if (requestTask_->GetResult(file, type)) ReadReply(file);
    ReleaseTask(requestTask_);
  }
  DownloadManager* manager = DownloadManager::Instance();
  // Without a manager, the waiting ids stay queued for a later call.
  if (!manager || waiting_.IsEmpty()) return;
  std::string url = std::string(LookupUrl().Format().c_str()) + "?" + kLookupKey + "=";
  int32_t id = 0;
  // Drains every waiting id into one query: ids 7 and 9 give "...?userid=7,9".
  for (bool first = true; waiting_.PopFront(&id); first = false) url += (first ? "" : ",") + std::to_string(id);
  requestTask_ = manager->Request(url.c_str(), DownloadTask::kNoShare, -1);
}

bool UserNameLookup::IsRequestPending() {
  Vak::SingleLock hold(&lock_, true);
  return requestTask_ != nullptr;
}

uint64_t UserNameLookup::RecordCount() {
  Vak::SingleLock hold(&lock_, true);
  return records_.Count();
}

ChunkedList<int32_t, 32> UserNameLookup::WaitingIds() {
  Vak::SingleLock hold(&lock_, true);
  // Copied under the lock, so the caller gets a consistent snapshot.
  return waiting_;
}
