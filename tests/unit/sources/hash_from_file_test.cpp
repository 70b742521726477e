/*
 * Runs GetHashFromFile against a small HTTP server on the loopback address and compares the base64
 * digests it returns. Route() answers by path, so each table row picks a reply body or status
 * through its URL. The server also records what it receives, which lets the tests check the
 * outgoing request and, for URLs of other kinds, that none was sent.
 */
#include "sources/hash_from_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/http_test_server.h"

namespace velumar::sources {
namespace {

using testing::HttpAnswer;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;

std::optional<std::string> Route(const RecordedRequest& r) {
  const std::string& t = r.target;
  if (t == "/abc") return HttpAnswer(200, "abc");
  // Leading CR and LF go in any mix and number, so this must give the same digests as "/abc".
  if (t == "/lead") return HttpAnswer(200, "\r\n\n\rabc");
  // Breaks after the first other byte are content and stay in the digest.
  if (t == "/inner") return HttpAnswer(200, "a\r\nbc");
  // Paired with "/empty": a reply that shrinks to nothing is still hashed, while a reply of zero
  // bytes is a failure.
  if (t == "/breaks") return HttpAnswer(200, "\r\n");
  if (t == "/empty") return HttpAnswer(200, "");
  // The error replies carry the same body as "/abc", so an empty result can come only from the
  // status.
  if (t == "/missing") return HttpAnswer(404, "abc");
  if (t == "/failed") return HttpAnswer(500, "abc");
  if (t == "/moved") return HttpAnswer(302, "", "Location: /abc\r\n");
  return HttpAnswer(200, "other");
}

// Digests of the reply: base64 of SHA-1 (type 0) or MD5 (type 1) after
// leading CR and LF; any failure is the empty text.
TEST(GetHashFromFileTest, DigestsTheReply) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  LoopbackHttpServer server(&Route);
  ASSERT_TRUE(server.ok());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    int32_t type;
    std::string expected;
  } cases[] = {
      {"http://" + host + "/abc", kHashSha1, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"http://" + host + "/abc", kHashMd5, "kAFQmDzST7DWlj99KOF/cg=="},
      {"HTTP://" + host + "/lead", kHashSha1, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"Http://" + host + "/lead", kHashMd5, "kAFQmDzST7DWlj99KOF/cg=="},
      {"http://" + host + "/inner", kHashSha1, "/JYnrsiH8GklVuXwBwL1rMgDct0="},
      {"http://" + host + "/inner", kHashMd5, "vM/hMHVZoogF0Thwd1Vb8Q=="},
      // Only line breaks: the digest of nothing.
      {"http://" + host + "/breaks", kHashSha1, "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      {"http://" + host + "/breaks", kHashMd5, "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"http://" + host + "/moved", kHashSha1, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"http://" + host + "/abc", 2, ""},
      {"http://" + host + "/abc", -1, ""},
      {"http://" + host + "/empty", kHashSha1, ""},
      {"http://" + host + "/missing", kHashSha1, ""},
      {"http://" + host + "/failed", kHashMd5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " type " + std::to_string(c.type));
    // Marks where this case's requests begin. "/moved" causes a second request, so the last one
    // recorded is not always the first one sent.
    const size_t before = server.requests().size();
    EXPECT_EQ(c.expected, GetHashFromFile(c.url, c.type));
    const auto requests = server.requests();
    // Holds for types 2 and -1 too: an unknown type gives the empty text, but the request still
    // goes out.
    ASSERT_LT(before, requests.size());
    // Each fetch starts with a POST of an empty form.
    const RecordedRequest& r = requests[before];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("", r.body);
    EXPECT_NE(std::string::npos, r.raw.find("\r\nContent-Length: 0\r\n"));
    EXPECT_EQ("application/x-www-form-urlencoded", r.Header("Content-Type").value_or(""));
  }
}

// Only "http:" and "https:" URLs are fetched; anything else sends nothing.
TEST(GetHashFromFileTest, OtherPathsGiveNothing) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  LoopbackHttpServer server(&Route);
  ASSERT_TRUE(server.ok());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The last two are near misses: a longer scheme that starts with "http", and "http" without its
  // colon.
  const std::string paths[] = {
      "",
      "/etc/hostname",
      "C:\\docs\\file.txt",
      "file:///etc/hostname",
      "ftp://" + host + "/abc",
      "httpx://" + host + "/abc",
      "http//" + host + "/abc",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ("", GetHashFromFile(path, kHashSha1));
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velumar::sources
