#pragma once

// Any thread: the work is done once, the first caller doing it.

// fontconfig, which recognition's drawing and Poppler's rendering ask for fonts.
namespace FontConfiguration {

// When fontconfig cannot load its configuration file, it prints an error the
// first time anything asks it for fonts. Called before that first use, this
// loads the configuration quietly and makes it current: the same fonts when the
// file is there, none and no message when it is not. It costs what that first
// use would (milliseconds), so it is called on the way to font use, not at
// start-up; once per process.
void prepare();

}  // namespace FontConfiguration
