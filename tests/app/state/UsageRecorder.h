#pragma once
// Writes the name of every usage counter that changes, in order, into a
// list the test owns, for as long as the recorder lives.

#include "app/workflows/contribute/Usage.h"

#include <string>
#include <vector>

namespace derodedo::testing {

class UsageRecorder {
public:
    explicit UsageRecorder(std::vector<std::string>& into)
        : into_(into),
          last_(Usage::shared().counters.get()),
          subscription_(Usage::shared().counters.sink([this](const Usage::Counters& now) {
              for (const auto& [name, count] : now) {
                  const auto before = last_.find(name);
                  if (before == last_.end() || before->second != count) into_.push_back(name);
              }
              last_ = now;
          })) {}
    UsageRecorder(const UsageRecorder&) = delete;
    UsageRecorder& operator=(const UsageRecorder&) = delete;

private:
    std::vector<std::string>& into_;
    Usage::Counters last_;
    Subscription subscription_;
};

}  // namespace derodedo::testing
