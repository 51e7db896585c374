#include "Core/Platform/OrientationDetector.h"

#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>

#include <vector>

#include "Core/Platform/TextRecognizer.h"

struct OrientationDetector::Engine {
    tesseract::TessBaseAPI api;
    ~Engine() { api.End(); }
};

OrientationDetector::OrientationDetector() = default;
OrientationDetector::~OrientationDetector() = default;

bool OrientationDetector::available() {
    if (tried_) return engine_ != nullptr;
    tried_ = true;
    const std::string directory = TextRecognizers::modelDirectory();
    // Checked first: a missing model would otherwise be reported on stderr.
    struct stat st {};
    if (::stat((directory + "/osd.traineddata").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    setMsgSeverity(L_SEVERITY_NONE);
    auto engine = std::make_unique<Engine>();
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    if (engine->api.Init(directory.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0,
                         &names, &values, false) != 0)
        return false;
    engine->api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    engine_ = std::move(engine);
    return true;
}

std::optional<PageOrientation> OrientationDetector::detect(const RasterImage& image,
                                                           int resolution) {
    if (image.empty() || (image.channels != 1 && image.channels != 3) || !available())
        return std::nullopt;
    tesseract::TessBaseAPI& api = engine_->api;
    api.SetImage(image.pixels.data(), image.width, image.height, image.channels,
                 image.bytesPerRow());
    api.SetSourceResolution(TextRecognizers::effectiveResolution(resolution));
    int degrees = 0;
    float orientationConfidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    const bool found =
        api.DetectOrientationScript(&degrees, &orientationConfidence, &script, &scriptConfidence);
    std::optional<PageOrientation> result;
    // The engine reports how far the image is turned clockwise; undoing it takes
    // the rest of the circle.
    if (found)
        result = PageOrientation{(360 - degrees) % 360, orientationConfidence, script ? script : "",
                                 scriptConfidence};
    api.Clear();
    return result;
}
