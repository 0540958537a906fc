#pragma once
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

// The maker's REST back office on its three ports (core API, log-archive API, support platform),
// answering from a record store, with failures on request and a request log for tests.
struct BackOfficeOptions {
  std::string seedFile;                             // fixture with the initial records
  std::string dataDir;                              // SQLite file here; records in memory when empty
  int corePort = 0, logsPort = 0, supportPort = 0;  // 0: ephemeral
  std::vector<std::string> failRules;               // "METHOD:PATH=KIND[@TIMES]"
  // A scanner the records do not know is registered at its login: no customer, logs off, terms
  // answered, a consumer type that skips the registration check.
  bool anyScanner = false;
};

// Takes this service's options out of argv (argc shrinks); false with error on a bad value.
bool takeBackOfficeOptions(int &argc, char **argv, BackOfficeOptions &options, std::string &error);
const char *backOfficeUsage();

class BackOfficeService {
 public:
  BackOfficeService();
  ~BackOfficeService();
  // Opens the store and binds the three ports; each bound address is printed as
  // "backoffice NAME HOST:PORT". The servers run on their own threads.
  bool start(const BackOfficeOptions &options, const std::string &host, std::string &error);
  // On the main port: the control routes under /backoffice/ and the postal-code lookup /cep/.
  void registerOn(httplib::Server &server);
  // The portal's reports that change the records (terms answered, log switch confirmed).
  void onPortal(const httplib::Request &req);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
