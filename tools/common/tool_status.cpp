/*
 * Builds one row of an exit-status table by greedy word wrap, handing each line to the caller's
 * text once it is full.
 */
#include "tool_status.h"

namespace siminfo_tool {

void append_exit_status(std::string &text, int status, const std::string &meaning) {
    constexpr std::string::size_type width = 79;
    const std::string number = std::to_string(status);
    // 5 columns for status 7, 6 for status 10.
    const std::string indent(2 + number.size() + 2, ' ');
    std::string line = "  " + number + "  ";
    std::string::size_type start = 0;
    bool first_word = true;
    while (start < meaning.size()) {
        auto end = meaning.find(' ', start);
        if (end == std::string::npos) {
            end = meaning.size();
        }
        const std::string word = meaning.substr(start, end - start);
        // The 1 is the joining space; a word too long for any line is not split and overruns the
        // width.
        if (!first_word && line.size() + 1 + word.size() > width) {
            text += line + "\n";
            line = indent + word;
        } else {
            line += (first_word ? "" : " ") + word;
        }
        first_word = false;
        start = end + 1;
    }
    // The last line is still pending here; an empty meaning leaves just the number.
    text += line + "\n";
}

}  // namespace siminfo_tool
