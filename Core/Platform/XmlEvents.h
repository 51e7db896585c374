#pragma once

#include <optional>
#include <string_view>

// Event parsing of XML over expat. Names arrive exactly as written (no namespace
// processing), references are replaced in text, no external entity is ever
// loaded and entity expansion stays within expat's amplification bounds.
namespace XmlEvents {

// The attributes of one start tag, as expat hands them over.
class Attributes {
  public:
    explicit Attributes(const char** pairs) : pairs_(pairs) {}
    // The value of the attribute named exactly `name`, if present.
    std::optional<std::string_view> find(std::string_view name) const;

  private:
    const char** pairs_;
};

// Receives the events of one parse, in document order, on the calling thread.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual void startElement(std::string_view, const Attributes&) {}
    virtual void endElement(std::string_view) {}
    // One chunk of text; the text of one element may arrive in several chunks.
    virtual void characters(std::string_view) {}
};

// Parses `utf8` (always read as UTF-8, whatever the document declares) until its
// end or the first error; false when it stopped at an error. Events already
// delivered stand either way.
bool parse(std::string_view utf8, Handler& handler);

}  // namespace XmlEvents
