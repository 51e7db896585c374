#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a workbook's number cells show: their styles, format codes and the General
// format.
namespace OfficeFileExtractor {

// The number formats of a workbook: each cell style's format id (by the style
// index a cell's "s" names), the workbook's own format codes, its date system.
struct NumberStyles {
    std::vector<uint32_t> cellFormats;
    std::map<uint32_t, std::string> codes;
    bool date1904 = false;
};

// The cell styles ("cellXfs") and format codes ("numFmts") of a styles part.
NumberStyles parseStylesXML(std::string_view xml);
// The code of format `id`: the workbook's own, a built-in one, or "General".
std::string_view formatCode(const NumberStyles& styles, uint32_t id);
// What a cell in format `code` shows for `value`, with US-English separators;
// dates and times in ISO 8601 ("2011-09-15 15:22"). Nothing where this reader
// does not show the format (fractions, conditions, text), or where it hides the
// value: the stored value stands then.
std::optional<std::string> formatNumber(double value, std::string_view code, bool date1904 = false);
// A number in the General format: the shortest decimal that reads back as the
// value, at most 15 significant digits, "1.5E+20" style outside 1E-5..1E+15.
std::string generalNumber(double value);

// Number cells shown by their style, each format code read once.
class NumberCells {
  public:
    explicit NumberCells(const NumberStyles& styles);
    ~NumberCells();
    // What a number cell of style index `style` storing `stored` shows; nothing
    // when the stored text is no number or the format is not shown.
    std::optional<std::string> show(std::string_view stored, size_t style);
    // The same for a number held as a double; nothing when it is not finite.
    std::optional<std::string> show(double value, size_t style);

  private:
    struct Formats;
    const NumberStyles& styles;
    std::unique_ptr<Formats> formats;
};

}  // namespace OfficeFileExtractor
