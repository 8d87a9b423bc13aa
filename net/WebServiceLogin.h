#pragma once
// The web-service login (a download task of scheme "qnlogin", run by
// DownloadTask::DoQuillnetLogin): its query, what its reply says, and what
// it publishes besides the application globals' login time and latest build.
#include <cstdint>

#include "Vak/Bexlorn/String.h"

// The path of the login query.
constexpr const char* kLoginPath = "/quillnet/dezezez/remote_login.php";

// The reply's "cookie" of the last successful login; empty until one.
Vak::String GetSessionCookie();
// True after a login with a cookie, false after a refused one.
bool IsListDownloadAllowed();
// Tests start from a process that never logged in.
void ResetLoginState();

// `text` with every byte outside the unreserved characters of a URI
// (letters, digits, '-', '.', '_', '~') written as '%' and two upper-case
// hex digits, so any value fits one query field.
Vak::String PercentEncode(const char* text);
// The login's path and query for the values given.
Vak::String LoginQuery(const char* user, const char* password, int screenWidth, int betaPatch);

// What a login reply says.
struct LoginReply {
  bool accepted = false;  // it holds a cookie
  Vak::String cookie;
  bool haveTime = false;
  int64_t serverTime = 0;
};
// Reads the reply in `replyFile`; a latest build in it is published at once.
LoginReply ReadLoginReply(const char* replyFile);
// Publishes the login's outcome: the session cookie and list downloads
// allowed, and the server's time (the local time when the reply had none);
// for a refused login, list downloads not allowed and the time -1.
void RecordLogin(const LoginReply& reply);
