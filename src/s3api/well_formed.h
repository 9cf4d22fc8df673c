// The lexical rules of XML 1.0 that pugixml does not enforce. pugixml checks the
// nesting of elements but passes through characters XML forbids, references to
// undefined entities, character references to forbidden characters and stray
// markup; a request document that breaks any of these is not well-formed and must
// not be acted on. Pure function, safe on any thread.
#pragma once

#include <string_view>

namespace quarlo::s3api {

// Whether `doc`, read up to the end tag of its first element, keeps the lexical rules
// of XML 1.0: valid UTF-8 of XML characters only (no NUL or other C0 control but tab,
// line feed and carriage return; no U+FFFE or U+FFFF); references only to the five
// predefined entities or to XML characters; no "<" in attribute values and no "&"
// that does not start a reference; no "]]>" in text; no "--" inside comments;
// comments, processing instructions, CDATA sections and tags all closed; only white
// space, comments, processing instructions and a document type declaration without
// an internal subset (whose entities would go unexpanded) before the first element,
// and no character data or CDATA outside it. Bytes after that element's end tag are
// not examined. Nesting and names are left to the parser.
bool wellFormedXML(std::string_view doc);

}  // namespace quarlo::s3api
