// What a tool's documentation says of its options and exit statuses, read
// from --help, from its manual page and from the table of its page in
// docs/, so that the tests of each tool (siminfo-host, siminfo-qemu) can
// check that the three say the same.
#ifndef SIMINFO_TEST_TOOL_DOCS_H
#define SIMINFO_TEST_TOOL_DOCS_H

#include <map>
#include <set>
#include <string>

namespace siminfo_test {

struct documented {
    std::set<std::string> options;        // "--name"
    std::map<int, std::string> statuses;  // each status and its meaning, wrapped lines joined
};

// A --help text: the options ("  --name ..." lines before the line that
// starts with "Exit status"), and after it each "  N  meaning" with its
// indented continuation lines.
documented from_help(const std::string &help);

// A manual page (troff): the options of OPTIONS and the statuses of
// "EXIT STATUS", each after a .TP, without troff's escapes for '-' and
// fonts. Fails the test when the page cannot be read.
documented from_manual_page(const std::string &path);

// The first "| status | meaning |" table of a Markdown page, backquotes
// removed. Fails the test when the page cannot be read.
std::map<int, std::string> from_status_table(const std::string &path);

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_TOOL_DOCS_H
