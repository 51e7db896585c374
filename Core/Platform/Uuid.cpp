#include "Core/Platform/Uuid.h"

#include <uuid/uuid.h>

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // uuid_parse reads a C string and stops at NUL, so check the length first.
    if (text.size() != 36) return std::nullopt;
    char buffer[37];
    for (size_t i = 0; i < 36; ++i) {
        if (text[i] == '\0') return std::nullopt;
        buffer[i] = text[i];
    }
    buffer[36] = '\0';
    Uuid id;
    if (uuid_parse(buffer, id.bytes.data()) != 0) return std::nullopt;
    return id;
}

Uuid Uuid::random() {
    Uuid id;
    uuid_generate_random(id.bytes.data());
    return id;
}

std::string Uuid::string() const {
    char buffer[37];
    uuid_unparse_upper(bytes.data(), buffer);
    return std::string(buffer, 36);
}
