/*
 * Feeds the whole text to expat in one call and gathers the result in a FeedState that the
 * handlers reach through the user pointer. Element handlers track whether parsing is inside an
 * item and a version element, the text handler collects that element's text, and each complete
 * candidate goes through one check that keeps the greatest so far. Handlers report refusals
 * through flags and a stopped parser; exceptions are thrown only once expat has returned.
 */
#include "platform/linux/UpdateFeed.h"

#include "core/Error.h"
#include "platform/HttpTransport.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kVersionTextLimit = 64;

// The parser is created without namespace processing, so names arrive as written, prefix included:
// "a:version" gives "version", and a name without a colon is returned whole. The result points
// into `name`.
std::string_view localName(const XML_Char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Splits at every dot and returns views into `v`, which must outlive them. "1.20.3" gives "1",
// "20", "3".
std::vector<std::string_view> fields(std::string_view v) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const auto dot = v.find('.', start);
        out.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// Compares digit strings without converting them, so a long field cannot overflow an integer. With
// leading zeros gone, the longer string is the larger number: "010" against "9" becomes "10"
// against "9", two digits against one, so 1. Equal lengths compare correctly as text. The last
// digit is kept, so "000" becomes "0".
int compareField(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct FeedState {
    XML_Parser parser = nullptr;
    int itemDepth = 0;        // > 0 inside an item
    int versionElements = 0;  // > 0 inside a version element of an item
    std::string text;         // the version element's text so far
    bool textTooLong = false;
    bool declaredDoctype = false;
    std::optional<std::string> best;

    // Copies a winner into `best`, since the view points at an attribute or a buffer that does not
    // last. Only a strictly greater version replaces it, so among equals such as "1.2" and "1.2.0"
    // the first one seen stays.
    void consider(std::string_view candidate) {
        candidate = trimmed(candidate);
        if (!isDottedVersion(candidate)) return;
        if (!best || compareDottedVersions(candidate, *best) > 0) best = std::string(candidate);
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* s = static_cast<FeedState*>(user);
    const auto local = localName(name);
    if (local == "item") {
        ++s->itemDepth;
        return;
    }
    if (s->itemDepth == 0) return;
    if (local == "enclosure") {
        for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
            if (localName(attributes[i]) == "version") s->consider(attributes[i + 1]);
        }
    } else if (local == "version") {
        // Only the outermost version element resets the buffer; a nested one adds its text to the
        // same candidate.
        if (s->versionElements++ == 0) {
            s->text.clear();
            s->textTooLong = false;
        }
    }
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
    auto* s = static_cast<FeedState*>(user);
    const auto local = localName(name);
    if (local == "item") {
        if (s->itemDepth > 0) --s->itemDepth;
    } else if (local == "version" && s->versionElements > 0) {
        if (--s->versionElements == 0 && !s->textTooLong) s->consider(s->text);
    }
}

// Expat may deliver one element's text in several pieces, so they are appended here and judged
// only in onEnd.
void XMLCALL onText(void* user, const XML_Char* text, int length) {
    auto* s = static_cast<FeedState*>(user);
    if (s->versionElements == 0 || s->textTooLong) return;
    // The raw text may reach 256 bytes, leaving room for whitespace around a version of up to 64
    // characters. Beyond that the element is dropped as a whole, never judged by a truncated
    // prefix.
    if (s->text.size() + static_cast<size_t>(length) > kVersionTextLimit * 4) {
        s->textTooLong = true;
        return;
    }
    s->text.append(text, static_cast<size_t>(length));
}

// A document type declaration could define entities: the feed is refused before any is read.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<FeedState*>(user);
    s->declaredDoctype = true;
    XML_StopParser(s->parser, XML_FALSE);
}

// Backs up onDoctype by setting the same flag, so either handler leads to the same error.
void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
    auto* s = static_cast<FeedState*>(user);
    s->declaredDoctype = true;
    XML_StopParser(s->parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

// A dot is accepted only after a digit, and the text must end in one, so ".1", "1..2" and "1." all
// fail.
bool isDottedVersion(std::string_view text) {
    if (text.empty() || text.size() > kVersionTextLimit) return false;
    bool fieldHasDigit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            fieldHasDigit = true;
        } else if (c == '.' && fieldHasDigit) {
            fieldHasDigit = false;
        } else {
            return false;
        }
    }
    return fieldHasDigit;
}

int compareDottedVersions(std::string_view a, std::string_view b) {
    const auto fa = fields(a);
    const auto fb = fields(b);
    for (size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
        // The first differing field decides: "1.2" against "1.10" compares 2 with 10 and gives -1.
        const int c = compareField(i < fa.size() ? fa[i] : "0", i < fb.size() ? fb[i] : "0");
        if (c != 0) return c;
    }
    return 0;
}

std::optional<std::string> greatestFeedVersion(std::string_view xml) {
    if (xml.size() > kHttpBodyLimit) throwError("UpdateFeed", -1, "feed exceeds 1 MiB");
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) throwError("UpdateFeed", -2, "feed parser unavailable");
    FeedState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // The size check above keeps the length within int. XML_TRUE marks this as the final piece, so
    // an unclosed element is reported as an error.
    const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // Must come before the status check: stopping the parser also makes XML_Parse fail, and the
    // refusal would otherwise be reported as malformed XML.
    if (state.declaredDoctype) throwError("UpdateFeed", -3, "feed has a document type declaration");
    if (status != XML_STATUS_OK) {
        throwError("UpdateFeed", -4,
                   std::string("feed is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get())) +
                       " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
    }
    return state.best;
}

}  // namespace qiro
