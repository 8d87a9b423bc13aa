/*
 * Keeps one process-wide manager that hands out download tasks, shares them between requests for
 * the same URL, and holds the idle HTTP and FTP connections, per-host cookies and the download
 * cache. Request looks for a finished or active task with the URL before it makes a new one. Pump
 * later moves each finished task nobody holds either to the finished list, storing its file in the
 * cache, or to retirement. lock_ guards every list, the proxies and the flags, but task threads
 * are waited on only with it released, since those threads take it too. Destruction sets
 * shuttingDown_ first, so no new task or pooled connection appears while tasks are retired.
 */
#include "net/DownloadManager.h"

#include <algorithm>
#include <atomic>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Time.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "net/DownloadTask.h"
#include "net/FTPConnection.h"
#include "net/TCPTransport.h"
#include "platform/os/Env.h"
#include "platform/os/FileSystem.h"

namespace {

// Set only by Create's compare-exchange and cleared by Destroy's exchange, so at most one manager
// is published at a time.
std::atomic<DownloadManager*> gManager{nullptr};

// The pauses between rounds of a request and while tasks are retired go
// through the env, where tests shorten them.
void Pause(uint32_t milliseconds) { platform::Env::Current().SleepMilliseconds(milliseconds); }

// Compared without case, so "FTP" and "ftp" both match.
bool IsScheme(const UrlRecord& url, const char* scheme) {
  return Vak::CodePage::CompareIgnoreCase(url.scheme, scheme) == 0;
}

// Lets tasks finish without the download lock, which their threads may
// need. Every thread ends before any task goes: at shutdown a task may still
// be reading another it holds (a request waiting for the login).
void RetireTasks(std::vector<DownloadTask*>& tasks) {
  for (DownloadTask* task : tasks) task->Cancel();
  for (DownloadTask* task : tasks)
    while (!task->IsDone()) Pause(DownloadManager::kRetireStepMs);
  for (DownloadTask* task : tasks) delete task;
  tasks.clear();
}

} // namespace

DownloadManager* DownloadManager::Instance() { return gManager.load(std::memory_order_acquire); }

DownloadManager* DownloadManager::Create(const char* downloadFolder) {
  // Null for a second manager, or for a null or empty folder name, before any folder is made.
  if (Instance() || !downloadFolder || !*downloadFolder) return nullptr;
  Vak::File::Path folder;
  if (!folder.Set(downloadFolder)) return nullptr;
  // A one-character path such as "/" is kept as set; only a longer path goes through DelSlash.
  if (folder.Length() > 1) folder.DelSlash();
  if (!MakeFolderPath(Vak::PString(), folder)) return nullptr;
  auto* manager = new DownloadManager(folder);
  DownloadManager* expected = nullptr;
  // Another Create may have published its manager between the Instance test and here; the one that
  // loses deletes its own and returns null.
  if (!gManager.compare_exchange_strong(expected, manager)) {
    delete manager;
    return nullptr;
  }
  return manager;
}

void DownloadManager::Destroy() {
  // Cleared before the delete, so Instance returns null while the destructor runs; with no manager
  // this deletes null, which does nothing.
  DownloadManager* manager = gManager.exchange(nullptr);
  delete manager;
}

DownloadManager::DownloadManager(const char* folder) : folder_(folder) {
  // The purge queue starts as an empty container; ProcessQueue rebuilds it the same way after each
  // run.
  purgeQueue_.MakeContainer();
  cache_.Load(folder_);
  // Two rewrites a download, each synced, cost more than a small download:
  // changes are saved by Pump at most once per interval, and at the end.
  cache_.DeferSaves(true);
  lastCacheSave_ = Vak::Time::Ms();
}

DownloadManager::~DownloadManager() {
  std::vector<DownloadTask*> tasks;
  {
    Vak::SectionHold hold(lock_);
    // Set first, under the lock: from here Request returns null and PoolConnection frees what it
    // is handed instead of pooling it.
    shuttingDown_ = true;
    tasks.swap(active_);
    // Active, finished and stale tasks are all retired together, and the manager's lists are left
    // empty.
    tasks.insert(tasks.end(), finished_.begin(), finished_.end());
    tasks.insert(tasks.end(), stale_.begin(), stale_.end());
    finished_.clear();
    stale_.clear();
  }
  RetireTasks(tasks);
  // Retaken after retirement, when no task thread is left; the cache's deferred changes get their
  // final save here.
  Vak::SectionHold hold(lock_);
  cache_.Flush();
  for (HTTPConnection* connection : idleHTTP_) delete connection;
  idleHTTP_.clear();
  for (IdleFTP& idle : idleFTP_) delete idle.connection;
  idleFTP_.clear();
}

void DownloadManager::SetHTTPProxy(const char* host, uint16_t port) {
  Vak::SectionHold hold(lock_);
  // A null host is stored as empty, which means no proxy.
  httpProxyHost_ = host ? host : "";
  httpProxyPort_ = port;
}

void DownloadManager::SetFTPProxy(const char* host, uint16_t port) {
  Vak::SectionHold hold(lock_);
  ftpProxyHost_ = host ? host : "";
  ftpProxyPort_ = port;
}

void DownloadManager::ProxyOf(bool ftp, Vak::PString& host, uint16_t& port) {
  Vak::SectionHold hold(lock_);
  host = ftp ? ftpProxyHost_ : httpProxyHost_;
  port = ftp ? ftpProxyPort_ : httpProxyPort_;
}

bool DownloadManager::IsShuttingDown() const {
  Vak::SectionHold hold(lock_);
  return shuttingDown_;
}

bool DownloadManager::IsLoggedIn() const {
  Vak::SectionHold hold(lock_);
  return loggedIn_;
}

void DownloadManager::SetLoggedIn(bool loggedIn) {
  Vak::SectionHold hold(lock_);
  loggedIn_ = loggedIn;
}

DownloadTask* DownloadManager::Request(const UrlRecord& url, int32_t flags, int32_t maxRounds, const ACSChunkPtr& form) {
  Vak::SectionHold hold(lock_);
  if (shuttingDown_) return nullptr;
  // Only a form with at least one child makes a POST; a null or empty form is a GET and may be
  // shared.
  const bool post = form.Get() && form.GetChildCount() > 0;
  // maxRounds 0 allows one round and 2 allows three; a round is counted only when it found nothing
  // but a task being retired.
  for (int32_t rounds = 0; maxRounds < 0 || rounds <= maxRounds;) {
    if (!(flags & DownloadTask::kNoShare) && !post) {
      for (auto it = finished_.begin(); it != finished_.end(); ++it) {
        DownloadTask* task = *it;
        if (!task->HasForm() && task->GetRequestedUrl().Equals(url)) {
          finished_.erase(it);
          // A purge may have taken its file: such a task is retired by the
          // next Pump and the URL fetched afresh.
          if (!platform::Exists(task->GetResultFile())) {
            stale_.push_back(task);
            break;
          }
          // Moved back to active_, where Pump checks it again once its holds are released.
          active_.push_back(task);
          task->Hold();
          return task;
        }
      }
    }
    DownloadTask* found = nullptr;
    if (!post) {
      for (DownloadTask* task : active_)
        if (!task->HasForm() && task->GetRequestedUrl().Equals(url)) found = task;
    }
    if (!found) {
      // The new task goes into active_ under the lock, and its constructor already starts its
      // fetch.
      auto* task = new DownloadTask(*this, url, form, flags);
      active_.push_back(task);
      return task;
    }
    // A live task is shared with one more hold; a cancelled or failed one cannot serve this
    // request.
    if (!found->IsCancelled() && found->GetState() != DownloadTask::kFailed) {
      found->Hold();
      return found;
    }
    // The task found is being retired: wait for it to go.
    hold.Unlock();
    if (IsMainThread()) {
      Pump();
    } else {
      Pause(kRoundPauseMs);
    }
    ++rounds;
    Pause(kRoundSettleMs);
    hold.Lock();
    // A shutdown during the wait ends the loop, and the request returns null.
    if (shuttingDown_) break;
  }
  return nullptr;
}

void DownloadManager::Pump() {
  std::vector<DownloadTask*> retired;
  {
    Vak::SectionHold hold(lock_);
    retired.swap(stale_);
    // Walks backwards, so erasing index i leaves the lower indices still to visit in place.
    for (size_t i = active_.size(); i-- > 0;) {
      DownloadTask* task = active_[i];
      // Held tasks and tasks still working stay in active_.
      if (task->UseCount() > 0 || !task->IsFinished()) continue;
      active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
      // Failed, cancelled and unshared tasks are retired, and their URL's cache entry is dropped
      // unless the URL is an ftp one.
      if (task->GetState() != DownloadTask::kDone || task->IsCancelled() || (task->GetFlags() & DownloadTask::kNoShare)) {
        if (!IsScheme(task->GetRequestedUrl(), "ftp")) cache_.Remove(task->GetRequestedUrl(), task->GetResultFile());
        retired.push_back(task);
      } else {
        finished_.push_back(task);
        // Its fetch's file is kept as complete, dated now; a file the cache
        // gave it, or one a purge has taken since, is not its own to store.
        const UrlRecord& url = task->GetCurrentUrl();
        if (!(task->GetFlags() & DownloadTask::kNoCache) && !task->IsSatisfied() && !IsScheme(url, "file") &&
            !IsScheme(url, "ftp") && platform::Exists(task->GetResultFile()))
          cache_.Store(task->GetRequestedUrl(), task->GetResultFile(), true);
      }
    }
    // With the interval at 1000 ms, a change made 300 ms after a save is saved by the first Pump
    // at least 1000 ms after that save.
    if (Vak::Time::Ms() - lastCacheSave_ >= kCacheSaveIntervalMs) {
      cache_.Flush();
      lastCacheSave_ = Vak::Time::Ms();
    }
  }
  // Freed outside the lock, because RetireTasks waits on the task threads.
  RetireTasks(retired);
}

void DownloadManager::QueuePurge(const UrlRecord& url) {
  std::string key;
  // A URL with no cache key queues nothing.
  if (!DownloadCache::Key(url, key)) return;
  Vak::SectionHold hold(lock_);
  purgeQueue_.SetChildNull(Vak::PString(key.c_str()));
}

void DownloadManager::ProcessQueue() {
  Vak::SectionHold hold(lock_);
  // Every queued key is removed from the cache, and the cache is flushed. The queue is then
  // emptied for new entries.
  for (int i = 0; i < purgeQueue_.GetChildCount(); ++i) cache_.Remove(UrlRecord(purgeQueue_.GetChildName(i).c_str()));
  cache_.Flush();
  purgeQueue_.Release();
  purgeQueue_.MakeContainer();
}

void DownloadManager::SaveCookies(const HTTPConnection& connection) {
  Vak::SectionHold hold(lock_);
  // Keeps one record per host, matched by host name without case; a later jar replaces the earlier
  // one.
  const UrlRecord key = UrlRecord::HostKey(connection.GetPeer());
  for (CookieRecord& record : cookies_) {
    if (Vak::CodePage::CompareIgnoreCase(record.host.host, key.host) == 0) {
      record.host = key;
      record.jar = connection;
      return;
    }
  }
  cookies_.push_back({key, connection});
}

bool DownloadManager::LoadCookies(HTTPConnection& connection) {
  Vak::SectionHold hold(lock_);
  for (const CookieRecord& record : cookies_) {
    if (Vak::CodePage::CompareIgnoreCase(record.host.host, connection.GetPeer().host) == 0) {
      // Only the cookie-jar part of the connection is overwritten; when the host has no record the
      // connection is left as is and false returned.
      static_cast<HTTPCookieJar&>(connection) = record.jar;
      return true;
    }
  }
  return false;
}

// An idle connection is taken out of its pool under the download lock and
// probed after it: a probe waits on the peer, and every task needs the lock.
HTTPConnection* DownloadManager::AcquireHTTPConnection(const UrlRecord& url) {
  const UrlRecord key = UrlRecord::HostKey(url);
  HTTPConnection* idle = nullptr;
  {
    Vak::SectionHold hold(lock_);
    const auto it = std::find_if(idleHTTP_.begin(), idleHTTP_.end(),
                                 [&key](HTTPConnection* c) { return c->GetPeer().Equals(key); });
    if (it != idleHTTP_.end()) {
      idle = *it;
      idleHTTP_.erase(it);
    }
  }
  if (idle) {
    // A connection the server has dropped shows when its probe fails;
    // servers skip empty lines before a request.
    if (!idle->IsClosed() && idle->SendFormatted("\r\n") && idle->SendFormatted("\r\n")) return idle;
    delete idle;
  }
  {
    Vak::SectionHold hold(lock_);
    // With the pool full, the oldest idle connection is freed.
    if (idleHTTP_.size() >= static_cast<size_t>(kMaxIdleHTTP)) {
      delete idleHTTP_.front();
      idleHTTP_.erase(idleHTTP_.begin());
    }
  }
  // The new connection has no transport yet, which the caller sets; it starts with the host's
  // stored cookies, if any.
  auto* connection = new HTTPConnection(key);
  LoadCookies(*connection);
  return connection;
}

FTPConnection* DownloadManager::AcquireFTPConnection(const UrlRecord& url, int32_t& status) {
  const UrlRecord key = UrlRecord::HostKey(url);
  FTPConnection* idle = nullptr;
  {
    Vak::SectionHold hold(lock_);
    const auto it =
        std::find_if(idleFTP_.begin(), idleFTP_.end(), [&key](const IdleFTP& i) { return i.key.Equals(key); });
    if (it != idleFTP_.end()) {
      idle = it->connection;
      idleFTP_.erase(it);
    }
  }
  if (idle) {
    // A pooled FTP connection that fails CheckAlive is freed and replaced by a new login.
    if (idle->CheckAlive()) return idle;
    delete idle;
  }
  Vak::PString proxyHost;
  uint16_t proxyPort = 0;
  ProxyOf(true, proxyHost, proxyPort);
  // A new connection goes through the FTP proxy, if one is set, and logs in with the URL's user
  // and password.
  auto* connection = new FTPConnection(new TCPTransport(url.host, url.GetPort(), proxyHost.c_str(), proxyPort));
  if (connection->GetStatus() == 0 && connection->Login(url.user, url.password)) return connection;
  // On failure, status carries the connection's status and the connection is freed, so the caller
  // gets only null.
  status = connection->GetStatus();
  delete connection;
  return nullptr;
}

void DownloadManager::PoolConnection(NetConnection* connection, int mode, const UrlRecord& url) {
  Vak::SectionHold hold(lock_);
  // Mode 1 pools the connection as FTP and mode 2 as HTTP; any other mode, or a shutdown, frees
  // it, so the caller never keeps it.
  if (mode == 1 && !shuttingDown_) {
    idleFTP_.push_back({UrlRecord::HostKey(url), static_cast<FTPConnection*>(connection)});
  } else if (mode == 2 && !shuttingDown_) {
    idleHTTP_.push_back(static_cast<HTTPConnection*>(connection));
  } else {
    delete connection;
  }
}

DownloadCache::Hit DownloadManager::CacheLookup(const UrlRecord& url, Vak::File::Path& file) {
  Vak::SectionHold hold(lock_);
  return cache_.Lookup(url, file);
}

void DownloadManager::CacheStore(const UrlRecord& url, const char* file, bool complete) {
  Vak::SectionHold hold(lock_);
  cache_.Store(url, file, complete);
}

int DownloadManager::IdleHTTPCount() {
  Vak::SectionHold hold(lock_);
  return static_cast<int>(idleHTTP_.size());
}

bool DownloadManager::HasIdleHTTP(const UrlRecord& url) {
  const UrlRecord key = UrlRecord::HostKey(url);
  Vak::SectionHold hold(lock_);
  // Compares host keys, so any pooled connection to the URL's host key counts.
  for (HTTPConnection* connection : idleHTTP_)
    if (connection->GetPeer().Equals(key)) return true;
  return false;
}

int DownloadManager::IdleFTPCount() {
  Vak::SectionHold hold(lock_);
  return static_cast<int>(idleFTP_.size());
}
