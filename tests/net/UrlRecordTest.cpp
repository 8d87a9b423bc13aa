#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/UrlRecord.h"

namespace {

struct Fields {
  std::string scheme, user, password, host;
  int32_t port;
  std::string path, query;
};

void ExpectFields(const UrlRecord& url, const Fields& want) {
  EXPECT_EQ(url.scheme, want.scheme);
  EXPECT_EQ(url.user, want.user);
  EXPECT_EQ(url.password, want.password);
  EXPECT_EQ(url.host, want.host);
  EXPECT_EQ(url.port, want.port);
  EXPECT_EQ(url.path, want.path);
  EXPECT_EQ(url.query, want.query);
}

const Fields kCleared{"", "", "", "", 0, "", ""};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

struct ParseCase {
  const char* name;
  std::string text;
  Fields want;
  std::string formatted;
  int32_t effectivePort;  // GetPort
};

TEST(UrlRecordTest, ParseFillsTheFieldsAndFormatComposesTheText) {
  const ParseCase cases[] = {
      {"every field", "https://joe:secret@example.com:8443/a/b.php?x=1&y=2",
       {"https", "joe", "secret", "example.com", 8443, "/a/b.php", "?x=1&y=2"},
       "https://joe:secret@example.com:8443/a/b.php?x=1&y=2", 8443},
      {"host only", "example.com", {"", "", "", "example.com", 0, "", ""}, "http://example.com", 80},
      {"user without password", "ftp://anon@files.example.org/pub/list.gz",
       {"ftp", "anon", "", "files.example.org", 0, "/pub/list.gz", ""}, "ftp://anon@files.example.org/pub/list.gz", 21},
      {"scheme in upper case", "FTP://h/x", {"FTP", "", "", "h", 0, "/x", ""}, "FTP://h/x", 21},
      {"scheme in mixed case", "HtTpS://h/", {"HtTpS", "", "", "h", 0, "/", ""}, "HtTpS://h/", 443},
      {"login scheme", "qnlogin://h", {"qnlogin", "", "", "h", 0, "", ""}, "qnlogin://h", 80},
      {"no scheme, a port", "host:8080/path?q", {"", "", "", "host", 8080, "/path", "?q"}, "http://host:8080/path?q",
       8080},
      {"colon without digits", "http://h:/p", {"http", "", "", "h", 0, "/p", ""}, "http://h/p", 80},
      {"text between port and path dropped", "http://h:81x/p", {"http", "", "", "h", 81, "/p", ""}, "http://h:81/p",
       81},
      {"text after an empty port dropped", "http:ttp://u/a?b", {"", "", "", "http", 0, "//u/a", "?b"},
       "http://http//u/a?b", 80},
      {"host after the last '@'", "ftp://u:p@x@files.example.org/a@b",
       {"ftp", "u", "p", "files.example.org", 0, "/a@b", ""}, "ftp://u:p@files.example.org/a@b", 21},
      {"highest port", "http://h:65535/", {"http", "", "", "h", 65535, "/", ""}, "http://h:65535/", 65535},
      {"query from the first '?'", "http://h/a?b?c", {"http", "", "", "h", 0, "/a", "?b?c"}, "http://h/a?b?c", 80},
      {"slash in the query", "http://h/a?next=/b", {"http", "", "", "h", 0, "/a", "?next=/b"}, "http://h/a?next=/b",
       80},
      {"colon in the password stops it", "http://u:pa:ss@h/", {"http", "u", "", "h", 0, "/", ""}, "http://u@h/", 80},
      {"high bytes kept", "http://h/caf\xe9", {"http", "", "", "h", 0, "/caf\xe9", ""}, "http://h/caf\xe9", 80},
      {"empty", "", kCleared, "http://", 80},
      // Each text is cut at its field's width and scanning goes on after it.
      {"scheme cut", Repeat('s', 40) + "://host/p", {Repeat('s', 31), "", "", "host", 0, "/p", ""},
       Repeat('s', 31) + "://host/p", 80},
      {"user and password cut", "http://" + Repeat('u', 70) + ":" + Repeat('p', 70) + "@h/",
       {"http", Repeat('u', 63), Repeat('p', 63), "h", 0, "/", ""},
       "http://" + Repeat('u', 63) + ":" + Repeat('p', 63) + "@h/", 80},
      {"host cut", "https://" + Repeat('h', 200) + ":81/p", {"https", "", "", Repeat('h', 127), 81, "/p", ""},
       "https://" + Repeat('h', 127) + ":81/p", 81},
      {"path cut", "http://h/" + Repeat('p', 300) + "?q", {"http", "", "", "h", 0, "/" + Repeat('p', 254), "?q"},
       "http://h/" + Repeat('p', 254) + "?q", 80},
      {"query cut", "http://h/p?" + Repeat('q', 600), {"http", "", "", "h", 0, "/p", "?" + Repeat('q', 510)},
       "http://h/p?" + Repeat('q', 510), 80},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    UrlRecord url;
    url.Parse(c.text.c_str());
    ExpectFields(url, c.want);
    EXPECT_STREQ(url.Format().c_str(), c.formatted.c_str());
    EXPECT_EQ(url.GetPort(), c.effectivePort);
  }
}

// These texts go into request lines; a control byte could end a line early
// and a port past 65535 names no port.
TEST(UrlRecordTest, ControlBytesAndPortsOutOfRangeGiveAClearedRecord) {
  const std::string refused[] = {
      std::string("http://h/a\r\nX-Extra: 1"),
      std::string("http://h/a\tb"),
      std::string("http://h/\x7f"),
      std::string("\x01http://h/"),
      std::string("http://h/a?q=\x1f"),
      std::string("http://h/a\0b", 12),
      std::string("http://h:65536/p"),
      std::string("http://h:4294967377/p"),
      std::string("host:99999999999999999999"),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    UrlRecord url("https://stale:old@left.over:99/x?y");
    url.Parse(text.data(), text.size());
    ExpectFields(url, kCleared);
  }
}

TEST(UrlRecordTest, ANullTextGivesAClearedRecord) {
  UrlRecord url("http://h/p");
  url.Parse(nullptr);
  ExpectFields(url, kCleared);
}

TEST(UrlRecordTest, EqualsIgnoresCaseOfSchemeUserAndHostOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"http://Example.COM/a", "http://example.com/a", true},
      {"HTTP://User@h/a", "http://user@h/a", true},
      {"http://example.com/A", "http://example.com/a", false},
      {"http://u:Pw@h/", "http://u:pw@h/", false},
      {"http://h/a?X", "http://h/a?x", false},
      {"http://h/a", "http://h:80/a", false},
      {"http://h:80/a", "http://h:0080/a", true},
      {"h/a", "http://h/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(UrlRecord(c.a).Equals(UrlRecord(c.b)), c.equal);
    EXPECT_EQ(UrlRecord(c.b).Equals(UrlRecord(c.a)), c.equal);
  }
}

TEST(UrlRecordTest, MergeCompletesARelativeRecordFromTheBase) {
  const UrlRecord base("https://u:p@h:8443/a?old");

  UrlRecord relative("/next/page?x");
  relative.Merge(base);
  ExpectFields(relative, {"https", "u", "p", "h", 8443, "/next/page", "?x"});

  UrlRecord own("ftp://other/x");
  own.Merge(base);
  ExpectFields(own, {"ftp", "", "", "other", 0, "/x", ""});

  // A scheme of its own stays; the server comes from the base.
  UrlRecord schemeOnly;
  std::strcpy(schemeOnly.scheme, "http");
  std::strcpy(schemeOnly.path, "/p");
  schemeOnly.Merge(base);
  ExpectFields(schemeOnly, {"http", "u", "p", "h", 8443, "/p", ""});
}

TEST(UrlRecordTest, HostKeyKeepsTheServerAndDropsPathAndQuery) {
  const UrlRecord source("https://u:p@h:8443/a/b?c=d");
  const UrlRecord key = UrlRecord::HostKey(source);
  ExpectFields(key, {"https", "u", "p", "h", 8443, "", ""});
  EXPECT_STREQ(key.Format().c_str(), "https://u:p@h:8443");
  EXPECT_TRUE(key.Equals(UrlRecord::HostKey(UrlRecord("HTTPS://U:p@H:8443/other"))));
}

TEST(UrlRecordTest, PathAndQueryIsWhatARequestLineCarries) {
  EXPECT_STREQ(UrlRecord("https://h:8443/a/b.php?x=1").PathAndQuery().c_str(), "/a/b.php?x=1");
  EXPECT_STREQ(UrlRecord("http://h/a").PathAndQuery().c_str(), "/a");
}

} // namespace
