/*
 * Runs the back office next to a main server. takeBackOfficeOptions strips its options from argv;
 * start parses the fail rules, opens the record store and binds one HTTP server each for core,
 * logs and support, each listening on its own thread and passing every GET, POST, PUT and DELETE
 * to Impl::dispatch with its service name. registerOn adds control routes and the postal-code
 * lookup to the main server, sharing the same Impl state: request log, fail rules and store, each
 * behind its own lock. onPortal updates scanner records from portal requests. The destructor stops
 * all servers and then joins their threads.
 */
#include "BackOfficeServiceImpl.h"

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

// Options are removed from argv in place and the rest keep their order, so "prog --core-port 8080
// -v" becomes "prog -v" with argc 2. Only --backoffice-any-scanner takes no value.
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
      // Only the rule text is kept here; start parses it again into d->rules.
      options.failRules.push_back(v);
    } else {
      const auto n = number(v);
      // Any number up to 65535 is accepted; 0 requests an ephemeral port.
      if (!n || *n > 65535) {
        error = "bad port for " + a;
        return false;
      }
      (a == "--core-port" ? options.corePort : a == "--logs-port" ? options.logsPort : options.supportPort) = int(*n);
    }
  }
  argc = out;
  // This keeps argv null-terminated at its new length.
  argv[argc] = nullptr;
  return true;
}

BackOfficeService::BackOfficeService() : d(std::make_unique<Impl>()) {}
BackOfficeService::~BackOfficeService() {
  // Servers are stopped before joining, because each thread stays in listen_after_bind until its
  // server stops.
  for (auto &s : d->servers) s->stop();
  for (auto &t : d->threads)
    if (t.joinable()) t.join();
}

bool BackOfficeService::start(const BackOfficeOptions &options, const std::string &host, std::string &error) {
  for (const auto &text : options.failRules) {
    // Rules are parsed before the store opens, and the first bad rule makes start fail.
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
    // With 0 the server picks a free port and bind_to_any_port returns it. With a fixed port the
    // result is that port, or -1 on failure.
    const int port = wanted == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, wanted) ? wanted : -1);
    if (port <= 0) {
      error = "cannot bind " + host;
      error += ":" + std::to_string(wanted) + " for the back office " + service;
      return false;
    }
    std::string line = "backoffice " + service;
    line += " " + host + ":" + std::to_string(port);
    // The line logs the actual port, which is the only way to learn an ephemeral one.
    RequestLog::line(line);
    // The raw pointer is taken before the unique_ptr moves into servers. The vector owns the
    // server until the destructor, so the thread's pointer stays valid.
    httplib::Server *raw = server.get();
    d->servers.push_back(std::move(server));
    d->threads.emplace_back([raw] { raw->listen_after_bind(); });
  }
  return true;
}

void BackOfficeService::registerOn(httplib::Server &server) {
  // Handlers capture the Impl pointer, so they are usable only while this service exists.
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
    // The body is parsed before taking the lock. Bad JSON gives 400, and a collection not already
    // in the store gives 404.
    auto parsed = JsonRead::ParseOrdered(req.body);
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
    // The request is logged first and its final status is patched in later. A fail rule replaces
    // the answer only when applyRule returns true.
    const size_t at = impl->record("cep", req);
    if (const auto rule = impl->takeRule(req); rule && impl->applyRule(*rule, res)) {
      impl->setStatus(at, res.status);
      return;
    }
    const std::string digits = req.matches[1];
    // Exactly 8 digits are required. "01310100" becomes cep "01310-100", then the entry's fields
    // are merged in, and an entry field named cep would overwrite it.
    if (digits.size() != 8 || !number(digits)) {
      res.status = 400;
      res.set_content("<html><body>Bad Request</body></html>", "text/html");
    } else {
      auto lock = impl->store.lock();
      const json *entry = impl->store.find("ceps", digits);
      if (!entry) {
        // An unknown code answers 200 with {"erro":true}, not 404.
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
  // Only a numeric nrserie on a termo_uso_ide path with cmd=set, or on a confirma_log_enabled
  // path, changes anything. termo wins if both match, and unknown scanners are ignored.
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
