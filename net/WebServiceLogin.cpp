/*
 * Builds the web-service login query, reads what the server's reply says, and records the outcome
 * in one process-wide state under its own lock. A caller reads the reply with ReadLoginReply, then
 * passes the result to RecordLogin. RecordLogin stores the cookie and the list-download flag, and
 * publishes the server time through SetServerTime and any registered handler. The getters and
 * ResetLoginState read or clear that same state under the same lock.
 */
#include "net/WebServiceLogin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/Sync.h"
#include "Vak/Bexlorn/Time.h"
#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "net/TextReply.h"

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

struct LoginState {
  Vak::CriticalSection lock{"WebServiceLogin"};
  Vak::String sessionCookie;  // under the lock
  bool listDownloads = false; // under the lock
};

LoginState& TheLoginState() {
  // Allocated once and never deleted, so code running during static destruction still finds it.
  static LoginState* const state = new LoginState;
  return *state;
}

constexpr float kClientVersion = 3.1f;

// The global is set before the handler runs, so a handler that reads the server time sees the new
// value.
void PublishLoginTime(int64_t time) {
  SetServerTime(time);
  if (ServerTimeHandler handler = GetServerTimeHandler()) handler(time);
}

} // namespace

Vak::String GetSessionCookie() {
  LoginState& s = TheLoginState();
  Vak::SingleLock hold(&s.lock, true);
  return s.sessionCookie;
}

bool IsListDownloadAllowed() {
  LoginState& s = TheLoginState();
  Vak::SingleLock hold(&s.lock, true);
  return s.listDownloads;
}

void ResetLoginState() {
  LoginState& s = TheLoginState();
  Vak::SingleLock hold(&s.lock, true);
  s.sessionCookie = "";
  s.listDownloads = false;
}

Vak::String PercentEncode(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // A space, 0x20, gives c >> 4 = 2 and c & 15 = 0, so it becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Vak::String(out.c_str());
}

Vak::String LoginQuery(const char* user, const char* password, int screenWidth, int betaPatch) {
  // With kClientVersion 3.1f, the %.2f field prints "3.10". Two ints at their widest still leave
  // the whole string well under 96 bytes.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "&screenwidth=%d&language=english&version=%.2f&betapatch=%d", screenWidth,
                static_cast<double>(kClientVersion), betaPatch);
  std::string query = kLoginPath;
  query += "?username=";
  query += static_cast<const char*>(PercentEncode(user));
  query += "&password=";
  query += static_cast<const char*>(PercentEncode(password));
  query += numbers;
  return Vak::String(query.c_str());
}

LoginReply ReadLoginReply(const char* replyFile) {
  ACSChunkPtr reply = LoadTextReply(replyFile);
  reply.MakeContainer();
  LoginReply read;
  const Vak::PString date = reply.GetChildString(Vak::PString("date"));
  if (date.Length() != 0) {
    // A date that is not a decimal number still sets haveTime, with serverTime taken as 0.
    read.serverTime = std::strtoll(date.c_str(), nullptr, 10);
    read.haveTime = true;
  }
  // An absent "latestbuild" reads as 0, so a build of 0 is never published.
  const int32_t latestBuild = reply.GetChildInt(Vak::PString("latestbuild"), 0);
  if (latestBuild != 0) {
    SetBuildNumber(static_cast<uint32_t>(latestBuild));
    if (LatestBuildHandler handler = GetLatestBuildHandler()) handler(static_cast<uint32_t>(latestBuild));
  }
  // Only the presence of the child counts, so an empty cookie still makes the login accepted.
  read.accepted = reply.HasChild(Vak::PString("cookie"));
  if (read.accepted) read.cookie = reply.GetChildString(Vak::PString("cookie")).c_str();
  return read;
}

void RecordLogin(const LoginReply& reply) {
  LoginState& s = TheLoginState();
  // A refused login clears only the flag; an earlier session cookie stays as it was.
  if (!reply.accepted) {
    {
      Vak::SingleLock hold(&s.lock, true);
      s.listDownloads = false;
    }
    PublishLoginTime(-1);
    return;
  }
  {
    Vak::SingleLock hold(&s.lock, true);
    s.sessionCookie = reply.cookie;
    s.listDownloads = true;
  }
  // The lock is released before publishing, so the time handler never runs while the login state
  // is held.
  PublishLoginTime(reply.haveTime ? reply.serverTime : static_cast<int64_t>(Vak::Time::TimeStamp()));
}
