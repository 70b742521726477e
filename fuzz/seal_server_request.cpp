// Seal server requests from hostile bytes, over an in-memory database with
// a few users, keys, seals and a page. The first byte picks the method and
// path, the rest is the body. Every reply must be a well-formed answer: a
// status the server gives, and for form requests an envelope.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/return_codes.h"
#include "server/core/handler.h"
#include "server/storage/open_store.h"

namespace {

using namespace velumar::server;

// A cheap scrypt cost, so that logins do not dominate the run.
constexpr char kCheapHash[] =
    "scrypt$2$1$1$00112233445566778899aabbccddeeff$"
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Store& Database() {
  static std::unique_ptr<Store> store = [] {
    StoreOptions options;
    options.url = "sqlite::memory:";
    OpenedStore opened = OpenStore(options);
    if (!opened.store) std::abort();
    Store& s = *opened.store;
    s.AddUser({"alice", kCheapHash, false});
    s.AddUser({"bob", "", true});
    s.AddKey({"K1", "alice", "CN=a", "2099-01-01", false});
    s.AddSeal({"S1", "seal", "alice", "", false, {'L', 'A', 'E', 'S', 1, 2, 3}, {}});
    s.AddSeal({"S2", "old", "bob", "2001-01-01", false, {'L', 'A', 'E', 'S'}, {}});
    s.Grant("S1", "bob");
    s.PutPage("P1", std::vector<uint8_t>{'Q', 'U', 'J', 'D'});
    s.SetPfx("alice", std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x03});
    return std::move(opened.store);
  }();
  return *store;
}

struct Route {
  const char* method;
  const char* path;
};
constexpr Route kRoutes[] = {
    {"POST", "/GetVerifyData.jsp"}, {"POST", "/GetSealList.jsp"}, {"POST", "/GetCurSeal.jsp"},
    {"POST", "/SealLog.jsp"},       {"POST", "/GetDocID.jsp"},    {"POST", "/"},
    {"GET", "/ServerTime.jsp"},     {"GET", "/pages/"},           {"GET", "/certsrv/"},
    {"PUT", "/GetSealList.jsp"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t{1} << 16)) return 0;
  static RequestHandler handler = [] {
    HandlerConfig config;
    config.rate = 0;
    config.servePfx = true;
    config.pfxLoginMinutes = 0;
    return RequestHandler(config, Database());
  }();
  const Route& route = kRoutes[data[0] % std::size(kRoutes)];
  Request request;
  request.method = route.method;
  request.path = route.path;
  request.client = "127.0.0.1";
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (request.path == "/pages/" || request.path == "/certsrv/") {
    request.path += rest.substr(0, rest.find('\n'));  // the rest of the path, as sent
    if (request.path.starts_with("/certsrv/")) request.path += ".pfx";
  } else {
    request.body.assign(rest.begin(), rest.end());
  }
  Response reply = handler.Handle(request);
  switch (reply.status) {
    case 200: case 400: case 403: case 404: case 405: case 413: case 429: break;
    default: std::abort();  // a storage failure cannot happen in memory
  }
  std::string body(reply.bytes().begin(), reply.bytes().end());
  bool envelope = body.starts_with("DataBegin::") && body.ends_with("::DataEnd");
  bool bare = route.path == std::string("/") || request.path.starts_with("/pages/") ||
              request.path.starts_with("/certsrv/");
  if (!envelope && !bare) std::abort();
  if (reply.status != 200 && !envelope && reply.contentType.find("html") == std::string::npos) {
    std::abort();
  }
  return 0;
}
