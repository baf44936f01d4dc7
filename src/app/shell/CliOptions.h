#pragma once
// What derodedo-cli is asked to do, read from its arguments: the scan, the
// result's name, and for this one run the detection settings the window
// offers on an image (its Sensitivity and its Full-res pass).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::cli {

// The window's Sensitivity slider, in the whole percentages it shows.
inline constexpr int lowestSensitivity = 5, highestSensitivity = 95;

struct Run {
    std::filesystem::path scan;
    std::optional<std::filesystem::path> output;
    std::optional<int> sensitivity;  // percent; none: the setting for new images
    std::optional<bool> fullRes;     // the Full-res pass; none: as the settings decide
};

struct Parsed {
    enum class Ask { run, help, version, wrong };
    Ask ask = Ask::help;
    Run run;
    std::string wrong;  // for Ask::wrong: what is wrong, in one line
};

// The arguments after the program's name. Options may come before or after
// the names; "--" ends them.
Parsed parse(const std::vector<std::string>& args);

// The --help text.
const char* usage();

}  // namespace derodedo::cli
