#pragma once
// Watches In and the folders below it for changes on a thread of its own, so
// a pass can start a second after a burst of writes instead of waiting for
// the five-second look. It also remembers, per file, whether the last word
// was a write or a close after writing: a write after the last close means a
// writer still holds the file, which decides where no lease can be taken.
// Overflow and the watch limit only cost speed: the regular look serves.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace derodedo {

class FolderWatch {
public:
    // `activity` is called on the watch thread after every batch of events.
    FolderWatch(std::filesystem::path input, std::filesystem::path output, std::function<void()> activity);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The watched sub-folders decide which new folders are added.
    void setWatched(std::optional<std::vector<std::string>> watched);
    // Whether the file was written to since it was last closed after writing;
    // none when this watch has seen neither.
    std::optional<bool> writtenSinceClose(const std::filesystem::path& file) const;
    bool running() const { return fd_ >= 0; }

private:
    void addTree(const std::filesystem::path& dir);
    void add(const std::filesystem::path& dir);
    bool enters(const std::filesystem::path& dir) const;
    void run();

    std::filesystem::path input_, output_;
    std::function<void()> activity_;
    int fd_ = -1;
    int stopFd_ = -1;
    mutable std::mutex lock_;
    std::map<int, std::filesystem::path> dirs_;
    std::map<std::string, bool> written_;
    std::optional<std::vector<std::string>> watched_;
    bool limitLogged_ = false;
    std::thread thread_;
};

}  // namespace derodedo
