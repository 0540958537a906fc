// The back office's route handlers: the support platform, the core API and the log-archive API.
#include "BackOfficeServiceImpl.h"

void BackOfficeService::Impl::buildRoutes() {
  const std::string S = "support", C = "core", L = "logs";

  // ---- support platform
  route(S, "GET", "Account/Login/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          // With anyScanner set, a positive numeric serial not yet in the store is registered with
          // default fields and no customer, and the login then goes on.
          if (number(a[0]) && *number(a[0]) > 0 && !scanner(a[0]) && anyScanner)
            store.put("scanners", a[0],
                      {{"serial", *number(a[0])}, {"tipoConsumidor", 1}, {"logEnabled", false}, {"termo", "A"}});
          // A non-numeric or unknown serial gets the "VAZIO" envelope with status 200 rather than
          // an error status.
          if (!number(a[0]) || !scanner(a[0])) return envelope(res, 200, "VAZIO");
          static std::mt19937_64 rng{std::random_device{}()};
          char buf[40];
          // The token is "tk" plus two 16-digit hex numbers, 34 characters, which fits the 40-byte
          // buffer with its terminator.
          std::snprintf(buf, sizeof buf, "tk%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
          {
            std::lock_guard<std::mutex> t(tokenMutex);
            // Each login maps a fresh token to the serial number. Tokens from earlier logins are
            // not removed here.
            tokens[buf] = *number(a[0]);
          }
          res.status = 200;
          res.set_content(buf, "text/plain");
        });

  route(S, "GET", "Api/SA_EMPRESA/GetEmpresaByNrSerie/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          // A scanner with no company field, or company 0, gets the same 404 as an unknown serial.
          const long long id = sc ? sc->value("company", 0LL) : 0;
          json *company = id > 0 ? store.find("companies", std::to_string(id)) : nullptr;
          if (!company) return envelope(res, 404, "Nenhuma empresa cadastrada para o nr de série " + a[0]);
          jsonReply(res, 200, companyEnvelope(*company, *number(a[0]), text(*sc, "uuid")));
        });

  route(S, "GET", "Api/SA_EMPRESA/GetEmpresaByCodCliente/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          const auto code = number(a[0]);
          // A non-numeric customer code skips the lookup and ends in the 404.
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
          // The reply combines the customer's cliente object, its phone list and the numeric
          // serial.
          jsonReply(res, 200,
                    {{"eMPRESA", cust->value("cliente", json::object())},
                     {"tELEFONES", cust->value("telefones", json::array())},
                     {"sERIE_REDUZIDO", *number(a[0])}});
        });

  route(S, "POST", "Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/*/*/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          // The company must already exist and both the company and the serial must be numeric.
          if (!number(a[0]) || !number(a[1]) || !store.find("companies", a[0]))
            return envelope(res, 404, "Empresa " + a[0] + " não encontrada");
          // An existing scanner record keeps its other fields and only company and uuid are
          // overwritten. A new one starts with just its serial.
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
          // The number is reduced to its digits. A non-empty DDD and at least 8 digits are
          // required, so "9876-543" yields 7 digits and a 400.
          const std::string ddd = text(phone, "dDD"), num = digitsOf(text(phone, "nUMBER"));
          if (ddd.empty() || num.size() < 8) return envelope(res, 400, "Telefone inválido");
          // The handler edits a copy and writes it back with put, so the store changes only
          // through put.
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
          // The stored empresa is replaced whole by the body's, with iD forced to the resolved id.
          json c = *company;
          json e = body.value("eMPRESA", json::object());
          e["iD"] = id;
          c["empresa"] = e;
          json tels = json::array();
          // The phone list is replaced too: phones absent from the body are dropped, and those
          // without a positive iD get a fresh one from the "phone" counter.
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
          // The scanner is unlinked only if it currently belongs to this company. Otherwise the
          // reply is still 200 OK, and the company record itself is left unchanged.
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
          // The key names are passed in because company phones use "telefone" while customer
          // phones use "tELEFONE".
          auto has = [](const json &list, const char *dddM, const char *numM, const std::string &ddd,
                        const std::string &num) {
            for (const auto &t : list)
              if (samePhone(text(t, dddM), text(t, numM), ddd, num)) return true;
            return false;
          };
          // Customer phones missing from the company are appended in the company's layout, with
          // DDI defaulting to +55. The company's phones are then copied the other way.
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
          // This pass also walks the phones just added above. Those match the customer's list by
          // construction and are skipped.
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
          // Both records are written back even when neither list gained a phone.
          store.put("companies", a[0], c);
          store.put("customers", a[1], k);
          envelope(res, 200, "OK");
        });

  route(S, "POST", "Api/SA_EMPRESA/v1/CriaNovaEmpresa", true,
        [this](const Segments &, const httplib::Request &req, httplib::Response &res) {
          const json body = parseBody(req);
          auto lock = store.lock();
          // A new company is created on each call and any iD in the body is replaced.
          const long long id = store.nextId("company", "companies");
          json e = body.value("eMPRESA", json::object());
          e["iD"] = id;
          json tels = json::array();
          for (json t : body.value("tELEFONES", json::array())) {
            // Unlike UpdateEmpresa, every phone gets a new id, even one that already had an iD.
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
          // The reply is the bare number, not an envelope. A scanner without the field answers 0.
          res.set_content(std::to_string(sc->value("tipoConsumidor", 0)), "application/json");
        });

  route(S, "GET", "Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/*", true,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          json *sc = scanner(a[0]);
          if (!sc) return envelope(res, 404, "Nr de série " + a[0] + " não encontrado");
          res.status = 200;
          // The reply is the bare JSON literal true or false.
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
          // The eight path segments are stored in order as given, each call under a new key, with
          // no checks on their content.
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
          // As with login, an unknown serial answers the "VAZIO" envelope with status 200.
          if (!sc) return envelope(res, 200, "VAZIO");
          // sTATUS is "A" when logs are enabled and "I" otherwise. cONFIRMADO reads "N" and
          // dATA_HORA_TERMOIDE is null until BackOfficeService::onPortal records them.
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
          // The body is stored as given, plus the assigned iD, and the reply is that id as a bare
          // number.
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
          // The whole record is replaced under the key from the body's iD, so a body without iD
          // looks up key "0". An unknown key answers false with status 200.
          const std::string key = std::to_string(r.value("iD", 0LL));
          if (!store.find("logZips", key)) return jsonReply(res, 200, false);
          store.put("logZips", key, r);
          jsonReply(res, 200, true);
        });

  route(L, "DELETE", "Api/GER_LOG_ZIP/Delete/*", false,
        [this](const Segments &a, const httplib::Request &, httplib::Response &res) {
          auto lock = store.lock();
          // Deleting an unknown key answers false with status 200 rather than an error status.
          if (!store.find("logZips", a[0])) return jsonReply(res, 200, false);
          store.erase("logZips", a[0]);
          jsonReply(res, 200, true);
        });
}
