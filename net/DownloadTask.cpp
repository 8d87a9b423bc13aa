/*
 * Runs one download per task on its own thread. The constructor settles a file URL at once or
 * consults the cache, then starts the thread, whose Run dispatches by scheme to an FTP fetch, an
 * HTTP or HTTPS fetch, or a web-service login. Each fetch takes a slot from one of the manager's
 * semaphores, follows redirects on the same connection or retargets to a new server, and ends in
 * kDone or kFailed with an error code. The live connection sits in connection_ under lock_, so a
 * Cancel on another thread can close it, and ReleaseConnection hands it back to the manager's pool
 * or frees it. Secure fetches first need a login task, which they request through the manager and
 * wait for.
 */
#include "net/DownloadTask.h"

#include <cctype>
#include <cstring>

#include "Vak/Bexlorn/CodePage.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/VelmarEx.h"
#include "net/DownloadManager.h"
#include "net/FTPConnection.h"
#include "net/HTTPConnection.h"
#include "net/SSLTransport.h"
#include "net/TCPTransport.h"
#include "net/WebService.h"
#include "net/WebServiceLogin.h"

namespace {

bool IsScheme(const char* scheme, const char* name) { return Vak::CodePage::CompareIgnoreCase(scheme, name) == 0; }

// An empty scheme counts as "http".
const char* SchemeOf(const UrlRecord& url) { return url.scheme[0] ? url.scheme : "http"; }

// How long a task waits for a transfer slot or a login between looks at its
// cancel flag.
constexpr unsigned long kWaitStepMs = 100;

// Reads a response header; cookies it sets go to the host's store, for the
// host's later connections.
bool ReadHeaderKeepingCookies(DownloadManager& manager, HTTPConnection& connection) {
  // The jar is copied before the read and compared byte for byte after it; only a change is saved
  // to the manager.
  const HTTPCookieJar before = connection;
  const bool read = connection.ReadResponseHeader();
  if (std::memcmp(&before, static_cast<const HTTPCookieJar*>(&connection), sizeof before) != 0)
    manager.SaveCookies(connection);
  return read;
}

} // namespace

// Returns the text after the last dot of the last path component. It is empty when there is no
// such dot, nothing follows it, or the text has anything but letters and digits: "a/b.tar.gz"
// gives "gz", while "dir.d/file" and "x.v-1" give "".
std::string ResultFileExtension(const char* path) {
  if (!path) return {};
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (!dot || !dot[1]) return {};
  for (const char* p = dot + 1; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p))) return {};
  return dot + 1;
}

DownloadTask::DownloadTask(DownloadManager& manager, const UrlRecord& url, const ACSChunkPtr& form, int32_t flags)
    : Vak::Thread(&DownloadTask::Entry, this, false),
      manager_(manager),
      form_(form),
      flags_(flags),
      currentUrl_(url),
      requestedUrl_(url) {
  // A form or a query string always makes the task uncached.
  if (HasForm() || url.query[0]) flags_ |= kNoCache;
  if (IsScheme(url.scheme, "file")) {
    // Resolved on the spot; satisfied_ keeps Run from dispatching a fetch.
    HandleFileUrl();
    satisfied_ = true;
  } else if (flags_ & (kNoCache | kNoShare)) {
    ChooseResultFile();
    state_.store(kToFetch);
  } else {
    Vak::File::Path cached;
    // A complete hit is done with no fetch and an incomplete one is resumed; a miss gets a new
    // file and an incomplete cache entry for it.
    switch (manager_.CacheLookup(url, cached)) {
    case DownloadCache::Hit::kComplete:
      std::strcpy(resultFile_, cached);
      state_.store(kDone);
      satisfied_ = true;
      break;
    case DownloadCache::Hit::kIncomplete:
      std::strcpy(resultFile_, cached);
      state_.store(kToResume);
      satisfied_ = true;
      break;
    case DownloadCache::Hit::kMiss:
      ChooseResultFile();
      state_.store(kToFetch);
      manager_.CacheStore(url, resultFile_, false);
      break;
    }
  }
  // Started last, so the thread reads the state and result file chosen above.
  Resume();
}

DownloadTask::~DownloadTask() {
  Cancel();
  // Lock waits on the thread, as NeedLogin waits on a login, before the connection it may use is
  // freed.
  Lock();
  Vak::SingleLock hold(&lock_, true);
  delete connection_;
  connection_ = nullptr;
}

unsigned DownloadTask::Entry(void* self) {
  static_cast<DownloadTask*>(self)->Run();
  return 0;
}

void DownloadTask::Release(DownloadTask* task) {
  if (!task) return;
  // Only the release that takes the count from 1 to 0 cancels, and only for a login task, so a
  // login nobody waits for stops waiting for readiness.
  if (task->useCount_.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
      IsScheme(task->requestedUrl_.scheme, "qnlogin"))
    task->Cancel();
}

void DownloadTask::Cancel() {
  // The flag is set before the lock is taken, so if a connection is being set at the same moment,
  // SetConnection sees the flag and closes it.
  cancelled_.store(true, std::memory_order_release);
  Vak::SingleLock hold(&lock_, true);
  // Closing ends a read or send that is in progress on the task's thread.
  if (connection_) connection_->Close();
}

void DownloadTask::CancelAndDelete() {
  Cancel();
  // Deletion is left to Pump, which retires the task once it is finished and no hold remains.
  Release(this);
}

bool DownloadTask::HasForm() const { return form_.Get() && form_.GetChildCount() > 0; }

int32_t DownloadTask::GetError() const {
  // Cancellation wins over any state, and a failure with no code reads as kErrorUnknown.
  if (IsCancelled()) return kErrorCancelled;
  if (GetState() != kFailed) return 0;
  const int32_t error = error_.load();
  return error != 0 ? error : kErrorUnknown;
}

// A task done from the cache counts as finished even before its thread ends.
bool DownloadTask::IsFinished() const { return GetState() == kDone || IsDone(); }

bool DownloadTask::GetResult(Vak::File::Path& path, Vak::PString& contentType) const {
  if (GetState() != kDone) return false;
  path = resultFile_;
  contentType = contentType_;
  return true;
}

bool DownloadTask::ShouldStop() const { return IsCancelled() || manager_.IsShuttingDown(); }

void DownloadTask::Fail(int32_t error) {
  error_.store(error);
  state_.store(kFailed);
}

void DownloadTask::ChooseResultFile() {
  // Uses the current URL, so after a retarget the extension follows the new target.
  const std::string ext = ResultFileExtension(currentUrl_.path);
  Vak::File::Path path;
  // Cleared first, so a failed temporary-file creation leaves an empty path.
  resultFile_[0] = 0;
  if (CreateTemporaryFilePath(Vak::PString(), manager_.GetDownloadFolder(), "dl", ext.empty() ? nullptr : ext.c_str(),
                              nullptr, path))
    std::strcpy(resultFile_, path);
}

void DownloadTask::Run() {
  // A task satisfied by the cache or a file URL skips the fetch unless it has an incomplete file
  // to resume; any other end, such as an unknown scheme, becomes kFailed.
  if (!satisfied_ || GetState() == kToResume) Dispatch();
  if (GetState() != kDone) state_.store(kFailed);
}

bool DownloadTask::TakeSlot(Vak::Semaphore& semaphore) {
  // Waits in 100 ms steps, so a cancel or shutdown is seen within one step.
  while (!semaphore.Lock(kWaitStepMs))
    if (ShouldStop()) return false;
  return true;
}

void DownloadTask::Dispatch() {
  for (;;) {
    if (ShouldStop()) return Fail(kErrorCancelled);
    const char* scheme = SchemeOf(currentUrl_);
    Vak::PString ftpProxy;
    uint16_t ftpProxyPort = 0;
    // When an FTP proxy is set, ftp URLs take the HTTP branch below instead of a direct FTP fetch.
    manager_.ProxyOf(true, ftpProxy, ftpProxyPort);
    Outcome outcome = Outcome::kFailed;
    if (IsScheme(scheme, "ftp") && ftpProxy.Length() == 0) {
      if (!TakeSlot(manager_.ftpSlots_)) return Fail(kErrorCancelled);
      outcome = FetchFTP();
      // The slot is given back whatever the outcome.
      manager_.ftpSlots_.Unlock();
    } else if (IsScheme(scheme, "http") || IsScheme(scheme, "https") || IsScheme(scheme, "ftp")) {
      if (!TakeSlot(manager_.httpSlots_)) return Fail(kErrorCancelled);
      outcome = FetchHTTP(IsScheme(scheme, "https"));
      manager_.httpSlots_.Unlock();
    } else if (IsScheme(scheme, "qnlogin")) {
      DoQuillnetLogin();
      return;
    } else {
      // An unknown scheme returns with its state unchanged, and Run marks it failed.
      return;
    }
    if (outcome != Outcome::kRetarget) return;
    // After a retarget the cache may already hold the new URL complete; otherwise the loop fetches
    // it.
    if (!(flags_ & (kNoCache | kNoShare))) {
      Vak::File::Path cached;
      if (manager_.CacheLookup(currentUrl_, cached) == DownloadCache::Hit::kComplete) {
        std::strcpy(resultFile_, cached);
        satisfied_ = true;
        state_.store(kDone);
        return;
      }
    }
  }
}

bool DownloadTask::CountRedirect() {
  // Every redirect is counted, and the one past kMaxRedirects fails the task.
  if (++redirects_ <= kMaxRedirects) return true;
  Fail(kErrorUnknown);
  return false;
}

bool DownloadTask::Retarget(const UrlRecord& location) {
  if (!CountRedirect()) return false;
  const char* scheme = SchemeOf(location);
  if (!IsScheme(scheme, "http") && !IsScheme(scheme, "https") && !IsScheme(scheme, "ftp")) {
    Fail(kErrorUnknown);
    return false;
  }
  {
    // currentUrl_ is written under the manager's lock because Pump reads it under that lock.
    Vak::SingleLock hold(&manager_.lock_, true);
    currentUrl_ = location;
  }
  // The form is dropped so the new target is fetched with a GET, into a new result file, from
  // state kCreated.
  form_.Release();
  ChooseResultFile();
  state_.store(kCreated);
  return true;
}

void DownloadTask::SetConnection(NetConnection* connection) {
  Vak::SingleLock hold(&lock_, true);
  connection_ = connection;
  // A cancel that came before the connection was known still ends it.
  if (connection_ && IsCancelled()) connection_->Close();
}

void DownloadTask::ReleaseConnection(int mode) {
  NetConnection* connection;
  {
    Vak::SingleLock hold(&lock_, true);
    // Taken out under the task lock, so Cancel cannot close a connection while it is being pooled
    // or freed.
    connection = connection_;
    connection_ = nullptr;
  }
  if (!connection) return;
  const int32_t size = connection->GetExpectedLength();
  if (size != 0) totalSize_.store(size);
  // A cancelled task's connection may have been closed by Cancel, so it is freed rather than
  // pooled.
  if (!IsCancelled() && (mode == 1 || mode == 2)) {
    manager_.PoolConnection(connection, mode, currentUrl_);
  } else {
    delete connection;
  }
}

DownloadTask::Outcome DownloadTask::FetchHTTP(bool secure) {
  // HTTPS is used only for the web service's host; any other secure URL fails.
  if (secure && !IsWebServiceHost(currentUrl_)) {
    Fail(kErrorUnknown);
    return Outcome::kFailed;
  }
  Vak::PString proxyHost;
  uint16_t proxyPort = 0;
  manager_.ProxyOf(false, proxyHost, proxyPort);
  bool post = HasForm();
  for (int attempt = 1;; ++attempt) {
    HTTPConnection* connection = manager_.AcquireHTTPConnection(currentUrl_);
    // Only a fresh connection lacks a transport; a pooled one keeps its own.
    if (!connection->GetTransport()) {
      if (secure) {
        connection->SetTransport(new SSLTransport(currentUrl_.host, currentUrl_.GetPort(), proxyHost.c_str(), proxyPort));
      } else {
        connection->SetTransport(new TCPTransport(currentUrl_.host, currentUrl_.GetPort(), proxyHost.c_str(), proxyPort));
      }
      // When a proxy is set, a nonzero status after connecting fails the task with kErrorProxy.
      if (proxyHost.Length() != 0 && connection->GetStatus() != 0) {
        delete connection;
        Fail(kErrorProxy);
        return Outcome::kFailed;
      }
    }
    SetConnection(connection);
    // When NeedLogin returns false it has already failed the task.
    if (secure && !NeedLogin(*connection)) {
      ReleaseConnection(0);
      return Outcome::kFailed;
    }
    if (post) {
      // A POST is sent only while the connection has no error status.
      if (connection->GetStatus() == 0) connection->SendPostMultipart(currentUrl_.PathAndQuery().c_str(), form_);
    } else {
      connection->SendGet("%s", currentUrl_.PathAndQuery().c_str());
    }
    bool headerRead = ReadHeaderKeepingCookies(manager_, *connection);
    // Only a plain GET whose reply was unreadable is retried, up to kMaxGetAttempts attempts in
    // all.
    if (!headerRead && !post && !secure && connection->GetResponseState() == HTTPConnection::kUnreadable &&
        attempt < kMaxGetAttempts && !ShouldStop()) {
      // A pooled connection the server closed meanwhile: once more on a new one.
      ReleaseConnection(0);
      continue;
    }
    // A redirect's body is not the result: one of no bytes does not fail it.
    auto readBody = [&] {
      return connection->ReadBody(resultFile_) ||
             (connection->GetResponseState() == HTTPConnection::kRedirect && connection->GetStatus() == 0);
    };
    // For a POST, once the header is read, a failed body read does not fail the request.
    bool ok = headerRead && (readBody() || post);
    bool reconnect = false;
    // Redirects to the same server are followed on this connection while
    // the server keeps it open.
    while (ok && connection->GetResponseState() == HTTPConnection::kRedirect) {
      UrlRecord location(static_cast<const char*>(connection->GetLocation()));
      location.Merge(currentUrl_);
      // The same server means this connection's scheme, the same host without case, and the same
      // port.
      const bool sameServer = IsScheme(SchemeOf(location), secure ? "https" : "http") &&
                              Vak::CodePage::CompareIgnoreCase(location.host, currentUrl_.host) == 0 &&
                              location.GetPort() == currentUrl_.GetPort();
      if (!sameServer) {
        // The service sends a request with a session off to another scheme:
        // the process is logged in, and the secure connection is dropped.
        const bool leavesTLS = secure && !IsScheme(SchemeOf(location), "https");
        if (leavesTLS && IsWebServiceHost(currentUrl_)) manager_.SetLoggedIn(true);
        // Otherwise its response was read whole, so it can serve another
        // request.
        ReleaseConnection(leavesTLS || connection->IsClosed() ? 0 : 2);
        // A successful Retarget makes Dispatch fetch the new location with a new slot and
        // connection.
        return Retarget(location) ? Outcome::kRetarget : Outcome::kFailed;
      }
      if (!CountRedirect()) {
        ReleaseConnection(0);
        return Outcome::kFailed;
      }
      {
        Vak::SingleLock hold(&manager_.lock_, true);
        currentUrl_ = location;
      }
      if (ShouldStop()) break;
      // When the server has closed after the redirect, the next hop needs a new connection.
      if (connection->IsClosed()) {
        reconnect = true;
        break;
      }
      connection->SendGet("%s", location.PathAndQuery().c_str());
      ok = ReadHeaderKeepingCookies(manager_, *connection) && readBody();
    }
    if (reconnect) {
      // The next hop, a GET, goes out on a new connection to the same server.
      ReleaseConnection(0);
      post = false;
      // Reset to 0 so the loop's increment makes the next attempt number 1, which gives the new
      // connection its full retries; any POST has already been sent.
      attempt = 0;
      continue;
    }
    if (ok && !ShouldStop()) {
      // Stored under the requested URL, so later requests for it find the final target's file.
      if (!(flags_ & (kNoCache | kNoShare))) manager_.CacheStore(requestedUrl_, resultFile_, true);
      state_.store(kDone);
      ReleaseConnection(connection->IsClosed() ? 0 : 2);
      return Outcome::kDone;
    }
    // Unless the task was cancelled, the connection's status serves as the error code.
    Fail(IsCancelled() ? kErrorCancelled : connection->GetStatus());
    ReleaseConnection(0);
    return Outcome::kFailed;
  }
}

DownloadTask::Outcome DownloadTask::FetchFTP() {
  int32_t status = 0;
  FTPConnection* connection = manager_.AcquireFTPConnection(currentUrl_, status);
  if (!connection) {
    Fail(IsCancelled() ? kErrorCancelled : status);
    return Outcome::kFailed;
  }
  SetConnection(connection);
  // A resumed download's result file is the incomplete one the cache names.
  int32_t offset = 0;
  Vak::File partial;
  // The offset is the partial file's size, so a resumed download continues where it stopped; a
  // fresh fetch starts at 0.
  if (GetState() == kToResume && partial.Open(resultFile_, Vak::File::kReadStored).Ok())
    offset = static_cast<int32_t>(partial.Size());
  partial.Close();
  if (connection->Download(offset, currentUrl_.path, resultFile_) && !ShouldStop()) {
    state_.store(kDone);
    ReleaseConnection(1);
    return Outcome::kDone;
  }
  Fail(IsCancelled() ? kErrorCancelled : connection->GetStatus());
  ReleaseConnection(0);
  return Outcome::kFailed;
}

void DownloadTask::HandleFileUrl() {
  // Only the velmar host is served; any other file URL fails with kErrorNoFile.
  if (!IsScheme(currentUrl_.host, "velmar")) return Fail(kErrorNoFile);
  const char* path = currentUrl_.path;
  Vak::File::Path resolved;
  // The path names a file as written, or (a leading '/' being a root here)
  // as an absolute path.
  if (path[0] == '/' && path[1] && Vak::File::Exists(path + 1).Ok()) {
    resolved = path + 1;
  } else if (path[0] == '/' && path[1] && Vak::File::Exists(path).Ok()) {
    resolved = path;
  } else {
    // Otherwise the installed resolver maps the path; no resolver, or a refusal, fails the task.
    FileUrlResolver resolver = GetFileUrlResolver();
    if (!resolver || !resolver(contentType_.c_str(), path, resolved)) return Fail(kErrorNoFile);
  }
  std::strcpy(resultFile_, resolved);
  Vak::File file;
  const bool opened = contentType_.Length() != 0
                          ? file.Open(contentType_, resultFile_, Vak::File::kRead).Ok()
                          : file.Open(resultFile_, Vak::File::kReadStored).Ok();
  // A file that will not open, or is empty, fails like a missing one.
  if (!opened || file.Size() == 0) return Fail(kErrorNoFile);
  state_.store(kDone);
}

bool DownloadTask::NeedLogin(HTTPConnection& connection) {
  // When the process is logged in and this host has stored cookies, nothing more is needed. When
  // it is logged in without them, the flag is cleared and a new login requested.
  if (manager_.IsLoggedIn()) {
    if (manager_.LoadCookies(connection)) return true;
    manager_.SetLoggedIn(false);
  }
  // Unshared, and tried with no limit on rounds.
  DownloadTask* login = manager_.Request("qnlogin://", kNoShare, -1);
  if (!login) {
    Fail(kErrorUnknown);
    return false;
  }
  // Each step ends early when the login's thread does.
  while (!ShouldStop() && !login->IsFinished()) login->Lock(kWaitStepMs);
  // Read before the release: as the last holder, Release cancels the login, and GetError would
  // then report kErrorCancelled.
  const int32_t state = login->GetState();
  const int32_t error = login->GetError();
  Release(login);
  if (ShouldStop()) {
    Fail(kErrorCancelled);
    return false;
  }
  if (state != kDone) {
    Fail(error != 0 ? error : kErrorUnknown);
    return false;
  }
  // Marked at once: a request that found the process not logged in would
  // ask for a login again and wait until Pump retires the last one, which
  // its last release cancelled.
  manager_.SetLoggedIn(true);
  manager_.LoadCookies(connection);
  return true;
}

void DownloadTask::DoQuillnetLogin() {
  VelmarLogError("DownloadTask::DoQuillnetLogin> logging in to quillnet");
  // Nothing in these programs may ever signal readiness: wait only while
  // someone still wants the login.
  while (!IsLoginReady()) {
    if (ShouldStop()) return Fail(kErrorCancelled);
    LoginReadyEvent().Lock(kWaitStepMs);
  }
  // The login connection is always made fresh, and the mode-0 release at the end frees it.
  auto* connection = new HTTPConnection(UrlRecord(WebServiceUrl("https", kLoginPath).c_str()));
  SetConnection(connection);

  Vak::PString proxyHost;
  uint16_t proxyPort = 0;
  manager_.ProxyOf(false, proxyHost, proxyPort);
  connection->SetTransport(
      new SSLTransport(WebServiceHostName().c_str(), WebServicePort(), proxyHost.c_str(), proxyPort));
  if (connection->GetStatus() == 1) Fail(kErrorProxy);

  const Vak::String query = LoginQuery(GetLoginUserName(), GetLoginPassword(), GetScreenWidth(),
                                       GetBetaPatch());
  connection->SendGet("%s", static_cast<const char*>(query));
  if (!connection->ReadResponseHeader()) {
    Fail(IsCancelled() ? kErrorCancelled : connection->GetStatus());
  } else {
    connection->ReadBody(resultFile_);
    // The login's cookies are stored for the host, where NeedLogin loads them.
    manager_.SaveCookies(*connection);
    const LoginReply reply = ReadLoginReply(resultFile_);
    if (!reply.accepted) {
      VelmarLogError("DownloadTask::DoQuillnetLogin> invalid username/password specified");
      Fail(kErrorRefused);
      // The reply is recorded whether it was accepted or refused.
      RecordLogin(reply);
    } else {
      RecordLogin(reply);
      state_.store(kDone);
    }
  }
  ReleaseConnection(0);
}
