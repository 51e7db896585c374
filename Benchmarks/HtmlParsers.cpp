// Text of one HTML file by one of two parsers, for Benchmarks/HtmlParsersBench.py:
//   html_parsers libxml2 FILE   the worker's reader (libxml2 events, our walk)
//   html_parsers gumbo FILE     an HTML5 tree builder, walked by the same rules
// Prints the text on stdout and the parse time in ms on stderr.

#include <gumbo.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"

namespace {

const std::unordered_set<std::string_view> kSkipped = {"head",     "script", "style",
                                                       "template", "iframe", "object"};
const std::unordered_set<std::string_view> kBlocks = {
    "address", "article",  "aside",      "blockquote", "br",     "caption", "dd",   "div", "dl",
    "dt",      "fieldset", "figcaption", "figure",     "footer", "form",    "h1",   "h2",  "h3",
    "h4",      "h5",       "h6",         "header",     "hr",     "li",      "main", "nav", "ol",
    "p",       "pre",      "section",    "table",      "td",     "th",      "tr",   "ul"};

// The same output rules as the worker's walk: blocks on their own lines,
// white space folded. Iterative: gumbo's trees can be as deep as the page.
std::string gumboText(const GumboNode* root) {
    std::string out;
    bool space = false;
    auto endLine = [&] {
        space = false;
        if (!out.empty() && out.back() != '\n') out += '\n';
    };
    struct Frame {
        const GumboNode* node;
        bool closing;
    };
    std::vector<Frame> stack = {{root, false}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        const GumboNode* n = f.node;
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
            std::string_view name = gumbo_normalized_tagname(n->v.element.tag);
            if (name.empty()) name = "unknown";
            if (f.closing) {
                if (kBlocks.contains(name)) endLine();
                continue;
            }
            if (kSkipped.contains(name)) continue;
            if (kBlocks.contains(name)) endLine();
            stack.push_back({n, true});
            const GumboVector& c = n->v.element.children;
            for (unsigned i = c.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(c.data[i]), false});
        } else if (n->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& c = n->v.document.children;
            for (unsigned i = c.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(c.data[i]), false});
        } else if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                   n->type == GUMBO_NODE_CDATA) {
            for (unsigned char ch : std::string_view(n->v.text.text)) {
                if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
                    space = !out.empty();
                    continue;
                }
                if (space && out.back() != '\n') out += ' ';
                space = false;
                out += static_cast<char>(ch);
            }
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto start = std::chrono::steady_clock::now();
    std::string text;
    if (std::string_view(argv[1]) == "gumbo") {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        text = gumboText(output->document);
        // Freeing the tree recurses as deep as the tree: leaked, as the process ends.
    } else {
        LocalTextExtractionCore::Limits limits;
        limits.htmlBytes = 1 << 30;
        limits.textCharacters = 1 << 30;
        text = LocalTextExtractionCore::text(html, limits).value_or("");
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::cout << text;
    std::cerr << ms.count() << "\n";
    return 0;
}
