#pragma once
// Command-line conventions shared by the programs: "--opt=value" is the same
// as "--opt value", and --version names the build.

#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// Splits every "--name=value" argument into "--name" and "value"; other
// arguments, and everything after a lone "--", stay as they are.
std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args);

// The project's version, followed in a git checkout by what `git describe`
// said when the build was configured ("0.1.0 (e45a371-dirty)").
std::string_view VersionText();

}  // namespace tavo
