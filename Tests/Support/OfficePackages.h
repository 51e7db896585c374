#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ZIP packages built in memory with zlib: plain archives, DOCX and XLSX packages,
// damaged archives and entries that inflate far beyond their stored size.
namespace OfficePackages {

struct Entry {
    std::string name;
    std::string data;
    bool deflate = true;
    // Keeps only this many bytes of the stored data (the headers say so too), so
    // the entry ends early; unlimited when negative.
    int64_t keepStoredBytes = -1;
    // Marks the entry encrypted (its data is then no valid ciphertext).
    bool encrypted = false;
};

// A whole archive.
std::string zip(const std::vector<Entry>& entries);

// An archive whose one entry `name` inflates to `inflatedBytes` zero bytes
// (below 4 GiB) from a few thousandth of that.
std::string bomb(const std::string& name, uint64_t inflatedBytes);

// Text escaped for XML character data and attribute values.
std::string escape(std::string_view text);

// A DOCX package around the given document part.
std::string docx(const std::string& documentXml);
// A document part with one paragraph per entry, each one run of text.
std::string documentXml(const std::vector<std::string>& paragraphs);

// Sheets of text cells. Numbers are written as plain values, everything else
// through the shared-string table.
struct Sheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};
std::string xlsx(const std::vector<Sheet>& sheets);

}  // namespace OfficePackages
