// The seal server against a bare libmicrohttpd daemon answering the same
// bytes from memory: GetCurSeal of a 64 KiB seal and SealLog of a placement,
// each a batch of 64 requests over four keep-alive libcurl connections on
// loopback. Ours reads SQLite (and PostgreSQL when VELUMAR_BENCH_PG_URL and
// VELUMAR_BENCH_PG_PASSWORD_FILE name a database). Times are the whole
// process's CPU time (server and client threads); items_per_second is the
// wall-clock request rate.
#include <curl/curl.h>
#include <microhttpd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bench/ratio_reporter.h"
#include "crypto/base64.h"
#include "server/core/handler.h"
#include "server/http/http_server.h"
#include "server/storage/open_store.h"

namespace {

using namespace velumar::server;

// Used for the client threads, the server threads, the store's connections and the bare daemon's
// pool, so both sides run with the same parallelism. kBatch must stay a multiple of it: 64 / 4
// gives each client 16 requests, and a remainder would be counted in RunBatches but never sent.
constexpr int kConnections = 4;
constexpr int kBatch = 64;
constexpr size_t kSealBytes = 64 * 1024;

// S1 and alice are the seal and user that OurServer puts into its store.
const std::string kCurSealForm = "S_ID=S1&KEY_SN=alice";
const std::string kSealLogForm =
    "USER_ID=alice&KEY_SN=0102+0304&KEY_DN=CN%3Dalice&SEAL_ID=S1&DOC_ID=D1&LOG_TYPE=3&"
    "LOG_VALUE=0&OBJ_ID=seal1&MAC_ADD=00-11-22-33-44-55&CLIENT_SYSTEM=5";

std::vector<uint8_t> SealData() {
  std::vector<uint8_t> data = {'L', 'A', 'E', 'S'};
  // The fixed seed makes every call return the same bytes, so the seal stored by OurServer and the
  // one encoded in CurSealReply agree.
  std::mt19937 random(7);
  while (data.size() < kSealBytes) data.push_back(static_cast<uint8_t>(random()));
  return data;
}

// Our server over one database.
struct OurServer {
  // Members are destroyed in reverse order: http first, then the handler it calls, then the store
  // the handler was built on. Keep this order when adding members.
  std::unique_ptr<Store> store;
  std::unique_ptr<RequestHandler> handler;
  HttpServer http;
  bool ok = false;

  explicit OurServer(StoreOptions options) {
    options.connections = kConnections;
    OpenedStore opened = OpenStore(options);
    if (!opened.store) {
      std::fprintf(stderr, "%s\n", opened.error.c_str());
      return;
    }
    store = std::move(opened.store);
    std::optional<SealRow> seal;
    // Seeds only when the lookup succeeds and finds nothing, so a PostgreSQL database that still
    // holds S1 from an earlier run is left as it is.
    if (store->FindSeal("S1", false, seal) == 0 && !seal) {
      store->AddUser({"alice", "", false});
      store->AddSeal({"S1", "seal", "alice", "", false, SealData(), {}});
    }
    HandlerConfig config;
    config.rate = 0;
    handler = std::make_unique<RequestHandler>(config, *store);
    HttpServerOptions http_options;
    // Port 0 lets the system choose a free port; the benchmarks read the real one from
    // http.port().
    http_options.port = 0;
    http_options.threads = kConnections;
    std::string error;
    // The callback captures this, so the object must stay at its address while the server runs;
    // Sqlite() and Postgres() hold it in a static.
    ok = http.Start(http_options, [this](const Request& r) { return handler->Handle(r); }, {},
                    error);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  }
};

// The reference: the same daemon set-up answering fixed bytes.
struct BareDaemon {
  std::string reply;
  MHD_Daemon* daemon = nullptr;
  uint16_t port = 0;

  // libmicrohttpd calls this several times per request. For a 20-byte form that arrives in one
  // piece, the first call finds a null context and only marks it, the second discards the 20
  // bytes, and the third, with size 0, queues the reply.
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char*, const char*,
                           const char*, const char*, size_t* size, void** context) {
    auto* self = static_cast<BareDaemon*>(cls);
    if (!*context) {
      *context = self;
      return MHD_YES;
    }
    if (*size > 0) {
      *size = 0;
      return MHD_YES;
    }
    // PERSISTENT means the bytes are sent from reply without a copy, so reply must stay unchanged
    // while the daemon runs.
    MHD_Response* response = MHD_create_response_from_buffer(
        self->reply.size(), self->reply.data(), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=GBK");
    MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Drops only this function's reference; the queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return r;
  }

  explicit BareDaemon(std::string bytes) : reply(std::move(bytes)) {
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr,
                              nullptr, &Answer, this, MHD_OPTION_THREAD_POOL_SIZE,
                              static_cast<unsigned>(kConnections), MHD_OPTION_END);
    // The daemon was started on port 0, so the bound port has to be asked for. If the start
    // failed, port stays 0 and the requests fail in RunBatches.
    const MHD_DaemonInfo* info =
        daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    port = info ? info->port : 0;
  }
  ~BareDaemon() {
    if (daemon) MHD_stop_daemon(daemon);
  }
};

size_t Discard(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  // libcurl treats any other return value as a write error and aborts the transfer.
  return size * count;
}

// One keep-alive connection per client thread, kept across batches.
struct Client {
  // The handle keeps its connection open between transfers, which is what makes the batches
  // keep-alive. A Client must not be copied, or two destructors would clean up one handle.
  CURL* curl = curl_easy_init();
  size_t received = 0;
  ~Client() { curl_easy_cleanup(curl); }
  bool Post(const std::string& url, const std::string& body) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer, so body must live until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return ok && status == 200;
  }
};

// Both sides go through this same loop, so the cost of the client and of starting four threads per
// batch falls on each alike. The first posts are made before timing starts.
void RunBatches(benchmark::State& state, uint16_t port, const std::string& path,
                const std::string& body) {
  std::vector<Client> clients(kConnections);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  for (Client& c : clients) c.Post(url, body);  // open the connections
  bool failed = false;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (Client& c : clients) {
      threads.emplace_back([&] {
        for (int i = 0; i < kBatch / kConnections; ++i) {
          if (!c.Post(url, body)) failed = true;
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  if (failed) state.SkipWithError("a request failed");
  // Counts requests, not batches: 100 iterations report 6,400 items.
  state.SetItemsProcessed(state.iterations() * kBatch);
}

std::string TempDb() {
  // The initializer runs once per process: it empties the directory, so each run starts with a new
  // database, and later calls just return the path.
  static std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/velumar-bench-seal-server";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return "sqlite:" + dir + "/seal-server.db";
  }();
  return path;
}

OurServer& Sqlite() {
  static OurServer server([] {
    StoreOptions o;
    o.url = TempDb();
    return o;
  }());
  return server;
}

OurServer* Postgres() {
  const char* url = std::getenv("VELUMAR_BENCH_PG_URL");
  const char* passwordFile = std::getenv("VELUMAR_BENCH_PG_PASSWORD_FILE");
  // Checked before the static is reached, so no server is built without both variables. A failed
  // start is remembered and not tried again.
  if (!url || !passwordFile) return nullptr;
  static OurServer server([&] {
    StoreOptions o;
    o.url = url;
    std::ifstream in(passwordFile);
    std::string password;
    // Takes the first line only, so a trailing newline in the file does not become part of the
    // password.
    std::getline(in, password);
    o.password.assign(password);
    return o;
  }());
  return server.ok ? &server : nullptr;
}

std::string CurSealReply() { return Envelope(0, velumar::crypto::Base64Encode(SealData())); }

void BM_CurSealSqlite(benchmark::State& state) {
  if (!Sqlite().ok) return state.SkipWithError("server did not start");
  RunBatches(state, Sqlite().http.port(), "/GetCurSeal.jsp", kCurSealForm);
}
void BM_CurSealPostgres(benchmark::State& state) {
  OurServer* pg = Postgres();
  if (!pg) return state.SkipWithError("no PostgreSQL database (VELUMAR_BENCH_PG_URL)");
  RunBatches(state, pg->http.port(), "/GetCurSeal.jsp", kCurSealForm);
}
void BM_CurSealBare(benchmark::State& state) {
  // Static, so one daemon serves every repetition, as the servers in Sqlite() and Postgres() do.
  static BareDaemon bare(CurSealReply());
  RunBatches(state, bare.port, "/GetCurSeal.jsp", kCurSealForm);
}
void BM_SealLogSqlite(benchmark::State& state) {
  if (!Sqlite().ok) return state.SkipWithError("server did not start");
  RunBatches(state, Sqlite().http.port(), "/SealLog.jsp", kSealLogForm);
}
void BM_SealLogPostgres(benchmark::State& state) {
  OurServer* pg = Postgres();
  if (!pg) return state.SkipWithError("no PostgreSQL database (VELUMAR_BENCH_PG_URL)");
  RunBatches(state, pg->http.port(), "/SealLog.jsp", kSealLogForm);
}
void BM_SealLogBare(benchmark::State& state) {
  static BareDaemon bare(Envelope(0, ""));
  RunBatches(state, bare.port, "/SealLog.jsp", kSealLogForm);
}

// The work is spread over server and client threads, so the benchmark thread's own CPU time would
// miss nearly all of it. This setting also appends "/process_time" to the name, which the pairs in
// main must repeat.
BENCHMARK(BM_CurSealSqlite)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurSealPostgres)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurSealBare)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealLogSqlite)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealLogPostgres)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealLogBare)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Done before any other thread exists, since global initialization is not thread-safe in every
  // libcurl build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Without a PostgreSQL database its two pairs are printed as missing, and the exit code is still
  // 0.
  return velumar::bench::RunWithRatios(
      argc, argv,
      {{"BM_CurSealSqlite/process_time", "BM_CurSealBare/process_time"},
       {"BM_CurSealPostgres/process_time", "BM_CurSealBare/process_time"},
       {"BM_SealLogSqlite/process_time", "BM_SealLogBare/process_time"},
       {"BM_SealLogPostgres/process_time", "BM_SealLogBare/process_time"}});
}
