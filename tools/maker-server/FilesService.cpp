/*
 * Serves files below a root folder on a files route, with faults that change the reply for a named
 * path or for "*". Faults can answer 404 or 500, announce a wrong length, cut the body short,
 * stall, send slowly or one byte at a time, stream junk without end, or drop the length. Each
 * fault has a use count that limits how many GET requests it affects. Bodies come from content
 * providers that seek to the requested offset and read one chunk per call.
 */
#include "FilesService.h"

#include <httplib.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {
// Normal read size is 256 KiB. Slow and endless replies use 16 KiB.
constexpr size_t kChunk = size_t{256} * 1024;
constexpr size_t kSlowChunk = size_t{16} * 1024;

// A request path may not leave the files folder.
bool safeRelative(const std::string &rel) {
  // Rejects empty, absolute, NUL and backslash paths, and any segment that is exactly "..". So
  // "a/../b" fails while "a/..b" passes.
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
    return false;
  size_t start = 0;
  // Using <= also checks the segment after the last slash.
  while (start <= rel.size()) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Deleter for the shared file handle, so the file closes once the last provider copy is gone.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
}  // namespace

// used_ holds one counter per fault, starting at zero.
FilesService::FilesService(const ServerOptions &options)
    : root_(options.filesRoot), noLength_(options.noLength), faults_(options.faults), used_(faults_.size(), 0) {}

// Faults are tried in order and the first match wins. An exhausted fault is skipped. Only GET
// requests use up a count.
std::optional<FileFault> FilesService::takeFault(const std::string &path, bool isGet) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < faults_.size(); ++i) {
    const FileFault &f = faults_[i];
    if (f.path != "*" && f.path != path) continue;
    if (f.times > 0 && used_[i] >= f.times) continue;
    if (isGet) ++used_[i];
    return f;
  }
  return std::nullopt;
}

void FilesService::registerOn(httplib::Server &server) {
  server.Get(R"(/ventraide/files/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string rel = req.matches[1];
    if (root_.empty() || !safeRelative(rel)) {
      res.status = 404;
      return;
    }
    using K = FileFault::Kind;
    const bool isGet = req.method == "GET";
    const auto fault = takeFault(rel, isGet);
    // NoLength is only a default. Every later test also checks fault, so it changes nothing when
    // no fault matched.
    const auto kind = fault ? fault->kind : K::NoLength;
    if (fault && kind == K::NotFound) {
      res.status = 404;
      return;
    }
    if (fault && kind == K::ServerError) {
      res.status = 500;
      return;
    }
    const std::string full = root_ + "/" + rel;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      res.status = 404;
      return;
    }
    std::shared_ptr<std::FILE> file(std::fopen(full.c_str(), "rb"), FileCloser());
    if (!file) {
      res.status = 404;
      return;
    }
    // Sends 16 KiB blocks of 'x' for ever, not the file, and only for GET.
    if (fault && kind == K::Endless && isGet) {
      // no length and no end: only the client's bound stops it
      res.status = 200;
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink &sink) {
        static const std::vector<char> junk(kSlowChunk, 'x');
        return sink.write(junk.data(), junk.size());
      });
      return;
    }
    const bool lying = fault && kind == K::Length;
    // With a Length fault of 1000 on a 400-byte file, 1000 bytes are announced. The read at offset
    // 400 returns 0 bytes and the connection drops.
    const size_t size = lying ? size_t(fault->arg) : size_t(st.st_size);
    const bool slow = fault && (kind == K::Slow || kind == K::Trickle);
    const long long slowMs = slow ? fault->arg : 0;
    const bool stall = fault && kind == K::Stall;
    // ShortBody and Stall stop at the fault's argument. Otherwise the cut is the announced size.
    const size_t cut = fault && (kind == K::ShortBody || stall) ? size_t(fault->arg) : size;
    // Trickle sends one byte per call and Slow sends 16 KiB, with both sleeping slowMs before each
    // send.
    const size_t chunk = fault && kind == K::Trickle ? 1 : slow ? kSlowChunk : kChunk;

    // sends [offset, min(offset + chunk, limit)); false drops the connection
    auto sendFrom = [file, chunk, slowMs, cut, stall](size_t offset, size_t limit, httplib::DataSink &sink) {
      if (offset >= cut && stall) {
        // the connection stays open and silent (for at most two minutes)
        for (int i = 0; i < 600 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      }
      if (offset >= cut) return false;  // the announced length is never reached
      if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
      // Each read is bounded by the chunk size, by the bytes left before limit, and by the bytes
      // left before cut.
      std::vector<char> buf(std::min({chunk, limit - offset, cut - offset}));
      if (std::fseek(file.get(), long(offset), SEEK_SET) != 0) return false;
      const size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
      if (n == 0) return false;
      return sink.write(buf.data(), n);
    };

    res.status = 200;
    // Chunked with no length when no-length is set globally or by a fault. done() ends the stream
    // at the announced size.
    if (noLength_ || (fault && kind == FileFault::Kind::NoLength)) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [sendFrom, size](size_t offset, httplib::DataSink &sink) {
                                         if (offset >= size) {
                                           sink.done();
                                           return true;
                                         }
                                         return sendFrom(offset, size, sink);
                                       });
    } else {
      // Otherwise a fixed length of size is announced, which may be a false length.
      res.set_content_provider(
          size, "application/octet-stream",
          [sendFrom, size](size_t offset, size_t, httplib::DataSink &sink) { return sendFrom(offset, size, sink); });
    }
  });
}
