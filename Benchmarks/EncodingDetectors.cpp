// For each file named on the command line, what the two detectors at hand say
// about its encoding: uchardet's answer, and ICU's best match with its
// confidence (0-100). Benchmarks/RealFilesBench.py compares them on text of
// known encoding. One tab-separated line per file.

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(std::min<size_t>(bytes.size(), 64 * 1024));  // what the worker reads

        uchardet_t u = uchardet_new();
        uchardet_handle_data(u, bytes.data(), bytes.size());
        uchardet_data_end(u);
        std::string uName = uchardet_get_charset(u);
        uchardet_delete(u);

        UErrorCode status = U_ZERO_ERROR;
        UCharsetDetector* d = ucsdet_open(&status);
        ucsdet_setText(d, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        const UCharsetMatch* match = ucsdet_detect(d, &status);
        std::string iName = match && U_SUCCESS(status) ? ucsdet_getName(match, &status) : "";
        int confidence = match ? ucsdet_getConfidence(match, &status) : 0;
        ucsdet_close(d);

        std::cout << argv[i] << '\t' << uName << '\t' << iName << '\t' << confidence << '\n';
    }
    return 0;
}
