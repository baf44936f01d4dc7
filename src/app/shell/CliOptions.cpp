/*
 * Turns the argument list of the command line into a Parsed value and supplies the help text.
 * parse() walks the arguments once, sorting them into names and options; percent() and setOnce()
 * vet the option values, and the first mistake ends the walk with a one-line reason. Ask::run is
 * set only after the names have been counted, so a caller must look at ask before using run.
 * Nothing here touches the file system.
 */
#include "app/shell/CliOptions.h"

#include <charconv>

namespace derodedo::cli {

const char* usage() {
    // The limits and defaults in this text are typed out, while percent() reads lowestSensitivity
    // and highestSensitivity; change them together.
    return "usage: derodedo-cli [OPTIONS] SCAN [OUTPUT]\n"
           "       derodedo-cli --help | --version\n"
           "  Opens SCAN (TIFF, JPEG or PNG, 8 or 16 bits), marks its dust, hairs and\n"
           "  scratches with the detector model, repairs them and writes the result to\n"
           "  OUTPUT in the scan's own encoding, metadata carried over and stamped.\n"
           "  It goes the window's way, Detect with its second look and then Repair, so\n"
           "  a scan gets the same marks here as in the window at the same settings.\n"
           "  Without OUTPUT the file goes beside SCAN as <name>_cleaned.<ext>, the\n"
           "  name Export proposes (or _cleaned-1 and so on when that name is taken).\n"
           "  An existing file is never overwritten: an OUTPUT that exists is refused.\n"
           "  Without a detector model the scan is written back unrepaired.\n"
           "  A raw DNG scan is repaired on its sensor samples and written as a new\n"
           "  DNG whose raw data stays adjustable, with an undo record of every changed\n"
           "  sample: <name>-Derodedo.dng beside it unless OUTPUT is given.\n"
           "options, for this run (the window's settings are left as they are):\n"
           "  -s, --sensitivity PCT   how aggressively dust is detected, 5 to 95 (%),\n"
           "                          as the window's Sensitivity slider shows it;\n"
           "                          higher finds more. Default: where new images\n"
           "                          start in the window (Settings, Detect), else 50.\n"
           "  --full-res, --no-full-res\n"
           "                          also run the detector at full resolution on a\n"
           "                          scan over 4,400 px, or not (the window's Full-res\n"
           "                          pass). Default: as the window's settings say, on\n"
           "                          over 8,000 px.\n"
           "  Dust shows dark on a slide or a print and bright on a scanned negative:\n"
           "  the detector looks for both, so there is nothing to tell it. On a raw DNG\n"
           "  only the sensitivity applies.";
}

namespace {

// A whole percentage within the slider's range, with or without "%".
std::optional<int> percent(std::string text) {
    // Takes off one sign only: "40%" gives 40, but "40%%" leaves a "%" behind and is refused
    // below.
    if (!text.empty() && text.back() == '%') text.pop_back();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "40.5" and "40 " fail, as does "+40", since
    // from_chars takes no plus sign. A value too large for int comes back as an error too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowestSensitivity || value > highestSensitivity) return std::nullopt;
    return value;
}

std::string sensitivityWanted(const std::string& given) {
    return "--sensitivity takes a whole percentage from " + std::to_string(lowestSensitivity) + " to " +
           std::to_string(highestSensitivity) + ", as the window's Sensitivity slider shows it (not \u201c" + given +
           "\u201d)";
}

// One two-way switch given once: a second, contrary one is a mistake.
bool setOnce(std::optional<bool>& slot, bool value) {
    // Repeating the same switch is allowed; only the opposite value is refused, leaving the slot
    // as it was.
    if (slot && *slot != value) return false;
    slot = value;
    return true;
}

}  // namespace

Parsed parse(const std::vector<std::string>& args) {
    Parsed out;
    auto wrong = [&out](std::string why) {
        out.ask = Parsed::Ask::wrong;
        out.wrong = std::move(why);
        return out;
    };
    // With no arguments the default of Ask::help stands.
    if (args.empty()) return out;
    // --version counts only when it stands alone; beside other arguments it is refused as an
    // unknown option.
    if (args.size() == 1 && args[0] == "--version") {
        out.ask = Parsed::Ask::version;
        return out;
    }
    std::vector<std::string> names;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as names, and after "--" so does everything else,
        // which lets a scan's name begin with a dash.
        if (!options || a.empty() || a[0] != '-' || a == "-") {
            names.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            // Help wins over whatever follows it, but a mistake met earlier has already returned.
            out.ask = Parsed::Ask::help;
            return out;
        } else if (a == "-s" || a == "--sensitivity" || a.starts_with("--sensitivity=")) {
            const bool joined = a.starts_with("--sensitivity=");
            if (!joined && i + 1 == args.size()) return wrong(a + " needs a percentage, 5 to 95");
            // The separate form takes the next argument whatever it looks like, so "-s --full-res"
            // is refused as a bad percentage. When the option is repeated the last value holds.
            const std::string given = joined ? a.substr(a.find('=') + 1) : args[++i];
            out.run.sensitivity = percent(given);
            if (!out.run.sensitivity) return wrong(sensitivityWanted(given));
        } else if (a == "--full-res" || a == "--no-full-res") {
            if (!setOnce(out.run.fullRes, a == "--full-res")) return wrong("--full-res and --no-full-res both given");
        } else {
            return wrong("no option " + a);
        }
    }
    if (names.empty()) return wrong("no SCAN given");
    if (names.size() > 2) return wrong("more than a SCAN and an OUTPUT given");
    out.ask = Parsed::Ask::run;
    out.run.scan = names[0];
    if (names.size() == 2) out.run.output = names[1];
    return out;
}

}  // namespace derodedo::cli
