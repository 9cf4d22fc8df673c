#include "metrics/registry.h"

#include "metrics/build_info.h"
#include "metrics/gzip.h"

namespace quarlo::metrics {

Registry::Registry(BucketsFunc buckets, ServerFigures figures, ProcessCollector process)
    : collector_(std::move(buckets)), figures_(std::move(figures)), process_(std::move(process)) {}

std::vector<Family> Registry::Gather() const {
  std::vector<Family> all = collectServerFigures(figures_);
  all.push_back(buildInfoFamily());
  std::vector<Family> proc = process_.Collect();
  std::vector<Family> storage = collector_.Collect();
  all.insert(all.end(), std::make_move_iterator(proc.begin()), std::make_move_iterator(proc.end()));
  all.insert(all.end(), std::make_move_iterator(storage.begin()),
             std::make_move_iterator(storage.end()));
  return all;
}

std::string Registry::Scrape() const { return encodeText(Gather()); }

util::Result<Exposition> Registry::Respond(std::string_view acceptEncoding) const {
  Exposition e{Scrape(), kTextContentType, ""};
  if (acceptsGzip(acceptEncoding)) {
    auto zipped = gzipCompress(e.body);
    if (!zipped) return util::Fail(zipped.error());
    e.body = std::move(*zipped);
    e.contentEncoding = "gzip";
  }
  return e;
}

}  // namespace quarlo::metrics
