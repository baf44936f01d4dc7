#pragma once
// The installed detection models: the models folder
// ($XDG_DATA_HOME/Derodedo/models) with "installed.json" and one folder per
// version under "versions", each holding "DustDetector.pt"; the candidates
// in the order they are tried; installing, dropping and pruning versions;
// and the primitives of the update path (the manifest's signature, SHA-256
// text, unpacking the archive, the trial load).
//
// Install, noteLoadFailure and prune take one process-wide lock: detectors
// are built on several threads, and a failed load rewrites the record.
//
// Every name that becomes a path (a version, the model file of a manifest)
// must be one plain name: letters, digits, ".", "_" and "-", not "." or
// "..". A record naming anything else is not trusted at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::ModelStore {

inline constexpr const char* modelName = "DustDetector";
inline constexpr const char* modelFile = "DustDetector.pt";
inline constexpr int keepVersions = 3;
// Work folders of downloads, inside the models folder, so the finished
// model is renamed into place on the same file system.
inline constexpr const char* stagingPrefix = "derodedo-update-";

struct Installed {
    std::optional<std::string> current;  // equals history.front(), or none when history is empty
    std::vector<std::string> history;    // newest first
    bool operator==(const Installed&) const = default;
};

// [A-Za-z0-9._-]+, and not "." or "..".
bool isPlainName(std::string_view name);

// The models folder, made (mode 0700, with its parents) at every call; a
// failure to make it is ignored.
std::filesystem::path root();
// root/"versions"/version/"DustDetector.pt"; touches nothing but root.
std::filesystem::path modelURL(const std::string& version);

// "installed.json", or none when it is missing, unreadable, not of the
// record's shape, or names a version that is not a plain name.
std::optional<Installed> loadInstalled();
// Writes "installed.json" atomically (compact JSON, "current" left out when
// none); failures are ignored.
void saveInstalled(const Installed& record);
std::optional<std::string> installedVersion();
// The installed version, or "bundled" when no downloaded model is installed.
std::string installedModelVersion();

// The history's model files that exist, newest first, then the bundled
// model from the resources when there is one.
std::vector<std::filesystem::path> candidateModelURLs();

// Drops the version whose model failed to load from the history (its files
// stay until the next prune). A model outside the versions folder changes
// nothing.
void noteLoadFailure(const std::filesystem::path& modelURL);

// Makes `stagedModel` (a file inside the models folder, e.g. in a Staging
// folder) the model of `version` and the current one, then prunes. The file
// is renamed over versions/<version>/DustDetector.pt, so the old model
// stays whole until the new one is in place; the record is replaced
// atomically after that. Throws std::filesystem::filesystem_error when the
// version folder cannot be made or the rename fails (the record is then
// untouched), std::invalid_argument for a version that is not a plain name.
void install(const std::filesystem::path& stagedModel, const std::string& version);

// Keeps the newest keepVersions of the history and removes every other
// item in "versions".
void prune();

// A private work folder of one download (mkdtemp, mode 0700) inside the
// models folder, removed with everything in it when the object goes. Making
// one first removes the work folders that no live download of this process
// holds (those of a killed run).
class Staging {
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be made.
    Staging();
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether `signatureB64` (strict base64, no surrounding blanks) is a valid
// Ed25519 signature over exactly `data` by `publicKeyB64` (the build's key
// when not given). An unusable key gives false.
bool verifyManifest(std::span<const std::uint8_t> data, std::string_view signatureB64);
bool verifyManifest(std::span<const std::uint8_t> data, std::string_view signatureB64, std::string_view publicKeyB64);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const std::uint8_t> data);

// Writes the archive's top-level "DustDetector.pt" to `destination` (a new
// file, mode 0600). False when the archive has no such entry; throws
// DustError::model() when the archive cannot be opened or read, or the
// entry is larger than maxModelBytes.
bool unzipModel(const std::filesystem::path& zip, const std::filesystem::path& destination);
inline constexpr std::uint64_t maxModelBytes = 2ull << 30;

// Whether the model loads on the CPU; the loaded model is released at once.
bool modelLoads(const std::filesystem::path& modelURL);

}  // namespace derodedo::ModelStore
