/*
 * Tests the web service helpers: percent encoding, deciding whether a URL is the service, and
 * handling a login reply. A reply is handled in two steps: ReadLoginReply parses the file and
 * publishes a latest build at once, and only RecordLogin then sets the session cookie, the list
 * download permission and the server time. SavedGlobals puts back the globals this changes.
 */
#include "net/WebServiceLogin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "content/AppGlobals.h"
#include "net/UrlRecord.h"
#include "net/WebService.h"
#include "tests/net/support/SavedGlobals.h"

// Letters, digits, '_', '.', '~' and '-' pass unchanged; every other byte becomes % and two
// upper-case hex digits, so '&' gives %26, a space %20, and CR LF %0D%0A. Empty text stays empty.
TEST(WebServiceLoginTest, PercentEncodingLeavesUnreservedCharactersAlone) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"Driver_01.x~y-z", "Driver_01.x~y-z"},
      {"a&b=c", "a%26b%3Dc"},
      {"100% sure", "100%25%20sure"},
      {"line\r\nHost: x", "line%0D%0AHost%3A%20x"},
      {"\xE9", "%E9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(static_cast<const char*>(PercentEncode(c.text))), c.encoded) << c.text;
}

// The service's host setting is "host[:port]", 443 without a port; its test
// host counts as the service too.
TEST(WebServiceLoginTest, TheServiceIsItsHostAndPortOrItsTestHost) {
  // Hosts compare without case, an explicit :443 equals no port, and a test host without a port
  // also means 443.
  struct Case {
    const char* host;
    const char* testHost;
    const char* url;
    bool service;
  } cases[] = {
      {"quillnet.example", "", "https://quillnet.example/x", true},
      {"quillnet.example", "", "https://QUILLNET.example:443/x", true},
      {"quillnet.example", "", "https://quillnet.example:8443/x", false},
      {"quillnet.example:8443", "", "https://quillnet.example:8443/x", true},
      {"quillnet.example:8443", "", "https://quillnet.example/x", false},
      {"quillnet.example", "test.example:444", "https://test.example:444/x", true},
      {"quillnet.example", "test.example:444", "https://test.example/x", false},
      {"quillnet.example", "test.example", "https://test.example/x", true},
      {"quillnet.example", "", "https://other.example/x", false},
  };
  for (const Case& c : cases) {
    SetWebServiceHost(c.host);
    SetWebServiceTestHost(c.testHost);
    EXPECT_EQ(IsWebServiceHost(UrlRecord(c.url)), c.service) << c.host << " / " << c.testHost << ": " << c.url;
    EXPECT_STREQ(WebServiceHostName().c_str(), "quillnet.example") << c.host;
    // The port is 8443 exactly when the host setting has a colon, and 443 otherwise.
    EXPECT_EQ(WebServicePort(), std::string(c.host).find(':') == std::string::npos ? 443 : 8443) << c.host;
  }
  // Restores the host settings for the tests that run after this one in the same process.
  SetWebServiceHost("localhost");
  SetWebServiceTestHost("");
}

// A reply read and its outcome recorded: a cookie lets the session and the
// list downloads in and publishes the reply's time; none refuses the login
// and publishes -1. A latest build is published whatever the outcome.
TEST(WebServiceLoginTest, TheReplyDecidesTheSessionAndWhatIsPublished) {
  struct Case {
    const char* reply;
    bool accepted;
    const char* cookie;
    int64_t time;  // published; 0: the local time
    uint32_t build;
  } cases[] = {
      {"cookie \"s3ss10n\"\r\ndate 1700000000\r\nlatestbuild 4242\r\n", true, "s3ss10n", 1700000000, 4242},
      {"cookie \"k\"\r\n", true, "k", 0, 7},
      {"latestbuild 4343\r\ndate 1700000000\r\n", false, "", -1, 4343},
  };
  // Puts back the build number, the server time and the login state when the test ends.
  nettest::SavedGlobals saved;
  const std::string file = ::testing::TempDir() + "login-reply.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case starts with no session, so a cookie cannot carry over from the case before it.
    ResetLoginState();
    // Build 7 shows that a reply without latestbuild, the second case, leaves the build unchanged.
    SetBuildNumber(7);
    // Time 0 lets the second case, which has no date, show that the local time is published
    // instead.
    SetServerTime(0);
    std::ofstream(file, std::ios::binary) << c.reply;
    const LoginReply reply = ReadLoginReply(file.c_str());
    EXPECT_EQ(reply.accepted, c.accepted);
    // The build is already published after the read, before RecordLogin runs.
    EXPECT_EQ(GetBuildNumber(), c.build);
    EXPECT_FALSE(IsListDownloadAllowed()) << "nothing recorded before RecordLogin";
    RecordLogin(reply);
    EXPECT_EQ(IsListDownloadAllowed(), c.accepted);
    EXPECT_STREQ(static_cast<const char*>(GetSessionCookie()), c.cookie);
    if (c.time != 0) {
      EXPECT_EQ(GetServerTime(), c.time);
    } else {
      EXPECT_GT(GetServerTime(), 0);
    }
  }
  // Removes the temporary reply file.
  std::remove(file.c_str());
}
