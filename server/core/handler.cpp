/*
 * Answers the seal server's requests. Handle passes each one to Dispatch, which applies the rate
 * limit and the size check, matches the path under the configured base, and either answers
 * directly (page seals, PFX files, the server time) or parses the form and runs one method of
 * Exchange. Those methods return a code and leave a success in payload or reply, which Dispatch
 * turns into a Response. The limiter, the login lockout and the seal cache outlive a request and
 * are shared between threads, each behind its own mutex, while the codec is kept per thread.
 */
#include "server/core/handler.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "platform/password_hash.h"
#include "platform/return_codes.h"
#include "platform/text/ansi.h"
#include "server/core/form.h"

namespace velumar::server {
namespace {

constexpr char kTextType[] = "text/plain; charset=GBK";
constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kPfxType[] = "application/x-pkcs12";
// Ends each entry of the seal list, the last one too. NameProblem refuses names that hold it,
// since it would split the entry.
constexpr char kSealListSeparator[] = "V*+";

// Tells a failing store from a refusal the protocol expects: Dispatch answers the first with HTTP
// 500 and the second with 200. A storage code not listed here would go out with status 200.
bool IsStorageFailure(int32_t code) {
  return code == rc::kDatabaseOpenFailed || code == rc::kDatabaseReadFailed ||
         code == rc::kDatabaseUpdateFailed || code == rc::kDatabaseFailed;
}

std::vector<uint8_t> Bytes(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(bytes, bytes + text.size());
}

// The envelope straight into the reply's bytes.
std::vector<uint8_t> EnvelopeBytes(int32_t code, std::string_view payload) {
  // Same text as Envelope below, written into one reserved buffer so that a large seal is not
  // copied through a string first. The two have to stay in step.
  std::string head = "DataBegin::" + std::to_string(code) + "::";
  constexpr std::string_view kTail = "::DataEnd";
  std::vector<uint8_t> out;
  out.reserve(head.size() + payload.size() + kTail.size());
  for (std::string_view part : {std::string_view(head), payload, kTail}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
    out.insert(out.end(), bytes, bytes + part.size());
  }
  return out;
}

// Local time of `t` as "YYYY-MM-DD", with the time " HH:MM:SS" after it
// when asked.
std::string LocalTime(int64_t t, bool withTime) {
  time_t tt = static_cast<time_t>(t);
  tm parts{};
  // localtime_r fills the caller's struct, so threads do not overwrite each other's result. The
  // day follows the server's time zone, and so do the expiry checks made with it.
  localtime_r(&tt, &parts);
  char text[32];
  std::strftime(text, sizeof text, withTime ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &parts);
  return text;
}

// A date that has passed: the last valid day lies before today. Dates are
// YYYY-MM-DD, so they compare as texts.
bool Passed(std::string_view lastDay, std::string_view today) {
  // The last day itself still counts: "2030-05-31" has not passed on 2030-05-31 but has on
  // 2030-06-01.
  return !lastDay.empty() && lastDay < today;
}

// The page has no envelope, so the code is only for the request log: 403 is logged as
// kNotLoggedIn, any other status as kNoCertificateForUser. The title enters the markup unescaped,
// so it has to be fixed text.
Response HtmlPage(int status, const char* title) {
  Response r;
  r.status = status;
  r.contentType = kHtmlType;
  std::string page = std::string("<html><head><title>") + title + "</title></head><body><h1>" +
                     title + "</h1></body></html>\n";
  r.body = Bytes(page);
  r.code = status == 403 ? rc::kNotLoggedIn : rc::kNoCertificateForUser;
  return r;
}

}  // namespace

std::string Envelope(int32_t code, std::string_view payload) {
  std::string out = "DataBegin::" + std::to_string(code) + "::";
  out.append(payload);
  out += "::DataEnd";
  return out;
}

HandlerClock HandlerClock::System() {
  HandlerClock clock;
  clock.wallSeconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // The steady clock does not jump when the system time is set, so the rate limiter refills
  // evenly. Dates and login times use the wall clock.
  clock.monotonicMs = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  return clock;
}

// rate_ reads config_, not the moved-from parameter. This relies on config_ being declared before
// rate_ in the class, as members are initialised in that order.
RequestHandler::RequestHandler(HandlerConfig config, Store& store, HandlerClock clock)
    : config_(std::move(config)),
      store_(store),
      clock_(std::move(clock)),
      rate_(config_.rate, config_.burst) {}

RequestHandler::~RequestHandler() = default;

// Converters are not shared between threads: each thread of the server
// keeps its own for the code page.
const text::AnsiCodec& RequestHandler::Codec() const {
  thread_local std::unique_ptr<text::AnsiCodec> codec;
  // Handlers running on the same thread share this codec, so one with another code page replaces
  // it. References returned earlier on that thread are then no longer valid.
  if (!codec || codec->codePage() != config_.codePage) {
    codec = std::make_unique<text::AnsiCodec>(config_.codePage);
  }
  return *codec;
}

Response RequestHandler::Refusal(int status, int32_t code, std::string name) const {
  Response r;
  r.status = status;
  r.contentType = kTextType;
  r.body = EnvelopeBytes(code, Codec().FromUtf8(rc::ReturnCodeTextUtf8(code)));
  r.name = std::move(name);
  r.code = code;
  return r;
}

Response RequestHandler::Handle(const Request& request) {
  try {
    return Dispatch(request);
  } catch (const std::exception&) {
    // The exception's text is dropped: the client gets the general database code, and the name
    // "fault" marks the case in the log.
    return Refusal(500, rc::kDatabaseFailed, "fault");
  }
}

namespace {

// What one request does once its form is read. Codes other than kOk end it
// with that code's refusal.
class Exchange {
 public:
  // Keeps references to the handler's parts, the form and the request, so these must outlive it;
  // Dispatch creates one per request on its stack. The day is worked out once, so that checks on
  // either side of midnight agree.
  Exchange(const HandlerConfig& config, Store& store, const text::AnsiCodec& codec,
           LoginLockout& lockout, SealReplyCache& seals, const Form& form, const Request& request,
           int64_t now)
      : config_(config),
        store_(store),
        codec_(codec),
        lockout_(lockout),
        seals_(seals),
        form_(form),
        request_(request),
        now_(now),
        today_(LocalTime(now, false)) {}

  std::string payload;  // code-page text of a success
  std::shared_ptr<const std::vector<uint8_t>> reply;  // a whole kept reply instead

  int32_t VerifyData() {
    std::string_view keySn = form_.Value("KEY_SN");
    // Equal KEY_SN and KEY_DN select the password login, with KEY_SN as the user name. Otherwise
    // KEY_SN is looked up as a key's serial.
    if (keySn == form_.Value("KEY_DN")) return Login(form_.Utf8("KEY_SN"));
    return KeyCheck();
  }

  int32_t SealList() {
    std::string user;
    int32_t code = Owner(form_.Utf8("KEY_SN"), rc::kNoUserCertificate, user);
    if (code != rc::kOk) return code;
    std::vector<SealRow> seals;
    code = store_.SealsOf(user, today_, seals);
    if (code != rc::kOk) return code;
    if (seals.empty()) return rc::kNoSuchSeal;
    // Seals 1 "A" and 2 "B" give 1, CR LF, AV*+2, CR LF, BV*+. The id and name are converted to
    // the code page here because payload goes into the envelope as it is.
    for (const SealRow& seal : seals) {
      payload += codec_.FromUtf8(seal.id);
      payload += "\r\n";
      payload += codec_.FromUtf8(seal.name);
      payload += kSealListSeparator;
    }
    return rc::kOk;
  }

  int32_t CurSeal() {
    std::optional<SealRow> seal;
    // Read without the base64 first, so that a refusal or a cached answer does not load the seal's
    // data.
    int32_t code = store_.FindSeal(form_.Utf8("S_ID"), false, seal);
    if (code != rc::kOk) return code;
    if (!seal) return rc::kNoSuchSeal;
    if (seal->revoked) return rc::kSealRevoked;
    if (Passed(seal->expires, today_)) return rc::kSealExpired;
    std::string_view keySn = form_.Utf8("KEY_SN");
    if (keySn.empty()) {
      if (!config_.showWithoutKey) return rc::kSealNotPermitted;
    } else {
      std::string user;
      code = Owner(keySn, rc::kSealNotPermitted, user);
      if (code != rc::kOk) return code;
      // An owner needs no grant, so the store is asked only about other users.
      bool granted = seal->owner == user;
      if (!granted) {
        code = store_.IsGranted(seal->id, user, granted);
        if (code != rc::kOk) return code;
      }
      if (!granted) return rc::kSealNotPermitted;
    }
    // The cache knows nothing of users, dates or revocation, so it is consulted only after those
    // checks. Looking here earlier would keep giving out a seal after it was revoked.
    reply = seals_.Find(seal->id);
    if (reply) return rc::kOk;
    std::optional<SealRow> withData;
    code = store_.FindSeal(seal->id, true, withData);
    if (code != rc::kOk) return code;
    if (!withData) return rc::kNoSuchSeal;
    // The whole envelope is kept, not just the base64, so later requests send the same bytes
    // without building them again.
    reply = std::make_shared<const std::vector<uint8_t>>(EnvelopeBytes(rc::kOk, withData->base64));
    seals_.Put(seal->id, reply);
    return rc::kOk;
  }

  int32_t SealLog() {
    std::string_view type = form_.Value("LOG_TYPE");
    if (!form_.Has("SEAL_ID") || !form_.Has("LOG_VALUE") || (type != "3" && type != "4")) {
      return rc::kBadPacket;
    }
    LogRow log;
    log.time = now_;
    log.client = request_.client;
    for (const FormField& field : form_.fields()) {
      // Login reads the password from a field of this name, so only its presence is recorded and
      // its value stays out of the log. SIGN_DATA is kept as raw bytes, without conversion.
      if (field.name == "ADDITTION_INFO") {
        log.additionalInfoSent = true;
      } else if (field.name == "SIGN_DATA") {
        log.signData.assign(field.value.begin(), field.value.end());
      } else {
        log.fields.emplace_back(field.name, std::string(field.valueUtf8));
      }
    }
    return store_.AddLog(log);
  }

  int32_t DocId() {
    DocRow doc;
    doc.docId = form_.Utf8("DOC_ID");
    if (doc.docId.empty()) return rc::kBadPacket;
    doc.title = form_.Utf8("DOC_TITLE");
    doc.content = form_.Utf8("DOC_CONTENT");
    doc.type = form_.Utf8("DOC_TYPE");
    doc.keySn = form_.Utf8("KEY_SN");
    doc.keyDn = form_.Utf8("KEY_DN");
    doc.time = now_;
    std::string owner;
    int32_t code = store_.RegisterDoc(doc, owner);
    if (code != rc::kOk) return code;
    // The first KEY_SN to register an id keeps it. If K1 registered D7, K1 may send D7 again and
    // gets kOk, while K2 gets kDocumentNotPermitted.
    return owner == doc.keySn ? rc::kOk : rc::kDocumentNotPermitted;
  }

 private:
  int32_t Login(std::string_view name) {
    std::optional<UserRow> user;
    int32_t code = store_.FindUser(name, user);
    if (code != rc::kOk) return code;
    if (!user) return rc::kNoSuchUser;
    // Comes after the user lookup, so unknown names never reach Failed and take no memory there.
    // It comes before the password check, so even the right password is refused during a lock, and
    // attempts made then do not lengthen it.
    if (lockout_.Locked(name, now_)) return rc::kNotDone;
    if (user->disabled) return rc::kUserRevoked;
    // An empty hash is refused like a wrong password, without calling Verify, and counts toward
    // the lock.
    if (user->passwordHash.empty() ||
        !password::Verify(form_.Utf8("ADDITTION_INFO"), user->passwordHash)) {
      lockout_.Failed(name, now_);
      return rc::kWrongLoginPassword;
    }
    lockout_.Succeeded(name);
    // The time is kept per user and client address, and the PFX download reads it back through
    // LastLogin. If storing it fails, the login answers that failure although the password was
    // right.
    return store_.RecordLogin(name, request_.client, now_);
  }

  int32_t KeyCheck() {
    std::optional<KeyRow> key;
    int32_t code = store_.FindKey(form_.Utf8("KEY_SN"), key);
    if (code != rc::kOk) return code;
    if (!key) return rc::kNoUserCertificate;
    if (key->revoked) return rc::kCertificateRevoked;
    if (Passed(key->notAfter, today_)) return rc::kCertificateExpired;
    std::optional<UserRow> owner;
    code = store_.FindUser(key->user, owner);
    if (code != rc::kOk) return code;
    if (!owner || owner->disabled) return rc::kUserRevoked;
    std::string_view dn = form_.Utf8("KEY_DN");
    // The DNs are compared only when both the request and the stored key have one.
    if (!dn.empty() && !key->dn.empty() && dn != key->dn) return rc::kNoUserCertificate;
    return rc::kOk;
  }

  // The user a KEY_SN stands for: a registered key's owner (the key neither
  // revoked nor past its end), else the user of that name. `unknown` when
  // there is neither.
  int32_t Owner(std::string_view keySn, int32_t unknown, std::string& user) {
    std::optional<KeyRow> key;
    int32_t code = store_.FindKey(keySn, key);
    if (code != rc::kOk) return code;
    // A registered serial wins over a user of the same name. When the serial is unknown, the text
    // is tried as a user name.
    if (key) {
      if (key->revoked) return rc::kCertificateRevoked;
      if (Passed(key->notAfter, today_)) return rc::kCertificateExpired;
      user = key->user;
    } else {
      user = keySn;
    }
    std::optional<UserRow> row;
    code = store_.FindUser(user, row);
    if (code != rc::kOk) return code;
    // Also reached when a key's user has no row. The caller picks the code: SealList passes
    // kNoUserCertificate, CurSeal kSealNotPermitted.
    if (!row) return unknown;
    if (row->disabled) return rc::kUserRevoked;
    return rc::kOk;
  }

  const HandlerConfig& config_;
  Store& store_;
  const text::AnsiCodec& codec_;
  LoginLockout& lockout_;
  SealReplyCache& seals_;
  const Form& form_;
  const Request& request_;
  int64_t now_;
  std::string today_;
};

enum class Route { kNone, kVerifyData, kSealList, kCurSeal, kSealLog, kDocId, kServerTime };

}  // namespace

Response RequestHandler::Dispatch(const Request& request) {
  // Comes first, so a client over its limit costs no form parsing or store access.
  if (!rate_.Allow(request.client, clock_.monotonicMs())) {
    return Refusal(429, rc::kNotDone, "rate");
  }
  if (request.bodyTooLarge) return Refusal(413, rc::kBadPacket, "too-large");
  std::string_view path = request.path;
  std::string_view base = config_.base;
  std::string_view rest;
  bool atBase = false;
  if (path.starts_with(base)) {
    rest = path.substr(base.size());
    // With base "/seal/" the path "/seal" also counts as the base itself, while "/sealx" matches
    // neither branch and gets 404.
    atBase = rest.empty();
  } else if (base.size() > 1 && base.ends_with('/') && path == base.substr(0, base.size() - 1)) {
    atBase = true;
  } else {
    return Refusal(404, rc::kInvalidCommand, "unknown");
  }
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const int64_t now = clock_.wallSeconds();

  auto readForm = [&](std::optional<Form>& form) {
    form = ParseForm(request.body, Codec());
    return form.has_value();
  };

  if (atBase) {  // page seals
    if (!post) return Refusal(405, rc::kInvalidCommand, "PageSeals");
    std::optional<Form> form;
    if (!readForm(form)) return Refusal(400, rc::kBadPacket, "PageSeals");
    if (form->Value("Operation") != "0") return Refusal(200, rc::kInvalidCommand, "PageSeals");
    std::optional<std::vector<uint8_t>> page;
    int32_t code = store_.FindPage(form->Utf8("SealID"), page);
    if (code != rc::kOk) return Refusal(500, code, "PageSeals");
    if (!page) return Refusal(200, rc::kNoSuchDocument, "PageSeals");
    Response r;
    r.contentType = kTextType;
    r.body = std::move(*page);
    r.name = "PageSeals";
    return r;
  }

  if (rest.starts_with("pages/")) {
    if (!get && !(post && request.body.empty())) return Refusal(405, rc::kInvalidCommand, "pages");
    std::optional<std::string> id = DecodePathSegment(rest.substr(6));
    if (!id) return Refusal(400, rc::kBadPacket, "pages");
    // Page URLs carry the id in UTF-8 or in the code page; GBK bytes can
    // also read as UTF-8, so both readings are tried.
    std::optional<std::vector<uint8_t>> page;
    int32_t code = rc::kOk;
    // The GBK bytes C4 E3 are not valid UTF-8, so the first lookup is skipped and only the second
    // runs. A storage failure in the first lookup also stops the second.
    if (IsUtf8(*id)) code = store_.FindPage(*id, page);
    if (code == rc::kOk && !page && IsCodePageText(*id, Codec())) {
      code = store_.FindPage(Codec().ToUtf8(*id), page);
    }
    if (code != rc::kOk) return Refusal(500, code, "pages");
    if (!page) return Refusal(200, rc::kNoSuchDocument, "pages");
    Response r;
    r.contentType = kTextType;
    r.body = std::move(*page);
    r.name = "pages";
    return r;
  }

  if (rest.starts_with("certsrv/") && rest.ends_with(".pfx")) {
    Response notFound = HtmlPage(404, "404 Not Found");
    notFound.name = "certsrv";
    // Tested before the method, so a server with the download turned off answers 404 to a POST as
    // well.
    if (!config_.servePfx) return notFound;
    if (!get) return Refusal(405, rc::kInvalidCommand, "certsrv");
    // Cuts the 8 characters of "certsrv/" and the 4 of ".pfx": "certsrv/bob.pfx" has 15, which
    // leaves the 3 of "bob".
    std::optional<std::string> user = DecodePathSegment(rest.substr(8, rest.size() - 12));
    if (!user || user->empty() || !IsUtf8(*user)) return notFound;
    std::optional<std::vector<uint8_t>> pfx;
    int32_t code = store_.FindPfx(*user, pfx);
    if (code != rc::kOk) return Refusal(500, code, "certsrv");
    if (!pfx) return notFound;
    if (config_.pfxLoginMinutes > 0) {
      std::optional<int64_t> last;
      code = store_.LastLogin(*user, request.client, last);
      if (code != rc::kOk) return Refusal(500, code, "certsrv");
      // With 10 minutes the limit is 600 seconds: a login exactly 600 seconds old still counts,
      // one of 601 does not. It must have come from the same client address.
      if (!last || *last < now - config_.pfxLoginMinutes * 60) {
        Response forbidden = HtmlPage(403, "403 Forbidden");
        forbidden.name = "certsrv";
        return forbidden;
      }
    }
    Response r;
    r.contentType = kPfxType;
    r.body = std::move(*pfx);
    r.name = "certsrv";
    return r;
  }

  static constexpr std::pair<std::string_view, Route> kRoutes[] = {
      {"GetVerifyData", Route::kVerifyData}, {"GetSealList", Route::kSealList},
      {"GetCurSeal", Route::kCurSeal},       {"SealLog", Route::kSealLog},
      {"GetDocID", Route::kDocId},           {"ServerTime", Route::kServerTime},
  };
  Route route = Route::kNone;
  std::string name;
  // "GetSealList.jsp" loses its 4-character suffix and has to equal a route name exactly, case
  // included. The log name is taken from the table, never from the client's path.
  if (rest.ends_with(config_.suffix)) {
    std::string_view stem = rest.substr(0, rest.size() - config_.suffix.size());
    for (const auto& [routeName, value] : kRoutes) {
      if (stem == routeName) {
        route = value;
        name = routeName;
      }
    }
  }
  if (route == Route::kNone) return Refusal(404, rc::kInvalidCommand, "unknown");

  // Answered before the POST check below, as this is the one named request read with GET and
  // without a form.
  if (route == Route::kServerTime) {
    if (!get) return Refusal(405, rc::kInvalidCommand, name);
    Response r;
    r.contentType = kTextType;
    r.body = EnvelopeBytes(rc::kOk, LocalTime(now, true));
    r.name = name;
    return r;
  }
  if (!post) return Refusal(405, rc::kInvalidCommand, name);
  std::optional<Form> form;
  if (!readForm(form)) return Refusal(400, rc::kBadPacket, name);

  Exchange exchange(config_, store_, Codec(), lockout_, seals_, *form, request, now);
  int32_t code = rc::kOk;
  switch (route) {
    case Route::kVerifyData: code = exchange.VerifyData(); break;
    case Route::kSealList: code = exchange.SealList(); break;
    case Route::kCurSeal: code = exchange.CurSeal(); break;
    case Route::kSealLog: code = exchange.SealLog(); break;
    case Route::kDocId: code = exchange.DocId(); break;
    case Route::kNone:
    case Route::kServerTime: break;
  }
  if (IsStorageFailure(code)) return Refusal(500, code, name);
  if (code != rc::kOk) return Refusal(200, code, name);
  Response r;
  r.contentType = kTextType;
  if (exchange.reply) {
    r.sharedBody = std::move(exchange.reply);
  } else {
    r.body = EnvelopeBytes(rc::kOk, exchange.payload);
  }
  r.name = name;
  return r;
}

// Returns a shared pointer, so a reply still being sent stays alive when Put clears the map.
std::shared_ptr<const std::vector<uint8_t>> SealReplyCache::Find(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = replies_.find(id);
  return it == replies_.end() ? nullptr : it->second;
}

void SealReplyCache::Put(const std::string& id, std::shared_ptr<const std::vector<uint8_t>> reply) {
  std::lock_guard lock(mutex_);
  if (bytes_ + reply->size() > kMaxBytes) {
    replies_.clear();
    bytes_ = 0;
  }
  if (reply->size() > kMaxBytes) return;
  // Two threads may miss the same id and both call Put. try_emplace keeps the first reply, and
  // bytes_ grows only for an added entry, so the total matches the map.
  auto [it, added] = replies_.try_emplace(id, std::move(reply));
  if (added) bytes_ += it->second->size();
}

}  // namespace velumar::server
