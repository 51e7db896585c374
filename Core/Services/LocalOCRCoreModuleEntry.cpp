// The entry of libquenly_ocr.so that the worker looks up after loading it.

#include "Core/Services/LocalOCRCoreInternal.h"
#include "Core/Services/LocalOCRCoreModule.h"

extern "C" __attribute__((visibility("default"))) const LocalOCRCore::Module*
quenlyLocalOCRModule() {
    static const LocalOCRCore::Module module{
        &LocalOCRCore::recognizeText,
        &LocalOCRCore::prepareRecognizer,
    };
    return &module;
}
