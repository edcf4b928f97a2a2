// A stand-in for qemu-system-*, which siminfo-qemu runs and becomes. It is
// started through links named after the QEMU programs, and reads what to do
// from fake-qemu.conf beside the link (its environment is siminfo-qemu's
// to choose, so nothing can be passed there):
//
//   log=FILE    a line for each run: "dump PID" or "run PID"
//   tree=FILE   the machine's tree, which a dump run (-machine dumpdtb=PATH)
//               writes to PATH; with -dtb it writes the -dtb file instead,
//               as QEMU's virt machines do
//   ignore-dtb  a dump run writes the machine's tree even with -dtb
//   dump=fail   a dump run fails, saying so on standard error
//   dump=hang   a dump run never ends
//   out=DIR     the run that is not a dump writes into DIR what it was given:
//               pid, environ and argv (NUL-separated), and the bytes of each
//               file it was told to load: loader.bin (and loader.addr),
//               fw_cfg.bin, dtb.bin, acpi.bin; and append, -append's value
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::map<std::string, std::string> config(const std::string &program) {
    const auto slash = program.rfind('/');
    std::ifstream in((slash == std::string::npos ? std::string(".") : program.substr(0, slash)) +
                     "/fake-qemu.conf");
    std::map<std::string, std::string> settings;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        settings[line.substr(0, equals)] =
            equals == std::string::npos ? "" : line.substr(equals + 1);
    }
    return settings;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The value of key `key` in an option value of QEMU's syntax, ",," for ','.
std::string keyval(const std::string &value, const std::string &key) {
    std::string item;
    std::vector<std::string> items;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ',') {
            if (i + 1 < value.size() && value[i + 1] == ',') {
                item += ',';
                ++i;
                continue;
            }
            items.push_back(item);
            item.clear();
            continue;
        }
        item += value[i];
    }
    for (const std::string &pair : items) {
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            return pair.substr(key.size() + 1);
        }
    }
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    std::map<std::string, std::string> settings = config(argv[0]);
    std::string dump_to, dtb, loader, loader_addr, fw_cfg, acpi, append;
    bool has_append = false;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "-machine" && !keyval(value, "dumpdtb").empty()) {
            dump_to = keyval(value, "dumpdtb");
        } else if (option == "-dtb") {
            dtb = value;
        } else if (option == "-device" && value.compare(0, 7, "loader,") == 0) {
            loader = keyval(value, "file");
            loader_addr = keyval(value, "addr");
        } else if (option == "-fw_cfg") {
            fw_cfg = keyval(value, "file");
        } else if (option == "-acpitable") {
            acpi = keyval(value, "file");
        } else if (option == "-append") {
            append = value;
            has_append = true;
        }
    }
    if (!settings["log"].empty()) {
        std::ofstream(settings["log"], std::ios::app)
            << (dump_to.empty() ? "run " : "dump ") << getpid() << "\n";
    }
    if (!dump_to.empty()) {
        if (settings["dump"] == "fail") {
            std::fputs("fake-qemu: the machine cannot start\n", stderr);
            return 1;
        }
        if (settings["dump"] == "hang") {
            for (;;) {
                pause();
            }
        }
        const bool from_dtb = !dtb.empty() && settings.count("ignore-dtb") == 0;
        spill(dump_to, slurp(from_dtb ? dtb : settings["tree"]));
        std::fprintf(stderr, "fake-qemu: info: dtb dumped to %s. Exiting.\n", dump_to.c_str());
        return 0;
    }
    const std::string out = settings["out"];
    if (out.empty()) {
        return 0;
    }
    spill(out + "/pid", std::to_string(getpid()));
    std::string text;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        text += *entry;
        text += '\0';
    }
    spill(out + "/environ", text);
    text.clear();
    for (int i = 0; i < argc; ++i) {
        text += argv[i];
        text += '\0';
    }
    spill(out + "/argv", text);
    if (!loader.empty()) {
        spill(out + "/loader.bin", slurp(loader));
        spill(out + "/loader.addr", loader_addr);
    }
    if (!fw_cfg.empty()) {
        spill(out + "/fw_cfg.bin", slurp(fw_cfg));
    }
    if (!dtb.empty()) {
        spill(out + "/dtb.bin", slurp(dtb));
    }
    if (!acpi.empty()) {
        spill(out + "/acpi.bin", slurp(acpi));
    }
    if (has_append) {
        spill(out + "/append", append);
    }
    return 0;
}
