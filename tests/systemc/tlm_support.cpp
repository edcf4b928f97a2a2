#include "tlm_support.h"
#include "module_path.h"

#include "region_model.h"
#include "siminfo_module.h"
#include "test_host.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace {

std::function<void()> g_body;
bool g_simulated = false;

std::map<sc_core::sc_severity, std::vector<std::string>> &report_log() {
    static std::map<sc_core::sc_severity, std::vector<std::string>> log;
    return log;
}

// Keeps the target's reports for the test, then lets SystemC act on them as
// it would (print, throw an error report, stop on a fatal one).
void recording_handler(const sc_core::sc_report &report, const sc_core::sc_actions &actions) {
    // sc_elab_and_sim hands an error report that ended sc_main to the
    // handler once more: keep it once.
    if (std::string(report.get_msg_type()) == siminfo_systemc::report_type) {
        std::vector<std::string> &kept = report_log()[report.get_severity()];
        if (report.get_severity() == sc_core::SC_INFO || kept.empty() ||
            kept.back() != report.get_msg()) {
            kept.push_back(report.get_msg());
        }
    }
    sc_core::sc_report_handler::default_handler(report, actions);
}

}  // namespace

// libsystemc calls this from sc_elab_and_sim.
int sc_main(int, char *[]) {
    g_body();
    return 0;
}

namespace siminfo_tlm_test {

int run_simulation(const std::function<void()> &body) {
    if (g_simulated) {
        ADD_FAILURE() << "SystemC runs one simulation per process: run each test case in a "
                         "process of its own (ctest does, or use --gtest_filter)";
        return 1;
    }
    g_simulated = true;
    g_body = body;
    sc_core::sc_report_handler::set_handler(recording_handler);
    // Trace lines are reported as info; keep them off the test's output.
    sc_core::sc_report_handler::set_actions(siminfo_systemc::report_type, sc_core::SC_INFO,
                                            sc_core::SC_DO_NOTHING);
    char program[] = "test_systemc";
    char *argv[] = {program, nullptr};
    return sc_core::sc_elab_and_sim(1, argv);
}

const std::vector<std::string> &reports(sc_core::sc_severity severity) {
    return report_log()[severity];
}

const char *order_name(byte_order order) {
    return order == byte_order::little ? "little" : "big";
}

std::string module_path() {
    return siminfo_test::module_path_from_environment();
}

std::string module_copy(const std::string &name) {
    const std::filesystem::path copy = std::filesystem::path(siminfo_test::temp_dir()) / name;
    std::error_code ec;
    std::filesystem::copy_file(module_path(), copy,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        ADD_FAILURE() << "cannot copy " << module_path() << " to " << copy << ": " << ec.message();
    }
    return copy.string();
}

std::vector<uint8_t> expected_region(const std::string &args, uint32_t size) {
    return siminfo_model::place_entries(
        siminfo_model::region_entries(args, siminfo_test::process_id(),
                                      siminfo_test::process_environment()),
        size);
}

}  // namespace siminfo_tlm_test
