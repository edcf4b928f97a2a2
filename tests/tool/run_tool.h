// Runs the built siminfo-host as a user would (through run_program() of the
// test host): as a child process, with its
// standard output and error caught in files, and its exit status.
#ifndef SIMINFO_TEST_RUN_TOOL_H
#define SIMINFO_TEST_RUN_TOOL_H

#include <string>
#include <vector>

namespace siminfo_test {

struct tool_run {
    int status = -1;  // the exit status; -1 when the tool did not exit normally
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, as text (see text_of())
};

// A fake extension module built for these tests (in fake-modules/).
std::string fake_module(const std::string &name);

// Runs siminfo-host with `args` and waits for it. Its standard output goes to
// `stdout_path` when given (e.g. a full device), else to a file that is read
// back into `out`.
tool_run run_tool(const std::vector<std::string> &args, const std::string &stdout_path = "");

// The same with another copy of the tool, at `program`.
tool_run run_tool_at(const std::string &program, const std::vector<std::string> &args,
                     const std::string &stdout_path = "");

// Splits text into its lines (without their LF).
std::vector<std::string> lines_of(const std::string &text);

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_RUN_TOOL_H
