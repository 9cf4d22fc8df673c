#include "storage/upload_page.h"

#include <algorithm>
#include <tuple>

namespace quarlo::storage {

void sortUploads(std::vector<UploadInfo>& uploads) {
  std::sort(uploads.begin(), uploads.end(), [](const UploadInfo& a, const UploadInfo& b) {
    return std::tie(a.Key, a.Initiated, a.UploadID) < std::tie(b.Key, b.Initiated, b.UploadID);
  });
}

namespace {

// Whether an upload of the marker key is listed: only one that comes after the
// upload the marker names, or every one when that upload is not among them.
class markerKeyFilter {
 public:
  markerKeyFilter(const std::vector<UploadInfo>& sorted, const UploadQuery& q) {
    if (q.KeyMarker.empty() || q.UploadIDMarker.empty()) return;
    auto it = std::find_if(sorted.begin(), sorted.end(), [&](const UploadInfo& u) {
      return u.Key == q.KeyMarker && u.UploadID == q.UploadIDMarker;
    });
    if (it != sorted.end()) {
      after_ = &*it;
    } else {
      all_ = true;
    }
  }

  // REQUIRES: u.Key equals the key marker; uploads are asked in listing order.
  bool listed(const UploadInfo& u) {
    if (all_) return true;
    if (after_ == nullptr) return false;  // no upload-ID marker: the key is passed
    if (passed_) return true;
    passed_ = &u == after_;
    return false;
  }

 private:
  const UploadInfo* after_ = nullptr;
  bool all_ = false;
  bool passed_ = false;
};

}  // namespace

UploadPage selectUploads(const std::vector<UploadInfo>& sorted, const UploadQuery& q) {
  UploadPage page;
  markerKeyFilter atMarker(sorted, q);
  int count = 0;
  for (const UploadInfo& u : sorted) {
    if (!u.Key.starts_with(q.Prefix)) continue;
    std::string_view rest = std::string_view(u.Key).substr(q.Prefix.size());
    size_t pos = q.Delimiter.empty() ? rest.npos : rest.find(q.Delimiter);
    if (pos != rest.npos) {
      std::string cp = std::string(q.Prefix).append(rest.substr(0, pos + q.Delimiter.size()));
      if (!q.KeyMarker.empty() && cp <= q.KeyMarker) continue;
      if (!page.CommonPrefixes.empty() && page.CommonPrefixes.back() == cp) continue;
      if (count >= q.Max) {
        page.Truncated = true;
        break;
      }
      page.NextKeyMarker = cp;
      page.NextUploadIDMarker.clear();
      page.CommonPrefixes.push_back(std::move(cp));
      ++count;
      continue;
    }
    if (!q.KeyMarker.empty()) {
      if (u.Key < q.KeyMarker) continue;
      if (u.Key == q.KeyMarker && !atMarker.listed(u)) continue;
    }
    if (count >= q.Max) {
      page.Truncated = true;
      break;
    }
    page.NextKeyMarker = u.Key;
    page.NextUploadIDMarker = u.UploadID;
    page.Uploads.push_back(u);
    ++count;
  }
  if (!page.Truncated) {
    page.NextKeyMarker.clear();
    page.NextUploadIDMarker.clear();
  }
  return page;
}

}  // namespace quarlo::storage
