/*
 * Reads a request body into a string and turns it into plain structs. Both parsers take the same
 * path: documentRoot loads the text into a pugixml tree and checks the root's name, then the
 * children are walked by local name and their text converted. A value that does not convert clears
 * an `ok` flag, and the whole document is refused at the end. The nodes point into the
 * pugi::xml_document, so each parser keeps it as a local until its results are copied out.
 */
#include "s3api/request_xml.h"

#include <climits>
#include <pugixml.hpp>

#include "s3api/respond.h"
#include "s3api/well_formed.h"
#include "storage/etag.h"
#include "util/number.h"
#include "util/reader.h"
#include "util/text.h"

namespace quarlo::s3api {

const apiError errMalformedXML{errorCode::MalformedXML, "The XML you provided was not well-formed"};

namespace {

// Cuts a namespace prefix: "s3:Delete" gives "Delete". The view points into the tree's own name.
std::string_view localName(const char* qualified) {
  std::string_view name(qualified);
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data directly inside `n` (text and CDATA, not that of nested elements).
std::string textOf(pugi::xml_node n) {
  std::string out;
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// The spellings clients use for booleans ("1", "t", "TRUE", "True", ...).
std::optional<bool> parseBoolText(std::string_view text) {
  // Only truly empty text counts as false: white space alone trims to nothing, matches no spelling
  // and gives nullopt.
  if (text.empty()) return false;
  std::string_view s = util::trimUnicodeSpace(text);
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// A part number; values beyond int name no part that can exist and are clamped.
std::optional<int> parsePartNumberText(std::string_view text) {
  if (text.empty()) return 0;
  auto n = util::parseSignedInt(util::trimUnicodeSpace(text));
  if (!n) return std::nullopt;
  // 3000000000 becomes 2147483647, where a bare cast would yield some other, possibly plausible,
  // number.
  if (*n > INT_MAX) return INT_MAX;
  if (*n < INT_MIN) return INT_MIN;
  return static_cast<int>(*n);
}

// Parses `doc` into `d` and returns its first element when its local name is `root`;
// a null node otherwise. A parse error after the first element's end tag does not
// count: those bytes are not part of the document.
pugi::xml_node documentRoot(pugi::xml_document& d, std::string_view doc, std::string_view root) {
  // parse_ws_pcdata keeps text that is white space only; without it a key of a single space would
  // read as empty.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata;
  pugi::xml_parse_result res = d.load_buffer(doc.data(), doc.size(), kOptions, pugi::encoding_utf8);
  std::string_view examined = doc;
  if (!res) {
    // Even after a failed parse the tree holds what was read so far, which is enough to learn the
    // root's name.
    const std::string qualified = d.document_element().name();
    if (qualified.empty()) return {};
    const std::string endTag = "</" + qualified;
    // Searches backwards from the error for the root's end tag. In "<Delete></Delete><" the tag is
    // found at 8 and its '>' at 16, so the first 17 bytes are parsed again alone.
    size_t at = doc.rfind(endTag, static_cast<size_t>(res.offset));
    if (at == std::string_view::npos) return {};
    // White space may stand before the '>'. Any other character means a longer name that merely
    // begins like the root's.
    size_t gt = doc.find_first_not_of(" \t\r\n", at + endTag.size());
    if (gt == std::string_view::npos || doc[gt] != '>') return {};
    examined = doc.substr(0, gt + 1);
    d.reset();
    if (!d.load_buffer(examined.data(), examined.size(), kOptions, pugi::encoding_utf8)) return {};
  }
  if (!wellFormedXML(examined)) return {};
  pugi::xml_node top = d.document_element();
  if (!top || localName(top.name()) != root) return {};
  return top;
}

template <typename Fn>
void forEachChild(pugi::xml_node parent, std::string_view name, Fn fn) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) fn(c);
  }
}

}  // namespace

std::optional<std::string> readRequestDocument(http::ResponseWriter& w, http::Request& r) {
  auto data = util::readAll(r.body(), kMaxRequestDocument);
  if (!data) {
    writeError(w, r, errorCode::InvalidRequest, "failed to read request body");
    return std::nullopt;
  }
  // Cuts whatever was read past the limit, so a parser sees at most 16777216 bytes.
  if (data->size() > kMaxRequestDocument) data->resize(kMaxRequestDocument);
  return std::move(*data);
}

std::optional<deleteRequest> parseDeleteRequest(std::string_view doc) {
  pugi::xml_document d;
  pugi::xml_node root = documentRoot(d, doc, "Delete");
  if (!root) return std::nullopt;
  deleteRequest out;
  // A bad Quiet fails the document even when a later one is valid; among valid ones the last
  // counts.
  bool ok = true;
  for (pugi::xml_node c : root.children()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = localName(c.name());
    if (name == "Quiet") {
      auto quiet = parseBoolText(textOf(c));
      if (!quiet)
        ok = false;
      else
        out.Quiet = *quiet;
    } else if (name == "Object") {
      deleteObject o;
      // A repeated Key overwrites the one before. The object is added even without a Key, so the
      // list has one entry for each Object element.
      forEachChild(c, "Key", [&](pugi::xml_node k) { o.Key = textOf(k); });
      out.Objects.push_back(std::move(o));
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<storage::CompletedPart>> parseCompleteMultipartUpload(
    std::string_view doc) {
  pugi::xml_document d;
  pugi::xml_node root = documentRoot(d, doc, "CompleteMultipartUpload");
  if (!root) return std::nullopt;
  std::vector<storage::CompletedPart> parts;
  bool ok = true;
  forEachChild(root, "Part", [&](pugi::xml_node p) {
    storage::CompletedPart part;
    // The lambda cannot return from the parser itself, so it reports a bad number through `ok`.
    forEachChild(p, "PartNumber", [&](pugi::xml_node n) {
      auto number = parsePartNumberText(textOf(n));
      if (!number)
        ok = false;
      else
        part.PartNumber = *number;
    });
    forEachChild(p, "ETag",
                 [&](pugi::xml_node e) { part.ETag = storage::unquotedETag(textOf(e)); });
    parts.push_back(std::move(part));
  });
  if (!ok) return std::nullopt;
  return parts;
}

}  // namespace quarlo::s3api
