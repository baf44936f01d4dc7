#pragma once
// Repair patches being written, by store key. A reset waits for the image's
// running writes before it deletes the image's files: a write that finished
// afterwards would put the repair back on disk, and the next launch would
// bring it back.

#include <memory>
#include <string>

namespace derodedo::RepairWrites {

// Held from the moment a write is asked for (on the main thread) until its
// file is written or staged (on the writing thread); end() or destruction
// ends it, whichever comes first.
class Ticket {
public:
    explicit Ticket(std::string key);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    void end();

private:
    std::string key_;
    bool ended_ = false;
};

std::shared_ptr<Ticket> begin(const std::string& key);
// Returns once no write under `key` is running.
void await(const std::string& key);
// Writes running under `key`.
int running(const std::string& key);

}  // namespace derodedo::RepairWrites
