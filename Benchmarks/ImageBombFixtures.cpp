// Writes the hostile images of Benchmarks/ImageBombs.sh into a folder: files of
// a few hundred bytes to a few hundred kilobytes whose decoding could hold
// gigabytes or run for many seconds, and an ordinary large image for contrast.

#include <cstdio>
#include <string>

#include "Tests/Support/OCRTestImages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_bomb_fixtures FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    using namespace OCRTestImages;
    writeClaimingGif(dir + "/frame-16000.gif", 16000, 16000, 16000, 16000);
    writeClaimingGif(dir + "/screen-100-frame-16000.gif", 100, 100, 16000, 16000);
    writeClaimingJpeg(dir + "/progressive-16384.jpg", 16384, 16384);
    writeClaimingPng(dir + "/rgba16-16384.png", 16384, 16384, 6, 16);
    writeClaimingPng(dir + "/interlaced-rgb-16384.png", 16384, 16384, 2, 8, true);
    writeClaimingPng(dir + "/cut-gray-16384.png", 16384, 16384);
    writeClaimingTiff(dir + "/strip-rgb-16384.tif", 16384, 16384);
    writeClaimingWebp(dir + "/lossless-16383.webp", 16383, 16383);
    writeBlankPng(dir + "/blank-gray-16384.png", 16384, 16384);
    writeImage(dir + "/ordinary-page.png", Page{sampleLines(20, 7), 1224, 1584, 28});
    return 0;
}
