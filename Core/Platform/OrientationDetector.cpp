#include "Core/Platform/OrientationDetector.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>

#include <vector>

#include "Core/Platform/RecognitionModels.h"

namespace {

class TesseractOrientationDetector final : public OrientationDetector {
  public:
    ~TesseractOrientationDetector() override {
        if (loaded_) api_.End();
    }

    std::optional<PageOrientation> detect(const RasterImage& image, int resolution) override {
        omp_set_max_active_levels(0);  // as for recognition: one thread
        if (image.empty() || (image.channels != 1 && image.channels != 3) || !available())
            return std::nullopt;
        api_.SetImage(image.pixels.data(), image.width, image.height, image.channels,
                      image.bytesPerRow());
        api_.SetSourceResolution(resolution);
        int degrees = 0;
        float orientationConfidence = 0;
        const char* script = nullptr;
        float scriptConfidence = 0;
        const bool found = api_.DetectOrientationScript(&degrees, &orientationConfidence, &script,
                                                        &scriptConfidence);
        std::optional<PageOrientation> result;
        // The engine reports how far the image is turned clockwise; undoing it takes
        // the rest of the circle.
        if (found)
            result = PageOrientation{(360 - degrees) % 360, orientationConfidence,
                                     script ? script : "", scriptConfidence};
        api_.Clear();
        return result;
    }

  private:
    // Whether the model is installed and loads. Loads it on first call.
    bool available() {
        if (tried_) return loaded_;
        tried_ = true;
        const std::string folder = RecognitionModels::folder();
        // Checked first: a missing model would otherwise be reported on stderr.
        struct stat st {};
        if (::stat((folder + "/osd.traineddata").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        setMsgSeverity(L_SEVERITY_NONE);
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        if (api_.Init(folder.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0, &names,
                      &values, false) != 0)
            return false;
        api_.SetPageSegMode(tesseract::PSM_OSD_ONLY);
        loaded_ = true;
        return true;
    }

    tesseract::TessBaseAPI api_;
    bool tried_ = false;
    bool loaded_ = false;
};

}  // namespace

namespace OrientationDetectors {

std::unique_ptr<OrientationDetector> makeDefault() {
    return std::make_unique<TesseractOrientationDetector>();
}

}  // namespace OrientationDetectors
