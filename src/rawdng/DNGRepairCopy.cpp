// Writing a repaired raw copy so that no moment of the write leaves a name
// behind that holds less than a whole file.

#include "rawdng/DNGRepair.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"

#include <cerrno>

namespace derodedo::DNGRepair {

namespace {

// Removes the temporary on every way out but the one that gave it the name.
struct Leftover {
    fs::path file;
    ~Leftover() {
        if (!file.empty()) guarded::removeFileByName(file);
    }
};

// A writer's failure names the file the user will look for, never the
// hidden temporary it was filling.
[[noreturn]] void retell(const std::exception& e, const fs::path& temporary, const fs::path& to) {
    std::string text = e.what();
    const std::string hidden = temporary.filename().string();
    const auto at = text.find(hidden);
    if (at == std::string::npos) throw;
    text.replace(at, hidden.size(), to.filename().string());
    throw Failure::retold(text);
}

// Gives the finished temporary the name: over a file only when that was
// asked for, else the next free copy name when another writer took this one.
fs::path takeName(const CopyTarget& target, const fs::path& temporary, fs::path to) {
    if (target.chosen && (target.replace || (target.mayReplace && target.mayReplace(to)))) {
        if (!atomicfile::commit(temporary, to)) throw Failure::save(to.filename().string());
        return to;
    }
    for (int attempt = 0; !atomicfile::commitNoReplaceKeeping(temporary, to); ++attempt) {
        if (errno != EEXIST) throw Failure::save(to.filename().string());
        if (target.chosen || attempt >= 999) throw NameTaken(to);
        dlog("dng: " + to.filename().string() + " was taken meanwhile; the copy takes the next free name");
        to = copyURL(target.source);
    }
    return to;
}

CopyStepWatch& stepWatch() {
    static CopyStepWatch watch;
    return watch;
}

void step(const std::string& name, const fs::path& file) {
    if (stepWatch()) stepWatch()(name, file);
}

}  // namespace

void setCopyStepWatch(CopyStepWatch watch) { stepWatch() = std::move(watch); }

WrittenCopy writeCopy(const CopyTarget& target, const std::function<Result(const fs::path&)>& fill) {
    WrittenCopy written;
    written.to = target.chosen ? *target.chosen : copyURL(target.source);
    // The writers compare their target with the raw, and theirs is now the
    // temporary: the name itself is compared here.
    if (isSameFile(written.to, target.source))
        throw Failure::save(written.to.filename().string() + "\u2014a raw original is never written over");
    Leftover leftover{atomicfile::temporaryBeside(written.to)};
    try {
        step("filling", leftover.file);
        written.result = fill(leftover.file);
        step("filled", leftover.file);
    } catch (const std::exception& e) {
        retell(e, leftover.file, written.to);
    }
    written.to = takeName(target, leftover.file, written.to);
    leftover.file.clear();
    step("named", written.to);
    return written;
}

}  // namespace derodedo::DNGRepair
