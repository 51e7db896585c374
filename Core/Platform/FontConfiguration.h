#pragma once

// fontconfig, which recognition's drawing and Poppler's rendering ask for fonts.
namespace FontConfiguration {

// When fontconfig has no configuration file, it prints an error the first time
// anything asks it for fonts. Called before that first use, this stands an empty
// configuration of our own in: no fonts, and no message. With a configuration
// present nothing changes. Parsing it costs milliseconds, so it is called on the
// way to font use, not at start-up; once per process.
void prepare();

}  // namespace FontConfiguration
