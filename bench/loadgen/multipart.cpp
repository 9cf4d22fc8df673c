/*
 * Uploads large objects in parts and times each step. runMultipart calls Uploader::upload once per
 * object, and upload runs create, sendParts and complete in turn, with abort as the way out once
 * an upload id exists. Control requests run blocking on the first transfer, while parts run on all
 * transfers through the multi handle. The two uses never overlap, because sendParts takes every
 * handle out of the multi handle before it returns.
 */
#include "multipart.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <string>
#include <vector>

#include "payload.h"
#include "request.h"

namespace loadgen {
namespace {

using Clock = std::chrono::steady_clock;

// One connection of the upload with what its current response left behind.
struct Transfer {
  CURL* easy = nullptr;
  BodyCursor body;
  std::string response;  // body of control requests; parts discard theirs
  std::string etag;
  // Counted from 0 and used as the index into `etags`; the number sent to the server is one
  // higher.
  unsigned part = 0;
  bool captureBody = false;
};

// Keeps the body only for control requests and stops appending once 1 MiB is held. It still
// reports everything as consumed, or curl would fail the transfer.
size_t collectBody(char* data, size_t size, size_t nitems, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  if (t->captureBody && t->response.size() < (1 << 20)) t->response.append(data, size * nitems);
  return size * nitems;
}

// curl calls this once per header line, without a terminating NUL, hence the length check before
// the comparison. The quotes around the value are kept, so `ETag: "abc"` is stored as "abc" with
// its quotes and goes back like that in complete.
size_t collectETag(char* data, size_t size, size_t nitems, void* transfer) {
  std::string_view line(data, size * nitems);
  constexpr std::string_view kName = "etag:";
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    static_cast<Transfer*>(transfer)->etag.assign(line);
  }
  return size * nitems;
}

// Finds the first element written exactly as <name>, without attributes, and returns its raw text
// with entities left undecoded. A missing element and an empty one both give "".
std::string elementText(const std::string& xml, std::string_view name) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  auto a = xml.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  auto b = xml.find(close, a);
  return b == std::string::npos ? "" : xml.substr(a, b - a);
}

class Uploader {
 public:
  explicit Uploader(const Options& opts) : opts_(opts), headers_(payload_.requestHeaders()) {
    multi_ = curl_multi_init();
    // Must not be resized later, since the handles hold pointers to these elements. sendParts also
    // derives a transfer's index from its address.
    transfers_.resize(opts.parallelParts);
    for (auto& t : transfers_) {
      t.easy = curl_easy_init();
      configureHandle(t.easy, opts, headers_);
      t.body.block = &block_;
      curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, collectBody);
      curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
      curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, collectETag);
      curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
      curl_easy_setopt(t.easy, CURLOPT_READFUNCTION, readBody);
      curl_easy_setopt(t.easy, CURLOPT_READDATA, &t.body);
      curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    }
  }
  ~Uploader() {
    // Easy handles go first, then the multi handle, and the header list last because the easy
    // handles refer to it.
    for (auto& t : transfers_) curl_easy_cleanup(t.easy);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  // "" on success, else what failed.
  std::string upload(const std::string& key, uint64_t& bytesSent, uint64_t& connects,
                     MultipartPhases& phases) {
    objectUrl_ = opts_.url + "/" + key;
    auto since = [](Clock::time_point t) {
      return std::chrono::duration<double>(Clock::now() - t).count();
    };
    std::string uploadId;
    auto t0 = Clock::now();
    auto created = create(uploadId, connects);
    phases.create += since(t0);
    // Without an upload id there is nothing to abort, so a failed create returns at once.
    if (!created.empty()) return "create: " + created;
    std::vector<std::string> etags;
    auto t1 = Clock::now();
    std::string err = sendParts(uploadId, etags, bytesSent, connects);
    phases.parts += since(t1);
    if (err.empty()) {
      auto t2 = Clock::now();
      err = complete(uploadId, etags, connects);
      phases.complete += since(t2);
    }
    // Covers failed parts and a failed completion. The result of the abort is dropped, so the
    // caller sees the original cause.
    if (!err.empty()) abort(uploadId);
    return err;
  }

 private:
  // Runs one control request on the first transfer; "" when it succeeded.
  std::string control(const std::string& url, const char* method, const std::string& body,
                      uint64_t& connects) {
    Transfer& t = transfers_[0];
    t.response.clear();
    t.captureBody = true;
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    // Must come before CURLOPT_POST: turning upload off switches the handle to GET, which would
    // undo the POST.
    curl_easy_setopt(t.easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes.
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(t.easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, method);
    CURLcode rc = curl_easy_perform(t.easy);
    // The method override would otherwise stay on the handle, and the next part would go out as
    // POST or DELETE instead of PUT.
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, nullptr);
    long status = 0;
    long n = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &n);
    connects += static_cast<uint64_t>(n);
    return failureCause(rc, status);
  }

  std::string create(std::string& uploadId, uint64_t& connects) {
    auto err = control(objectUrl_ + "?uploads=", "POST", "", connects);
    if (!err.empty()) return err;
    uploadId = elementText(transfers_[0].response, "UploadId");
    return uploadId.empty() ? "no UploadId in the response" : "";
  }

  // Keeps up to one part per transfer in flight and gives a transfer its next part as soon as it
  // finishes one. After the first failure no new part starts, but those already running are driven
  // to their end.
  std::string sendParts(const std::string& uploadId, std::vector<std::string>& etags,
                        uint64_t& bytesSent, uint64_t& connects) {
    // Rounds up so that a shorter last part is counted: 20 MiB in 8 MiB parts gives 3.
    // parseOptions guarantees that neither size is 0.
    unsigned parts = static_cast<unsigned>((opts_.size + opts_.partSize - 1) / opts_.partSize);
    etags.assign(parts, "");
    std::string encodedId = encodeComponent(uploadId);
    std::vector<std::string> urls(transfers_.size());
    unsigned next = 0;
    unsigned active = 0;
    std::string failure;
    auto start = [&](Transfer& t, std::string& url) {
      t.part = next++;
      uint64_t offset = uint64_t{t.part} * opts_.partSize;
      // Only the last part can be shorter: in the 20 MiB case part index 2 starts at 16 MiB and
      // sends 4 MiB.
      t.body.start(std::min(opts_.partSize, opts_.size - offset));
      t.body.countedBytes = &bytesSent;
      // Cleared so that a response without an ETag can't pass with the one from the transfer's
      // previous part.
      t.etag.clear();
      // The create request left this on for the first transfer.
      t.captureBody = false;
      // Parameters in sorted order: curl 7.88 signs the query as given.
      url = objectUrl_ + "?partNumber=" + std::to_string(t.part + 1) + "&uploadId=" + encodedId;
      curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(t.easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(t.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body.length));
      curl_multi_add_handle(multi_, t.easy);
      ++active;
    };
    for (size_t i = 0; i < transfers_.size() && next < parts; ++i) start(transfers_[i], urls[i]);
    while (active > 0) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        CURLcode rc = msg->data.result;
        long status = 0;
        long n = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &n);
        connects += static_cast<uint64_t>(n);
        curl_multi_remove_handle(multi_, t->easy);
        --active;
        std::string err = failureCause(rc, status);
        if (err.empty() && t->etag.empty()) err = "no ETag in a part response";
        // Only the first failure is kept; later ones are dropped.
        if (!err.empty() && failure.empty()) {
          failure = "part " + std::to_string(t->part + 1) + ": " + err;
        }
        // Parts may finish in any order, so each ETag goes to its part's own slot and complete can
        // list them in ascending order.
        etags[t->part] = t->etag;
        if (failure.empty() && next < parts) start(*t, urls[t - transfers_.data()]);
      }
      // Waits for socket activity for at most 20 ms, so the loop doesn't spin.
      if (active > 0) curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
    }
    return failure;
  }

  std::string complete(const std::string& uploadId, const std::vector<std::string>& etags,
                       uint64_t& connects) {
    std::string doc = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags.size(); ++i) {
      doc += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] +
             "</ETag></Part>";
    }
    doc += "</CompleteMultipartUpload>";
    auto err = control(objectUrl_ + "?uploadId=" + encodeComponent(uploadId), "POST", doc,
                       connects);
    if (!err.empty()) return "complete: " + err;
    // A completion can fail after the 200 status line: the error is then in the body.
    const std::string& r = transfers_[0].response;
    // Both checks are needed: an explicit error fails, and so does a body without the expected
    // result element, such as an empty one.
    if (r.find("<Error>") != std::string::npos ||
        r.find("CompleteMultipartUploadResult") == std::string::npos) {
      return "complete: error document in a 200 response";
    }
    return "";
  }

  // Best effort. Connections it opens go to `ignored` and stay out of the tally.
  void abort(const std::string& uploadId) {
    if (uploadId.empty()) return;
    uint64_t ignored = 0;
    (void)control(objectUrl_ + "?uploadId=" + encodeComponent(uploadId), "DELETE", "", ignored);
  }

  // The order of the first four members matters: payload_ is built from opts_ and block_, and
  // headers_ comes from payload_.
  const Options& opts_;
  BodyBlock block_;
  PutPayload payload_{opts_, block_};  // parts go as they are (UNSIGNED-PAYLOAD when signed)
  curl_slist* headers_;
  std::string objectUrl_;
  CURLM* multi_;
  std::vector<Transfer> transfers_;
};

}  // namespace

Tally runMultipart(const Options& opts, double& seconds, MultipartPhases& phases) {
  Tally tally;
  Uploader uploader(opts);
  auto start = Clock::now();
  auto limit = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(opts.timeLimitSeconds));
  for (uint64_t i = 0; i < opts.requests; ++i) {
    // The limit is checked only between uploads, so one already running may go past it. With 5
    // requests and the limit reached at i = 3, the remaining 2 are counted as errors, without a
    // latency.
    if (Clock::now() >= limit) {
      uint64_t left = opts.requests - i;
      tally.requests += left;
      tally.errors += left;
      tally.errorsByCause["not finished within --time-limit"] += left;
      break;
    }
    auto began = Clock::now();
    // Every upload of a run creates a new object: replacing a large file costs extra
    // on some file systems (ext4 flushes the new data when it is renamed over old).
    std::string key = i == 0 ? opts.multipartKey : opts.multipartKey + "." + std::to_string(i);
    std::string err = uploader.upload(key, tally.bodyBytes, tally.connects, phases);
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
    ++tally.requests;
    ++tally.perOp[static_cast<int>(Op::kPut)].requests;
    tally.latencyMicros.push_back(static_cast<uint32_t>(micros));
    if (!err.empty()) {
      ++tally.errors;
      ++tally.perOp[static_cast<int>(Op::kPut)].errors;
      ++tally.errorsByCause[err];
    }
  }
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return tally;
}

}  // namespace loadgen
