/*
 * Builds byte-exact inputs for the extraction tests as plain text: small PDFs whose
 * cross-reference table uses real object offsets, damaged variants of a given PDF, and HTML nested
 * to a chosen depth. The page-less and encrypted PDFs both go through pdfOf, so their offsets stay
 * right. PrintTo lets test failures show an Outcome readably.
 */
#include "Tests/Support/ExtractionFixtures.h"

#include <cstdio>

#include "Core/Services/LocalTextExtractionCoreNames.h"

namespace ExtractionFixtures {

std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailerKeys) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so entry k of the table points at the
        // "k+1 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The table opens with the free entry for object 0, so it has objects.size() + 1 entries; two
    // objects give /Size 3.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry comes out exactly 20 bytes long, the fixed width that PDF cross-reference
        // entries must have.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           trailerKeys + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string pdfWithoutPages() {
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

std::string encryptedPdf() {
    const std::string key(64, 'A');  // /O and /U that no empty password matches
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key + "> /P -4 >>"},
                 " /Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
                 "<0123456789ABCDEF0123456789ABCDEF>]");
}

std::vector<std::string> damagedCopies(const std::string& pdf) {
    std::vector<std::string> out;
    out.push_back(pdf.substr(0, pdf.size() / 2));
    out.push_back(pdf.substr(0, 20));
    std::string xref = pdf;
    // Bytes from the last "xref" keyword to the end, table and trailer alike, become digits '0' to
    // '6' by position. A PDF without "xref" is copied unchanged.
    if (size_t at = xref.rfind("xref"); at != std::string::npos)
        for (size_t i = at; i < xref.size(); ++i) xref[i] = static_cast<char>('0' + i % 7);
    out.push_back(xref);
    std::string middle = pdf;
    for (size_t i = middle.size() / 3; i < 2 * middle.size() / 3; ++i)
        middle[i] = static_cast<char>((i * 131) & 0xFF);
    out.push_back(middle);
    return out;
}

std::string deeplyNestedHtml(const std::string& before, int depth, const std::string& inner) {
    std::string out = "<html><body><p>" + before + "</p>";
    // Each level adds 11 bytes, five for "<div>" and six for "</div>".
    out.reserve(out.size() + static_cast<size_t>(depth) * 11 + inner.size() + 32);
    for (int i = 0; i < depth; ++i) out += "<div>";
    out += inner;
    for (int i = 0; i < depth; ++i) out += "</div>";
    return out + "</body></html>";
}

}  // namespace ExtractionFixtures

namespace LocalTextExtractionCore {
void PrintTo(const Outcome& outcome, std::ostream* os) {
    *os << "{text: ";
    if (outcome.text) {
        *os << '"';
        for (unsigned char c : *outcome.text) {
            // Bytes below 0x20 print as \xNN, so newlines and NULs in extracted text stay visible
            // on one line.
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                *os << esc;
            } else {
                *os << c;
            }
        }
        *os << '"';
    } else {
        *os << "none";
    }
    *os << ", failure: " << (outcome.failure ? name(*outcome.failure) : "none")
        << ", measured: " << (outcome.measured ? std::to_string(*outcome.measured) : "none")
        << (outcome.truncated ? ", truncated" : "") << "}";
}
}  // namespace LocalTextExtractionCore
