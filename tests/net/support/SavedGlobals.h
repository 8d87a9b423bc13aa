#pragma once
// The process-wide state the network tests change, saved when a fixture is
// made and put back when it goes: the tests of one binary share a process,
// and each must find that state as the program starts it, whatever ran
// before. A fixture holds one as its first member, so it is put back last.
#include "content/AppGlobals.h"
#include "net/WebService.h"
#include "net/WebServiceLogin.h"

namespace nettest {

class SavedGlobals {
public:
  SavedGlobals() = default;
  SavedGlobals(const SavedGlobals&) = delete;
  SavedGlobals& operator=(const SavedGlobals&) = delete;
  ~SavedGlobals() {
    SetProgramName(static_cast<const char*>(programName_));
    SetBuildNumber(buildNumber_);
    SetServerTime(serverTime_);
    SetAppClock(appClock_);
    SetLoginUserName(static_cast<const char*>(userName_));
    SetLoginPassword(static_cast<const char*>(password_));
    SetScreenWidth(screenWidth_);
    SetBetaPatch(betaPatch_);
    if (loginReady_) {
      SignalLoginReady();
    } else {
      ClearLoginReady();
    }
    // The session a login kept has no setter: tests start from none.
    ResetLoginState();
    SetWebServiceHost(webServiceHost_.c_str());
    SetWebServiceTestHost(webServiceTestHost_.c_str());
    SetLatestBuildHandler(latestBuildHandler_);
    SetServerTimeHandler(serverTimeHandler_);
    SetFileUrlResolver(fileUrlResolver_);
  }

private:
  const Vak::String programName_ = GetProgramName();
  const uint32_t buildNumber_ = GetBuildNumber();
  const int64_t serverTime_ = GetServerTime();
  const float appClock_ = GetAppClock();
  const Vak::String userName_ = GetLoginUserName();
  const Vak::String password_ = GetLoginPassword();
  const int32_t screenWidth_ = GetScreenWidth();
  const uint8_t betaPatch_ = GetBetaPatch();
  const bool loginReady_ = IsLoginReady();
  const Vak::PString webServiceHost_ = GetWebServiceHost();
  const Vak::PString webServiceTestHost_ = GetWebServiceTestHost();
  const LatestBuildHandler latestBuildHandler_ = GetLatestBuildHandler();
  const ServerTimeHandler serverTimeHandler_ = GetServerTimeHandler();
  const FileUrlResolver fileUrlResolver_ = GetFileUrlResolver();
};

} // namespace nettest
