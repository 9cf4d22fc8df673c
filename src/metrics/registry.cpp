/*
 * Joins the metric sources into one list of families and turns it into a response body. Respond
 * calls Scrape, which encodes what Gather collected, and then compresses the text if the scraper
 * accepts gzip.
 */
#include "metrics/registry.h"

#include "metrics/build_info.h"
#include "metrics/gzip.h"

namespace quarlo::metrics {

Registry::Registry(BucketsFunc buckets, ServerFigures figures, ProcessCollector process,
                   std::shared_ptr<const RequestMetrics> requests)
    : collector_(std::move(buckets)),
      figures_(std::move(figures)),
      process_(std::move(process)),
      requests_(std::move(requests)) {}

std::vector<Family> Registry::Gather() const {
  std::vector<Family> all = collectServerFigures(figures_);
  all.push_back(buildInfoFamily());
  // Takes the list by value so that its families can be moved, not copied, into the result.
  auto append = [&all](std::vector<Family> more) {
    all.insert(all.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  };
  if (requests_) append(requests_->Collect());
  append(process_.Collect());
  append(collector_.Collect());
  return all;
}

std::string Registry::Scrape() const { return encodeText(Gather()); }

util::Result<Exposition> Registry::Respond(std::string_view acceptEncoding) const {
  Exposition e{Scrape(), kTextContentType, ""};
  if (acceptsGzip(acceptEncoding)) {
    auto zipped = gzipCompress(e.body);
    // A compression failure is returned as an error; the plain text is not sent in its place.
    if (!zipped) return util::Fail(zipped.error());
    e.body = std::move(*zipped);
    // Set only once the body has been replaced, so the encoding and the bytes agree.
    e.contentEncoding = "gzip";
  }
  return e;
}

}  // namespace quarlo::metrics
