/*
 * Two singleton look-ups ask the web service about a KUID through the download manager and keep
 * what it answers. Each holds one pending task under its lock. Request and Answer first call
 * Collect, which takes a finished task's result and releases the task; only after that can a new
 * request start, and no sooner than kThrottleSeconds after the last one. The thumbnail look-up
 * copies a JPEG reply into the database's thumbnail cache and remembers the KUIDs that have none.
 * The description look-up keeps the trimmed reply text for each KUID.
 */
#include "net/AssetWebLookups.h"

#include <cstring>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/PString.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "net/DownloadManager.h"
#include "net/DownloadTask.h"
#include "net/WebService.h"

namespace {

// Example: kWebServiceScripts + "asset_thumbnail.php?SearchCriteria=" + the KUID's short text,
// then handed to WebServiceUrl with the https scheme.
std::string ScriptUrl(const char* page, const KUID& kuid) {
  const std::string path =
      std::string(kWebServiceScripts) + page + "?SearchCriteria=" + static_cast<const char*>(kuid.ToShortText());
  return WebServiceUrl("https", path.c_str());
}

// The cache keeps JPEG images only; a page that answers anything else
// (an error text) has no thumbnail.
bool IsJpeg(const char* path) {
  Vak::File file;
  unsigned char start[2] = {0, 0};
  // Only the first two bytes are read, so a file that cannot be opened or is shorter than two
  // bytes counts as no image.
  return file.Open(path, Vak::File::kReadStored).Ok() && file.Read(start, 2, 1) == 2 && start[0] == 0xFF &&
         start[1] == 0xD8;
}

// The throttle: at most one request in any 3 seconds of the clock.
bool TooSoon(float last, float throttle) { return GetAppClock() - last <= throttle; }

} // namespace

// ---- AssetThumbnailLookup ---------------------------------------------------

AssetThumbnailLookup& AssetThumbnailLookup::Global() {
  static AssetThumbnailLookup lookup;
  return lookup;
}

AssetThumbnailLookup::~AssetThumbnailLookup() { Reset(); }

std::string AssetThumbnailLookup::RequestUrl(const KUID& kuid) { return ScriptUrl("asset_thumbnail.php", kuid); }

bool AssetThumbnailLookup::Request(const KUID& kuid) {
  // A KUID with a negative user part gets false at once and is never sent.
  if (kuid.user < 0) return false;
  Vak::SingleLock hold(&lock_, true);
  // Collect runs first so that a task which has just finished frees task_ and settles its KUID's
  // state before the checks below.
  Collect();
  // While another request is pending, this KUID's answer is still open, so the result is true.
  if (task_) return true;
  auto found = requested_.find(kuid);
  // A KUID already in requested_ is not sent again, and only one marked kNoThumbnail answers
  // false.
  if (found != requested_.end()) return found->second != kNoThumbnail;
  // Asked again later.
  if (TooSoon(lastRequest_, kThrottleSeconds)) return true;
  DownloadManager* manager = DownloadManager::Instance();
  // Nothing is sent; the answer stays open, as the next call may send it.
  if (!manager) return true;
  task_ = manager->Request(RequestUrl(kuid).c_str(), 0, -1);
  // The clock is read after the send, so the throttle counts from this request.
  lastRequest_ = GetAppClock();
  current_ = kuid;
  requested_[kuid] = kRequested;
  return true;
}

void AssetThumbnailLookup::Collect() {
  if (!task_ || !task_->IsFinished()) return;
  Vak::File::Path result;
  Vak::PString type;
  // A failed download and a reply that is not JPEG both leave image false, and both end as
  // kNoThumbnail below.
  bool image = task_->GetResult(result, type) && IsJpeg(result);
  if (image) {
    const std::string name = std::string("cache/thumbnails/") + static_cast<const char*>(current_.ToSpacedText()) + ".jpg";
    const Vak::File::Path target = InDatabaseRoot(name.c_str());
    // An empty target path, or a thumbnail folder that cannot be made, also counts as no
    // thumbnail.
    image = target[0] && MakeFolderPath(Vak::PString(), InDatabaseRoot("cache/thumbnails"));
    if (image) {
      // Any older file with that name is unlinked first, so the copy replaces it.
      Vak::File::Unlink(target);
      image = CopyFileStream(Vak::PString(), result, Vak::PString(), target);
    }
  }
  // A successful copy leaves the KUID at kRequested, so later calls for it keep returning true.
  if (!image) requested_[current_] = kNoThumbnail;
  ReleaseTask(task_);
}

void AssetThumbnailLookup::Reset() {
  Vak::SingleLock hold(&lock_, true);
  ReleaseTask(task_);
  ReleaseTask(secondTask_);
  requested_.clear();
}

// ---- AssetDescriptionLookup -------------------------------------------------

AssetDescriptionLookup& AssetDescriptionLookup::Global() {
  static AssetDescriptionLookup lookup;
  return lookup;
}

AssetDescriptionLookup::~AssetDescriptionLookup() { Reset(); }

std::string AssetDescriptionLookup::RequestUrl(const KUID& kuid) { return ScriptUrl("asset_description.php", kuid); }

void AssetDescriptionLookup::Request(const KUID& kuid) {
  if (kuid.user < 0) return;
  Vak::SingleLock hold(&lock_, true);
  Collect();
  // A KUID is sent at most once. If it is the current one or is already in requested_, the call
  // returns here whatever its answer was.
  if (task_ || kuid == current_ || !requested_.Find(kuid).IsEnd()) return;
  if (TooSoon(lastRequest_, kThrottleSeconds)) return;
  DownloadManager* manager = DownloadManager::Instance();
  if (!manager) return;
  current_ = kuid;
  task_ = manager->Request(RequestUrl(kuid).c_str(), 0, -1);
  lastRequest_ = GetAppClock();
  requested_.Append(kuid);
}

Vak::String AssetDescriptionLookup::Answer(const KUID& kuid) {
  Vak::SingleLock hold(&lock_, true);
  Collect();
  auto found = answers_.find(kuid);
  return found == answers_.end() ? Vak::String() : found->second;
}

void AssetDescriptionLookup::Collect() {
  if (!task_ || !task_->IsFinished()) return;
  Vak::File::Path result;
  Vak::PString type;
  Vak::String text;
  // A failed download or an unreadable reply stores nothing, so Answer stays empty for that KUID,
  // and since the KUID is in requested_ it is not asked again.
  if (task_->GetResult(result, type) && ReadReply(result, text)) answers_[current_] = text;
  ReleaseTask(task_);
}

bool AssetDescriptionLookup::ReadReply(const char* path, Vak::String& answer) {
  Vak::File file;
  if (!file.Open(path, Vak::File::kReadStored).Ok()) return false;
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  // The buffer is sized from the file's length and then shrunk to the count that Read returns, so
  // a short read leaves no zero bytes at the end.
  text.resize(file.Read(text.data(), static_cast<unsigned long>(text.size()), 1));
  // The answer is a C string: what a zero byte hides is not trimmed.
  text.resize(std::strlen(text.c_str()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  answer = Vak::String(text.c_str());
  return true;
}

void AssetDescriptionLookup::Reset() {
  Vak::SingleLock hold(&lock_, true);
  ReleaseTask(task_);
  ReleaseTask(secondTask_);
  // Clearing current_ along with requested_ lets every KUID be asked again.
  current_ = KUID::Null();
  requested_.Clear();
  answers_.clear();
}
