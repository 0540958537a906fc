// Stand-in for the maker's servers on loopback: the download server's files folder, the
// connectivity probe, the portal, the postal-code lookup and the back office on its own three
// ports. Tests start it with --port 0 and read the bound ports from stdout.
#include <httplib.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "BackOfficeService.h"
#include "FilesService.h"
#include "PortalRestService.h"
#include "ProbeService.h"
#include "RequestLog.h"
#include "ServerOptions.h"

int main(int argc, char **argv) {
  // Qt SQL finds its SQLite driver through the application's plugin paths
  QCoreApplication app(argc, argv);
  std::string error;
  PortalRestOptions portalRest;
  BackOfficeOptions backOfficeOptions;
  if (!takePortalRestOptions(argc, argv, portalRest, error) ||
      !takeBackOfficeOptions(argc, argv, backOfficeOptions, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const auto options = parseServerOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "%s\n%s%s", error.c_str(), serverUsage(), backOfficeUsage());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  BackOfficeService backOffice;
  if (!backOffice.start(backOfficeOptions, options->host, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  portalRest.onPortal = [&backOffice](const httplib::Request &req) { backOffice.onPortal(req); };

  httplib::Server server;
  server.set_keep_alive_max_count(1000);
  // headers and body leave in separate writes: without this each small file waits out the
  // client's delayed acknowledgement (about 40 ms), which no real file server adds
  server.set_tcp_nodelay(true);
  FilesService files(*options);
  files.registerOn(server);
  registerProbeService(server, options->probeStatus);
  backOffice.registerOn(server);
  if (!registerPortalRestService(server, portalRest, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
    RequestLog::line("request " + req.method + " " + req.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
    RequestLog::line("served " + req.method + " " + req.path + " " + std::to_string(res.status));
  });

  const int port = options->port == 0 ? server.bind_to_any_port(options->host)
                                      : (server.bind_to_port(options->host, options->port) ? options->port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind %s:%d\n", options->host.c_str(), options->port);
    return 1;
  }
  RequestLog::line("listening " + options->host + ":" + std::to_string(port));

  // end of input or "quit" stops the server: a test that dies takes its server with it
  // (exits at once: stopping the server would wait for its pool's keep-alive connections)
  std::thread control([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
    }
    std::fflush(stdout);
    std::_Exit(0);
  });
  control.detach();
  return server.listen_after_bind() ? 0 : 1;
}
