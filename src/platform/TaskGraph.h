#pragma once
// Running calls that depend on earlier ones on the shared pool.

#include <cstddef>
#include <functional>
#include <vector>

namespace derodedo::dispatch {

// Runs fn(i) for every i in [0, n) on the pool and the calling thread, at
// most `lanes` calls at once; call i starts only after every call listed in
// after[i] has finished (indices not below i are ignored), and of the calls
// free to start the lowest index goes first. With one lane the calls run in
// index order on the caller. Returns when all have finished; the first
// exception thrown is rethrown then (later calls still run). Safe to nest, as
// concurrentPerform.
void performGraph(std::size_t n, const std::vector<std::vector<std::size_t>>& after,
                  const std::function<void(std::size_t)>& fn, std::size_t lanes);

}  // namespace derodedo::dispatch
