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

namespace {

using json = BackOfficeStore::json;
using Segments = std::vector<std::string>;

// ---------------------------------------------------------------- small helpers

Segments split(const std::string &path) {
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

std::optional<long long> number(const std::string &s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(s);
}

std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string nowUtc() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

void envelope(httplib::Response &res, int status, const json &first) {
  res.status = status;
  res.set_content(json{{"result", json::array({first})}}.dump(), "application/json");
}

void jsonReply(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::string digitsOf(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string text(const json &record, const char *member) {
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
  int used = 0;
};

// Bodies generated on request are bounded so a typo cannot exhaust the stand-in.
constexpr long long kMaxGenerated = 1LL << 30;

std::optional<long long> generatedSize(const std::string &kind, const char *prefix) {
  const std::string p = prefix;
  if (kind.rfind(p, 0) != 0) return std::nullopt;
  const auto n = number(kind.substr(p.size()));
  if (!n || *n <= 0 || *n > kMaxGenerated) return std::nullopt;
  return n;
}

bool isBodyKind(const std::string &kind) {
  return kind.rfind("text:", 0) == 0 || generatedSize(kind, "nested:") || generatedSize(kind, "big:");
}

// "404/nested:100000" -> 404 and "nested:100000"; a body kind alone answers 200.
std::optional<std::pair<int, std::string>> statusAndBody(const std::string &kind) {
  if (isBodyKind(kind)) return std::make_pair(200, kind);
  const auto slash = kind.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto status = number(kind.substr(0, slash));
  const std::string body = kind.substr(slash + 1);
  if (!status || *status < 100 || *status > 599 || !isBodyKind(body)) return std::nullopt;
  return std::make_pair(int(*status), body);
}

// {"result":[[[...]]]}: the envelope with its first element nested depth arrays deep.
std::string nestedBody(long long depth) {
  std::string body = "{\"result\":";
  body.append(size_t(depth), '[');
  body.append(size_t(depth), ']');
  body += '}';
  return body;
}

// {"result":["xxx..."]} of exactly bytes bytes (at least the envelope itself).
std::string bigBody(long long bytes) {
  const std::string head = "{\"result\":[\"", tail = "\"]}";
  const size_t fill = size_t(bytes) > head.size() + tail.size() ? size_t(bytes) - head.size() - tail.size() : 0;
  std::string body = head;
  body.append(fill, 'x');
  body += tail;
  return body;
}

std::optional<FailRule> parseFailRule(const std::string &text, std::string &error) {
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
  if (const auto at = r.kind.rfind('@'); at != std::string::npos) {
    if (const auto n = number(r.kind.substr(at + 1))) {
      r.times = int(*n);
      r.kind.resize(at);
    }
  }
  const bool known = number(r.kind) || r.kind == "vazio" || r.kind == "erro" || r.kind == "notjson" ||
                     r.kind == "hang" || r.kind.rfind("delay:", 0) == 0 || statusAndBody(r.kind);
  if (!known) {
    error = "unknown api fail kind: " + text;
    return std::nullopt;
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------- options

const char *backOfficeUsage() {
  return "back office: --core-port N --logs-port N --support-port N (0: ephemeral, the default)\n"
         "  --backoffice-seed FILE    initial records (customers, companies, scanners, logZips, ceps)\n"
         "  --backoffice-data DIR     keep the records in DIR/backoffice.sqlite across restarts\n"
         "  --backoffice-any-scanner  a scanner unknown at its login is registered (logs off, terms \"A\",\n"
         "      consumer type 1, no customer)\n"
         "  --api-fail METHOD:PATH=KIND[@TIMES]  METHOD * for any, PATH a prefix such as Account/Login/;\n"
         "      KIND: a status (500), vazio, erro, notjson, hang, delay:MS, or a body: text:BODY,\n"
         "      nested:DEPTH ({\"result\":[[[...]]]} with DEPTH arrays), big:BYTES ({\"result\":[\"xxx...\"]});\n"
         "      a body answers 200, or the status before a slash: 404/nested:100000, 200/text:{}\n"
         "  control on the main port: GET /backoffice/log, POST /backoffice/log/clear, POST /backoffice/fail\n"
         "  (body: a rule), POST /backoffice/fail/clear, GET /backoffice/store,\n"
         "  PUT /backoffice/store/COLLECTION/KEY (body: the record); postal codes: GET /cep/DIGITS/json/\n";
}

bool takeBackOfficeOptions(int &argc, char **argv, BackOfficeOptions &options, std::string &error) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--backoffice-any-scanner") {
      options.anyScanner = true;
      continue;
    }
    const bool ours = a == "--core-port" || a == "--logs-port" || a == "--support-port" || a == "--backoffice-seed" ||
                      a == "--backoffice-data" || a == "--api-fail";
    if (!ours) {
      argv[out++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) {
      error = "missing value for " + a;
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--backoffice-seed") {
      options.seedFile = v;
    } else if (a == "--backoffice-data") {
      options.dataDir = v;
    } else if (a == "--api-fail") {
      std::string e;
      if (!parseFailRule(v, e)) {
        error = e;
        return false;
      }
      options.failRules.push_back(v);
    } else {
      const auto n = number(v);
      if (!n || *n > 65535) {
        error = "bad port for " + a;
        return false;
      }
      (a == "--core-port" ? options.corePort : a == "--logs-port" ? options.logsPort : options.supportPort) = int(*n);
    }
  }
  argc = out;
  argv[argc] = nullptr;
  return true;
}

// ---------------------------------------------------------------- the service

struct BackOfficeService::Impl {
  BackOfficeStore store;
  std::mutex logMutex;
  json log = json::array();
  std::mutex ruleMutex;
  std::vector<FailRule> rules;
  std::mutex tokenMutex;
  std::map<std::string, long long> tokens;  // issued token -> serial
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  bool anyScanner = false;

  using Handler = std::function<void(const Segments &args, const httplib::Request &, httplib::Response &)>;
  struct Route {
    std::string service, method;
    Segments pattern;  // "*" matches one segment
    bool needsToken;
    Handler handler;
  };
  std::vector<Route> routes;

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
    if (index < log.size()) log[index]["status"] = status;
  }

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

  bool tokenValid(const httplib::Request &req) {
    if (!req.has_header("Authorization")) return false;
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (h.rfind(prefix, 0) != 0) return false;
    std::lock_guard<std::mutex> lock(tokenMutex);
    return tokens.count(h.substr(prefix.size())) > 0;
  }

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
      if (r.needsToken && !tokenValid(req)) {
        envelope(res, 401, "Acesso negado: token ausente ou inválido");
      } else {
        try {
          r.handler(args, req, res);
        } catch (const std::exception &e) {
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
    return {{"eMPRESA", company.value("empresa", json::object())},
            {"tELEFONES", company.value("telefones", json::array())},
            {"uUID", uuid},
            {"sERIE_REDUZIDO", serial}};
  }

  json *scanner(const std::string &serial) { return store.find("scanners", serial); }

  // The active company of a customer code, the newest one when there are several.
  std::pair<std::string, json *> companyOfCustomer(long long code) {
    std::pair<std::string, json *> found{{}, nullptr};
    long long best = -1;
    for (auto &[key, c] : store.collection("companies").items()) {
      const json &e = c.value("empresa", json::object());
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
    return ddd1 == ddd2 && digitsOf(n1) == digitsOf(n2);
  }

  // ---- routes

  void buildRoutes();
  json parseBody(const httplib::Request &req) {
    auto b = JsonRead::Parse(req.body);
    if (!b || !b->is_object()) throw std::runtime_error("o corpo não é um objeto JSON");
    return std::move(*b);
  }
};

void BackOfficeService::Impl::buildRoutes() {
  const std::string S = "support", C = "core", L = "logs";

  // ---- support platform
  route(S, "GET", "Account/Login/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          if (number(a[0]) && *number(a[0]) > 0 && !scanner(a[0]) && anyScanner)
            store.put("scanners", a[0],
                      {{"serial", *number(a[0])}, {"tipoConsumidor", 1}, {"logEnabled", false}, {"termo", "A"}});
          if (!number(a[0]) || !scanner(a[0])) return envelope(res, 200, "VAZIO");
          static std::mt19937_64 rng{std::random_device{}()};
          char buf[40];
          std::snprintf(buf, sizeof buf, "tk%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
          {
            std::lock_guard<std::mutex> t(tokenMutex);
            tokens[buf] = *number(a[0]);
          }
          res.status = 200;
          res.set_content(buf, "text/plain");
        });

  route(S, "GET", "Api/SA_EMPRESA/GetEmpresaByNrSerie/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          const long long id = sc ? sc->value("company", 0LL) : 0;
          json *company = id > 0 ? store.find("companies", std::to_string(id)) : nullptr;
          if (!company) return envelope(res, 404, "Nenhuma empresa cadastrada para o nr de série " + a[0]);
          jsonReply(res, 200, companyEnvelope(*company, *number(a[0]), text(*sc, "uuid")));
        });

  route(S, "GET", "Api/SA_EMPRESA/GetEmpresaByCodCliente/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          const auto code = number(a[0]);
          auto [key, company] = code ? companyOfCustomer(*code) : std::pair<std::string, json *>{{}, nullptr};
          if (!company) return envelope(res, 404, "Nenhuma empresa para o cliente " + a[0]);
          jsonReply(res, 200, companyEnvelope(*company, 0, ""));
        });

  route(S, "GET", "Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          const long long code = sc ? sc->value("customer", 0LL) : 0;
          json *cust = code > 0 ? store.find("customers", std::to_string(code)) : nullptr;
          if (!cust) return envelope(res, 404, "Cliente não encontrado para o nr de série " + a[0]);
          jsonReply(res, 200,
                    {{"eMPRESA", cust->value("cliente", json::object())},
                     {"tELEFONES", cust->value("telefones", json::array())},
                     {"sERIE_REDUZIDO", *number(a[0])}});
        });

  route(S, "POST", "Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/*/*/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          if (!number(a[0]) || !number(a[1]) || !store.find("companies", a[0]))
            return envelope(res, 404, "Empresa " + a[0] + " não encontrada");
          json sc = scanner(a[1]) ? *scanner(a[1]) : json{{"serial", *number(a[1])}};
          sc["company"] = *number(a[0]);
          sc["uuid"] = a[2];
          store.put("scanners", a[1], sc);
          envelope(res, 200, "OK");
        });

  route(S, "POST", "Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/*", true,
        [this](const Segments &a, const httplib::Request &req, httplib::Response &res) {
          const json phone = parseBody(req);
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          const long long code = sc ? sc->value("customer", 0LL) : 0;
          json *cust = code > 0 ? store.find("customers", std::to_string(code)) : nullptr;
          if (!cust) return envelope(res, 404, "Cliente não encontrado para o nr de série " + a[0]);
          const std::string ddd = text(phone, "dDD"), num = digitsOf(text(phone, "nUMBER"));
          if (ddd.empty() || num.size() < 8) return envelope(res, 400, "Telefone inválido");
          json c = *cust;
          for (const auto &t : c["telefones"])
            if (samePhone(text(t, "dDD"), text(t, "tELEFONE"), ddd, num)) return envelope(res, 201, "OK");
          c["telefones"].push_back({{"tELEFONE_FORMATADO", ""},
                                    {"iNFO_EXTRA", ""},
                                    {"nUM_LIG_OK", 0},
                                    {"dDD", ddd},
                                    {"cOD_PAIS", text(phone, "dDI")},
                                    {"cAD_DATA", today()},
                                    {"sTATUS", "A"},
                                    {"cOD_CLIENTE", code},
                                    {"cAD_HORA", ""},
                                    {"tIPO", ""},
                                    {"oRIGEM", text(phone, "oRIGEM")},
                                    {"tELEFONE", num}});
          store.put("customers", std::to_string(code), c);
          envelope(res, 201, "OK");
        });

  route(S, "PUT", "Api/SA_EMPRESA/v1/UpdateEmpresa", true,
        [this](const Segments &, const httplib::Request &req, httplib::Response &res) {
          const json body = parseBody(req);
          auto lock = store.lock();
          long long id = body.value("eMPRESA", json::object()).value("iD", 0LL);
          if (id <= 0) {
            // a workshop that typed its data before the company was known: the serial's company
            if (json *sc = scanner(std::to_string(body.value("sERIE_REDUZIDO", 0LL)))) id = sc->value("company", 0LL);
          }
          json *company = id > 0 ? store.find("companies", std::to_string(id)) : nullptr;
          if (!company) return envelope(res, 404, "Empresa não encontrada");
          json c = *company;
          json e = body.value("eMPRESA", json::object());
          e["iD"] = id;
          c["empresa"] = e;
          json tels = json::array();
          for (json t : body.value("tELEFONES", json::array())) {
            if (t.value("iD", 0LL) <= 0) t["iD"] = store.nextId("phone", nullptr);
            tels.push_back(t);
          }
          c["telefones"] = tels;
          store.put("companies", std::to_string(id), c);
          envelope(res, 200, "OK");
        });

  route(S, "PUT", "Api/SA_EMPRESA/v1/InativaEmpresa/*/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          if (!store.find("companies", a[0])) return envelope(res, 404, "Empresa " + a[0] + " não encontrada");
          if (json *sc = scanner(a[1]); sc && std::to_string(sc->value("company", 0LL)) == a[0]) {
            json s = *sc;
            s["company"] = 0;
            store.put("scanners", a[1], s);
          }
          envelope(res, 200, "OK");
        });

  route(S, "PUT", "Api/SA_EMPRESA/v1/SynchTels/*/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *company = store.find("companies", a[0]);
          json *cust = store.find("customers", a[1]);
          if (!company || !cust) return envelope(res, 404, "Empresa ou cliente não encontrado");
          json c = *company, k = *cust;
          auto has = [](const json &list, const char *dddM, const char *numM, const std::string &ddd,
                        const std::string &num) {
            for (const auto &t : list)
              if (samePhone(text(t, dddM), text(t, numM), ddd, num)) return true;
            return false;
          };
          for (const auto &t : k["telefones"]) {
            if (has(c["telefones"], "dDD", "telefone", text(t, "dDD"), text(t, "tELEFONE"))) continue;
            c["telefones"].push_back({{"iD", store.nextId("phone", nullptr)},
                                      {"dDI", text(t, "cOD_PAIS").empty() ? "+55" : text(t, "cOD_PAIS")},
                                      {"dDD", text(t, "dDD")},
                                      {"telefone", digitsOf(text(t, "tELEFONE"))},
                                      {"ult_Alteracao", today()},
                                      {"num_Lig_OK", t.value("nUM_LIG_OK", 0)},
                                      {"info_Extra", text(t, "iNFO_EXTRA")},
                                      {"origem", "Gerenciador"},
                                      {"sYNC_GERENCIADOR", "Sincronizado"}});
          }
          for (const auto &t : c["telefones"]) {
            if (has(k["telefones"], "dDD", "tELEFONE", text(t, "dDD"), text(t, "telefone"))) continue;
            k["telefones"].push_back({{"tELEFONE_FORMATADO", ""},
                                      {"iNFO_EXTRA", text(t, "info_Extra")},
                                      {"nUM_LIG_OK", t.value("num_Lig_OK", 0)},
                                      {"dDD", text(t, "dDD")},
                                      {"cOD_PAIS", text(t, "dDI")},
                                      {"cAD_DATA", today()},
                                      {"sTATUS", "A"},
                                      {"cOD_CLIENTE", k.value("cliente", json::object()).value("cOD_CLIENTE", 0)},
                                      {"cAD_HORA", ""},
                                      {"tIPO", ""},
                                      {"oRIGEM", text(t, "origem")},
                                      {"tELEFONE", digitsOf(text(t, "telefone"))}});
          }
          store.put("companies", a[0], c);
          store.put("customers", a[1], k);
          envelope(res, 200, "OK");
        });

  route(S, "POST", "Api/SA_EMPRESA/v1/CriaNovaEmpresa", true,
        [this](const Segments &, const httplib::Request &req, httplib::Response &res) {
          const json body = parseBody(req);
          auto lock = store.lock();
          const long long id = store.nextId("company", "companies");
          json e = body.value("eMPRESA", json::object());
          e["iD"] = id;
          json tels = json::array();
          for (json t : body.value("tELEFONES", json::array())) {
            t["iD"] = store.nextId("phone", nullptr);
            tels.push_back(t);
          }
          store.put("companies", std::to_string(id), {{"empresa", e}, {"telefones", tels}});
          envelope(res, 201, "OK");
        });

  route(S, "GET", "Api/GER_COMPACTFLASH/v1/GetTipoConsumidorByNrSerieReduzido/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          if (!sc) return envelope(res, 404, "Nr de série " + a[0] + " não encontrado");
          res.status = 200;
          res.set_content(std::to_string(sc->value("tipoConsumidor", 0)), "application/json");
        });

  route(S, "GET", "Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          if (!sc) return envelope(res, 404, "Nr de série " + a[0] + " não encontrado");
          res.status = 200;
          res.set_content(sc->value("logEnabled", false) ? "true" : "false", "application/json");
        });

  route(S, "GET", "Api/GER_LOG_ENABLED/GetStatusTermoUso/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          if (!sc) return envelope(res, 404, "Nr de série " + a[0] + " não encontrado");
          jsonReply(res, 200, json(text(*sc, "termo")));
        });

  route(S, "POST", "Lead/v1/SendClientLead/*/*/*/*/*/*/*/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          const long long n = store.nextId("lead", "leads");
          store.put("leads", std::to_string(n),
                    {{"ddi", a[0]},
                     {"ddd", a[1]},
                     {"numero", a[2]},
                     {"ddiVenda", a[3]},
                     {"dddVenda", a[4]},
                     {"venda", a[5]},
                     {"serial", a[6]},
                     {"origem", a[7]}});
          envelope(res, 200, "OK");
        });

  // ---- core API
  route(C, "POST", "v1/GER_CF_HIST_VTIDE_USO/v2/PostByNrSerieReduzidoAndUuid/*/*/*/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          const long long n = store.nextId("history", "history");
          store.put(
              "history", std::to_string(n),
              {{"serial", a[0]}, {"uuid", a[1]}, {"servicePack", a[2]}, {"versao", a[3]}, {"dataHora", nowUtc()}});
          envelope(res, 200, "OK");
        });

  route(C, "GET", "v1/GER_LOG_ENABLED/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          if (!sc) return envelope(res, 200, "VAZIO");
          envelope(res, 200,
                   {{"sTATUS_TERMOIDE", text(*sc, "termo")},
                    {"sTATUS", sc->value("logEnabled", false) ? "A" : "I"},
                    {"cONFIRMADO", text(*sc, "confirmado").empty() ? "N" : text(*sc, "confirmado")},
                    {"dATA_HORA_TERMOIDE", sc->contains("termoData") ? (*sc)["termoData"] : json(nullptr)},
                    {"dATA_HORA", nowUtc()},
                    {"nR_SERIE", *number(a[0])}});
        });

  // ---- log-archive API: replies are bare JSON values
  route(L, "POST", "Api/GER_LOG_ZIP/Post", false,
        [this](const Segments &, const httplib::Request &req, httplib::Response &res) {
          json r = parseBody(req);
          auto lock = store.lock();
          const long long id = store.nextId("logZip", "logZips");
          r["iD"] = id;
          store.put("logZips", std::to_string(id), r);
          jsonReply(res, 200, id);
        });

  route(L, "PUT", "Api/GER_LOG_ZIP/Put", false,
        [this](const Segments &, const httplib::Request &req, httplib::Response &res) {
          const json r = parseBody(req);
          auto lock = store.lock();
          const std::string key = std::to_string(r.value("iD", 0LL));
          if (!store.find("logZips", key)) return jsonReply(res, 200, false);
          store.put("logZips", key, r);
          jsonReply(res, 200, true);
        });

  route(L, "DELETE", "Api/GER_LOG_ZIP/Delete/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          if (!store.find("logZips", a[0])) return jsonReply(res, 200, false);
          store.erase("logZips", a[0]);
          jsonReply(res, 200, true);
        });
}

BackOfficeService::BackOfficeService() : d(std::make_unique<Impl>()) {}
BackOfficeService::~BackOfficeService() {
  for (auto &s : d->servers) s->stop();
  for (auto &t : d->threads)
    if (t.joinable()) t.join();
}

bool BackOfficeService::start(const BackOfficeOptions &options, const std::string &host, std::string &error) {
  for (const auto &text : options.failRules) {
    if (auto r = parseFailRule(text, error))
      d->rules.push_back(*r);
    else
      return false;
  }
  if (!d->store.open(options.seedFile, options.dataDir, error)) return false;
  d->anyScanner = options.anyScanner;
  const std::pair<const char *, int> ports[] = {
      {"core", options.corePort}, {"logs", options.logsPort}, {"support", options.supportPort}};
  for (const auto &[name, wanted] : ports) {
    auto server = std::make_unique<httplib::Server>();
    const std::string service = name;
    auto handler = [this, service](const httplib::Request &req, httplib::Response &res) {
      d->dispatch(service, req, res);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    const int port = wanted == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, wanted) ? wanted : -1);
    if (port <= 0) {
      error = "cannot bind " + host + ":" + std::to_string(wanted) + " for the back office " + service;
      return false;
    }
    RequestLog::line("backoffice " + service + " " + host + ":" + std::to_string(port));
    httplib::Server *raw = server.get();
    d->servers.push_back(std::move(server));
    d->threads.emplace_back([raw] { raw->listen_after_bind(); });
  }
  return true;
}

void BackOfficeService::registerOn(httplib::Server &server) {
  Impl *impl = d.get();
  server.Get("/backoffice/log", [impl](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(impl->logMutex);
    jsonReply(res, 200, impl->log);
  });
  server.Post("/backoffice/log/clear", [impl](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(impl->logMutex);
    impl->log = json::array();
    res.status = 204;
  });
  server.Post("/backoffice/fail", [impl](const httplib::Request &req, httplib::Response &res) {
    std::string error;
    auto rule = parseFailRule(req.body, error);
    if (!rule) {
      res.status = 400;
      res.set_content(error, "text/plain");
      return;
    }
    std::lock_guard<std::mutex> lock(impl->ruleMutex);
    impl->rules.push_back(*rule);
    res.status = 204;
  });
  server.Post("/backoffice/fail/clear", [impl](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(impl->ruleMutex);
    impl->rules.clear();
    res.status = 204;
  });
  server.Get("/backoffice/store", [impl](const httplib::Request &, httplib::Response &res) {
    auto lock = impl->store.lock();
    jsonReply(res, 200, impl->store.all());
  });
  server.Put(R"(/backoffice/store/(\w+)/([^/]+))", [impl](const httplib::Request &req, httplib::Response &res) {
    const std::string collection = req.matches[1];
    auto parsed = JsonRead::Parse(req.body);
    if (!parsed) {
      res.status = 400;
      return;
    }
    json record = std::move(*parsed);
    auto lock = impl->store.lock();
    if (!impl->store.all().contains(collection)) {
      res.status = 404;
      return;
    }
    impl->store.put(collection.c_str(), req.matches[2], record);
    res.status = 204;
  });

  // The public postal-code lookup: GET /cep/NNNNNNNN/json/.
  server.Get(R"(/cep/([^/]*)/json/?)", [impl](const httplib::Request &req, httplib::Response &res) {
    const size_t at = impl->record("cep", req);
    if (const auto rule = impl->takeRule(req); rule && impl->applyRule(*rule, res)) {
      impl->setStatus(at, res.status);
      return;
    }
    const std::string digits = req.matches[1];
    if (digits.size() != 8 || !number(digits)) {
      res.status = 400;
      res.set_content("<html><body>Bad Request</body></html>", "text/html");
    } else {
      auto lock = impl->store.lock();
      const json *entry = impl->store.find("ceps", digits);
      if (!entry) {
        jsonReply(res, 200, {{"erro", true}});
      } else {
        json reply = {{"cep", digits.substr(0, 5) + "-" + digits.substr(5)}};
        for (const auto &[k, v] : entry->items()) reply[k] = v;
        res.status = 200;
        res.set_content(reply.dump(2), "application/json; charset=utf-8");
      }
    }
    impl->setStatus(at, res.status);
  });
}

void BackOfficeService::onPortal(const httplib::Request &req) {
  const std::string serial = req.get_param_value("nrserie");
  if (!number(serial)) return;
  const bool termo = req.path.find("termo_uso_ide") != std::string::npos && req.get_param_value("cmd") == "set";
  const bool confirma = req.path.find("confirma_log_enabled") != std::string::npos;
  if (!termo && !confirma) return;
  auto lock = d->store.lock();
  json *sc = d->store.find("scanners", serial);
  if (!sc) return;
  json s = *sc;
  if (termo) {
    s["termo"] = req.get_param_value("value");
    s["termoData"] = nowUtc();
  } else {
    s["confirmado"] = "S";
  }
  d->store.put("scanners", serial, s);
}
