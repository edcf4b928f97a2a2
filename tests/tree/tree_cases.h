// Device trees that libfdt writes, each with the answer of the one rule for
// finding the region in a tree (guest/siminfo_fdt.h): every reader of trees
// in this project must give that answer for each of them.
#ifndef SIMINFO_TEST_TREE_CASES_H
#define SIMINFO_TEST_TREE_CASES_H

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_test {

struct tree_case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool found;        // the tree holds the region's node
    std::string path;  // where: the node's path in the tree
    uint64_t base;
    uint32_t size;
};

std::vector<tree_case> tree_cases();

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_TREE_CASES_H
