/*
 * Parses a tool's help text, its troff manual page and a Markdown table line by line into maps
 * from exit status to meaning, and the first two also into sets of option names, so that tests can
 * compare the results directly. Each reader waits for a heading or table header, then picks out
 * entries with regular expressions. Wrapped meanings in the help and the manual page are joined
 * with single blanks, so line breaks do not count as differences.
 */
#include "tool_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace siminfo_test {

documented from_help(const std::string &help) {
    documented found;
    static const std::regex option("  (--[a-z][a-z-]*).*");
    static const std::regex first("  ([0-9]+)  (.*)");
    static const std::regex more(" {5,}(\\S.*)");
    // Stays -1 until the first status is seen, so indented text before it is not taken for a
    // continuation.
    int last = -1;
    bool in_statuses = false;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::smatch match;
        if (line.rfind("Exit status", 0) == 0) {
            in_statuses = true;
        } else if (!in_statuses && std::regex_match(line, match, option)) {
            found.options.insert(match[1]);
        } else if (in_statuses && std::regex_match(line, match, first)) {
            last = std::stoi(match[1]);
            found.statuses[last] = match[2];
        } else if (in_statuses && last >= 0 && std::regex_match(line, match, more)) {
            // For example, "  3  cannot load" followed by "     the module" gives status 3 the
            // meaning "cannot load the module".
            found.statuses[last] += " " + match[1].str();
        }
    }
    return found;
}

documented from_manual_page(const std::string &path) {
    documented found;
    std::ifstream page(path);
    EXPECT_TRUE(page.good()) << "cannot read " << path;
    // The page's text without troff's escapes for "-" and fonts.
    const auto plain = [](const std::string &text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "\\-") == 0) {
                out += '-';
                ++i;
            } else if (text.compare(i, 2, "\\f") == 0 && i + 2 < text.size()) {
                // Skips the backslash and the f here and the font letter through the loop's own
                // step, so "\fBname\fR" becomes "name".
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    std::string section;
    std::string line;
    int status = -1;
    bool after_tp = false;
    static const std::regex option_line("\\.BI? (--[a-z][a-z-]*).*");
    static const std::regex status_line("\\.B ([0-9]+)");
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            // Ends the current meaning, so that text of the next section is not added to it.
            status = -1;
            continue;
        }
        if (line == ".TP") {
            after_tp = true;
            status = -1;
            continue;
        }
        const std::string text = plain(line);
        std::smatch match;
        if (after_tp && section == "OPTIONS" && std::regex_match(text, match, option_line)) {
            found.options.insert(match[1]);
        } else if (after_tp && section == "\"EXIT STATUS\"" &&
                   std::regex_match(text, match, status_line)) {
            status = std::stoi(match[1]);
        } else if (status >= 0 && text.rfind(".", 0) != 0) {
            std::string &meaning = found.statuses[status];
            meaning += (meaning.empty() ? "" : " ") + text;
        }
        // Only the line right after .TP can be a tag; the .TP branch skips this reset by its
        // continue.
        after_tp = false;
    }
    return found;
}

std::map<int, std::string> from_status_table(const std::string &path) {
    std::map<int, std::string> documented;
    std::ifstream page(path);
    EXPECT_TRUE(page.good()) << "cannot read " << path;
    std::string line;
    bool in_table = false;
    static const std::regex row("\\| ([0-9]+) \\| (.*) \\|");
    while (std::getline(page, line)) {
        if (line == "| status | meaning |") {
            in_table = true;
        } else if (in_table && line.rfind("|---", 0) != 0) {
            std::smatch match;
            if (!std::regex_match(line, match, row)) {
                // The first line that is no row ends the table, so later tables on the page are
                // not read.
                break;
            }
            std::string meaning = match[2];
            meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
            documented[std::stoi(match[1])] = meaning;
        }
    }
    return documented;
}

}  // namespace siminfo_test
