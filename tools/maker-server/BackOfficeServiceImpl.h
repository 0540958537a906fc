/*
 * Shared state and helpers behind the back office's setup and its route handlers: path splitting,
 * digit checks, dates, and JSON replies wrapped as {"result":[...]}. Fail rules parsed from
 * "METHOD:PATH=KIND[@TIMES]" are checked before routing. dispatch logs each request, lets the
 * first matching rule answer it (or only delay it), and otherwise walks the route table by
 * service, method and segment pattern, checks the bearer token where a route needs one, and runs
 * the handler, turning exceptions into 400. Each log entry starts with status 0 and gets its
 * status once a reply is set. The log, the rules and the tokens each have their own mutex.
 */
#pragma once
// The back office's service state and the helpers its setup and its route handlers share; private
// to the stand-in (BackOfficeService.cpp, BackOfficeRoutes.cpp).
#include "BackOfficeService.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "BackOfficeStore.h"
#include "RequestLog.h"
#include "base/JsonRead.h"

namespace backoffice {

using json = BackOfficeStore::json;
using Segments = std::vector<std::string>;

// ---------------------------------------------------------------- small helpers

inline Segments split(const std::string &path) {
  // Splits on every '/' and keeps the empty segments a doubled slash makes. For example, "/a//b/"
  // first gives "", "a", "", "b", "". Trimming one empty segment at each end then leaves "a", "",
  // "b". Both "" and "/" give no segments.
  Segments out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  // "/a/b/" and "/a/b" are the same resource
  if (!out.empty() && out.front().empty()) out.erase(out.begin());
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Only plain decimal digits are accepted, with no sign. The 18-digit cap keeps std::stoll inside
// long long. Empty input gives nullopt.
inline std::optional<long long> number(const std::string &s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(s);
}

// Local calendar date as "YYYY-MM-DD".
inline std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// UTC time with the milliseconds always written as ".000" and a trailing "Z".
inline std::string nowUtc() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// Puts a single value into the reply envelope. A message string becomes {"result":["message"]}
// with the given status.
inline void envelope(httplib::Response &res, int status, const json &first) {
  res.status = status;
  res.set_content(json{{"result", json::array({first})}}.dump(), "application/json");
}

inline void jsonReply(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Keeps only the digits, so "(12) 3456-7890" becomes "123456789 0" without the space, that is
// "1234567890".
inline std::string digitsOf(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// A missing or null member reads as "". A non-string value comes back as its JSON text, so 5 gives
// "5" and true gives "true".
inline std::string text(const json &record, const char *member) {
  const auto it = record.find(member);
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// ---------------------------------------------------------------- failures on request

struct FailRule {
  std::string method;  // "*" for any
  std::string path;    // prefix of the path without its leading "/"
  // a status number, vazio, erro, notjson, hang, delay:MS, or a body (text:BODY, nested:DEPTH,
  // big:BYTES), alone (status 200) or after a status and a slash (404/nested:100000)
  std::string kind;
  int times = 0;  // 0: every matching request
  // Counts how many requests this rule has answered. takeRule raises it under ruleMutex and
  // compares it with times.
  int used = 0;
};

// Bodies generated on request are bounded so a typo cannot exhaust the stand-in.
constexpr long long kMaxGenerated = 1LL << 30;

// The kind must start with the prefix, followed by a positive size of at most kMaxGenerated.
// "big:0", "big:" and "big:2000000000" all give nullopt.
inline std::optional<long long> generatedSize(const std::string &kind, const char *prefix) {
  const std::string p = prefix;
  if (kind.rfind(p, 0) != 0) return std::nullopt;
  const auto n = number(kind.substr(p.size()));
  if (!n || *n <= 0 || *n > kMaxGenerated) return std::nullopt;
  return n;
}

// Any "text:" body is accepted, even an empty one. The nested and big kinds also need a valid
// size.
inline bool isBodyKind(const std::string &kind) {
  return kind.rfind("text:", 0) == 0 || generatedSize(kind, "nested:") || generatedSize(kind, "big:");
}

// "404/nested:100000" -> 404 and "nested:100000"; a body kind alone answers 200.
inline std::optional<std::pair<int, std::string>> statusAndBody(const std::string &kind) {
  // A kind that is itself a body answers with status 200.
  if (isBodyKind(kind)) return std::make_pair(200, kind);
  // Otherwise the kind needs a status from 100 to 599 before the slash and a body kind after it.
  // "404/nested:100000" gives (404, "nested:100000"), while "404/vazio" and "99/text:x" give
  // nullopt.
  const auto slash = kind.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto status = number(kind.substr(0, slash));
  const std::string body = kind.substr(slash + 1);
  if (!status || *status < 100 || *status > 599 || !isBodyKind(body)) return std::nullopt;
  return std::make_pair(int(*status), body);
}

// {"result":[[[...]]]}: the envelope with its first element nested depth arrays deep.
inline std::string nestedBody(long long depth) {
  // Depth 3 yields {"result":[[[]]]}: the outermost of the three arrays is the result array
  // itself.
  std::string body = "{\"result\":";
  body.append(size_t(depth), '[');
  body.append(size_t(depth), ']');
  body += '}';
  return body;
}

// {"result":["xxx..."]} of exactly bytes bytes (at least the envelope itself).
inline std::string bigBody(long long bytes) {
  const std::string head = "{\"result\":[\"", tail = "\"]}";
  // The head is 12 bytes and the tail 3, so the envelope alone is 15 bytes. A request of 20 bytes
  // adds 5 'x'. Anything under 15 still returns the full 15-byte envelope.
  const size_t fill = size_t(bytes) > head.size() + tail.size() ? size_t(bytes) - head.size() - tail.size() : 0;
  std::string body = head;
  body.append(fill, 'x');
  body += tail;
  return body;
}

// The '=' is searched for only after the first colon. The method must not be empty. Leading
// slashes are stripped from the path. For example, "GET:/api/x=404@2" gives method GET, path
// "api/x", kind "404" and times 2.
inline std::optional<FailRule> parseFailRule(const std::string &text, std::string &error) {
  const auto colon = text.find(':');
  const auto eq = text.find('=', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || eq == std::string::npos || colon == 0) {
    error = "api fail rule must be METHOD:PATH=KIND[@TIMES]: " + text;
    return std::nullopt;
  }
  FailRule r;
  r.method = text.substr(0, colon);
  r.path = text.substr(colon + 1, eq - colon - 1);
  while (!r.path.empty() && r.path.front() == '/') r.path.erase(0, 1);
  r.kind = text.substr(eq + 1);
  // The '@' suffix is taken as a count only when digits follow it. Otherwise it stays in the kind,
  // as in "text:a@b".
  if (const auto at = r.kind.rfind('@'); at != std::string::npos) {
    if (const auto n = number(r.kind.substr(at + 1))) {
      r.times = int(*n);
      r.kind.resize(at);
    }
  }
  // "delay:" is accepted with any suffix here. If the suffix is not a number, applyRule sleeps 0
  // ms.
  const bool known = number(r.kind) || r.kind == "vazio" || r.kind == "erro" || r.kind == "notjson" ||
                     r.kind == "hang" || r.kind.rfind("delay:", 0) == 0 || statusAndBody(r.kind);
  if (!known) {
    error = "unknown api fail kind: " + text;
    return std::nullopt;
  }
  return r;
}
}  // namespace backoffice

// private to the stand-in's two service files
using namespace backoffice;  // NOLINT(google-build-using-namespace)

// ---------------------------------------------------------------- the service

struct BackOfficeService::Impl {
  // Records that the route handlers read and change.
  BackOfficeStore store;
  std::mutex logMutex;
  // Append-only array of request entries in arrival order, guarded by logMutex.
  json log = json::array();
  std::mutex ruleMutex;
  std::vector<FailRule> rules;
  std::mutex tokenMutex;
  // Bearer tokens that tokenValid accepts, guarded by tokenMutex.
  std::map<std::string, long long> tokens;  // issued token -> serial
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  bool anyScanner = false;

  using Handler = std::function<void(const Segments &args, const httplib::Request &, httplib::Response &)>;
  // A route matches only requests dispatched for the same service name. The segments matched by
  // "*" are passed to the handler as args, in order.
  struct Route {
    std::string service, method;
    Segments pattern;  // "*" matches one segment
    bool needsToken;
    Handler handler;
  };
  std::vector<Route> routes;

  // dispatch reads routes without a lock, so the table must be complete before requests arrive. It
  // is filled at construction.
  Impl() { buildRoutes(); }

  void route(const std::string &service, const std::string &method, const std::string &pattern, bool needsToken,
             Handler h) {
    routes.push_back({service, method, split(pattern), needsToken, std::move(h)});
  }

  // ---- request log and failures

  size_t record(const std::string &service, const httplib::Request &req) {
    json entry = {{"service", service},
                  {"method", req.method},
                  {"target", req.target},
                  {"path", req.path},
                  {"authorization",
                   req.has_header("Authorization") ? json(req.get_header_value("Authorization")) : json(nullptr)},
                  {"contentType", req.get_header_value("Content-Type")},
                  {"body", req.body},
                  {"status", 0}};
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(std::move(entry));
    return log.size() - 1;
  }

  void setStatus(size_t index, int status) {
    std::lock_guard<std::mutex> lock(logMutex);
    // The index is checked against the current size, so a stale index changes nothing.
    if (index < log.size()) log[index]["status"] = status;
  }

  // Rules are tried in order and the first usable one wins. Its path is compared as a prefix of
  // the request path without its leading '/', so an empty rule path matches every request. An
  // exhausted rule is skipped, which lets a later rule take over. The returned copy is taken after
  // the use is counted.
  std::optional<FailRule> takeRule(const httplib::Request &req) {
    std::lock_guard<std::mutex> lock(ruleMutex);
    const std::string path = req.path.empty() ? std::string() : req.path.substr(1);
    for (auto &r : rules) {
      if (r.method != "*" && r.method != req.method) continue;
      if (path.rfind(r.path, 0) != 0) continue;
      if (r.times > 0 && r.used >= r.times) continue;
      ++r.used;
      return r;
    }
    return std::nullopt;
  }

  // True when the rule answered the request (the handler is not to run).
  static bool applyRule(const FailRule &r, httplib::Response &res) {
    // A bare number such as "503" answers the error envelope with that status.
    if (const auto status = number(r.kind)) {
      envelope(res, int(*status), "Falha simulada");
    } else if (r.kind == "vazio") {
      envelope(res, 200, "VAZIO");
    } else if (r.kind == "erro") {
      envelope(res, 200, "ERRO");
    } else if (r.kind == "notjson") {
      res.status = 200;
      res.set_content("<html><body>Servico temporariamente indisponivel</body></html>", "text/html");
    } else if (r.kind == "hang") {
      // the reply never comes; the process ends with its control line
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (r.kind.rfind("delay:", 0) == 0) {
      // Only the delay kind returns false, so the request goes on to normal routing after the
      // sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(number(r.kind.substr(6)).value_or(0)));
      return false;
    } else if (const auto sb = statusAndBody(r.kind)) {
      const auto &[status, body] = *sb;
      res.status = status;
      if (const auto depth = generatedSize(body, "nested:"))
        res.set_content(nestedBody(*depth), "application/json");
      else if (const auto bytes = generatedSize(body, "big:"))
        res.set_content(bigBody(*bytes), "application/json");
      else
        res.set_content(body.substr(5), "text/plain");
    }
    return true;
  }

  // The header must begin with "Bearer " exactly, case included. The remainder must be an issued
  // token.
  bool tokenValid(const httplib::Request &req) {
    if (!req.has_header("Authorization")) return false;
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (h.rfind(prefix, 0) != 0) return false;
    std::lock_guard<std::mutex> lock(tokenMutex);
    return tokens.count(h.substr(prefix.size())) > 0;
  }

  // The request is logged before any rule is applied, so rule-answered and unmatched requests also
  // show up in the log.
  void dispatch(const std::string &service, const httplib::Request &req, httplib::Response &res) {
    const size_t at = record(service, req);
    RequestLog::line("api " + service + " " + req.method + " " + req.path);
    if (const auto rule = takeRule(req)) {
      if (applyRule(*rule, res)) {
        setStatus(at, res.status);
        return;
      }
    }
    const Segments segs = split(req.path);
    for (const auto &r : routes) {
      // A route must have the same number of segments as the request. Literal segments must be
      // equal exactly. The first matching route wins.
      if (r.service != service || r.method != req.method || r.pattern.size() != segs.size()) continue;
      Segments args;
      bool match = true;
      for (size_t i = 0; i < segs.size() && match; ++i) {
        if (r.pattern[i] == "*")
          args.push_back(segs[i]);
        else
          match = r.pattern[i] == segs[i];
      }
      if (!match) continue;
      // The token is checked only after a route matches. An unknown path without a token therefore
      // gets 404, while a known path without one gets 401.
      if (r.needsToken && !tokenValid(req)) {
        envelope(res, 401, "Acesso negado: token ausente ou inválido");
      } else {
        try {
          r.handler(args, req, res);
        } catch (const std::exception &e) {
          // Any std::exception from a handler, including parseBody's, becomes a 400 envelope
          // carrying the exception's message.
          envelope(res, 400, std::string("Requisição inválida: ") + e.what());
        }
      }
      setStatus(at, res.status);
      return;
    }
    envelope(res, 404, "Recurso não encontrado");
    setStatus(at, res.status);
  }

  // ---- record shapes

  json companyEnvelope(const json &company, long long serial, const std::string &uuid) {
    // A missing empresa becomes {} and missing telefones become [].
    return {{"eMPRESA", company.value("empresa", json::object())},
            {"tELEFONES", company.value("telefones", json::array())},
            {"uUID", uuid},
            {"sERIE_REDUZIDO", serial}};
  }

  // Returns a pointer into the store's ordered JSON, which later insertions into the same
  // collection may invalidate.
  json *scanner(const std::string &serial) { return store.find("scanners", serial); }

  // The active company of a customer code, the newest one when there are several.
  std::pair<std::string, json *> companyOfCustomer(long long code) {
    std::pair<std::string, json *> found{{}, nullptr};
    long long best = -1;
    for (auto &[key, c] : store.collection("companies").items()) {
      const json &e = c.value("empresa", json::object());
      // A company whose "ativo" is missing counts as active; only "N" excludes it. Of the matching
      // companies, the highest iD wins, so with active iDs 3 and 7 the result is 7. With no match,
      // the key is empty and the pointer is null.
      if (e.value("cod_Brixmont", 0LL) != code || text(e, "ativo") == "N") continue;
      const long long id = e.value("iD", 0LL);
      if (id > best) {
        best = id;
        found = {key, &c};
      }
    }
    return found;
  }

  static bool samePhone(const std::string &ddd1, const std::string &n1, const std::string &ddd2,
                        const std::string &n2) {
    // The area codes must be equal exactly. The numbers are compared by their digits only, so
    // "3456-7890" equals "34567890".
    return ddd1 == ddd2 && digitsOf(n1) == digitsOf(n2);
  }

  // ---- routes

  void buildRoutes();
  json parseBody(const httplib::Request &req) {
    auto b = JsonRead::ParseOrdered(req.body);
    // An unreadable body or a non-object body throws, and dispatch turns that into a 400 reply.
    if (!b || !b->is_object()) throw std::runtime_error("o corpo não é um objeto JSON");
    return std::move(*b);
  }
};
