/*
 * Turns one run_program() call into the tool_run that tests check, run_tool() only choosing the
 * built binary before handing over to run_tool_at(), and splits captured text into lines.
 */
#include "run_tool.h"

#include "test_host.h"

#include <gtest/gtest.h>

namespace siminfo_test {

std::string fake_module(const std::string &name) {
#if defined(_WIN32)
    return siminfo_host::executable_directory() + "\\fake-modules\\" + name + ".so";
#else
    return siminfo_host::executable_directory() + "/fake-modules/" + name + ".so";
#endif
}

tool_run run_tool(const std::vector<std::string> &args, const std::string &stdout_path) {
    return run_tool_at(built_program("siminfo-host"), args, stdout_path);
}

tool_run run_tool_at(const std::string &program, const std::vector<std::string> &args,
                     const std::string &stdout_path) {
    const program_result result = run_program(program, args, nullptr, stdout_path);
    // ADD_FAILURE marks the test as failed but does not return, so the caller still gets a
    // tool_run filled from the result.
    if (!result.started) {
        ADD_FAILURE() << result.error;
    }
    tool_run run;
    run.status = result.exit_code;
    run.out = result.out_bytes;
    run.err = result.err;
    return run;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A closing LF adds no empty line, but blank lines inside the text are kept: "a\n\nb" and
    // "a\n\nb\n" both give "a", "", "b", and empty text gives no lines.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace siminfo_test
